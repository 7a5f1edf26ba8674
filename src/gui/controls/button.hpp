#pragma once
// A skin button: a standard owner-drawn button painted from a set of bitmaps (mask, normal,
// highlighted, pressed, disabled), white text centred on it. A mouse click calls the click
// callback once, on the release; Space and the dialog's Enter reach it through WM_COMMAND.
#include "windows/gdi.hpp"
#include "windows/window.hpp"

#include <functional>
#include <string>

namespace ds::gui::controls {

class Button : public window {
public:
    struct bsize {
        enum type : int {
            text = 0,
            wide = 1,
            dialog_close = 2,
            dialog_minimise = 3,
        };
    };
    struct bitmap_set {
        int mask, normal, highlighted, pressed, disabled;
    };
    // throws "Invalid Button::bsize::type!" for 15, 17 and anything outside 0 to 24
    static bitmap_set bitmaps_of(int type);
    // the mask's size
    static basic_size<long> size_of(int type);

    Button(const std::wstring& text, basic_point<long> top_left, int type, window* parent, bool tab_stop = false);

    virtual std::wstring get_text() const;
    virtual void set_text(const std::wstring& text);
    virtual void set_click_callback(std::function<void()> f);
    virtual void set_press_callback(std::function<void()> f);
    virtual void set_mouse_move_callback(std::function<void()> f);

    int type() const { return type_; }
    bool highlighted() const { return highlighted_; }
    void set_hover_tracking(bool on) { hover_tracking_ = on; }
    // A drag handle (a slider's thumb) holds the mouse from its press to the release, wherever
    // that happens, and the release calls the click callback: the end of the drag. Focus moving
    // elsewhere meanwhile does not end it; another window taking the mouse does, as a release.
    void set_drag_handle(bool on) { drag_handle_ = on; }
    // a drag handle takes the mouse as a press on it would (a drag that began beside it)
    void hold();

private:
    message_result on_draw_item(LPARAM lparam);
    message_result on_mouse_move(LPARAM lparam);
    void set_highlighted(bool on);
    void end_hold();

    bool hover_tracking_ = true;
    int type_;
    font font_;
    bool highlighted_ = false;
    bool pressed_ = false; // the left button went down on this one
    bool drag_handle_ = false;
    std::function<void()> click_;
    std::function<void()> mouse_move_;
    std::function<void()> press_;
};

} // namespace ds::gui::controls
