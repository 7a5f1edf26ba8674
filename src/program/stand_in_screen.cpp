/*
 * Supplies a simple screen source and a simple picture window and registers both with the engine.
 * On the sending side each grab() yields one step: first an announcement of a full image, then the
 * screen's stripes one by one, all cut from a single snapshot and encoded in place in a buffer the
 * caller reads through encode_buffer(). On the receiving side decoded parts go into a picture
 * frame and mark it dirty; update_window() then asks for a repaint, and WM_PAINT draws the frame.
 * The metrics must be set before there is a picture to draw.
 */
#include "program/stand_in_screen.hpp"

#include "engine/color.hpp"
#include "engine/guest/guest_platform.hpp"
#include "engine/multipart.hpp"
#include "engine/picture_frame.hpp"
#include "engine/rect_encoding.hpp"
#include "foundation/exception.hpp"
#include "foundation/timer.hpp"
#include "gui/dialogs/login_dialog.hpp"
#include "gui/window.hpp"
#include "windows/input.hpp"

#include <windows.h>

#include <vector>

namespace ds::program {

namespace {

constexpr std::uint32_t stripe_count = 12;
// Counted from the start of one sweep to the start of the next; the stripes within a sweep follow
// without waiting.
constexpr std::uint64_t sweep_period_ms = 250;

// Stand-in until the screen grabber lands.
class stand_in_grabber : public grab_source {
public:
    explicit stand_in_grabber(color_depth::type depth) : depth_(depth) {
        width_ = static_cast<std::uint32_t>(GetSystemMetrics(SM_CXSCREEN));
        height_ = static_cast<std::uint32_t>(GetSystemMetrics(SM_CYSCREEN));
        // With fewer rows than stripes, some stripe would have no row of its own.
        if (width_ == 0 || height_ < stripe_count) throw ds::exception(L"stand-in grabber: no screen size");
    }

    // A caller has to keep calling: after a full request come one result without pixels, then
    // stripes 0 to 11, then further sweeps as the timer allows. A result speaks of one stripe at
    // most.
    grab_result grab() override {
        grab_result r;
        r.width = width_;
        r.height = height_;
        r.parts = stripe_count;
        if (full_) {
            full_ = false;
            current_ = 0;
            previous_.assign(std::size_t(width_) * height_, 0);
            known_.assign(previous_.size(), 0);
            mask_.assign(previous_.size(), 0);
            // Four bytes for each pixel and four more: 1920 by 1080 gives 2073600 * 4 + 4 =
            // 8294404 bytes.
            encode_.assign(previous_.size() * 4 + 4, 0);
            first_sweep_ = true;
            r.full_image = true;
            r.part = 0;
            r.frame_flag = true;
            return r;
        }
        if (current_ == 0) {
            // The first sweep after a full request does not wait for the timer.
            if (!first_sweep_ && !sweep_timer_.expired()) return r; // nothing grabbed
            sweep_timer_.restart(sweep_period_ms);
            // Taken at stripe 0 only, so that all stripes of a sweep show the same moment.
            snapshot();
        }
        const image_metrics m(width_, height_, stripe_count, current_);
        // The metrics give the offset in bytes, the pixel vectors count in cells of four bytes.
        const std::size_t first = m.part_offset() / 4, cells = m.part_cells();
        // The markers are written straight into the encode buffer, at the stripe's own offset.
        auto* markers = reinterpret_cast<std::uint32_t*>(encode_.data() + m.part_offset());
        std::uint8_t change = 0;
        const bool unchanged = color_reduce({previous_.data() + first, cells}, {screen_.data() + first, cells},
                                            {markers, cells}, {mask_.data() + first, cells},
                                            {known_.data() + first, cells}, width_, depth_, first_sweep_, false, false,
                                            change);
        r.part = current_;
        r.frame_flag = first_sweep_;
        // Cleared only after the last stripe has taken its flag, so that the whole first sweep is
        // marked as such.
        if (current_ == stripe_count - 1) first_sweep_ = false;
        // Moves on before the return for an unchanged stripe; otherwise a still stripe would hold
        // up the ones after it. Stripe 11 leads back to 0.
        current_ = (current_ + 1) % stripe_count;
        if (unchanged) return r;
        rect_encoding enc(width_, static_cast<std::uint32_t>(m.part_rows()));
        // Source and target are the same memory: the encoded bytes replace the markers, which are
        // gone afterwards.
        r.size = static_cast<std::uint32_t>(enc.encode(markers, reinterpret_cast<unsigned char*>(markers)));
        r.change_mask = change;
        return r;
    }
    bool next_will_be_full() override { return false; }
    // Acts at the next grab(), which drops the rest of a sweep under way and starts again at
    // stripe 0.
    void request_full_image() override { full_ = true; }
    color_depth::type get_color_depth() const override { return depth_; }
    void set_color_depth(color_depth::type d) override {
        depth_ = d;
        // Stripes already sent were reduced to the former depth, so the picture starts afresh.
        full_ = true;
    }
    const unsigned char* encode_buffer() const override { return encode_.data(); }
    std::size_t encode_buffer_size() const override { return encode_.size(); }
    std::int32_t capture_origin() const override { return 0; }

    void share_app(const std::wstring&, bool) override {}
    void share_desktop(bool) override {}
    void share_monitor(bool, bool) override {}
    void share_transparent_windows(bool) override {}
    void share_own_windows(bool) override {}
    void show_control_monitor(bool) override {}
    void share_taskbar(bool) override {}
    void share_new_apps(bool) override {}
    void share_winui(bool) override {}
    std::uint32_t get_app_window_count(const std::wstring&) override { return 0; }
    void set_app_list_callbacks(const app_list_callbacks&) override {}

private:
    // the whole primary screen as 0x00RRGGBB, row by row from the top
    void snapshot() {
        // Cleared first, so that a failure further down leaves a black picture and not the
        // previous one.
        screen_.assign(std::size_t(width_) * height_, 0);
        HDC screen = GetDC(nullptr);
        if (!screen) return;
        HDC memory = CreateCompatibleDC(screen);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = static_cast<LONG>(width_);
        // A negative height makes the rows run from the top down, the order the stripes are cut
        // in.
        info.bmiHeader.biHeight = -static_cast<LONG>(height_);
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HBITMAP dib = memory ? CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
        if (dib && bits) {
            HGDIOBJ old = SelectObject(memory, dib);
            // CAPTUREBLT takes layered windows into the copy as well.
            BitBlt(memory, 0, 0, static_cast<int>(width_), static_cast<int>(height_), screen, 0, 0, SRCCOPY | CAPTUREBLT);
            // GDI may batch its drawing; it has to be finished before the bits are read directly.
            GdiFlush();
            const auto* p = static_cast<const std::uint32_t*>(bits);
            // The top byte of a 32-bit BI_RGB pixel is unused and may hold anything; left in, it
            // would make equal colours differ.
            for (std::size_t i = 0; i < screen_.size(); ++i) screen_[i] = p[i] & 0x00FFFFFF;
            // A bitmap still selected into a device context cannot be deleted, so the old one goes
            // back first.
            SelectObject(memory, old);
        }
        if (dib) DeleteObject(dib);
        if (memory) DeleteDC(memory);
        ReleaseDC(nullptr, screen);
    }

    std::uint32_t width_ = 0, height_ = 0;
    color_depth::type depth_;
    bool full_ = true;
    bool first_sweep_ = true;
    std::uint32_t current_ = 0;
    timer sweep_timer_{0};
    std::vector<std::uint32_t> previous_, known_, mask_, screen_;
    std::vector<unsigned char> encode_;
};

// Stand-in until the guest's display lands: the picture, scaled to the window.
class stand_in_display : public display_interfaces {
public:
    stand_in_display()
        : window_(gui::dialogs::product_caption, default_class_name, WS_OVERLAPPEDWINDOW, nullptr, 0, 40, 40, 800, 600) {
        // The handler keeps a pointer to this object, which must therefore stay at its address as
        // long as the window can be painted.
        window_.set_message_handler(WM_PAINT, [this](window& w, WPARAM, LPARAM) -> message_result {
            paint_guard paint(w.hwnd());
            draw(paint.dc().hdc(), w.client_rect());
            return {0, true};
        });
        // Claims the background as erased: draw() covers the whole client area, and erasing it
        // first would only flicker.
        window_.set_message_handler(WM_ERASEBKGND, [](window&, WPARAM, LPARAM) -> message_result { return {1, true}; });
    }

    void draw_image_part(std::uint8_t index, const zbk::raw_vector<unsigned char>& decoded) override {
        if (frame_.apply_part(index, decoded.data(), decoded.size())) dirty_ = true;
    }
    void set_image_metrics(std::uint32_t w, std::uint32_t h, std::uint32_t p) override {
        frame_.set_image_metrics(w, h, p);
        dirty_ = true;
    }
    void insert_mouse(const user_mouse&) override {}
    void update_mice(const std::vector<ps::mouse_entry>&) override {}
    void erase_mouse(std::uint32_t) override {}
    // Only invalidates; the drawing happens when the window gets its WM_PAINT. True tells that a
    // repaint was asked for.
    bool update_window(bool force) override {
        if (!dirty_ && !force) return false;
        dirty_ = false;
        InvalidateRect(window_.hwnd(), nullptr, FALSE);
        return true;
    }
    point to_image_point(point p) override { return p; }
    void start_drawing() override { dirty_ = true; }
    void enable_scrollphase(bool) override {}
    void scroll(std::int32_t, std::int32_t) override {}
    void set_draw_mode(std::uint32_t) override {}
    window* get_window() override { return &window_; }

private:
    void draw(HDC dc, const rect& area) {
        // Before the first metrics there is no picture, and as the background is not erased, the
        // area is filled black here.
        if (frame_.width() == 0 || frame_.height() == 0) {
            const RECT r{area.left, area.top, area.right, area.bottom};
            FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
            return;
        }
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = static_cast<LONG>(frame_.width());
        info.bmiHeader.biHeight = -static_cast<LONG>(frame_.height());
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        SetStretchBltMode(dc, HALFTONE);
        // Fills the area without keeping the proportions: a 1600 by 900 picture in an 800 by 600
        // area shrinks to 1/2 across and 2/3 down.
        StretchDIBits(dc, 0, 0, static_cast<int>(area.width()), static_cast<int>(area.height()), 0, 0,
                      static_cast<int>(frame_.width()), static_cast<int>(frame_.height()), frame_.pixels().data(), &info,
                      DIB_RGB_COLORS, SRCCOPY);
    }

    window window_;
    picture_frame frame_;
    bool dirty_ = false;
};

} // namespace

std::unique_ptr<grab_source> make_stand_in_grabber(color_depth::type depth) {
    return std::make_unique<stand_in_grabber>(depth);
}

// The parent is ignored; the display opens a top-level window of its own.
std::unique_ptr<display_interfaces> make_stand_in_display(window*) { return std::make_unique<stand_in_display>(); }

void install_stand_in_screen() {
    // Each platform is read, changed and set back, so that its other members stay as they were
    // installed. An input sink already there is kept.
    host_platform hosts = get_host_platform();
    hosts.make_grabber = &make_stand_in_grabber;
    if (!hosts.input) hosts.input = std::make_shared<windows_input_sink>();
    set_host_platform(hosts);
    guest_platform guests = get_guest_platform();
    guests.make_display = &make_stand_in_display;
    // Relies on the host's sink being filled in above, so the host part has to come first.
    if (!guests.input) guests.input = hosts.input;
    set_guest_platform(guests);
}

} // namespace ds::program
