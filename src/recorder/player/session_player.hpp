#pragma once
// ds::sp::session_player: plays a recording file in the player's window. It reads the header and
// the footer, copies the sound into a temporary file and plays it, and replays the timed items
// (pictures, pointers) at their recorded times through the player display, with play, pause,
// seek by key frames, zoom and full screen from the control panel. Everything of the system
// comes through player_platform, so this logic builds and runs without windows.
//
// The whole file is outside input: the recording reader checks every bound, an item that cannot
// be read stops playing where it stands (the picture stays, a seek back plays on), and a key
// frame that does not lead to a full image is left out. No item waits past the recording's end:
// the footer's duration, or for a file without one the latest of its items' times.
#include "engine/image_packet.hpp"
#include "foundation/timer.hpp"
#include "qvs/recording_file.hpp"
#include "recorder/player/player_controls.hpp"
#include "recorder/player/player_platform.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ds::sp {

// where a recording's bytes come from (tests: memory); the default opens the file
using recording_opener = std::function<std::unique_ptr<recording_source>(const std::wstring& path)>;

class session_player {
public:
    static constexpr const wchar_t* title_prefix = L"Zentrova 3.4.6 Session Player";

    // Makes the panel, installs the close handler and, unless in open mode, loads the recording:
    // a file that is no recording throws recorder_exception, before the platform is given any
    // callback into the player. `platform` must outlive the player.
    session_player(player_platform& platform, std::wstring path, bool open_mode, recording_opener open = nullptr);
    ~session_player(); // the sound first, then its temporary file
    session_player(const session_player&) = delete;
    session_player& operator=(const session_player&) = delete;

    // one step of the player's loop; false ends it
    bool process();

    // the panel's callbacks and the window's close
    void on_player_seek(std::int64_t ms);
    void on_player_button_pressed(player_controls::type type);
    void on_player_begin_scroll();
    void on_player_end_scroll();
    void on_wm_close();
    // the open button's file: loaded, or "Defekte Datei" shown and the panel kept in open mode
    void load(const std::wstring& path);

    bool loaded() const { return !not_loaded_; }
    bool playing() const { return playing_; }
    bool quitting() const { return quit_; }
    bool scrolling() const { return scrolling_; }
    bool seek_pending() const { return seek_pending_; }
    std::int64_t position() const { return position_; }
    std::int64_t duration() const { return duration_; }
    const std::vector<key_frame>& key_frames() const { return key_frames_; }
    const std::vector<recorded_user>& users() const { return users_; }
    bool has_audio() const { return audio_ != nullptr; }
    const std::wstring& audio_path() const { return audio_path_; }
    // why playing stopped before the end, empty when it did not
    const std::wstring& stop_reason() const { return stop_reason_; }

private:
    void open_reader(); // throws recorder_exception
    void load_file();
    void copy_audio();
    void drop_audio();
    bool read_content();
    void handle_item();
    void process_mpp();
    void stop_at_bad_item(const std::wstring& why);
    void update_title();
    void after_window_change();
    std::int64_t elapsed() const;

    player_platform& platform_;
    std::wstring path_;
    recording_opener open_;
    std::unique_ptr<recording_reader> reader_;
    std::unique_ptr<player_audio> audio_;
    std::wstring audio_path_;

    std::int64_t first_timestamp_ = 0;
    std::int64_t duration_ = 0;
    std::vector<key_frame> key_frames_;
    std::vector<recorded_user> users_;
    std::unordered_map<std::uint32_t, const std::wstring*> user_names_; // into users_, the first of an id

    bool not_loaded_ = true;
    bool read_next_ = true;
    bool seek_pending_ = false;
    bool playing_ = true;
    bool quit_ = false;
    bool scrolling_ = false;
    std::int64_t seek_target_ = 0;
    std::wstring stop_reason_;

    ds::timer clock_{0};    // playback: elapsed = duration - remaining
    ds::timer due_{0};      // when the current item is due
    recorded_item item_;    // the current item
    std::int64_t position_ = 0;
    std::int64_t shown_position_ = 0;
    ds::timer slider_timer_{100};
    ds::timer title_timer_{250};
    std::wstring file_name_;
    std::uint32_t zoom_ = 1;
    image_packet_picture picture_; // from the last full image; no parts: none yet
};

} // namespace ds::sp
