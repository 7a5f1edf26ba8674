/*
 * Wraps Win32 windows in objects and routes their messages to registered handlers.
 * window_procedure finds the object through the window's user data, checked against the registry
 * of living objects, and dispatch_message runs the matching handler or falls through to default
 * processing. A C++ exception must not pass through the system's code, so the procedure stores
 * what a handler threw, and the wrapper whose call caused the message rethrows it once that call
 * has returned; pump_window_messages does so for queued messages. A new wrapper around a call that
 * can send messages has to do the same.
 */
#include "windows/window.hpp"

#include "foundation/first_failure.hpp"

#include "foundation/config.hpp"
#include "foundation/exception.hpp"
#include "foundation/logging.hpp"
#include "windows/system.hpp"

#include <commctrl.h>

#include <exception>
#include <iostream>
#include <mutex>
#include <set>
#include <vector>

namespace ds {

// The objects alive now: a user-data long is only taken for an object when it is one of them,
// so a foreign or stale value is never followed.
struct window_registry {
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::set<window*>& live() {
        static std::set<window*> objects;
        return objects;
    }
    static void add(window* w) {
        std::lock_guard<std::mutex> lock(mutex());
        live().insert(w);
    }
    // Children hold a plain pointer to their parent object. It is cleared under the same lock, or
    // show() and rect_in_parent() would follow a parent that no longer exists.
    static void remove(window* w) {
        std::lock_guard<std::mutex> lock(mutex());
        live().erase(w);
        for (window* other : live())
            if (other->parent_ == w) other->parent_ = nullptr;
    }
    // Only compares the pointer and does not follow it, so it may be asked about an object already
    // deleted.
    static bool contains(const window* w) {
        std::lock_guard<std::mutex> lock(mutex());
        return live().count(const_cast<window*>(w)) != 0;
    }
    // the object behind a window handle, or null
    static window* object_of(HWND handle) {
        if (!handle) return nullptr;
        window* w = reinterpret_cast<window*>(GetWindowLongPtrW(handle, GWLP_USERDATA));
        // contains() has to come before handle_ is read. The last test rejects user data that
        // names a living object of some other window.
        if (!w || !contains(w) || w->handle_ != handle) return nullptr;
        return w;
    }
    // WM_CREATE of a window of the program's class: the creation parameter is its object
    static void attach(HWND handle, LPARAM lparam);
    // WM_NCDESTROY: the user data and the object's handle go with the window
    static void detach(HWND handle);
};

namespace {

// what a handler threw, until the call that let the system send the message rethrows it
thread_local first_failure window_failure(L"window procedure");
HWND active_dialog_handle = nullptr;
basic_point<long> capture_origin_point{0, 0};
std::uint32_t last_timer_id = 0;

// The store is per thread, as a window's procedure runs on the thread that created the window.
// What a message sent from another thread causes therefore surfaces here, not at the sender.
void keep_exception(std::exception_ptr e) { window_failure.capture(std::move(e)); }

// clears the last error first: 0 is also a valid previous value
void checked_set_long(HWND handle, int index, LONG_PTR value) {
    SetLastError(0);
    if (SetWindowLongPtrW(handle, index, value) == 0 && GetLastError() != 0)
        logger::instance().error_at(__FILE__, __func__, __LINE__) << "SetWindowLongPtr() failed!\n";
}

// Default processing for a message whose handler threw: it goes round the handlers, but still
// reaches the original procedure of a subclassed control.
LRESULT default_of(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
    window* w = window_registry::object_of(handle);
    return w ? w->default_window_proc(message, wparam, lparam) : DefWindowProcW(handle, message, wparam, lparam);
}

} // namespace

// Runs inside CreateWindowExW, before the constructor has the handle, so that WM_CREATE already
// finds its object and hwnd() works. Messages that come earlier, such as WM_NCCREATE, find no
// object and go to DefWindowProcW.
void window_registry::attach(HWND handle, LPARAM lparam) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    if (!create) return;
    window* w = static_cast<window*>(create->lpCreateParams);
    // The parameter is whatever the creator passed, so it is accepted only as a registered object
    // that is not yet tied to another window.
    if (!w || !contains(w) || (w->handle_ && w->handle_ != handle)) return;
    w->handle_ = handle;
    checked_set_long(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w));
}

void window_registry::detach(HWND handle) {
    // The lookup needs the user data, so it comes before the clearing. With handle_ null, hwnd()
    // throws and the destructor does not destroy the window a second time.
    if (window* w = object_of(handle)) w->handle_ = nullptr;
    SetWindowLongPtrW(handle, GWLP_USERDATA, 0);
    if (active_dialog_handle == handle) active_dialog_handle = nullptr;
}

bool window_exception_pending() { return window_failure.holds(); }

void rethrow_window_exception() { window_failure.rethrow_once(); }

void set_active_dialog(HWND dialog) { active_dialog_handle = dialog; }
HWND active_dialog() { return active_dialog_handle; }
void set_capture_origin(basic_point<long> origin) { capture_origin_point = origin; }
basic_point<long> capture_origin() { return capture_origin_point; }

void init_common_controls() {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_WIN95_CLASSES;
    if (!InitCommonControlsEx(&controls)) throw ds::exception(L"InitCommonControlsEx() failed!");
}

int class_icon_id(bool player_mode) { return player_mode ? 211 : 210; }

// To be called once, before the first window of this class: registering the same name again fails
// and throws. The icon is chosen here, so the player mode must be settled by then.
void register_window_class() {
    init_common_controls();
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.style = CS_HREDRAW | CS_VREDRAW;
    c.lpfnWndProc = &window_procedure;
    c.cbClsExtra = 0;
    c.cbWndExtra = 4;
    c.hInstance = module_instance();
    c.hIcon = LoadIconW(module_instance(), MAKEINTRESOURCEW(class_icon_id(config::instance().get_player_mode())));
    c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    c.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    c.lpszMenuName = nullptr;
    c.lpszClassName = default_class_name.c_str();
    c.hIconSm = nullptr;
    if (!RegisterClassExW(&c)) throw ds::exception(L"RegisterClassEx() failed");
}

// Serves windows of the program's class and subclassed controls alike. If a handler throws, the
// exception is kept and the message still gets default processing; if that throws too, the answer
// is 0.
LRESULT CALLBACK window_procedure(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
    HWND target = handle;
    // the user data and the object's handle go with the window, whatever happens below
    struct detach_on_ncdestroy {
        HWND handle;
        bool active;
        // Runs on each way out, after the return value is computed, so the handler of WM_NCDESTROY
        // and the default processing still find the object.
        ~detach_on_ncdestroy() {
            if (active) window_registry::detach(handle);
        }
    } detach{handle, message == WM_NCDESTROY};
    try {
        if (message == WM_CREATE) window_registry::attach(handle, lparam);
        // an owner-drawn control paints itself; a menu item has no control window
        if (message == WM_DRAWITEM && lparam) {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
            // Windows sends WM_DRAWITEM to the control's parent. It is redirected only if the
            // control has an object here; otherwise the parent's object gets it.
            if (item->CtlType != ODT_MENU && window_registry::object_of(item->hwndItem)) target = item->hwndItem;
        }
        window* w = window_registry::object_of(target);
        if (!w) return DefWindowProcW(handle, message, wparam, lparam);
        return w->dispatch_message(message, wparam, lparam);
    } catch (...) {
        keep_exception(std::current_exception());
    }
    try {
        return default_of(target, message, wparam, lparam);
    } catch (...) {
        return 0;
    }
}

// ---- the object

window::window(const std::wstring& title, const std::wstring& class_name, DWORD style, window* parent,
               DWORD ex_style, int x, int y, int width, int height) {
    // Must precede CreateWindowExW, because attach() accepts only registered objects.
    window_registry::add(this);
    // An exception that was already waiting belongs to an earlier message and must not be taken
    // for a failure of this construction.
    const bool pending_before = window_exception_pending();
    try {
        const HWND parent_handle = parent ? parent->hwnd() : nullptr;
        const HWND made = CreateWindowExW(ex_style, class_name.c_str(), title.empty() ? nullptr : title.c_str(), style,
                                          x, y, width, height, parent_handle, nullptr, module_instance(), this);
        if (!made) throw ds::exception(L"CreateWindow() failed!");
        // For the program's own class attach() has already stored the same handle; a standard
        // control's WM_CREATE does not pass through window_procedure, so its handle is set here.
        handle_ = made;
        if (parent) {
            const auto current = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(made, GWLP_WNDPROC));
            if (current != &window_procedure) {
                // attached directly: a WM_CREATE sent to a standard control would reset it
                checked_set_long(made, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
                // Old procedure, flag and user data must be in place before the procedure is
                // swapped: from then on messages arrive here and need all three to reach the
                // control's own code.
                old_window_procedure_ = current;
                subclassed_ = true;
                checked_set_long(made, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&window_procedure));
            }
            parent_ = parent;
        }
        // a handler that threw during creation (WM_CREATE and the like) fails the construction
        if (!pending_before) rethrow_window_exception();
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so its work is done
        // here. The object leaves the registry last, since the messages of DestroyWindow still
        // have to find it.
        handlers_.clear();
        if (handle_) DestroyWindow(handle_);
        window_registry::remove(this);
        throw;
    }
}

window::~window() {
    // Handlers go first: the derived part of the object is already destroyed, and DestroyWindow
    // sends messages that could otherwise call into it.
    handlers_.clear();
    if (handle_) DestroyWindow(handle_);
    // what a handler threw meanwhile stays for the pump
    window_registry::remove(this);
}

window* window::object_of(HWND handle) { return window_registry::object_of(handle); }

bool window::alive(const window* w) { return window_registry::contains(w); }

// detach() empties handle_ when the window is destroyed, even if the object lives on. From then on
// the wrappers throw here instead of handing Windows a null handle.
HWND window::hwnd() const {
    if (!handle_) throw ds::exception(L"hwnd(): handle is null!");
    return handle_;
}

void window::set_message_handler(std::uint32_t key, message_handler handler) {
    // an object already deleted: its memory is not to be written (the caller kept a stale pointer)
    if (!alive(this)) {
        logger::instance().error_at(__FILE__, __func__, __LINE__) << "set_message_handler() on a window that is gone!\n";
        return;
    }
    // A new shared function rather than an assignment into the old one, so a handler that replaces
    // itself keeps running on the copy dispatch_message holds.
    handlers_[key] = std::make_shared<message_handler>(std::move(handler));
}

void window::remove_message_handler(std::uint32_t key) { handlers_.erase(key); }

// Returns a copy, so a caller can keep the present handler and call it from a new one; the result
// is empty when none is set.
message_handler window::message_handler_of(std::uint32_t key) const {
    const auto found = handlers_.find(key);
    return found == handlers_.end() || !found->second ? message_handler() : *found->second;
}

LRESULT window::send_message(UINT message, WPARAM wparam, LPARAM lparam) {
    const LRESULT result = SendMessageW(hwnd(), message, wparam, lparam);
    rethrow_window_exception();
    return result;
}

void window::close() { send_message(WM_CLOSE, 0, 0); }

LRESULT window::dispatch_message(UINT message, WPARAM wparam, LPARAM lparam) {
    std::uint32_t key = message;
    // Notifications are keyed by their own code, not by WM_NOTIFY. NM_CLICK, defined as 0 - 2, is
    // found under 0xFFFFFFFE, far from the message numbers.
    if (message == WM_NOTIFY && lparam) key = static_cast<std::uint32_t>(reinterpret_cast<const NMHDR*>(lparam)->code);
    const auto found = handlers_.find(key);
    if (found == handlers_.end()) return default_window_proc(message, wparam, lparam);
    // held here: the handler may replace itself, or its window may go, while it runs
    const std::shared_ptr<message_handler> handler = found->second;
    if (!handler || !*handler) throw ds::exception(L"wnd callback is 0!");
    // Copied because the handler may delete this object, after which handle_ can no longer be
    // read.
    const HWND own = handle_;
    const message_result result = (*handler)(*this, wparam, lparam);
    // A true second member means handled, with the first as the answer; otherwise default
    // processing follows.
    if (result.second) return result.first;
    // The registry is asked before any member is touched. If the object or its window is gone, the
    // message is finished with the saved handle alone.
    if (!window_registry::contains(this) || handle_ != own) return own ? DefWindowProcW(own, message, wparam, lparam) : 0;
    return default_window_proc(message, wparam, lparam);
}

LRESULT window::default_window_proc(UINT message, WPARAM wparam, LPARAM lparam) {
    if (!subclassed_) return DefWindowProcW(hwnd(), message, wparam, lparam);
    if (!old_window_procedure_) {
        std::wcerr << L"old_wnd_proc == 0\n";
        return DefWindowProcW(hwnd(), message, wparam, lparam);
    }
    // CallWindowProcW is required, since the value saved from GetWindowLongPtrW may be an internal
    // handle rather than a callable address.
    return CallWindowProcW(old_window_procedure_, hwnd(), message, wparam, lparam);
}

void window::show() {
    ShowWindow(hwnd(), SW_SHOW);
    rethrow_window_exception();
    if (parent_) parent_->update();
}

void window::hide() {
    ShowWindow(hwnd(), SW_HIDE);
    rethrow_window_exception();
    // Repaints at once what the hidden window uncovered. parent_ is null for a window without a
    // parent, and also once the parent object is gone.
    if (parent_) parent_->update();
}

void window::show_normal() {
    ShowWindow(hwnd(), SW_SHOWNORMAL);
    rethrow_window_exception();
    update();
}

void window::show_maximized() {
    ShowWindow(hwnd(), SW_SHOWMAXIMIZED);
    rethrow_window_exception();
    update();
}

void window::show_minimized() {
    ShowWindow(hwnd(), SW_SHOWMINIMIZED);
    rethrow_window_exception();
    update();
}

void window::update() {
    // The result is only kept at first: an exception from a handler comes before the general
    // failure text, which would hide the cause. The wrappers below follow the same order.
    const BOOL ok = UpdateWindow(hwnd());
    rethrow_window_exception();
    if (!ok) throw ds::exception(L"UpdateWindow() failed!");
}

void window::set_position(basic_point<long> top_left, basic_size<long> size, HWND insert_after) {
    // SWP_SHOWWINDOW makes this show a hidden window as well, which move() does not do.
    const BOOL ok = SetWindowPos(hwnd(), insert_after, top_left.x, top_left.y, size.cx, size.cy, SWP_SHOWWINDOW);
    rethrow_window_exception();
    if (!ok) throw ds::exception(L"SetWindowPos() failed!");
}

void window::set_rect(const rect& r) {
    // HWND_NOTOPMOST also takes away a topmost state set by make_topmost().
    set_position({r.left, r.top}, {r.width(), r.height()}, HWND_NOTOPMOST);
}

void window::cover_screen() {
    // These metrics describe the primary monitor, so on several monitors only that one is covered.
    set_position({0, 0}, {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}, HWND_NOTOPMOST);
}

void full_screen_switch::toggle(window& w) {
    if (!on_) {
        // Rectangle and style are read before the style changes. On the way back the style is
        // restored first, then the rectangle, so the old frame is there when the old size is
        // applied.
        saved_rect_ = w.window_rect();
        saved_style_ = w.style();
        w.set_long(GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP | WS_VISIBLE));
    } else {
        w.set_long(GWL_STYLE, saved_style_);
    }
    // the new frame is applied at once, so that the client area follows it
    SetWindowPos(w.hwnd(), nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    rethrow_window_exception();
    if (!on_) w.cover_screen();
    else w.set_rect(saved_rect_);
    on_ = !on_;
}

// placement() rather than position(), because SetWindowPos expects a child's corner in its
// parent's coordinates.
void window::make_topmost() { set_position(placement(), size(), HWND_TOPMOST); }

void window::move(basic_point<long> top_left, basic_size<long> size) {
    // FALSE suppresses the repaint, so the caller has to see to it.
    const BOOL ok = MoveWindow(hwnd(), top_left.x, top_left.y, size.cx, size.cy, FALSE);
    rethrow_window_exception();
    if (!ok) throw ds::exception(L"MoveWindow() failed!");
}

void window::resize(basic_size<long> size) { move(placement(), size); }

void window::move_to(basic_point<long> top_left) { move(top_left, size()); }

void window::enable(bool on) {
    EnableWindow(hwnd(), on ? TRUE : FALSE);
    rethrow_window_exception();
}

bool window::is_enabled() const { return IsWindowEnabled(hwnd()) != 0; }

// The control keeps the handle and not a copy, so the font must outlive its use there.
void window::set_font(const font& f) { send_message(WM_SETFONT, reinterpret_cast<WPARAM>(f.handle()), TRUE); }

void window::make_default_push_button() { set_long(GWL_STYLE, style() | BS_DEFPUSHBUTTON); }

LONG_PTR window::style() const { return GetWindowLongPtrW(hwnd(), GWL_STYLE); }

void window::set_long(int index, LONG_PTR value) {
    checked_set_long(hwnd(), index, value);
    rethrow_window_exception();
}

void window::set_alpha(BYTE alpha) {
    if (is_windows_8_or_81() || is_windows_10()) return;
    // SetLayeredWindowAttributes fails on a window without this style, so the style is set first.
    // A failure is only logged, as the window stays usable when opaque.
    set_long(GWL_EXSTYLE, GetWindowLongPtrW(hwnd(), GWL_EXSTYLE) | WS_EX_LAYERED);
    if (!SetLayeredWindowAttributes(hwnd(), 0, alpha, LWA_ALPHA))
        logger::instance().error_at(__FILE__, __func__, __LINE__) << "SetLayeredWindowAttributes() failed!\n";
}

void window::set_region(const region& r) {
    // After success the system owns the region it was given, so it gets a copy and r stays with
    // the caller. If SetWindowRgn fails, the copy is still ours and is deleted. CombineRgn needs
    // an existing target, hence the empty region.
    const HRGN copy = CreateRectRgn(0, 0, 0, 0);
    if (!copy || CombineRgn(copy, r.handle(), nullptr, RGN_COPY) == ERROR) {
        if (copy) DeleteObject(copy);
        throw ds::exception(L"SetWindowRgn() failed!");
    }
    const int ok = SetWindowRgn(hwnd(), copy, TRUE);
    if (!ok) DeleteObject(copy);
    rethrow_window_exception();
    if (!ok) throw ds::exception(L"SetWindowRgn() failed!");
}

void window::name(const std::wstring& text) {
    const BOOL ok = SetWindowTextW(hwnd(), text.c_str());
    rethrow_window_exception();
    if (!ok) throw ds::exception(L"window::name() failed!");
}

std::wstring window::get_name() const { return window_text(hwnd()); }

basic_size<long> window::size() const {
    const rect r = window_rect();
    return {r.width(), r.height()};
}

basic_point<long> window::position() const {
    const rect r = window_rect();
    return {r.left, r.top};
}

rect window::client_rect() const { return client_rect_of(hwnd()); }
rect window::window_rect() const { return window_rect_of(hwnd()); }

// Takes the left and right borders as equal: a window 816 wide with a client area of 800 gives 8.
long window::border_width() const { return (window_rect().width() - client_rect().width()) / 2; }

rect window::rect_in_parent() const {
    if (!parent_) throw ds::exception(L"rect_in_parent(): parent is 0!");
    const rect r = window_rect();
    POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
    // HWND_DESKTOP stands for screen coordinates. With the parent's client area starting at (100,
    // 50), a corner at (110, 70) becomes (10, 20).
    MapWindowPoints(HWND_DESKTOP, parent_->hwnd(), corners, 2);
    return rect(corners[0].x, corners[0].y, corners[1].x, corners[1].y);
}

basic_point<long> window::placement() const {
    const rect r = window_rect();
    POINT corner{r.left, r.top};
    const HWND owner = GetParent(hwnd());
    // GetParent also returns the owner of a popup, whose position is in screen coordinates, hence
    // the test for WS_CHILD. A child at screen (130, 90) in a client area starting at (100, 50)
    // gives (30, 40).
    if ((style() & WS_CHILD) && owner) MapWindowPoints(HWND_DESKTOP, owner, &corner, 1);
    return {corner.x, corner.y};
}

void fit_client_area(window& w, long height) {
    const rect outer = w.window_rect();
    const rect inner = w.client_rect();
    // The frame is what the window has beyond its client area. An outer size of 316 x 239 around
    // 300 x 200 adds 16 and 39, so a height of 400 gives a window of 516 x 439; the corner stays
    // in place.
    const long width = 500 + outer.width() - inner.width();
    const long total = height + outer.height() - inner.height();
    POINT corner{outer.left, outer.top};
    const HWND owner = GetParent(w.hwnd());
    if ((w.style() & WS_CHILD) && owner) MapWindowPoints(HWND_DESKTOP, owner, &corner, 1);
    const BOOL ok = MoveWindow(w.hwnd(), corner.x, corner.y, width, total, TRUE);
    rethrow_window_exception();
    if (!ok) throw ds::exception(L"MoveWindow() failed!");
}

// ---- free functions

rect to_rect(const RECT& r) { return rect(r.left, r.top, r.right, r.bottom); }

rect client_rect_of(HWND window) {
    RECT r{};
    if (!GetClientRect(window, &r)) throw ds::exception(L"GetClientRect() failed!");
    return to_rect(r);
}

rect window_rect_of(HWND window) {
    RECT r{};
    if (!GetWindowRect(window, &r)) throw ds::exception(L"GetWindowRect() failed!");
    return to_rect(r);
}

std::wstring window_text(HWND window) {
    const int length = GetWindowTextLengthW(window);
    // Reading the length and the text sends messages to a window of this process, so a handler may
    // have thrown in either call. A failure and an empty title both come back as an empty string.
    rethrow_window_exception();
    if (length <= 0) return std::wstring();
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
    const int n = GetWindowTextW(window, buffer.data(), length + 1);
    rethrow_window_exception();
    if (n <= 0) return std::wstring();
    return std::wstring(buffer.data(), static_cast<std::size_t>(n < length ? n : length));
}

std::wstring window_class_name(HWND window) {
    wchar_t buffer[1024];
    const int n = GetClassNameW(window, buffer, 1024);
    if (n == 0) throw ds::exception(L"GetClassName() failed!");
    return std::wstring(buffer, static_cast<std::size_t>(n));
}

std::unique_ptr<region> window_region_on_screen(HWND window) {
    auto result = std::make_unique<region>();
    const int kind = GetWindowRgn(window, result->handle());
    // Also the answer for a window that has no region set, so null is an ordinary result.
    if (kind == ERROR) return nullptr;
    const rect r = window_rect_of(window);
    // GetWindowRgn gives coordinates relative to the window's corner; adding that corner makes
    // them screen coordinates.
    if (OffsetRgn(result->handle(), r.left, r.top) == ERROR) throw ds::exception(L"OffsetRgn() failed!");
    return result;
}

bool window_contains_point(HWND window, basic_point<long> p) {
    RECT r{};
    // Answers false for a window that is gone, where window_rect_of() throws. Only the rectangle
    // counts, not what covers it.
    if (!GetWindowRect(window, &r)) return false;
    return to_rect(r).contains(p);
}

basic_point<long> screen_to_client(HWND window, basic_point<long> p) {
    POINT q{p.x, p.y};
    if (!ScreenToClient(window, &q)) throw ds::exception(L"ScreenToClient() failed!");
    return {q.x, q.y};
}

bool under_point(HWND window, basic_point<long> p) {
    // Where a child or another window covers the point, WindowFromPoint names that one, and the
    // answer is false.
    return WindowFromPoint(POINT{static_cast<LONG>(p.x), static_cast<LONG>(p.y)}) == window;
}

basic_point<long> client_to_screen(HWND window, basic_point<long> p) {
    POINT q{p.x, p.y};
    if (!ClientToScreen(window, &q)) throw ds::exception(L"ClientToScreen() failed!");
    return {q.x, q.y};
}

rect rect_screen_to_client(HWND window, const rect& r) {
    // Converting one corner is enough, since width and height are the same in both systems.
    const basic_point<long> corner = screen_to_client(window, {r.left, r.top});
    return rect(corner.x, corner.y, corner.x + r.width(), corner.y + r.height());
}

// The high bit says the key is down now; the low bit, pressed since an earlier call, is masked
// out.
bool is_ctrl_down() { return (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0; }

void release_capture() {
    const BOOL ok = ReleaseCapture(); // sends WM_CAPTURECHANGED
    rethrow_window_exception();
    if (!ok) throw ds::exception(L"ReleaseCapture() failed!");
}

point cursor_position() {
    POINT p{};
    if (!GetCursorPos(&p)) return no_position;
    // Relative to the capture origin, which is negative when a monitor lies left of the primary
    // one: origin (-1920, 0) and cursor (-1900, 40) give (20, 40). The difference has to fit into
    // 16 bits.
    return point{static_cast<short>(p.x - capture_origin_point.x), static_cast<short>(p.y - capture_origin_point.y)};
}

// ---- timers, painting, the pump

window_timer::window_timer(HWND window, std::uint32_t period_ms) : window_(window) {
    // SetTimer with an id already used on the same window would replace that timer. The shared
    // counter moves on only after success.
    const std::uint32_t id = next_timer_id(last_timer_id);
    if (!SetTimer(window, id, period_ms, nullptr)) throw ds::exception(L"SetTimer() failed!");
    last_timer_id = id;
    id_ = id;
}

window_timer::~window_timer() {
    // A destructor must not throw, and the timer may already have gone with its window, so a
    // failure is only reported.
    if (!KillTimer(window_, id_)) std::wcerr << L"KillTimer() failed but exception already propagating!\n";
}

namespace {
// A function of its own so that it can throw from the initializer list: the guard then never
// exists and EndPaint is not called.
HDC begin_paint(HWND window, PAINTSTRUCT& paint) {
    const HDC dc = BeginPaint(window, &paint);
    if (!dc) throw ds::exception(L"BeginPaint() failed!");
    return dc;
}
} // namespace

// Members are initialized in the order of their declaration, so paint_ has to be declared before
// dc_; otherwise clearing it would wipe what BeginPaint stored for EndPaint.
paint_guard::paint_guard(HWND window)
    : window_(window), paint_{}, dc_(device_context::wrap(begin_paint(window, paint_))) {}

paint_guard::~paint_guard() { EndPaint(window_, &paint_); }

// Empties the queue and returns without waiting, so the caller decides when to look again.
void pump_window_messages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        // Read anew for each message, as a handler may have opened or closed a dialog.
        const HWND dialog = active_dialog_handle;
        // IsDialogMessageW dispatches what it accepts, such as Tab and Enter in the dialog, so
        // only the rest is dispatched here; doing both would deliver a message twice.
        if (!dialog || !IsDialogMessageW(dialog, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // after the message is done, so that none is lost
        rethrow_window_exception();
    }
    // also messages sent from other threads, which PeekMessageW delivers itself
    rethrow_window_exception();
}

} // namespace ds
