#pragma once
// Stand-in until the session player lands: it refuses every file the way the player refuses one
// that is not a recording, so that start-up's "Defekte Datei" path runs as it will then.
#include "foundation/exception.hpp"

#include <string>

namespace ds::sp {

// the player found no valid recording (stand-in until the recorder's own type lands)
class recorder_exception : public ds::exception {
public:
    using ds::exception::exception;
};

class player {
public:
    // throws recorder_exception: no file is taken for a recording yet
    player(const std::wstring& path, bool player_executable);
    // false once the player has ended
    bool process();
};

} // namespace ds::sp
