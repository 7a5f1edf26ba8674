#pragma once
// The session player's system for its tests and its fuzz target: the display a frame that can be
// read back, the panel calling back as the real one does, the sound a log, sleeps that move a
// fake clock on (install `fake_now` with ds::set_clock).
#include "recorder/player/player_platform.hpp"
#include "support/frame_display.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace zv_test {

inline std::uint64_t fake_now = 1000000;

class fake_audio : public ds::sp::player_audio {
public:
    explicit fake_audio(std::vector<std::string>& log) : log_(log) {}
    void play() override { log_.push_back("play"); }
    void pause() override { log_.push_back("pause"); }
    void seek(double seconds) override { log_.push_back("seek " + std::to_string(seconds)); }

private:
    std::vector<std::string>& log_;
};

// The player's system: the display a frame the test can read, the panel as the real one calls
// back, sleeps that move the fake clock on.
class fake_platform : public ds::sp::player_platform {
public:
    void set_title(const std::wstring& t) override { title = t; }
    void install_close_handler(std::function<void()> f) override { close = std::move(f); }
    void toggle_full_screen() override { calls.push_back("full screen"); }
    bool ask_quit() override {
        calls.push_back("ask quit");
        return answer_quit;
    }
    void show_broken_file(const std::wstring& why) override { broken.push_back(why); }
    ds::display_interfaces& display() override { return screen; }
    bool drawing() override { return drawing_; }
    void clear_drawing() override { drawing_ = false; }
    void remove_all_pointers() override { screen.log.push_back("remove all"); }
    void create_panel(ds::sp::player_callbacks c) override { panel = std::move(c); }
    void panel_step() override { ++steps; }
    void panel_set_duration(std::int64_t ms) override { duration = ms; }
    void panel_set_position(std::int64_t ms) override { positions.push_back(ms); }
    void panel_toggle_play_pause() override {
        calls.push_back("toggle");
        panel.button_pressed(panel.is_playing() ? ds::sp::player_controls::pause : ds::sp::player_controls::play);
    }
    bool panel_dragging_position() override { return false; }
    void panel_set_open_mode(bool on, std::function<void(const std::wstring&)> f) override {
        open_mode = on;
        load = std::move(f);
    }
    unsigned playback_device_count() override { return devices; }
    std::unique_ptr<ds::sp::player_audio> create_audio(const std::wstring& path) override {
        audio_path = path;
        std::ifstream in(std::filesystem::path(path), std::ios::binary);
        audio_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return std::make_unique<fake_audio>(audio_log);
    }
    void sleep_ms(unsigned ms) override { fake_now += std::uint64_t(ms) * sleep_scale; }

    struct screen_display : zv_test::frame_display {
        void start_drawing() override {
            frame_display::start_drawing();
            owner->drawing_ = true;
        }
        void set_draw_mode(std::uint32_t mode) override { owner->calls.push_back("draw mode " + std::to_string(mode)); }
        void set_image_metrics(std::uint32_t w, std::uint32_t h, std::uint32_t p) override {
            frame_display::set_image_metrics(w, h, p);
            metrics.push_back(p);
        }
        fake_platform* owner = nullptr;
        std::vector<std::uint32_t> metrics; // the parts of each full image shown
    };

    fake_platform() { screen.owner = this; }

    screen_display screen;
    bool drawing_ = false;
    ds::sp::player_callbacks panel;
    std::function<void()> close;
    std::function<void(const std::wstring&)> load;
    std::wstring title;
    std::vector<std::string> calls, audio_log;
    std::vector<std::wstring> broken;
    std::vector<std::int64_t> positions;
    std::int64_t duration = -1;
    int steps = 0;
    bool open_mode = false, answer_quit = true;
    unsigned devices = 1;
    std::uint64_t sleep_scale = 1; // fake milliseconds per slept one
    std::wstring audio_path;
    std::string audio_bytes;
};

} // namespace zv_test
