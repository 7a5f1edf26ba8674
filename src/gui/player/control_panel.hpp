#pragma once
// ds::sp::control_panel: the session player's control bar over the lower part of its window:
// play and pause, zoom, full screen, mute, the position slider with time and duration, the
// volume slider, and an open button for the player's open mode. It hides itself and the cursor
// while a recording plays and the mouse rests, scrolls the picture when dragged in one-to-one
// mode, and takes F9, F11 and Escape. ds::sp::seek_window is the time label over the position
// thumb while it is dragged. The panel reaches the player only through its callbacks.
#include "foundation/timer.hpp"
#include "gui/controls/button.hpp"
#include "gui/controls/label.hpp"
#include "gui/dialogs/dialog.hpp"
#include "gui/dialogs/file_chooser.hpp"
#include "gui/dialogs/tooltip.hpp"
#include "gui/rules/panel_geometry.hpp"
#include "recorder/player/player_controls.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ds::sp {

// The speakers' volume and mute switch: audio's volume_control, or a test's.
class panel_mixer {
public:
    virtual ~panel_mixer() = default;
    virtual bool available() const = 0;
    // empty when the device cannot tell: the volume is shown as unavailable
    virtual std::optional<int> volume() = 0;
    virtual void set_volume(int percent) = 0;
    virtual bool is_muted() = 0;
    virtual void mute(bool on) = 0;
};
std::unique_ptr<panel_mixer> system_mixer();

class seek_window : public gui::dialogs::Dialog {
public:
    explicit seek_window(window* player_window);
    void set_text(const std::wstring& text) { label_.set_text(text); }
    const std::wstring& text() const { return label_.text(); }

private:
    gui::controls::Label label_;
};

class control_panel : public gui::dialogs::Dialog {
public:
    static constexpr int drag_cursor_id = 138;

    // `player_window` must outlive the panel; a null mixer takes the system's
    control_panel(window* player_window, player_callbacks callbacks, std::unique_ptr<panel_mixer> mixer = nullptr,
                  gui::system::path_chooser open_chooser = nullptr);
    ~control_panel() override;

    // once per player step: the mouse, the volume display, showing and hiding
    void step();
    void set_duration(std::int64_t ms);
    void set_position(std::int64_t ms);
    void toggle_play_pause();
    void set_open_mode(bool on);
    void set_load_callback(std::function<void(const std::wstring&)> f) { load_ = std::move(f); }
    bool dragging_position() const { return dragging_position_; }

    // for the player's tests
    bool panel_shown() const { return panel_shown_; }
    bool cursor_shown() const { return cursor_shown_; }
    bool scaled() const { return scaled_; }
    bool full_screen() const { return full_screen_; }
    long position_thumb_x() const { return position_x_; }
    long volume_thumb_x() const { return volume_x_; }
    ds::timer& idle_timer() { return idle_; }
    seek_window& seek() { return *seek_; }
    gui::controls::Button& button(int type);
    const gui::controls::Label& position_label() const { return position_label_; }
    const gui::controls::Label& duration_label() const { return duration_label_; }

private:
    void track_mouse();
    void sync_volume(bool forced);
    void show_or_hide();
    void set_panel_shown(bool on);
    void set_cursor_shown(bool on);
    void mouse_down();
    void mouse_move();
    void mouse_up();
    void mouse_leave();
    void keys(WPARAM key);
    void layout();
    void start_position_drag();
    void start_volume_drag();
    void move_thumb(gui::controls::Button& thumb, long x, long y);
    void toggle_zoom();
    void toggle_full_screen();
    void toggle_mute();
    void open_file();
    bool playing() const;
    void install_handlers(window& w);

    window* player_;
    player_callbacks callbacks_;
    std::function<void(const std::wstring&)> load_;
    std::unique_ptr<panel_mixer> mixer_;
    gui::system::path_chooser open_chooser_;
    std::unique_ptr<seek_window> seek_;
    HCURSOR drag_cursor_ = nullptr;
    HCURSOR saved_cursor_ = nullptr;
    ds::timer idle_{panel_layout::idle_ms};
    ds::timer volume_timer_{panel_layout::volume_poll_ms};
    std::int64_t duration_ = 0;
    long position_x_ = panel_layout::position_min, volume_x_ = panel_layout::volume_min;
    long grab_offset_ = 0;
    bool dragging_position_ = false, dragging_volume_ = false, position_display_ = true;
    bool over_panel_ = false, over_window_ = false, over_position_ = false, over_volume_ = false;
    bool scrolling_ = false, scaled_ = true, full_screen_ = false;
    bool panel_shown_ = true, cursor_shown_ = true;
    basic_point<long> mouse_{0, 0};
    basic_point<long> anchor_{0, 0};
    point last_cursor_ = no_position;
    std::optional<int> last_volume_;
    long last_position_x_ = -1;
    std::int64_t last_position_ = 0;

    gui::controls::Button open_, play_, pause_, zoom_in_, zoom_out_, full_on_, full_off_, sound_, muted_;
    gui::controls::Button position_thumb_, volume_thumb_;
    gui::controls::Label position_label_, duration_label_;
    std::vector<std::unique_ptr<ds::tooltip>> tips_;
};

} // namespace ds::sp
