#pragma once
#include "foundation/exception.hpp"

namespace ds::sp {

// the player found no valid recording
class recorder_exception : public ds::exception {
public:
    using ds::exception::exception;
};

} // namespace ds::sp
