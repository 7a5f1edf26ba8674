#pragma once
// Helpers of the dialog tests: reading a dialog's structure back, clicking and typing for real,
// driving a modal run from a thread timer, screenshots for a person to look at.
#include "gui_support.hpp"
#include "gui/shell_opener.hpp"

#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace dialog_test {

using namespace gui_test;

struct child_info {
    HWND handle;
    std::wstring class_name;
    std::wstring text;
    ds::rect in_parent; // client coordinates of the dialog
    bool visible;
};

struct children_state {
    HWND dialog;
    std::vector<child_info>* out;
};

inline BOOL CALLBACK collect_child(HWND w, LPARAM p) {
    auto* st = reinterpret_cast<children_state*>(p);
    if (GetParent(w) != st->dialog) return TRUE;
    RECT r{};
    GetWindowRect(w, &r);
    MapWindowPoints(HWND_DESKTOP, st->dialog, reinterpret_cast<POINT*>(&r), 2);
    st->out->push_back({w, ds::window_class_name(w), ds::window_text(w), ds::to_rect(r), IsWindowVisible(w) != 0});
    return TRUE;
}

inline std::vector<child_info> children_of(HWND dialog) {
    std::vector<child_info> found;
    children_state s{dialog, &found};
    EnumChildWindows(dialog, &collect_child, reinterpret_cast<LPARAM>(&s));
    return found;
}

// the visible child with this text, or null
inline const child_info* child_with_text(const std::vector<child_info>& all, const std::wstring& text) {
    for (const child_info& c : all)
        if (c.visible && c.text == text) return &c;
    return nullptr;
}

// a top-level window of this thread with the title, or null
struct titled_state {
    const std::wstring* title;
    HWND found;
};

inline BOOL CALLBACK find_titled(HWND w, LPARAM p) {
    auto* st = reinterpret_cast<titled_state*>(p);
    if (IsWindowVisible(w) && ds::window_text(w) == *st->title) {
        st->found = w;
        return FALSE;
    }
    return TRUE;
}

inline HWND window_titled(const std::wstring& title) {
    titled_state s{&title, nullptr};
    EnumThreadWindows(GetCurrentThreadId(), &find_titled, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

// visible top-level windows of this thread
inline BOOL CALLBACK collect_visible(HWND w, LPARAM p) {
    if (IsWindowVisible(w)) reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
    return TRUE;
}

// Runs steps from a thread timer while a modal run pumps: each step returns true when done, and
// the next one starts on a later tick. A step not done within the deadline fails the test, drops
// the rest and closes the thread's windows, which ends every modal run of a dialog, so that a
// wrong caption fails instead of hanging.
class modal_driver {
public:
    explicit modal_driver(std::vector<std::function<bool()>> steps, UINT period_ms = 20, DWORD deadline_ms = 15000) {
        steps_() = std::move(steps);
        done_() = 0;
        deadline_() = deadline_ms;
        step_started_() = GetTickCount64();
        id_ = SetTimer(nullptr, 0, period_ms, &tick);
    }
    ~modal_driver() {
        KillTimer(nullptr, id_);
        steps_().clear();
    }
    bool finished() const { return steps_().empty(); }

private:
    static std::vector<std::function<bool()>>& steps_() {
        static std::vector<std::function<bool()>> s;
        return s;
    }
    static int& done_() {
        static int n = 0;
        return n;
    }
    static DWORD& deadline_() {
        static DWORD d = 0;
        return d;
    }
    static ULONGLONG& step_started_() {
        static ULONGLONG t = 0;
        return t;
    }
    static void give_up() {
        ADD_FAILURE() << "modal driver: step " << done_() + 1 << " not done within " << deadline_() << " ms";
        steps_().clear();
        std::vector<HWND> windows;
        EnumThreadWindows(GetCurrentThreadId(), &collect_visible, reinterpret_cast<LPARAM>(&windows));
        for (HWND w : windows) PostMessageW(w, WM_CLOSE, 0, 0);
    }
    static void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
        // a step that pumps (a screenshot settles) must not run itself again
        static bool busy = false;
        auto& steps = steps_();
        if (busy || steps.empty()) return;
        busy = true;
        const auto step = steps.front();
        const bool done = step();
        busy = false;
        if (done && !steps.empty()) {
            steps.erase(steps.begin());
            ++done_();
            step_started_() = GetTickCount64();
        } else if (!done && GetTickCount64() - step_started_() > deadline_()) {
            give_up();
        }
    }
    UINT_PTR id_;
};

inline void key(HWND target, WPARAM vk) {
    PostMessageW(target, WM_KEYDOWN, vk, 1);
    PostMessageW(target, WM_KEYUP, vk, 0xC0000001);
}

inline void click_button(HWND button) { SendMessageW(button, BM_CLICK, 0, 0); }
// for a click that opens another modal run: the driver's step must return first, so that the
// next step can answer that run
inline void post_click(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

// real input: absolute moves, so that Wine's acceleration stays out
inline void mouse_to(int x, int y) {
    SetCursorPos(x, y);
    INPUT in{};
    in.type = INPUT_MOUSE;
    const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    in.mi.dx = static_cast<LONG>((static_cast<long long>(x) * 65536 + w - 1) / w);
    in.mi.dy = static_cast<LONG>((static_cast<long long>(y) * 65536 + h - 1) / h);
    in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &in, sizeof in);
}

inline void mouse_button(bool down) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    SendInput(1, &in, sizeof in);
}

inline void settle(DWORD ms = 60) {
    const ULONGLONG end = GetTickCount64() + ms;
    while (GetTickCount64() < end) {
        ds::pump_window_messages();
        Sleep(1);
    }
}

// Handles what is already on its way to this thread: the messages posted and the input queued
// so far, and what handling them posted in turn. A check that something did not happen follows it.
inline void drain(DWORD deadline_ms = 15000) {
    static const UINT marker = RegisterWindowMessageW(L"zv dialog test drain");
    static bool seen = false;
    // kept to the end of the process: no window is destroyed while statics go
    static ds::window* const receiver = [] {
        ds::window* w = popup(0, 0, 1, 1).release();
        w->set_message_handler(marker, [](ds::window&, WPARAM, LPARAM) -> ds::message_result {
            seen = true;
            return {0, true};
        });
        return w;
    }();
    const ULONGLONG end = GetTickCount64() + deadline_ms;
    for (;;) {
        seen = false;
        PostMessageW(receiver->hwnd(), marker, 0, 0);
        // posted messages come before input: the marker says the posted ones are done
        const bool arrived = pump_until([] { return seen; }, deadline_ms);
        ASSERT_TRUE(arrived) << "drain: a posted message never arrived";
        ds::pump_window_messages();
        if (HIWORD(GetQueueStatus(QS_INPUT | QS_POSTMESSAGE | QS_SENDMESSAGE)) == 0) return;
        ASSERT_LT(GetTickCount64(), end) << "drain: the queue never ran empty";
    }
}

// the centre of a child on the screen
inline POINT centre_of(HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// what a dialog would open in the shell, instead of a browser
struct recorded_opener {
    std::vector<std::wstring> opened;
    ds::gui::shell_opener before;
    recorded_opener() {
        before = ds::gui::set_shell_opener([this](const std::wstring& t) { opened.push_back(t); });
    }
    ~recorded_opener() { ds::gui::set_shell_opener(before); }
};

// The window's screen pixels as a 24-bit BMP in the screenshot folder, for a person to look at.
inline void screenshot(HWND w, const std::string& name) {
    char folder[1024];
    const DWORD n = GetEnvironmentVariableA("ZV_SCREENSHOTS", folder, sizeof folder);
    if (n == 0 || n >= sizeof folder) return;
    std::string dir(folder, n);
    if (!dir.empty() && dir[0] == '/') {
        for (char& c : dir)
            if (c == '/') c = '\\';
        dir = "Z:" + dir;
    }
    CreateDirectoryA(dir.c_str(), nullptr);
    settle(80);
    RECT r{};
    GetWindowRect(w, &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    dib pixels(width, height);
    capture(pixels, r.left, r.top);
    std::vector<unsigned char> file;
    const std::uint32_t stride = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
    file.resize(54 + stride * static_cast<std::uint32_t>(height), 0);
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
    };
    file[0] = 'B', file[1] = 'M';
    put(2, static_cast<std::uint32_t>(file.size()));
    put(10, 54);
    put(14, 40);
    put(18, static_cast<std::uint32_t>(width));
    put(22, static_cast<std::uint32_t>(height));
    file[26] = 1;
    file[28] = 24;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = pixels.at(x, y);
            const std::size_t at = 54 + static_cast<std::size_t>(height - 1 - y) * stride + static_cast<std::size_t>(x) * 3;
            file[at] = static_cast<unsigned char>(p & 0xFF);
            file[at + 1] = static_cast<unsigned char>((p >> 8) & 0xFF);
            file[at + 2] = static_cast<unsigned char>((p >> 16) & 0xFF);
        }
    const std::string path = dir + "\\" + name + ".bmp";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }
}

} // namespace dialog_test
