/*
 * Runs the player's control bar from three inputs: window messages of the player and the panel,
 * button callbacks, and a regular step(). Mouse input passes through track_mouse, which turns the
 * screen cursor into panel coordinates and hover flags; the press, move and release functions then
 * act on those. A press starts at most one of three modes, position drag, volume drag or picture
 * scrolling, and its flag decides what mouse_move does until mouse_up clears it. step() refreshes
 * the mouse state first, then the volume, then what is visible, because the last depends on the
 * first. Geometry comes from free functions, and playback is changed only through callbacks.
 */
#include "gui/player/control_panel.hpp"

#include "audio/volume_control.hpp"
#include "foundation/exception.hpp"
#include "foundation/strings.hpp"
#include "foundation/texts.hpp"

#include <algorithm>
#include <iostream>

namespace ds::sp {

namespace {

namespace L = panel_layout;

// Used in the base class initialisers, so a null player throws before any member or child window
// is built.
window* checked(window* player_window) {
    if (!player_window) throw ds::exception(L"control_panel: there is no player window!");
    return player_window;
}

// LoadCursorW returns a shared cursor, which needs no destroying; that is why the panel's
// destructor does not free it.
HCURSOR load_drag_cursor() {
    const HCURSOR c = LoadCursorW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(control_panel::drag_cursor_id));
    if (!c) throw ds::exception(L"load_cursor() failed!");
    return c;
}

class system_volume : public panel_mixer {
public:
    bool available() const override { return control_.available(); }
    std::optional<int> volume() override { return control_.volume(); }
    void set_volume(int percent) override { control_.set_volume(percent); }
    bool is_muted() override { return control_.is_muted(); }
    void mute(bool on) override { control_.mute(on); }

private:
    audio::volume_control control_;
};

// An empty chooser is replaced by the system's open dialog. The filter is written with bars
// because embedded nulls would end the literal early: "A|B||" becomes A, null, B once the bars are
// replaced and the trailing nulls dropped. A cancelled dialog gives nullopt.
gui::system::path_chooser or_system(gui::system::path_chooser chooser) {
    if (chooser) return chooser;
    return [](window& owner, const std::wstring& initial) -> std::optional<std::wstring> {
        gui::system::open_file_chooser c(initial);
        std::wstring filter = L"Zentrova Video (*.zvtrec)|*.zvtrec||";
        for (wchar_t& ch : filter)
            if (ch == L'|') ch = L'\0';
        // the chooser adds the closing nulls itself
        while (!filter.empty() && filter.back() == L'\0') filter.pop_back();
        c.set_filter(filter);
        if (!c.show(&owner)) return std::nullopt;
        return c.path();
    };
}

// Returned by each handler installed here: the panel watches the messages without claiming them.
const message_result unhandled{0, false};

// The time labels were laid out 47 wide; a wider substitute font would cut "00:00:00", so they
// take what the text needs, up to the room beside them.
int time_label_width(long room) {
    // The 2 is spare room around the text. A text 40 wide needs 42 and still gets 47; one 58 wide
    // gets 60 if the room allows. The room must be at least 47, since std::clamp requires its
    // lower bound not to exceed the upper.
    const long needed = gui::controls::single_line_width(font(), L"00:00:00") + 2;
    return static_cast<int>(std::clamp<long>(needed, 47, room));
}

// A child moved while the mouse drags it: move() repaints nothing, so the parent repaints where
// it stood and where it goes, else copies of it stay behind.
void slide(window& w, basic_point<long> to) {
    const rect before = w.rect_in_parent();
    w.move_to(to);
    const rect after = w.rect_in_parent();
    // The smallest rectangle holding both places: a child moving from 10..30 to 25..45 repaints
    // 10..45. RDW_UPDATENOW paints it before the call returns, so a fast drag leaves no trail.
    const RECT both{std::min(before.left, after.left), std::min(before.top, after.top),
                    std::max(before.right, after.right), std::max(before.bottom, after.bottom)};
    RedrawWindow(w.parent()->hwnd(), &both, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

} // namespace

std::unique_ptr<panel_mixer> system_mixer() { return std::make_unique<system_volume>(); }

// Stays hidden until a position drag shows it; mouse_move sets its text and place before each
// show.
seek_window::seek_window(window* player_window)
    : Dialog(L"", 12, false, checked(player_window), true, true, 100, 100, L::seek_width, L::seek_height),
      label_(font_alignment_h::right, this, L"0:00:00", 0, font(), RGB(255, 255, 255), 1, 3,
             time_label_width(L::seek_width - 2), 16) {
    close_button().hide();
    minimise_button().hide();
    hide();
}

// Builds the panel in the state of a running, scaled, windowed recording, matching the initial
// flags in the class. The window is hidden during set-up and shown only at the end, when the
// handlers and the layout are in place.
control_panel::control_panel(window* player_window, player_callbacks callbacks, std::unique_ptr<panel_mixer> mixer,
                             gui::system::path_chooser open_chooser)
    : Dialog(L"", 11, false, checked(player_window), false, true, 100, 100, L::width, L::height),
      player_(player_window), callbacks_(std::move(callbacks)), mixer_(mixer ? std::move(mixer) : system_mixer()),
      open_chooser_(or_system(std::move(open_chooser))), seek_(std::make_unique<seek_window>(player_window)),
      drag_cursor_(load_drag_cursor()), open_(L"", {199, 9}, 24, this), play_(L"", {197, 9}, 12, this),
      pause_(L"", {199, 9}, 13, this), zoom_in_(L"", {368, 8}, 20, this), zoom_out_(L"", {368, 8}, 21, this),
      full_on_(L"", {389, 8}, 18, this), full_off_(L"", {389, 8}, 19, this), sound_(L"", {107, 13}, 22, this),
      muted_(L"", {107, 13}, 23, this), position_thumb_(L"", {L::position_min, L::position_y}, 14, this),
      volume_thumb_(L"", {L::volume_min, L::volume_y}, 16, this),
      position_label_(font_alignment_h::right, this, L"0:00:00", 0, font(), RGB(255, 255, 255), 0, 37,
                      time_label_width(L::position_min - 1), 20),
      duration_label_(font_alignment_h::left, this, L"", 0, font(), RGB(255, 255, 255),
                      std::min<int>(369, static_cast<int>(L::width) - time_label_width(54)), 37, time_label_width(54), 20) {
    // The order must match the indices of texts::player_text: play is 0 and the muted button is 7.
    // A button whose text is empty gets a tooltip that does not open.
    gui::controls::Button* tipped[] = {&play_, &pause_, &zoom_in_, &zoom_out_, &full_on_, &full_off_, &sound_, &muted_};
    for (int i = 0; i < 8; ++i) {
        const std::wstring text = texts::player_text(i);
        tips_.push_back(std::make_unique<ds::tooltip>(
            *tipped[i], [text](basic_point<long>) { return std::make_pair(text, !text.empty()); }));
    }
    // the thumbs follow the mouse themselves: a hover capture would end their drags
    position_thumb_.set_hover_tracking(false);
    volume_thumb_.set_hover_tracking(false);
    position_thumb_.set_drag_handle(true);
    volume_thumb_.set_drag_handle(true);
    // A missing device or an unreadable volume disables the thumb, and the drag functions then
    // refuse to start.
    if (!mixer_->available() || !mixer_->volume()) volume_thumb_.enable(false);
    // Forced, so that the slider and the mute button are right from the start, without waiting for
    // the poll timer.
    sync_volume(true);
    window::hide();
    // The flag starts as true; without this reset the set_panel_shown(true) at the end would see
    // no change and leave the panel hidden.
    panel_shown_ = false;
    // Of each pair sharing a place, the button that does not fit the initial state is hidden; the
    // open button appears only in open mode.
    for (gui::controls::Button* b : {&open_, &play_, &zoom_out_, &full_off_}) b->hide();
    close_button().hide();
    minimise_button().hide();

    play_.set_click_callback([this] { toggle_play_pause(); });
    pause_.set_click_callback([this] { toggle_play_pause(); });
    zoom_in_.set_click_callback([this] { toggle_zoom(); });
    zoom_out_.set_click_callback([this] { toggle_zoom(); });
    full_on_.set_click_callback([this] { toggle_full_screen(); });
    full_off_.set_click_callback([this] { toggle_full_screen(); });
    sound_.set_click_callback([this] { toggle_mute(); });
    muted_.set_click_callback([this] { toggle_mute(); });
    open_.set_click_callback([this] { open_file(); });
    position_thumb_.set_press_callback([this] { start_position_drag(); });
    volume_thumb_.set_press_callback([this] { start_volume_drag(); });
    // a thumb holds the mouse while pressed, so the release reaches it, not the panel
    position_thumb_.set_click_callback([this] { mouse_up(); });
    volume_thumb_.set_click_callback([this] { mouse_up(); });
    position_thumb_.set_mouse_move_callback([this] { mouse_move(); });
    volume_thumb_.set_mouse_move_callback([this] { mouse_move(); });

    // The player and the panel get the same mouse and key handlers, because the pointer or the
    // focus may be on either. The handlers ignore the message's coordinates and read the screen
    // cursor, so it does not matter which window reported the event.
    install_handlers(*player_);
    player_->set_message_handler(WM_SIZE, [this](window&, WPARAM, LPARAM) {
        layout();
        return unhandled;
    });
    player_->set_message_handler(WM_MOVE, [this](window&, WPARAM, LPARAM) {
        layout();
        return unhandled;
    });
    player_->set_message_handler(WM_NCMOUSEMOVE, [this](window&, WPARAM, LPARAM) {
        mouse_move();
        return unhandled;
    });
    player_->set_message_handler(WM_NCMOUSELEAVE, [this](window&, WPARAM, LPARAM) {
        mouse_leave();
        return unhandled;
    });
    install_handlers(*this);
    layout();
    std::wcout << L"\n\n\nCCC WARN: Senseless new slider_pos: " << volume_x_ << L" / " << L::volume_y << L"\n\n\n";
    set_panel_shown(true);
}

control_panel::~control_panel() {
    // a hidden cursor stays hidden for the whole program otherwise
    if (!cursor_shown_) ShowCursor(TRUE);
    if (scrolling_) SetCursor(saved_cursor_);
    // The player's handlers capture this panel, so they must go before it does. A handler added to
    // the player in the constructor or in install_handlers needs its message in this list too.
    if (window::alive(player_)) {
        for (UINT m : {WM_SIZE, WM_MOVE, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_NCMOUSEMOVE, WM_NCMOUSELEAVE,
                       WM_KEYUP, WM_SYSKEYUP})
            player_->remove_message_handler(m);
    }
}

void control_panel::install_handlers(window& w) {
    w.set_message_handler(WM_LBUTTONUP, [this](window&, WPARAM, LPARAM) {
        mouse_up();
        return unhandled;
    });
    w.set_message_handler(WM_LBUTTONDOWN, [this](window&, WPARAM, LPARAM) {
        mouse_down();
        return unhandled;
    });
    w.set_message_handler(WM_MOUSEMOVE, [this](window&, WPARAM, LPARAM) {
        mouse_move();
        return unhandled;
    });
    // Releases made while Alt is held arrive as WM_SYSKEYUP, so both messages lead to the same key
    // function.
    for (UINT m : {WM_KEYUP, WM_SYSKEYUP})
        w.set_message_handler(m, [this](window&, WPARAM key, LPARAM) {
            keys(key);
            return unhandled;
        });
}

// Finds a button by the type number given at its construction, such as 14 for the position thumb
// and 16 for the volume thumb; an unknown number throws.
gui::controls::Button& control_panel::button(int type) {
    for (gui::controls::Button* b : {&open_, &play_, &pause_, &zoom_in_, &zoom_out_, &full_on_, &full_off_, &sound_,
                                     &muted_, &position_thumb_, &volume_thumb_})
        if (b->type() == type) return *b;
    throw ds::exception(L"control_panel: no button of that type!");
}

// Without an is_playing callback the recording counts as not playing.
bool control_panel::playing() const { return callbacks_.is_playing && callbacks_.is_playing(); }

void control_panel::track_mouse() {
    const point p = cursor_position();
    // A resting cursor must not restart the idle timer, or it would never expire. The hover flags
    // also keep their last values until the cursor moves.
    if (p == last_cursor_) return;
    last_cursor_ = p;
    idle_.restart(L::idle_ms);
    const rect outer = player_->window_rect();
    const long x = p.x, y = p.y;
    over_window_ = within(x - outer.left, 1, outer.width()) && within(y - outer.top, 1, outer.height());
    const rect panel = window_rect();
    // With the panel's left edge at 300, a cursor at 350 gives x 50. This is computed before the
    // test for being outside the window, so a drag goes on there with fresh coordinates.
    mouse_ = {x - panel.left, y - panel.top};
    if (!over_window_) {
        over_panel_ = over_position_ = over_volume_ = false;
        return;
    }
    const panel_hover h = hover_of(mouse_.x, mouse_.y, panel.width(), panel.height(), position_thumb_.window_rect().width(),
                                   volume_thumb_.window_rect().width());
    over_panel_ = h.over_panel;
    over_position_ = h.over_position;
    over_volume_ = h.over_volume;
}

void control_panel::step() {
    track_mouse();
    sync_volume(false);
    show_or_hide();
}

void control_panel::sync_volume(bool forced) {
    // The mixer is queried only when the poll timer has run out, unless the caller forces it, as
    // the constructor and toggle_mute do.
    if (!volume_timer_.check_restart() && !forced) return;
    if (mixer_->available()) {
        const std::optional<int> v = mixer_->volume();
        // a device that cannot tell its volume shows the slider as unavailable, never a guess
        volume_thumb_.enable(v.has_value());
        // The thumb moves only when the volume differs from the last known one. That value starts
        // empty, so the first reading places the thumb; if 40 is known and 40 is read again,
        // nothing is redrawn.
        if (v && v != last_volume_) {
            last_volume_ = v;
            move_thumb(volume_thumb_, sp::volume_thumb_x(*v), L::volume_y);
            volume_x_ = sp::volume_thumb_x(*v);
            std::wcout << L"Adjusting volume slider to " << *v << L" (pos is now: " << volume_x_ << L"\n";
        }
    }
    const bool muted = mixer_->is_muted();
    (muted ? muted_ : sound_).show();
    (muted ? sound_ : muted_).hide();
}

void control_panel::show_or_hide() {
    // a held thumb keeps the panel as the mouse over it does: the drag goes on wherever the
    // pointer is, and a hidden panel's thumb would get no release
    const bool held = dragging_position_ || dragging_volume_;
    const visibility v = panel_visibility(over_panel_ || held, playing(), over_window_, idle_.expired());
    set_panel_shown(v.panel);
    set_cursor_shown(v.cursor);
}

void control_panel::set_panel_shown(bool on) {
    // show() and hide() run only on a change, though step() asks for a state every time.
    if (on == panel_shown_) return;
    panel_shown_ = on;
    if (on) show();
    else hide();
    std::wcout << (on ? L"Show" : L"Hide") << L" mouse cursor\n";
}

void control_panel::set_cursor_shown(bool on) {
    // ShowCursor counts its calls instead of setting a state: two hides would need two shows.
    // Acting only on a change keeps the count balanced, and lets the destructor restore the cursor
    // with a single call.
    if (on == cursor_shown_) return;
    cursor_shown_ = on;
    ShowCursor(on ? TRUE : FALSE);
    std::wcout << (on ? L"Show" : L"Hide") << L" mouse cursor\n";
}

void control_panel::set_duration(std::int64_t ms) {
    duration_ = ms;
    // A negative duration is shown as zero; cast directly to unsigned, -1 would become an enormous
    // time. duration_ itself keeps the value it was given.
    duration_label_.set_text(format_duration(static_cast<std::uint64_t>(ms < 0 ? 0 : ms)));
}

void control_panel::set_position(std::int64_t ms) {
    // Zero stands for the last known position. With 5000 known, a call with 0 works with 5000
    // again, so the thumb still follows a duration that has changed since. Before any position is
    // known, the call does nothing.
    if (ms == 0) ms = last_position_;
    // During a drag the playback position is ignored, or it would pull the thumb away from the
    // pointer.
    if (!position_display_ || ms <= 0 || dragging_position_) return;
    last_position_ = ms;
    position_label_.set_text(format_duration(static_cast<std::uint64_t>(ms)));
    const long x = sp::position_thumb_x(ms, duration_);
    // Many positions fall on the same pixel; the label has been updated already, and skipping the
    // move avoids needless hiding and showing of the thumb.
    if (x == last_position_x_) return;
    last_position_x_ = x;
    position_x_ = x;
    move_thumb(position_thumb_, x, L::position_y);
}

void control_panel::move_thumb(gui::controls::Button& thumb, long x, long y) {
    // its own flag: IsWindowVisible says false for every child while the panel is hidden
    const bool visible = (thumb.style() & WS_VISIBLE) != 0;
    // Hiding first makes the parent repaint the old place. That suits a thumb nobody holds; during
    // a drag slide() is used instead.
    thumb.hide();
    thumb.move({x, y}, {thumb.window_rect().width(), thumb.window_rect().height()});
    if (visible) thumb.show();
}

// Picks the mode for a press: on the position track, on the volume track, or on the picture
// outside the panel when it is not scaled. A press directly on a thumb comes in through the
// thumb's own callback and goes straight to the start functions.
void control_panel::mouse_down() {
    track_mouse();
    std::wcout << L"Mouse down. Pos is: " << mouse_.x << L" / " << mouse_.y << L"\n";
    const long half = position_thumb_.window_rect().width() / 2;
    // The visibility test keeps a press from starting a position drag in open mode, where the
    // thumb is hidden.
    if (over_position_ && IsWindowVisible(position_thumb_.hwnd())) {
        std::wcout << L"We are inside slider area " << mouse_.x << L" / " << mouse_.y << L"\n";
        // Centres the thumb under the pointer: with a thumb 12 wide, a press at 150 puts its left
        // edge at 144, unless the clamp holds it at an end of the track.
        position_x_ = std::clamp(mouse_.x - half, L::position_min, L::position_max);
        move_thumb(position_thumb_, position_x_, L::position_y);
        // Must follow the move, because the drag takes its grab offset from the new position_x_.
        start_position_drag();
    } else if (over_volume_ && volume_thumb_.is_enabled()) {
        std::wcout << L"We are inside slider area " << mouse_.x << L" / " << mouse_.y << L"\n";
        volume_x_ = std::clamp(mouse_.x - volume_thumb_.window_rect().width() / 2, L::volume_min, L::volume_max);
        move_thumb(volume_thumb_, volume_x_, L::volume_y);
        start_volume_drag();
    } else if (!scaled_ && !over_panel_) {
        std::wcout << L"control_panel::begin_scroll() called\n";
        // SetCursor returns the cursor it replaces, which mouse_up or the destructor puts back.
        saved_cursor_ = SetCursor(drag_cursor_);
        const point p = cursor_position();
        anchor_ = {p.x, p.y};
        scrolling_ = true;
        if (callbacks_.begin_scroll) callbacks_.begin_scroll();
    }
}

void control_panel::start_position_drag() {
    track_mouse();
    std::wcout << L"**** Slider clicked down!!!\n";
    // a press beside the thumb starts the drag too: the thumb holds the mouse to the release
    position_thumb_.hold();
    dragging_position_ = true;
    // The distance from the thumb's left edge to the pointer, kept for the whole drag so the thumb
    // does not jump. Pressed at 64 with its edge at 60, the offset is 4; a pointer at 90 then puts
    // the edge at 86. It must be set before the mouse_move call below.
    grab_offset_ = mouse_.x - position_x_;
    // shows and activates the seek window, placed over the thumb first
    mouse_move();
}

void control_panel::start_volume_drag() {
    // The press callback can lead here directly, so the check made in mouse_down is repeated.
    if (!volume_thumb_.is_enabled()) return;
    track_mouse();
    std::wcout << L"**** Volume Slider clicked down!!!\n";
    volume_thumb_.hold();
    dragging_volume_ = true;
    grab_offset_ = mouse_.x - volume_x_;
    mouse_move();
}

void control_panel::mouse_move() {
    track_mouse();
    if (scrolling_) {
        const point p = cursor_position();
        // Passes on the step since the last call, in screen pixels and against the pointer's
        // direction: from 400 to 390 gives 10. The anchor then moves to the pointer, so the steps
        // add up to the whole drag.
        if (callbacks_.scroll) callbacks_.scroll(anchor_.x - p.x, anchor_.y - p.y);
        anchor_ = {p.x, p.y};
        // Windows may set its usual cursor again on mouse moves, so the drag cursor is renewed
        // each time.
        SetCursor(drag_cursor_);
    } else if (dragging_volume_) {
        const long x = std::clamp(mouse_.x - grab_offset_, L::volume_min, L::volume_max);
        // Without a change of pixel the mixer is not called again.
        if (x == volume_x_) return;
        volume_x_ = x;
        // moved without hiding: a hidden thumb would lose the mouse it holds
        slide(volume_thumb_, {x, L::volume_y});
        const int v = volume_at(x);
        std::wcout << L"Adjusting Volume to " << v << L"%\n";
        if (mixer_->available()) mixer_->set_volume(v);
        // Remembered so that the next poll, reading the same volume back, does not move the thumb
        // under the pointer.
        last_volume_ = v;
    } else if (dragging_position_) {
        const long x = std::clamp(mouse_.x - grab_offset_, L::position_min, L::position_max);
        // At the start of a drag the thumb has not moved yet, but the seek window is still hidden;
        // the second condition lets that first call through to show it.
        if (x == position_x_ && IsWindowVisible(seek_->hwnd())) return;
        position_x_ = x;
        slide(position_thumb_, {x, L::position_y});
        seek_->set_text(seek_label(x, duration_));
        const rect panel = window_rect(), outer = player_->window_rect();
        const sp::placement at = seek_window_place(x, panel.left, outer.left, position_thumb_.window_rect().width(),
                                               player_->client_rect().height(), full_screen_);
        // The window's screen position is converted to the player's client coordinates, to be
        // compared with the wanted place. It is moved only when they differ, since slide()
        // repaints the parent at once.
        const rect now = seek_->window_rect();
        const basic_point<long> shown = screen_to_client(player_->hwnd(), {now.left, now.top});
        if (shown.x != at.x || shown.y != at.y) slide(*seek_, {at.x, at.y});
        seek_->show();
    }
}

// Ends whichever mode is active. A release may be reported by the player, the panel or a thumb;
// each flag is cleared before its callback runs, so a second call finds nothing left to end.
void control_panel::mouse_up() {
    std::wcout << L"**** Mouse up!!!\n";
    seek_->hide();
    if (scrolling_) {
        scrolling_ = false;
        SetCursor(saved_cursor_);
        if (callbacks_.end_scroll) callbacks_.end_scroll();
    }
    if (dragging_position_) {
        dragging_position_ = false;
        // The player seeks once, on release, while the seek window only previews the time.
        // dragging_position_ is already false here, so a set_position made from within the
        // callback takes effect.
        if (callbacks_.seek) callbacks_.seek(position_at(position_x_, duration_));
    }
    // Nothing else is needed: the volume was applied during the drag.
    dragging_volume_ = false;
}

void control_panel::mouse_leave() {
    // Stays false until the cursor moves again, because track_mouse leaves the flags alone for an
    // unchanged position.
    over_window_ = false;
    std::wcout << L"------------------------------------ MOUSE LEAVE --------------------------------\n";
}

// Acts on key releases, so a key held down toggles once instead of repeating. Escape only leaves
// full screen and never enters it.
void control_panel::keys(WPARAM key) {
    if (key == VK_ESCAPE && full_screen_) toggle_full_screen();
    else if (key == VK_F9) toggle_zoom();
    else if (key == VK_F11) toggle_full_screen();
}

void control_panel::toggle_play_pause() {
    // Read before the callback, which may change the playing state. The buttons then follow this
    // old value: if it was playing, pause gives way to play.
    const bool was_playing = playing();
    if (callbacks_.button_pressed) callbacks_.button_pressed(was_playing ? player_controls::pause : player_controls::play);
    (was_playing ? pause_ : play_).hide();
    (was_playing ? play_ : pause_).show();
}

void control_panel::toggle_zoom() {
    // The callback runs before scaled_ changes, so code it calls still sees the old mode through
    // scaled(). Full screen below keeps the same order.
    if (callbacks_.button_pressed) callbacks_.button_pressed(player_controls::zoom);
    (scaled_ ? zoom_in_ : zoom_out_).hide();
    (scaled_ ? zoom_out_ : zoom_in_).show();
    scaled_ = !scaled_;
}

void control_panel::toggle_full_screen() {
    if (callbacks_.button_pressed) callbacks_.button_pressed(player_controls::fullscreen);
    (full_screen_ ? full_off_ : full_on_).hide();
    (full_screen_ ? full_on_ : full_off_).show();
    full_screen_ = !full_screen_;
}

void control_panel::toggle_mute() {
    mixer_->mute(!mixer_->is_muted());
    // Forced, so the button changes at once and shows the state the mixer reports.
    sync_volume(true);
}

// Open mode swaps the playback controls for the open button. Leaving it shows pause, not play, so
// the panel then looks as it does for a running recording.
void control_panel::set_open_mode(bool on) {
    if (on) open_.show();
    else open_.hide();
    for (gui::controls::Button* b : {&play_, &pause_, &position_thumb_}) b->hide();
    if (!on) {
        pause_.show();
        position_thumb_.show();
    }
}

void control_panel::open_file() {
    // A cancelled choice gives no path and changes nothing; a chosen path is dropped if no load
    // callback is set.
    const std::optional<std::wstring> path = open_chooser_(*this, L"");
    if (path && load_) load_(*path);
}

void control_panel::layout() {
    rect outer = player_->window_rect();
    // Only a side that is too small grows. The resize can come back here through the WM_SIZE
    // handler, but the window then meets the minimum and the nested call does not resize again;
    // the rectangle is read anew afterwards.
    if (outer.width() < L::min_window_width || outer.height() < L::min_window_height) {
        player_->move({outer.left, outer.top},
                      {std::max<long>(outer.width(), L::min_window_width), std::max<long>(outer.height(), L::min_window_height)});
        outer = player_->window_rect();
    }
    const sp::placement at = panel_place(outer.width(), outer.height(), L::width, L::height);
    move({at.x, at.y}, {L::width, L::height});
}

} // namespace ds::sp
