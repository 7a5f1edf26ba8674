#pragma once
// Helpers of the dialog tests: reading a dialog's structure back, clicking and typing for real,
// driving a modal run from a thread timer, screenshots for a person to look at.
#include "gui_support.hpp"
#include "gui/controls/background_source.hpp"
#include "gui/controls/button.hpp"
#include "gui/controls/check_box.hpp"
#include "gui/controls/combo_box.hpp"
#include "gui/controls/label.hpp"
#include "gui/rules/row_columns.hpp"
#include "gui/shell_opener.hpp"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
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

// a real key press, down and up, as the keyboard sends it: to the window with the focus
inline void real_key(WORD vk) {
    INPUT in[2] = {};
    for (INPUT& i : in) {
        i.type = INPUT_KEYBOARD;
        i.ki.wVk = vk;
        i.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    }
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, in, sizeof(INPUT));
}

// real key strokes: (virtual key, down), e.g. Alt+F4
inline void real_keys(std::initializer_list<std::pair<WORD, bool>> strokes) {
    std::vector<INPUT> in;
    for (const auto& s : strokes) {
        INPUT i{};
        i.type = INPUT_KEYBOARD;
        i.ki.wVk = s.first;
        i.ki.wScan = static_cast<WORD>(MapVirtualKeyW(s.first, MAPVK_VK_TO_VSC));
        i.ki.dwFlags = s.second ? 0 : KEYEVENTF_KEYUP;
        in.push_back(i);
    }
    SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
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

// A PNG of 8-bit RGB rows, stored without compression (a few screenshots, kept for a person).
inline std::vector<unsigned char> png_of(const dib& pixels) {
    std::vector<unsigned char> raw;
    for (int y = 0; y < pixels.height; ++y) {
        raw.push_back(0); // no filter
        for (int x = 0; x < pixels.width; ++x) {
            const std::uint32_t p = pixels.at(x, y);
            raw.push_back(static_cast<unsigned char>(p >> 16));
            raw.push_back(static_cast<unsigned char>(p >> 8));
            raw.push_back(static_cast<unsigned char>(p));
        }
    }
    std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto be32 = [](std::vector<unsigned char>& v, std::uint32_t x) {
        for (int i = 3; i >= 0; --i) v.push_back(static_cast<unsigned char>(x >> (8 * i)));
    };
    const auto chunk = [&](const char* type, const std::vector<unsigned char>& data) {
        be32(out, static_cast<std::uint32_t>(data.size()));
        std::vector<unsigned char> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        std::uint32_t crc = 0xFFFFFFFFu;
        for (unsigned char b : body) {
            crc ^= b;
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        out.insert(out.end(), body.begin(), body.end());
        be32(out, crc ^ 0xFFFFFFFFu);
    };
    std::vector<unsigned char> header;
    be32(header, static_cast<std::uint32_t>(pixels.width));
    be32(header, static_cast<std::uint32_t>(pixels.height));
    header.insert(header.end(), {8, 2, 0, 0, 0});
    chunk("IHDR", header);
    std::vector<unsigned char> z = {0x78, 0x01};
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        const std::size_t n = raw.size() - at < 65535 ? raw.size() - at : 65535;
        z.push_back(at + n >= raw.size() ? 1 : 0);
        z.push_back(static_cast<unsigned char>(n));
        z.push_back(static_cast<unsigned char>(n >> 8));
        z.push_back(static_cast<unsigned char>(~n));
        z.push_back(static_cast<unsigned char>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
        if (n == 0) break;
    }
    be32(z, (b << 16) | a);
    chunk("IDAT", z);
    chunk("IEND", {});
    return out;
}

// The screen's pixels of a rectangle as a PNG in the screenshot folder (ZV_SCREENSHOTS), for a
// person to look at.
inline void screenshot_rect(const RECT& r, const std::string& name) {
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
    dib pixels(r.right - r.left, r.bottom - r.top);
    capture(pixels, r.left, r.top);
    const std::vector<unsigned char> file = png_of(pixels);
    const std::string path = dir + "\\" + name + ".png";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }
}

// The window's screen pixels, once it has settled.
inline void screenshot(HWND w, const std::string& name) {
    settle(80);
    RECT r{};
    GetWindowRect(w, &r);
    screenshot_rect(r, name);
}

// Whether a window's pixels on the screen show a drawing: not mostly black, and with text (near
// white pixels) in each of the given areas of its client (the text, the buttons).
inline std::string drawing_fault(HWND w, const std::vector<ds::rect>& texts) {
    RECT r{};
    GetWindowRect(w, &r);
    dib pixels(r.right - r.left, r.bottom - r.top);
    capture(pixels, r.left, r.top);
    long black = 0;
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            if (pixels.at(x, y) == 0) ++black;
    std::string fault;
    const long all = static_cast<long>(pixels.width) * pixels.height;
    if (black * 3 > all) fault += "black: " + std::to_string(black) + " of " + std::to_string(all) + " pixels; ";
    POINT origin{0, 0};
    ClientToScreen(w, &origin);
    for (const ds::rect& t : texts) {
        int light = 0;
        for (long y = t.top; y < t.bottom; ++y)
            for (long x = t.left; x < t.right; ++x) {
                const int px = static_cast<int>(x + origin.x - r.left), py = static_cast<int>(y + origin.y - r.top);
                if (px < 0 || py < 0 || px >= pixels.width || py >= pixels.height) continue;
                const std::uint32_t p = pixels.at(px, py);
                if ((p >> 16 & 0xFF) > 200 && (p >> 8 & 0xFF) > 200 && (p & 0xFF) > 200) ++light;
            }
        if (light < 5)
            fault += "no text at (" + std::to_string(t.left) + "," + std::to_string(t.top) + "," + std::to_string(t.right) +
                     "," + std::to_string(t.bottom) + "); ";
    }
    return fault;
}

// The areas of a dialog's visible texts and buttons (client coordinates).
inline std::vector<ds::rect> text_areas(HWND dialog) {
    std::vector<ds::rect> found;
    for (const child_info& c : children_of(dialog))
        if (c.visible && !c.text.empty() && (c.class_name == L"Static" || c.class_name == L"Button")) found.push_back(c.in_parent);
    return found;
}

// a check's findings, a line each: empty when there are none
inline std::string joined(const std::vector<std::string>& all) {
    std::string text;
    for (const std::string& s : all) text += s + "\n";
    return text;
}

// The texts of a dialog's visible labels, check boxes, buttons and combo boxes (the chosen row, in
// the closed box) that their controls cut, each with what it needs: measured in the control's
// own font, as it draws it. A box that draws its rows in columns may shorten the first column,
// never the second.
inline std::vector<std::string> clipped_texts(HWND dialog) {
    namespace ctl = ds::gui::controls;
    std::vector<std::string> clipped;
    for (const child_info& c : children_of(dialog)) {
        if (!c.visible || c.text.empty()) continue;
        ds::window* object = ds::window::object_of(c.handle);
        long width = c.in_parent.width(), height = c.in_parent.height();
        long need_w = 0, need_h = 0, room_w = width;
        if (dynamic_cast<ctl::ComboBox*>(object)) {
            COMBOBOXINFO info{};
            info.cbSize = sizeof info;
            if (!GetComboBoxInfo(c.handle, &info)) continue;
            room_w = info.rcItem.right - info.rcItem.left - 4; // the row's margins
            height = info.rcItem.bottom - info.rcItem.top;
            const bool columns = (GetWindowLongW(c.handle, GWL_STYLE) & CBS_OWNERDRAWFIXED) != 0;
            need_w = ctl::single_line_width(ds::font(), columns ? ctl::split_row_columns(c.text).right : c.text);
            need_h = ds::font().text_size(ds::device_context::for_window(c.handle).hdc(), L"Ag", DT_SINGLELINE).cy;
        } else if (auto* label = dynamic_cast<ctl::Label*>(object)) {
            need_h = ctl::wrapped_text_height(label->label_font(), label->text(), width);
            need_w = 0;
            // a single word wider than the label is cut too
            for (std::size_t at = 0; at <= label->text().size();) {
                std::size_t end = label->text().find_first_of(L" \n", at);
                if (end == std::wstring::npos) end = label->text().size();
                const long w = ctl::single_line_width(label->label_font(), label->text().substr(at, end - at));
                if (w > need_w) need_w = w;
                at = end + 1;
            }
        } else if (auto* box = dynamic_cast<ctl::CheckBox*>(object)) {
            room_w = width - ctl::CheckBox::text_left;
            need_h = ctl::wrapped_text_height(box->text_font(), c.text, room_w);
        } else if (dynamic_cast<ctl::Button*>(object)) {
            need_w = ctl::single_line_width(ds::font(), c.text);
        } else {
            continue;
        }
        if (need_w > room_w || need_h > height)
            clipped.push_back(zv_test::narrow(c.text) + ": needs " + std::to_string(need_w) + " x " + std::to_string(need_h) +
                              ", has " + std::to_string(room_w) + " x " + std::to_string(height));
    }
    return clipped;
}

// Pairs of visible controls of a dialog that overlap: the one painted last would cover the other.
inline std::vector<std::string> overlapping_children(HWND dialog) {
    std::vector<std::string> found;
    const auto kids = children_of(dialog);
    for (std::size_t i = 0; i < kids.size(); ++i)
        for (std::size_t j = i + 1; j < kids.size(); ++j) {
            const child_info &a = kids[i], &b = kids[j];
            if (!a.visible || !b.visible) continue;
            if (a.in_parent.left < b.in_parent.right && b.in_parent.left < a.in_parent.right &&
                a.in_parent.top < b.in_parent.bottom && b.in_parent.top < a.in_parent.bottom)
                found.push_back(zv_test::narrow(a.class_name + L" \"" + a.text + L"\" / " + b.class_name + L" \"" + b.text + L"\""));
        }
    return found;
}

} // namespace dialog_test
