#pragma once
// GuestNavigation: the small bar of four buttons at the left edge of the window with the
// presenter's picture (zoom, full screen, files, quit). It slides in while the pointer is near
// the edge and out otherwise, one step per tick of its timer, and marks when the participant's
// input goes to the presenter. The timer runs only while the bar slides; the pointer's moves over
// the picture's window and the bar start it again.
#include "gui/controls/button.hpp"
#include "gui/dialogs/dialog.hpp"
#include "protocol/session_messages.hpp"

#include <functional>
#include <memory>

namespace ds {

// what the bar asks of its controller, in this order
struct guest_navigation_callbacks {
    std::function<void()> zoom;
    std::function<void()> full_screen;
    std::function<void()> show_files;
    std::function<void()> quit;
    std::function<bool()> zoomed;         // true: the zoom button offers "Zoom out"
    std::function<bool()> full_screen_on; // true: the full-screen button offers to leave it
};

} // namespace ds

namespace ds::gui::dialogs {

class GuestNavigation : public Dialog {
public:
    static constexpr long width = 209, height = 138, top = 200;
    // fully in, and the 19 pixels that stay visible when out
    static constexpr long shown_x = -1, hidden_x = -190, step = 20;

    // `display_window` is the window with the picture; type host is a presenter watching a
    // switched view (no files, its quit ends the switched view)
    GuestNavigation(window* display_window, client_type::type type, std::shared_ptr<guest_navigation_callbacks> callbacks);
    ~GuestNavigation() override;

    // the zoom and full-screen texts from the controller's state
    void update_texts();
    // one step of the slide: what each tick of the bar's timer does; the last one stops the timer
    void tick();
    // the pointer moved over the picture's window or the bar: a slide starts if it has to
    void pointer_moved();
    bool sliding() const { return timer_ != nullptr; }
    // while on, the bar says that input goes to the presenter, and its buttons still work
    void set_remote_input(bool on);
    bool remote_input() const { return remote_input_; }

    long slide_x() const { return x_; }
    bool hovering() const { return hover_; }
    // the strip at the bar's right edge that marks remote input (it stays visible when out)
    static rect remote_input_mark() { return rect(width - 15, 8, width - 7, height - 8); }

    controls::Button& zoom_button() { return zoom_; }
    controls::Button& full_screen_button() { return full_screen_; }
    controls::Button& files_button() { return files_; }
    controls::Button& quit_button() { return quit_; }

    message_result on_paint(paint_guard& paint) override;

private:
    // runs a bundle entry, which may delete this bar
    void clicked(const std::function<void()> guest_navigation_callbacks::*entry);
    // hovering from where the pointer is, when it is over the picture's window
    void look_at_pointer();
    void slide(bool on);

    window* display_;
    client_type::type type_;
    std::shared_ptr<guest_navigation_callbacks> callbacks_;
    controls::Button zoom_;
    controls::Button full_screen_;
    controls::Button files_;
    controls::Button quit_;
    long x_ = shown_x;
    long applied_x_ = shown_x;
    bool hover_ = false;
    bool remote_input_ = false;
    brush mark_{RGB(230, 80, 40)};
    std::unique_ptr<window_timer> timer_;
};

} // namespace ds::gui::dialogs
