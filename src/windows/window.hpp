#pragma once
// ds::window: a thin object over one Win32 window that owns a map from message keys to
// handlers. Every window shares one window procedure: windows of the program's own class reach
// it as their class procedure, standard controls made with a parent are subclassed onto it.
//
// No C++ exception may leave a window procedure (the process would end): the procedure keeps
// what a handler throws and returns the default result; the message pump and every call of ours
// that lets the system send messages (send_message, show, update, ...) rethrow it afterwards.
#include "foundation/geometry.hpp"
#include "windows/gdi.hpp"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

namespace ds {

class window;

inline const std::wstring default_class_name = L"DefaultClass";

// {result, handled}: an unhandled message goes on to the default processing.
using message_result = std::pair<LRESULT, bool>;
using message_handler = std::function<message_result(window&, WPARAM, LPARAM)>;

// throws "InitCommonControlsEx() failed!"
void init_common_controls();
// The class icon: 210, or 211 when the program runs as session player.
int class_icon_id(bool player_mode);
// Registers "DefaultClass" once at start-up (after the mode is known: the icon depends on it);
// throws "RegisterClassEx() failed".
void register_window_class();

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// What a handler threw, kept by the window procedure of this thread until rethrown here.
bool window_exception_pending();
void rethrow_window_exception();

// The dialog that IsDialogMessageW is offered each message; the dialogs' WM_ACTIVATE handler
// records it. Cleared when that window is destroyed.
void set_active_dialog(HWND dialog);
HWND active_dialog();

// The top-left of the grabber's capture area on the virtual screen ((0, 0) while the primary
// monitor or both from the primary's corner are shared): cursor_position subtracts it, the
// presenter's pointer windows add it.
void set_capture_origin(basic_point<long> origin);
basic_point<long> capture_origin();

class window {
public:
    window(const std::wstring& title, const std::wstring& class_name, DWORD style, window* parent, DWORD ex_style,
           int x, int y, int width, int height);
    virtual ~window();
    virtual void show();
    virtual void hide();

    window(const window&) = delete;
    window& operator=(const window&) = delete;

    // one handler per key (a message id, or for WM_NOTIFY the notification code)
    void set_message_handler(std::uint32_t key, message_handler handler);
    // the key's messages go to the default processing again (a running handler finishes first)
    void remove_message_handler(std::uint32_t key);
    // the key's handler, or an empty one (for a handler that passes the message on to it)
    message_handler message_handler_of(std::uint32_t key) const;
    LRESULT send_message(UINT message, WPARAM wparam, LPARAM lparam);
    void close();

    HWND hwnd() const; // throws "hwnd(): handle is null!" (also once the window is destroyed)
    window* parent() const { return parent_; }
    WNDPROC old_window_procedure() const { return old_window_procedure_; }

    void show_normal();
    void show_maximized();
    void show_minimized();
    void update();
    void set_position(basic_point<long> top_left, basic_size<long> size, HWND insert_after);
    void set_rect(const rect& r);
    void cover_screen();
    void make_topmost();
    void move(basic_point<long> top_left, basic_size<long> size);
    void resize(basic_size<long> size);
    void move_to(basic_point<long> top_left);
    void enable(bool on);
    bool is_enabled() const;
    void set_font(const font& f);
    void make_default_push_button();
    LONG_PTR style() const;
    void set_long(int index, LONG_PTR value); // only logs a failure
    void set_alpha(BYTE alpha);
    void set_region(const region& r); // the window gets a copy: the system owns what it is given
    void name(const std::wstring& text);
    std::wstring get_name() const;

    basic_size<long> size() const;      // of the window rectangle
    basic_point<long> position() const; // screen coordinates
    rect client_rect() const;
    rect window_rect() const;
    long border_width() const;
    rect rect_in_parent() const; // throws "rect_in_parent(): parent is 0!"

    LRESULT dispatch_message(UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT default_window_proc(UINT message, WPARAM wparam, LPARAM lparam);

    // the object behind a window handle, or null
    static window* object_of(HWND handle);
    // whether the object still exists (a handler's callback may have destroyed its window)
    static bool alive(const window* w);

private:
    friend LRESULT CALLBACK window_procedure(HWND, UINT, WPARAM, LPARAM);
    friend struct window_registry;
    // where move and resize keep the window: the parent's client coordinates for a child
    basic_point<long> placement() const;

    std::map<std::uint32_t, std::shared_ptr<message_handler>> handlers_;
    HWND handle_ = nullptr;
    WNDPROC old_window_procedure_ = nullptr;
    window* parent_ = nullptr;
    bool subclassed_ = false;
};

// A top-level window switched to a visible popup that covers the screen, and back to exactly the
// style and rectangle it had.
class full_screen_switch {
public:
    bool on() const { return on_; }
    void toggle(window& w);

private:
    bool on_ = false;
    rect saved_rect_;
    LONG_PTR saved_style_ = 0;
};

// Moves the window, keeping its top-left, so that its client area is 500 wide and `height` high.
void fit_client_area(window& w, long height);

rect client_rect_of(HWND window); // throws "GetClientRect() failed!"
rect window_rect_of(HWND window); // throws "GetWindowRect() failed!"
std::wstring window_text(HWND window);
std::wstring window_class_name(HWND window); // throws "GetClassName() failed!"
std::unique_ptr<region> window_region_on_screen(HWND window); // null without a region
bool window_contains_point(HWND window, basic_point<long> p);
basic_point<long> screen_to_client(HWND window, basic_point<long> p); // throws "ScreenToClient() failed!"
basic_point<long> client_to_screen(HWND window, basic_point<long> p); // throws "ClientToScreen() failed!"
// whether the window is what lies under a point of the screen (not covered there, not hidden)
bool under_point(HWND window, basic_point<long> p);
rect rect_screen_to_client(HWND window, const rect& r);
rect to_rect(const RECT& r);
bool is_ctrl_down();
void release_capture(); // throws "ReleaseCapture() failed!"
point cursor_position(); // less the capture origin; no_position when unknown

template <class T> void print_size(std::wostream& out, const basic_size<T>& s) {
    out << L"(" << s.cx << L"," << s.cy << L")";
}
template <class T> void print_point(std::wostream& out, const basic_point<T>& p) {
    out << L"(" << p.x << L"," << p.y << L")";
}

// The next timer id after `id`: ids run 1, 2, 3, ... and skip 0 when they wrap.
constexpr std::uint32_t next_timer_id(std::uint32_t id) { return id + 1 == 0 ? 1 : id + 1; }

// SetTimer for the window's handlers (WM_TIMER with this id); ids are process-wide.
class window_timer {
public:
    window_timer(HWND window, std::uint32_t period_ms); // throws "SetTimer() failed!"
    ~window_timer();
    window_timer(const window_timer&) = delete;
    window_timer& operator=(const window_timer&) = delete;
    std::uint32_t id() const { return id_; }

private:
    HWND window_;
    std::uint32_t id_;
};

class paint_guard {
public:
    explicit paint_guard(HWND window); // throws "BeginPaint() failed!"
    ~paint_guard();
    paint_guard(const paint_guard&) = delete;
    paint_guard& operator=(const paint_guard&) = delete;
    rect paint_rect() const { return to_rect(paint_.rcPaint); }
    device_context& dc() { return dc_; }

private:
    HWND window_;
    PAINTSTRUCT paint_;
    device_context dc_;
};

// Dispatches every message waiting in this thread's queue, without waiting; rethrows what a
// handler threw once the message that caused it is done.
void pump_window_messages();

} // namespace ds
