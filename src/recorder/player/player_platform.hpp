#pragma once
// What the session player asks of the system: its window, the display on that window, the
// control panel, the sound and a short sleep. Windows gives the real ones; the player's tests a
// fake that records the calls. The player calls these on the GUI thread only.
#include "engine/display_interface.hpp"
#include "recorder/player/player_controls.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ds::sp {

// a recording's sound, played from its temporary Ogg Vorbis file
class player_audio {
public:
    virtual ~player_audio() = default;
    virtual void play() = 0;
    virtual void pause() = 0;
    // to this playback time and on from there
    virtual void seek(double seconds) = 0;
    // what failed on the sound's own thread, raised once on the caller
    virtual void rethrow_failure() {}
};

class player_platform {
public:
    virtual ~player_platform() = default;

    // ---- the player window (made with the platform, 800 x 600, centred)
    virtual void set_title(const std::wstring& title) = 0;
    // handler of WM_CLOSE; the message counts as handled, the window stays
    virtual void install_close_handler(std::function<void()> on_close) = 0;
    // saves or restores the window's rectangle and style, covers the screen, invalidates and updates
    virtual void toggle_full_screen() = 0;
    // the quit question (player texts 10 and 9, Yes and No): true for Yes
    virtual bool ask_quit() = 0;
    // "Defekte Datei": a file chosen with the open button is no recording
    virtual void show_broken_file(const std::wstring& reason) = 0;

    // ---- the player display on the window
    virtual display_interfaces& display() = 0;
    virtual bool drawing() = 0;
    virtual void clear_drawing() = 0;
    virtual void remove_all_pointers() = 0;

    // ---- the control panel
    // makes the panel with the player's callbacks and shows it
    virtual void create_panel(player_callbacks callbacks) = 0;
    // once per player step: pointer tracking, volume, hiding and showing
    virtual void panel_step() = 0;
    virtual void panel_set_duration(std::int64_t ms) = 0;
    virtual void panel_set_position(std::int64_t ms) = 0;
    // as the panel's play/pause button does
    virtual void panel_toggle_play_pause() = 0;
    virtual bool panel_dragging_position() = 0;
    // open mode (the open button, which calls `load` with the chosen path) or normal mode
    virtual void panel_set_open_mode(bool on, std::function<void(const std::wstring&)> load) = 0;

    // ---- sound
    // the system's playback devices; 0 plays a recording without its sound
    virtual unsigned playback_device_count() = 0;
    // the sound of a recording in `ogg_path` (the player deletes the file after the object);
    // null when it cannot be played
    virtual std::unique_ptr<player_audio> create_audio(const std::wstring& ogg_path) = 0;

    // ---- time: the player sleeps while nothing is due (a test's fake moves its clock on)
    virtual void sleep_ms(unsigned ms) = 0;
};

} // namespace ds::sp
