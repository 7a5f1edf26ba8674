/*
 * Mirrors the captured picture in a topmost window of its own, stripe by stripe. set_picture makes
 * a memory bitmap of the picture's size, stripe_notice copies rows into it and invalidates the
 * matching part of the window, and the paint handler stretches those rows from the memory context
 * to the client area. width_ and height_ hold the announced size, image_width_ and image_height_
 * that of the bitmap really made; until a bitmap exists, copying and painting do nothing.
 * redrawing_ keeps resizing and painting from re-entering each other.
 */
#include "windows/grabber/controlmonitor.hpp"

#include "engine/display/monitor_geometry.hpp"
#include "foundation/exception.hpp"
#include "foundation/logging.hpp"
#include "foundation/texts.hpp"

#include <algorithm>
#include <cstring>

namespace ds {

namespace {

constexpr DWORD monitor_style = WS_OVERLAPPEDWINDOW; // 0x00CF0000
constexpr const char* log_file = "windows\\grabber\\controlmonitor";

// The screen's context is needed just as a model and is released on return; the memory context
// stays for the object's lifetime.
device_context memory_for_screen() {
    device_context screen = device_context::for_window(GetDesktopWindow());
    return device_context::compatible_with(screen.hdc());
}

} // namespace

controlmonitor::controlmonitor() : memory_dc_(memory_for_screen()) {}

// The window goes first because its handlers capture this. The selection is undone before
// DeleteObject, since GDI does not delete a bitmap that is still selected into a context.
controlmonitor::~controlmonitor() {
    window_.reset();
    selection_.reset();
    if (image_) DeleteObject(image_);
}

void controlmonitor::set_parts(std::uint32_t parts) {
    if (parts == 0) throw ds::exception(L"controlmonitor: a picture of 0 parts!");
    parts_ = parts;
}

void controlmonitor::set_picture(std::uint32_t width, std::uint32_t height, std::uint32_t parts) {
    // Read before the new size is stored, as afterwards the first picture could not be told from a
    // later one.
    const bool had_picture = width_ > 0 && height_ > 0;
    // Goes first: 0 parts throws here, while the old size and bitmap are still untouched.
    set_parts(parts);
    set_width(width);
    set_height(height);
    create_image();
    // opened before the grabber knew the picture, the window had no size: it gets the picture's
    window* w = shown_ && !had_picture ? monitor_window() : nullptr;
    if (!w) return;
    const rect r = monitor_geometry::window_rect(width_, height_);
    w->move({r.left, r.top}, {r.width(), r.height()});
    refresh_ = true;
}

// Drops the old bitmap before making the new one, so a throw or a size of 0 leaves bits_ null and
// the drawing code idle instead of a stale pointer.
void controlmonitor::create_image() {
    selection_.reset();
    if (image_) DeleteObject(image_);
    image_ = nullptr;
    bits_ = nullptr;
    image_width_ = image_height_ = 0;
    if (width_ == 0 || height_ == 0) return;
    // The negative height puts the top row first. At 32 bits a row has no padding, so row y starts
    // at pixel y * image_width_: for a width of 1920, row 2 starts at pixel 3840.
    const bitmap_info info(static_cast<std::int32_t>(width_), -static_cast<std::int32_t>(height_));
    void* bits = nullptr;
    const HBITMAP made = CreateDIBSection(memory_dc_.hdc(), info.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!made || !bits) {
        if (made) DeleteObject(made);
        throw ds::exception(L"controlmonitor: CreateDIBSection() failed!");
    }
    image_ = made;
    bits_ = static_cast<std::uint32_t*>(bits);
    image_width_ = width_;
    image_height_ = height_;
    selection_.emplace(memory_dc_.select(image_));
}

window* controlmonitor::monitor_window() const {
    if (!window_) return nullptr;
    try {
        window_->hwnd();
        return window_.get();
    } catch (const ds::exception&) {
        return nullptr; // closed: the system destroyed it
    }
}

void controlmonitor::show_control_monitor(bool shown) {
    // An open window is restored and brought forward, and the call ends there with shown_ and
    // refresh_ unchanged.
    if (shown_ && monitor_window()) {
        const HWND w = window_->hwnd();
        SendMessageW(w, WM_SYSCOMMAND, SC_RESTORE, 0);
        rethrow_window_exception();
        BringWindowToTop(w);
        SetFocus(w);
        return;
    }
    shown_ = shown;
    refresh_ = true;
    if (!shown_) return;
    create_window();
    window_->update();
}

void controlmonitor::create_window() {
    window_.reset();
    // No client height is -1, so a new window gets its first snap attempt at any height.
    unsnappable_height_ = -1;
    const rect r = monitor_geometry::window_rect(width_, height_);
    window_ = std::make_unique<window>(texts::control_monitor_text(), default_class_name, monitor_style, nullptr,
                                       WS_EX_TOPMOST, r.left, r.top, r.width(), r.height());
    window_->set_alpha(254);
    // The handlers are in place before show(), so the first size and paint messages already reach
    // them.
    window_->set_message_handler(WM_PAINT, [this](window& w, WPARAM, LPARAM) {
        w.set_alpha(254);
        redraw_control_monitor();
        return message_result{0, true};
    });
    window_->set_message_handler(WM_SIZE, [this](window& w, WPARAM, LPARAM) {
        w.set_alpha(254);
        return on_resize();
    });
    window_->set_message_handler(WM_CLOSE, [this](window&, WPARAM, LPARAM) {
        on_close();
        return message_result{0, false}; // the default processing destroys the window
    });
    window_->show();
}

// Runs while the window still processes its close message, so the window object is kept;
// create_window or the destructor disposes of it later.
void controlmonitor::on_close() {
    shown_ = false;
    window_->remove_message_handler(WM_PAINT);
    window_->remove_message_handler(WM_SIZE);
    window_->remove_message_handler(WM_CLOSE);
}

// Copies rows first to first + count, clipped to the smaller of the announced and the real height:
// first 1000 and count 100 at height 1080 copy 80 rows. The 64-bit sum cannot wrap. The source
// must hold the rows and width copied.
void controlmonitor::copy_rows(std::uint32_t first, std::uint32_t count, const picture& source) {
    if (!bits_ || !source.top_row) return;
    // the picture's size may have changed before the image was made anew
    const std::uint32_t width = std::min(width_, image_width_);
    const std::uint32_t end = std::min<std::uint64_t>(std::uint64_t(first) + count, std::min(height_, image_height_));
    // GDI may still have batched calls pending on the bitmap; they must finish before its memory
    // is written directly.
    GdiFlush();
    for (std::uint32_t y = first; y < end; ++y)
        std::memcpy(bits_ + std::size_t(y) * image_width_, source.top_row + std::ptrdiff_t(y) * source.row_step,
                    std::size_t(width) * 4);
}

void controlmonitor::stripe_notice(std::uint32_t part, bool unchanged, const picture& source) {
    window* w = shown_ ? monitor_window() : nullptr;
    if (!w) return;
    // With unchanged set, the whole picture is copied and the whole window repainted, whatever the
    // part; otherwise one stripe is.
    if (unchanged) {
        copy_rows(0, height_, source);
        invalidate_rect(w->hwnd());
    } else {
        const monitor_geometry::rows rows = monitor_geometry::stripe_rows(part, height_, parts_);
        if (rows.count == 0) return;
        copy_rows(rows.first, rows.count, source);
        invalidate_area(w->hwnd(), monitor_geometry::stripe_client_rect(part, w->client_rect(), parts_));
    }
    w->update();
}

void controlmonitor::paint_rows(HDC dc, const rect& to, std::uint32_t first_row, std::uint32_t rows) {
    SetStretchBltMode(dc, HALFTONE);
    // Windows requires the brush origin to be set again after HALFTONE is chosen, or the brush
    // pattern may be misaligned.
    SetBrushOrgEx(dc, 0, 0, nullptr);
    stretchblt(dc, to.left, to.top, to.width(), to.height(), memory_dc_.hdc(), 0, static_cast<int>(first_row),
               static_cast<int>(image_width_), static_cast<int>(rows));
}

// Takes the excess off the outer height, which shrinks the client area equally as the frame stays
// the same: an excess of 5 turns an outer height of 640 into 635. True means the window was
// resized and invalidated as a whole, so the caller drops its current paint.
bool controlmonitor::snap(std::int32_t client_height) {
    const std::int32_t excess = monitor_geometry::height_excess(client_height, parts_);
    if (excess == 0 || client_height == unsnappable_height_) return false;
    const basic_size<long> outer = window_->size();
    window_->resize({outer.cx, outer.cy - excess});
    // the window's smallest size stops the snap: from then on it is painted as it is
    if (window_->client_rect().height() == client_height) {
        // Remembered so that later paints at this height don't try the same futile resize again.
        unsnappable_height_ = client_height;
        return false;
    }
    invalidate_rect(window_->hwnd());
    return true;
}

message_result controlmonitor::on_resize() {
    // the system has marked the whole window for painting already: the snap is decided here
    if (!redrawing_ && window_) {
        // The resize inside snap sends WM_SIZE again; the flag makes that nested call skip its own
        // snap.
        redrawing_ = true;
        try {
            snap(window_->client_rect().height());
        } catch (const ds::exception& e) {
            logger::instance().debug_at(log_file, "void ds::controlmonitor::redraw_control_monitor()", __LINE__)
                << e.message << "\n";
        }
        redrawing_ = false;
    }
    return {0, false};
}

void controlmonitor::redraw_control_monitor() {
    // a snap resizes the window, which sends its size again: that one waits for the paint
    if (redrawing_) return;
    redrawing_ = true;
    // Clears the flag on every way out, early returns and exceptions included; left set, it would
    // block all later paints and snaps.
    struct done_when_left {
        bool& flag;
        ~done_when_left() { flag = false; }
    } done{redrawing_};
    try {
        paint_guard paint(window_->hwnd());
        const rect client = window_->client_rect();
        if (client.width() <= 0 || client.height() <= 0) return;
        const rect painted = paint.paint_rect();
        // Tried just for a paint that ends above the client's bottom: with a client height of 600,
        // one ending at 200 may snap, one reaching 600 is painted as it is.
        if (painted.bottom < client.bottom && snap(client.height())) return;
        if (!bits_) return;
        const monitor_geometry::rows rows = monitor_geometry::source_rows(painted, client, image_height_, parts_);
        if (rows.count == 0) return;
        // Spans the full client width even for a narrower update, because paint_rows stretches
        // whole image rows.
        paint_rows(paint.dc().hdc(), rect(0, painted.top, client.width(), painted.bottom), rows.first, rows.count);
    } catch (const ds::exception& e) {
        // a picture that cannot be painted now is painted with the next stripe
        logger::instance().debug_at(log_file, "void ds::controlmonitor::redraw_control_monitor()", __LINE__)
            << e.message << "\n";
    }
}

} // namespace ds
