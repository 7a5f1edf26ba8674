/*
 * Slides a narrow bar of buttons in and out at the edge of a picture window. Pointer moves reach
 * pointer_moved(), which starts a timer through slide() when the bar rests in the wrong place;
 * each tick() looks at the pointer again, moves one step and drops the timer at the goal. hover_
 * links the two, as it decides the direction. The buttons take a separate path through clicked()
 * to a shared bundle of callbacks.
 */
#include "gui/dialogs/guest_navigation.hpp"

#include "foundation/exception.hpp"
#include "foundation/logging.hpp"
#include "foundation/texts.hpp"

#include <iostream>

namespace ds::gui::dialogs {

namespace {

constexpr int button_type = 1;
// the pointer counts as near the bar this far around its top-left corner
constexpr long near_left = 0, near_right = 229, near_top = -19, near_bottom = 158;

// Called while the base's arguments are worked out, so a null window throws before any part of the
// bar is created.
window* checked(window* display_window) {
    if (!display_window) throw ds::exception(L"GuestNavigation: there is no display window!");
    return display_window;
}

} // namespace

GuestNavigation::GuestNavigation(window* display_window, client_type::type type,
                                 std::shared_ptr<guest_navigation_callbacks> callbacks)
    : Dialog(L"", 10, false, checked(display_window), false, true, shown_x, top, width, height),
      display_(display_window), type_(type), callbacks_(std::move(callbacks)),
      zoom_(texts::guest_navigation_text(2), {7, 6}, button_type, this, true),
      full_screen_(texts::guest_navigation_text(0), {7, 38}, button_type, this, true),
      files_(texts::guest_navigation_text(4), {7, 70}, button_type, this, true),
      quit_(texts::guest_navigation_text(type == client_type::host ? 6 : 5), {7, 102}, button_type, this, true) {
    logger::instance().info_at(__FILE__, __func__, __LINE__) << "CTOR: GuestNavigation\n";
    // An empty bundle takes the place of a null one, so update_texts() and clicked() can
    // dereference it without a test.
    if (!callbacks_) callbacks_ = std::make_shared<guest_navigation_callbacks>();
    close_button().hide();
    minimise_button().hide();
    files_.enable(type == client_type::guest);
    zoom_.set_click_callback([this] { clicked(&guest_navigation_callbacks::zoom); });
    full_screen_.set_click_callback([this] { clicked(&guest_navigation_callbacks::full_screen); });
    files_.set_click_callback([this] { clicked(&guest_navigation_callbacks::show_files); });
    quit_.set_click_callback([this] { clicked(&guest_navigation_callbacks::quit); });
    // the bar slides; it is not dragged by its top like the other dialogs
    set_message_handler(WM_NCHITTEST, [](window&, WPARAM, LPARAM) -> message_result { return {HTCLIENT, true}; });
    set_message_handler(WM_TIMER, [this](window&, WPARAM id, LPARAM) -> message_result {
        // A timer message may still be queued after its timer was stopped, so both the timer and
        // its id are checked.
        if (timer_ && id == timer_->id()) {
            tick();
            return {0, true};
        }
        return {0, false};
    });
    const message_handler moved = [this](window&, WPARAM, LPARAM) -> message_result {
        pointer_moved();
        // The move is only observed; false leaves it to the usual handling.
        return {0, false};
    };
    set_message_handler(WM_MOUSEMOVE, moved);
    set_message_handler(WM_NCMOUSEMOVE, moved);
    // made in: it slides out unless the pointer is near
    slide(true);
    update_texts();
    show();
}

GuestNavigation::~GuestNavigation() {
    timer_.reset();
    logger::instance().info_at(__FILE__, __func__, __LINE__) << "DTOR: GuestNavigation\n";
}

// A query missing from the bundle counts as false, which gives the texts the buttons were created
// with.
void GuestNavigation::update_texts() {
    const bool zoomed = callbacks_->zoomed && callbacks_->zoomed();
    const bool full = callbacks_->full_screen_on && callbacks_->full_screen_on();
    zoom_.set_text(texts::guest_navigation_text(zoomed ? 3 : 2));
    full_screen_.set_text(texts::guest_navigation_text(full ? 1 : 0));
}

void GuestNavigation::clicked(const std::function<void()> guest_navigation_callbacks::*entry) {
    // held here: the call may replace the bundle or delete this bar
    const std::shared_ptr<guest_navigation_callbacks> callbacks = callbacks_;
    // The function is copied too, and nothing after its call touches a member, as this bar may be
    // gone by then.
    const std::function<void()> f = (*callbacks).*entry;
    if (f) f();
}

// hover_ keeps its last value when the pointer is outside the picture's window, over its left
// border or cannot be read.
void GuestNavigation::look_at_pointer() {
    if (!window::alive(display_)) return;
    POINT cursor{};
    if (!GetCursorPos(&cursor)) return;
    const rect area = display_->window_rect();
    const bool inside = area.left <= cursor.x && cursor.x < area.right && area.top <= cursor.y && cursor.y < area.bottom;
    if (inside && cursor.x >= area.left + display_->border_width()) {
        const basic_point<long> corner = position();
        const long dx = cursor.x - corner.x, dy = cursor.y - corner.y;
        // The zone moves with the bar. Out, at x -190, it ends at -190 + 229 = 39; in, at x -1, it
        // ends at 228. So the pointer must come close to call the bar in, but can then use its
        // whole width.
        hover_ = near_left <= dx && dx <= near_right && near_top <= dy && dy <= near_bottom;
    }
}

// Asking for the present state changes nothing, so a running timer is not restarted. Dropping the
// pointer ends the timer.
void GuestNavigation::slide(bool on) {
    if (on == sliding()) return;
    timer_ = on ? std::make_unique<window_timer>(hwnd(), 10) : nullptr;
}

void GuestNavigation::pointer_moved() {
    // During a slide each tick looks at the pointer itself.
    if (sliding() || !window::alive(display_)) return;
    look_at_pointer();
    if (x_ != (hover_ ? shown_x : hidden_x)) slide(true);
}

// A full slide takes ten ticks. Going out, nine steps of 20 lead from -1 to -181 and the tenth,
// -201, is held at -190. Coming in, nine lead from -190 to -10 and the tenth, 10, becomes -1. If
// the pointer changes sides midway, the next tick turns round from where the bar is.
void GuestNavigation::tick() {
    if (!window::alive(display_)) {
        slide(false);
        return;
    }
    look_at_pointer();
    const long goal = hover_ ? shown_x : hidden_x;
    long x = hover_ ? x_ + step : x_ - step;
    if (x < hidden_x) x = hidden_x;
    if (x >= 0) x = shown_x;
    x_ = x;
    // at rest the bar wakes nobody: the pointer's next move starts the slide again
    slide(x != goal);
    // Avoids a needless move, as on the first tick after creation with the pointer near: x is held
    // at -1 and the timer has just ended.
    if (x == applied_x_) return;
    applied_x_ = x;
    // moved without hiding, since showing would take the focus from the picture's window every
    // step; the move repaints the part of the picture it uncovers
    const BOOL ok = SetWindowPos(hwnd(), nullptr, x, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    rethrow_window_exception();
    if (!ok) throw ds::exception(L"SetWindowPos() failed!");
}

void GuestNavigation::set_remote_input(bool on) {
    if (on == remote_input_) return;
    remote_input_ = on;
    invalidate_rect(hwnd());
}

// The mark is painted after the base so that it lies on top. It covers x 194 to 202 of the bar,
// within the strip from 190 to 209 that stays visible when the bar is out.
message_result GuestNavigation::on_paint(paint_guard& paint) {
    const message_result r = Dialog::on_paint(paint);
    if (remote_input_) fill_rect(paint.dc().hdc(), remote_input_mark(), mark_.handle());
    return r;
}

} // namespace ds::gui::dialogs
