#pragma once
// Helpers of the dialog tests: reading a dialog's structure back, clicking and typing for real,
// driving a modal run from a thread timer, screenshots for a person to look at.
#include "gui_support.hpp"
#include "gui/controls/background_source.hpp"
#include "gui/controls/button.hpp"
#include "gui/shell_opener.hpp"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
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

// Runs steps from a thread timer while a modal run pumps: each step returns true when done, and
// the next one starts on a later tick.
class modal_driver {
public:
    explicit modal_driver(std::vector<std::function<bool()>> steps, UINT period_ms = 20) {
        steps_() = std::move(steps);
        ticks_() = 0;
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
    static int& ticks_() {
        static int t = 0;
        return t;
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
        if (done && !steps.empty()) steps.erase(steps.begin());
    }
    UINT_PTR id_;
};

// What a client rectangle of a dialog must show, drawn off the screen the way the skin draws it:
// the dialog's background behind it, then white text, a skin button or a picture. The screen is
// then compared with it, so that a stale, blank or misplaced paint fails.
class expected_area {
public:
    expected_area(std::string what, ds::gui::controls::background_source& skin, const ds::rect& area)
        : what_(std::move(what)), area_(area), pixels_(std::make_unique<dib>(area.width(), area.height())) {
        draw([&](HDC dc) { skin.draw_background_to_dc(dc, local(), area_); });
    }
    // white text as a label draws it, from the top
    expected_area& text(const std::wstring& t, ds::font_alignment_h alignment, const ds::font& f = ds::font()) {
        draw([&](HDC dc) { f.draw_text(dc, local(), t, alignment, ds::font_alignment_v::top, RGB(255, 255, 255), true); });
        return *this;
    }
    // a skin button of the type (its mask's size) with its white text in the middle
    expected_area& button(int type, const std::wstring& t, bool highlighted) {
        const auto set = ds::gui::controls::Button::bitmaps_of(type);
        draw([&](HDC dc) {
            ds::device_context memory = ds::device_context::compatible_with(dc);
            {
                ds::selected_object mask = memory.select(ds::cached_bitmap(set.mask)->handle());
                ds::bitblt(dc, 0, 0, area_.width(), area_.height(), memory.hdc(), 0, 0, SRCAND);
            }
            {
                ds::selected_object face =
                    memory.select(ds::cached_bitmap(highlighted ? set.highlighted : set.normal)->handle());
                ds::bitblt(dc, 0, 0, area_.width(), area_.height(), memory.hdc(), 0, 0, SRCPAINT);
            }
            ds::font().draw_text(dc, local(), t, ds::font_alignment_h::centre, ds::font_alignment_v::centre,
                                 RGB(255, 255, 255), true);
        });
        return *this;
    }
    // a picture copied to the top-left
    expected_area& picture(const ds::bitmap& b) {
        draw([&](HDC dc) {
            ds::device_context memory = ds::device_context::compatible_with(dc);
            ds::selected_object picture = memory.select(b.handle());
            ds::bitblt(dc, 0, 0, b.width(), b.height(), memory.hdc(), 0, 0, SRCCOPY);
        });
        return *this;
    }

    // "" when the screen shows it in the client area of w (each channel within the tolerance,
    // for a layered window's blending), else how much differs and where first
    std::string on_screen_of(HWND w, int tolerance = 3) const {
        POINT at{area_.left, area_.top};
        ClientToScreen(w, &at);
        dib screen(pixels_->width, pixels_->height);
        capture(screen, at.x, at.y);
        int differ = 0;
        std::ostringstream first;
        for (int y = 0; y < pixels_->height; ++y)
            for (int x = 0; x < pixels_->width; ++x) {
                const std::uint32_t got = screen.at(x, y), want = pixels_->at(x, y);
                bool same = true;
                for (int shift = 0; shift < 24; shift += 8)
                    same = same && std::abs(static_cast<int>((got >> shift) & 0xFF) -
                                            static_cast<int>((want >> shift) & 0xFF)) <= tolerance;
                if (same) continue;
                if (differ++ == 0)
                    first << " first at (" << x << ", " << y << "): " << std::hex << got << " instead of " << want;
            }
        if (differ == 0) return "";
        return what_ + ": " + std::to_string(differ) + " of " + std::to_string(pixels_->width * pixels_->height) +
               " pixels differ," + first.str();
    }

private:
    ds::rect local() const { return ds::rect(0, 0, area_.width(), area_.height()); }
    void draw(const std::function<void(HDC)>& f) {
        ds::device_context screen = ds::device_context::for_window(GetDesktopWindow());
        ds::device_context memory = ds::device_context::compatible_with(screen.hdc());
        ds::selected_object selection = memory.select(pixels_->handle);
        f(memory.hdc());
        GdiFlush();
    }

    std::string what_;
    ds::rect area_;
    std::unique_ptr<dib> pixels_;
};

// "" when each area is on the screen, else the first difference of each that is not
inline std::string layout_differences(HWND w, const std::vector<const expected_area*>& areas) {
    std::string all;
    for (const expected_area* a : areas) {
        const std::string d = a->on_screen_of(w);
        if (!d.empty()) all += d + "\n";
    }
    return all;
}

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
