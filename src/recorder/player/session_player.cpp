#include "recorder/player/session_player.hpp"

#include "recorder/recorder_exception.hpp"

namespace ds::sp {

session_player::session_player(player_platform& platform, std::wstring path, bool open_mode, recording_opener open)
    : platform_(platform), path_(std::move(path)), open_(std::move(open)) {
    (void)open_mode;
}

session_player::~session_player() = default;

bool session_player::process() { return !quit_; }
void session_player::on_player_seek(std::int64_t ms) { seek_target_ = ms; }
void session_player::on_player_button_pressed(player_controls::type) {}
void session_player::on_player_begin_scroll() { scrolling_ = true; }
void session_player::on_player_end_scroll() { scrolling_ = false; }
void session_player::on_wm_close() {}
void session_player::load(const std::wstring&) {}

} // namespace ds::sp
