#pragma once
// ds::sp::player_window: the session player on Windows: its top-level window (800 x 600, centred
// on the primary screen), the player display on it, the control panel, the sound through the
// system's playback device, and the quit and "Defekte Datei" boxes. The neutral session player
// steers all of them through player_platform.
#include "audio/audio_devices.hpp"
#include "gui/player/control_panel.hpp"
#include "gui/player/player_display.hpp"
#include "recorder/player/player_platform.hpp"
#include "windows/window.hpp"

#include <functional>
#include <memory>
#include <string>

namespace ds::sp {

class player_window : public player_platform {
public:
    static constexpr DWORD style = 0x00CF0000;      // an overlapped window
    static constexpr DWORD full_screen_style = 0x90000000; // a visible popup
    static constexpr long width = 800, height = 600;

    // what tests put in place of the system's: the mixer, the open chooser, the sound device
    struct options {
        std::function<std::unique_ptr<panel_mixer>()> mixer;
        gui::system::path_chooser open_chooser;
        std::function<std::unique_ptr<audio::playback_device>()> playback_device;
    };

    player_window() : player_window(options{}) {}
    explicit player_window(options o);
    ~player_window() override; // the panel, the display, then the window

    void set_title(const std::wstring& title) override;
    void install_close_handler(std::function<void()> on_close) override;
    void toggle_full_screen() override;
    bool ask_quit() override;
    void show_broken_file(const std::wstring& reason) override;

    display_interfaces& display() override { return *display_; }
    bool drawing() override { return display_->drawing(); }
    void clear_drawing() override { display_->clear_drawing(); }
    void remove_all_pointers() override { display_->clear_mice(); }

    void create_panel(player_callbacks callbacks) override;
    void panel_step() override;
    void panel_set_duration(std::int64_t ms) override;
    void panel_set_position(std::int64_t ms) override;
    void panel_toggle_play_pause() override;
    bool panel_dragging_position() override;
    void panel_set_open_mode(bool on, std::function<void(const std::wstring&)> load) override;

    unsigned playback_device_count() override;
    std::unique_ptr<player_audio> create_audio(const std::wstring& ogg_path) override;

    void sleep_ms(unsigned ms) override;

    // for the player's tests
    window& player() { return *window_; }
    player_display& picture() { return *display_; }
    control_panel* panel() { return panel_.get(); }
    bool full_screen() const { return full_screen_.on(); }

private:
    control_panel& checked_panel();

    options options_;
    std::unique_ptr<window> window_;
    std::unique_ptr<player_display> display_;
    std::unique_ptr<control_panel> panel_;
    full_screen_switch full_screen_;
};

} // namespace ds::sp
