/*
 * Refuses each path by throwing from the constructor, so no player is ever completed.
 */
#include "program/player_stand_in.hpp"

namespace ds::sp {

player::player(const std::wstring& path, bool) {
    throw recorder_exception(L"Not a recording (the session player is not built yet): " + path);
}

bool player::process() { return false; }

} // namespace ds::sp
