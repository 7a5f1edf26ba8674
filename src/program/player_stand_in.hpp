#pragma once
// Stand-in until the session player lands: it refuses every file the way the player refuses one
// that is not a recording, so that start-up's "Defekte Datei" path runs as it will then.
#include "recorder/recorder_exception.hpp"

#include <string>

namespace ds::sp {

class player {
public:
    // throws recorder_exception: no file is taken for a recording yet
    player(const std::wstring& path, bool player_executable);
    // false once the player has ended
    bool process();
};

} // namespace ds::sp
