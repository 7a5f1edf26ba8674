#pragma once
// Helpers of the window and GDI tests: the one window class, pumping until something happened,
// reading the screen back and capturing what the GDI layer writes.
#include "foundation/exception.hpp"
#include "foundation/logging.hpp"
#include "windows/window.hpp"
#include "windows/gdi.hpp"
#include "support/helpers.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace gui_test {

inline void ensure_class() {
    static const bool registered = (ds::register_window_class(), true);
    (void)registered;
}

// pumps until the condition holds; the deadline only keeps a broken test from hanging
inline bool pump_until(const std::function<bool()>& done, DWORD deadline_ms = 15000) {
    const ULONGLONG end = GetTickCount64() + deadline_ms;
    while (GetTickCount64() < end) {
        ds::pump_window_messages();
        if (done()) return true;
        Sleep(1);
    }
    return done();
}

using zv_test::message_of;

// 32-bit top-down pixels 0x00RRGGBB of a DIB section
struct dib {
    dib(int w, int h) : width(w), height(h), info(w, -h) {
        handle = CreateDIBSection(nullptr, info.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
        EXPECT_NE(handle, nullptr);
    }
    ~dib() { DeleteObject(handle); }
    std::uint32_t at(int x, int y) const { return static_cast<const std::uint32_t*>(bits)[y * width + x] & 0xFFFFFF; }
    void fill(std::uint32_t v) {
        for (int i = 0; i < width * height; ++i) static_cast<std::uint32_t*>(bits)[i] = v;
    }
    int width, height;
    ds::bitmap_info info;
    HBITMAP handle = nullptr;
    void* bits = nullptr;
};

// the screen's pixels of a rectangle, through BitBlt from the screen DC
inline void capture(dib& into, int x, int y) {
    ds::device_context screen = ds::device_context::for_window(GetDesktopWindow());
    ds::device_context memory = ds::device_context::compatible_with(screen.hdc());
    ds::selected_object selection = memory.select(into.handle);
    ds::bitblt(memory.hdc(), 0, 0, into.width, into.height, screen.hdc(), x, y, SRCCOPY | CAPTUREBLT);
    GdiFlush();
}

constexpr std::uint32_t rgb(int r, int g, int b) { return static_cast<std::uint32_t>(r << 16 | g << 8 | b); }

// the logger's records while it lives
struct log_capture {
    std::ostringstream text;
    log_capture() { logger::instance().set_sink(&text); }
    ~log_capture() { logger::instance().set_sink(&std::cout); }
};

// what goes to a wide standard stream while it lives
struct wide_capture {
    std::wostream& stream;
    std::wstringbuf buffer;
    std::wstreambuf* before;
    explicit wide_capture(std::wostream& s) : stream(s), before(s.rdbuf(&buffer)) {}
    ~wide_capture() { stream.rdbuf(before); }
    std::wstring text() const { return buffer.str(); }
};

// A plain top-level window of the program's class
inline std::unique_ptr<ds::window> popup(int x = 100, int y = 100, int w = 200, int h = 120, DWORD style = WS_POPUP) {
    ensure_class();
    return std::make_unique<ds::window>(L"test", ds::default_class_name, style, nullptr, 0, x, y, w, h);
}

} // namespace gui_test
