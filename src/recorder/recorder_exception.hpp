#pragma once
// The recorder's and the player's exception family.
#include "foundation/exception.hpp"

namespace ds::sp {

// the recorder's failures; the player also reports a file that is no recording with it
class recorder_exception : public ds::exception {
public:
    using ds::exception::exception;
};

class file_exists_exception : public recorder_exception {
public:
    using recorder_exception::recorder_exception;
};

class cant_delete_dest_file_exception : public recorder_exception {
public:
    using recorder_exception::recorder_exception;
};

class cant_save_file_exception : public recorder_exception {
public:
    using recorder_exception::recorder_exception;
};

} // namespace ds::sp
