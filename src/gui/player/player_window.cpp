/*
 * Holds the player's window, picture, control panel, sound and message boxes together behind one
 * object. The constructor makes the window and then the display on it. The panel comes later
 * through create_panel, and until then the other panel calls throw. Sound failures become log
 * entries, at opening in create_audio and afterwards in file_sound, so the picture does not depend
 * on them.
 */
#include "gui/player/player_window.hpp"

#include "audio/wave_player.hpp"
#include "foundation/exception.hpp"
#include "foundation/logging.hpp"
#include "foundation/texts.hpp"
#include "gui/dialogs/message_box.hpp"

#include <windows.h>
#include <mmsystem.h>

namespace ds::sp {

namespace {

// The static is built at the first call, so logging does not depend on the order in which global
// objects are initialised.
const log_source& player_log() {
    static const log_source source(L"recorder\\player");
    return source;
}

// The recording's sound. It is an extra: a device or a stream that fails while playing leaves
// the picture playing on without it, with the failure in the log.
class file_sound : public player_audio {
public:
    explicit file_sound(std::unique_ptr<audio::audio_file_player> player) : player_(std::move(player)) {}

    void play() override {
        soft([&] { player_->play(); });
    }
    void pause() override {
        soft([&] { player_->pause(); });
    }
    void seek(double seconds) override {
        soft([&] { player_->seek(seconds); });
    }
    // Goes through soft() like the rest: a ds::exception the player throws here ends in the log
    // and drops the sound, and the caller does not see it.
    void rethrow_failure() override {
        soft([&] { player_->rethrow_failure(); });
    }

private:
    // The first ds::exception drops the player, so later calls return at the null check and the
    // failure is logged once, not at each call. Exceptions of other types pass through to the
    // caller.
    template <class F> void soft(F&& f) {
        if (!player_) return;
        try {
            f();
        } catch (const ds::exception& e) {
            player_log().elog(L"The sound stops: " + e.message + L"\n", __FILE__, __func__, __LINE__);
            player_.reset();
        }
    }

    std::unique_ptr<audio::audio_file_player> player_;
};

} // namespace

// Members are initialised in the order of their declaration, so window_ exists when the display
// takes its pointer. On a 1920 x 1080 screen the top-left corner is at 960 - 400 = 560 and 540 -
// 300 = 240.
player_window::player_window(options o)
    : options_(std::move(o)),
      window_(std::make_unique<window>(texts::player_text(8), default_class_name, style, nullptr, 0,
                                       GetSystemMetrics(SM_CXSCREEN) / 2 - width / 2,
                                       GetSystemMetrics(SM_CYSCREEN) / 2 - height / 2, width, height)),
      display_(std::make_unique<player_display>(window_.get())) {}

// The panel and the display were given the window's raw pointer, so the window must go last.
player_window::~player_window() {
    panel_.reset();
    display_.reset();
    window_.reset();
}

void player_window::set_title(const std::wstring& title) { window_->name(title); }

void player_window::install_close_handler(std::function<void()> on_close) {
    window_->set_message_handler(WM_CLOSE, [on_close = std::move(on_close)](window&, WPARAM, LPARAM) {
        if (on_close) on_close();
        // the window stays: the player ends when its loop does
        return message_result{0, true};
    });
}

void player_window::toggle_full_screen() {
    full_screen_.toggle(*window_);
    invalidate_rect(window_->hwnd());
    window_->update();
}

// Only a yes counts; any other result of the box gives false.
bool player_window::ask_quit() {
    gui::dialogs::MessageBoxAdvanced box(texts::player_text(10), texts::player_text(9),
                                         gui::dialogs::MessageBoxAdvanced::yes_no, true);
    return box.run() == gui::dialogs::result_yes;
}

// The reason goes to the log only; the user sees the fixed text.
void player_window::show_broken_file(const std::wstring& reason) {
    player_log().elog(L"Not played: " + reason + L"\n", __FILE__, __func__, __LINE__);
    gui::dialogs::MessageBoxAdvanced box(
        L"Defekte Datei", L"Dies ist keine Zentrova Aufnahme. Die Datei kann nicht wiedergegeben werden!\n",
        gui::dialogs::MessageBoxAdvanced::ok, true);
    box.run();
}

// Without a mixer option the panel gets a null mixer. On a second call the new panel is built
// before the old one is destroyed.
void player_window::create_panel(player_callbacks callbacks) {
    panel_ = std::make_unique<control_panel>(window_.get(), std::move(callbacks),
                                             options_.mixer ? options_.mixer() : nullptr, options_.open_chooser);
}

// Turns a panel call made before create_panel into an exception instead of a null dereference.
control_panel& player_window::checked_panel() {
    if (!panel_) throw ds::exception(L"player_window: the control panel is not made yet!");
    return *panel_;
}

void player_window::panel_step() { checked_panel().step(); }
void player_window::panel_set_duration(std::int64_t ms) { checked_panel().set_duration(ms); }
void player_window::panel_set_position(std::int64_t ms) { checked_panel().set_position(ms); }
void player_window::panel_toggle_play_pause() { checked_panel().toggle_play_pause(); }
bool player_window::panel_dragging_position() { return checked_panel().dragging_position(); }

// The callback goes in before the mode changes, so that open mode does not start without it.
void player_window::panel_set_open_mode(bool on, std::function<void(const std::wstring&)> load) {
    control_panel& panel = checked_panel();
    panel.set_load_callback(std::move(load));
    panel.set_open_mode(on);
}

unsigned player_window::playback_device_count() { return waveOutGetNumDevs(); }

// Returns null when open() fails, so the caller must be ready to play without sound.
std::unique_ptr<player_audio> player_window::create_audio(const std::wstring& ogg_path) {
    auto player = std::make_unique<audio::audio_file_player>(
        ogg_path, options_.playback_device ? options_.playback_device() : nullptr);
    try {
        player->open();
    } catch (const ds::exception& e) {
        // the picture plays without its sound
        player_log().elog(L"The recording's sound cannot be played: " + e.message + L"\n", __FILE__, __func__, __LINE__);
        return nullptr;
    }
    return std::make_unique<file_sound>(std::move(player));
}

void player_window::sleep_ms(unsigned ms) { Sleep(ms); }

} // namespace ds::sp
