#pragma once
// The grabber tests' screen: the pattern program's windows in processes of their own (a shared
// one with bars, a moving square and alternating pixels, and a magenta cover over part of it),
// what the screen shows, and what a guest should see of it.
#include "engine/color.hpp"
#include "support/stripe_source.hpp"
#include "windows/gdi.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace pattern_test {

inline std::wstring exe_folder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(0, p.rfind(L'\\') + 1);
}

// One pattern window in its own process; closed (and waited for) when it goes.
class pattern_window {
public:
    pattern_window(const wchar_t* exe, const wchar_t* window_class, RECT r, int period_ms = 0) : rect_(r) {
        std::wstring command = L"\"" + exe_folder() + exe + L"\" " + std::to_wstring(r.left) + L" " +
                               std::to_wstring(r.top) + L" " + std::to_wstring(r.right - r.left) + L" " +
                               std::to_wstring(r.bottom - r.top) + L" " + std::to_wstring(period_ms);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &process_)) {
            ADD_FAILURE() << "CreateProcess failed: " << GetLastError();
            return;
        }
        const ULONGLONG end = GetTickCount64() + 15000;
        while (GetTickCount64() < end) {
            window_ = FindWindowW(window_class, nullptr);
            if (window_ && IsWindowVisible(window_)) break;
            Sleep(10);
        }
        if (!window_) ADD_FAILURE() << "the pattern window did not appear";
    }
    ~pattern_window() {
        if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
        if (process_.hProcess) {
            if (WaitForSingleObject(process_.hProcess, 5000) != WAIT_OBJECT_0) TerminateProcess(process_.hProcess, 1);
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
        }
    }
    pattern_window(const pattern_window&) = delete;
    pattern_window& operator=(const pattern_window&) = delete;

    HWND window() const { return window_; }
    const RECT& rect() const { return rect_; }
    DWORD process_id() const { return process_.dwProcessId; }
    // moves the square on by 8 px and returns once it is painted
    void step() { SendMessageW(window_, WM_APP, 0, 0); }
    // "bars <step> <x> <y>"
    std::vector<int> title_numbers() const {
        wchar_t text[64] = {};
        GetWindowTextW(window_, text, 64);
        std::vector<int> n(3, -1);
        swscanf(text, L"bars %d %d %d", &n[0], &n[1], &n[2]);
        return n;
    }

private:
    RECT rect_;
    PROCESS_INFORMATION process_{};
    HWND window_ = nullptr;
};

// A rectangle of the screen as a plain copy reads it, 0x00RRGGBB, top row first.
inline std::vector<std::uint32_t> rect_pixels(const RECT& r) {
    const int width = r.right - r.left, height = r.bottom - r.top;
    std::vector<std::uint32_t> out(std::size_t(width) * std::size_t(height));
    ds::bitmap_info info(width, -height);
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(nullptr, info.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(memory, dib);
    BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    GdiFlush();
    const auto* p = static_cast<const std::uint32_t*>(bits);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = p[i] & 0xFFFFFF;
    SelectObject(memory, old);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    DeleteObject(dib);
    return out;
}

// The whole screen, as above.
inline std::vector<std::uint32_t> screen_pixels(int width, int height) { return rect_pixels(RECT{0, 0, width, height}); }

inline bool inside(const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// The guests' picture: the shared window where it shows, reduced to the depth; black elsewhere.
// The screen must show the pattern there (its eight bars and more), or a grabber that sends a
// blank picture would match a blank screen.
inline std::vector<std::uint32_t> expected_picture(const std::vector<std::uint32_t>& screen, int width, int height,
                                                   const RECT& shared, const RECT& cover, ds::color_depth::type depth) {
    std::set<std::uint32_t> colours;
    for (int y = shared.top; y < shared.bottom && y < height; ++y)
        for (int x = shared.left; x < shared.right && x < width; ++x)
            if (!inside(cover, x, y)) colours.insert(screen[std::size_t(y) * width + x]);
    EXPECT_GE(colours.size(), 8u) << "the pattern window does not show on the screen";
    std::vector<std::uint32_t> out(screen.size(), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (inside(shared, x, y) && !inside(cover, x, y))
                out[std::size_t(y) * width + x] = zv_test::reduced(screen[std::size_t(y) * width + x], depth);
    return out;
}

// How many pixels of the rectangle (screen coordinates, within the screen) are near each of
// five of the bars' colours: near enough for what a guest's 16-bit picture, scaled, shows of them.
inline std::vector<int> bar_colour_counts(const std::vector<std::uint32_t>& screen, int width, const RECT& r) {
    static const std::uint32_t colours[] = {0xFFFF00, 0x00FFFF, 0x00FF00, 0x0000FF, 0xFF8000};
    std::vector<int> counts(std::size(colours), 0);
    const auto close_to = [](std::uint32_t a, std::uint32_t b) {
        for (int shift = 0; shift < 24; shift += 8) {
            const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
            if (d > 0x28 || d < -0x28) return false;
        }
        return true;
    };
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            for (std::size_t i = 0; i < std::size(colours); ++i)
                if (close_to(screen[std::size_t(y) * width + x], colours[i])) ++counts[i];
    return counts;
}

// Where pictures go for a person to look at: the folder in ZV_SHOTS, if set.
inline void save_picture(const char* name, const std::vector<std::uint32_t>& pixels, int width, int height) {
    const char* folder = std::getenv("ZV_SHOTS");
    if (!folder || !*folder) return;
    std::ofstream out(std::string(folder) + "\\" + name, std::ios::binary);
    const std::uint32_t data = static_cast<std::uint32_t>(pixels.size() * 4);
    unsigned char h[54] = {'B', 'M'};
    auto put = [&](int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) h[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    put(2, 54 + data);
    put(10, 54);
    put(14, 40);
    put(18, static_cast<std::uint32_t>(width));
    put(22, static_cast<std::uint32_t>(-height));
    h[26] = 1;
    h[28] = 32;
    put(34, data);
    out.write(reinterpret_cast<const char*>(h), 54);
    out.write(reinterpret_cast<const char*>(pixels.data()), data);
}

} // namespace pattern_test
