/*
 * Paints a dialog background in memory and leaves it ready to copy from a device context.
 * initPicture makes a memory DC with a screen-compatible bitmap and a separate DIB section, lets
 * paint_kind write the DIB's pixels directly, then transfers them to the DC. load_overlay is
 * handed to the painter as the way to fetch resource images in the same pixel layout. The GDI
 * handles live in members, so the destructor also releases what a failed attempt left behind.
 */
#include "gui/picture.hpp"

#include "foundation/exception.hpp"
#include "foundation/logging.hpp"
#include "windows/window.hpp"

namespace ds::gui::Background {

namespace {
constexpr const char* log_file = "gui\\picture";
}

overlay_image load_overlay(int id) {
    const std::shared_ptr<bitmap> loaded = bitmap::from_resource(id);
    overlay_image image;
    image.width = loaded->width();
    image.height = loaded->height();
    if (image.width <= 0 || image.height <= 0) return overlay_image{};
    image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    // A negative height asks GDI for the top row first, so pixel (x, y) lies at y * width + x.
    bitmap_info info(image.width, -image.height);
    device_context screen = device_context::for_window(GetDesktopWindow());
    device_context memory = device_context::compatible_with(screen.hdc());
    if (GetDIBits(memory.hdc(), loaded->handle(), 0, static_cast<UINT>(image.height), image.pixels.data(), info.get(),
                  DIB_RGB_COLORS) == 0)
        throw ds::exception(L"GetDIBits() failed!");
    // Clears the top byte and keeps the colour: 0xFF102030 becomes 0x00102030.
    for (std::uint32_t& p : image.pixels) p &= 0xFFFFFF;
    return image;
}

Picture::~Picture() {
    if (memory_dc_) {
        // The DC must get its first bitmap back before the clean-up goes on: GDI does not delete a
        // bitmap that is still selected into a DC.
        if (previous_) SelectObject(memory_dc_, previous_);
        if (!DeleteDC(memory_dc_)) logger::instance().error_at(log_file, __func__, __LINE__) << "~Picture(): mem_hdc NOT killed\n";
    }
    if (memory_bitmap_ && !DeleteObject(memory_bitmap_))
        logger::instance().error_at(log_file, __func__, __LINE__) << "~Picture(): hbitmap NOT killed\n";
    if (dib_ && !DeleteObject(dib_)) logger::instance().error_at(log_file, __func__, __LINE__) << "~Picture(): hbitmap NOT killed\n";
}

bool Picture::initPicture(HWND window, int kind, const std::shared_ptr<bitmap>& logo) {
    if (tried_) return initialised_;
    // Set before any work, so a failed or throwing first attempt is not repeated; later calls just
    // return initialised_, which is then still false.
    tried_ = true;
    window_ = window;
    if (logo) {
        logger::instance().debug_at(log_file, __func__, __LINE__) << "Picture::initPicture: logo available\n";
        logo_ = logo->handle();
    }
    const rect client = client_rect_of(window);
    width_ = client.width();
    height_ = client.height();
    const HDC window_dc = GetDC(window);
    if (!window_dc) return false;
    memory_dc_ = CreateCompatibleDC(window_dc);
    // An empty client area makes no bitmap, and so no DIB either, and the call ends with false
    // after the window's DC is released.
    if (memory_dc_ && width_ > 0 && height_ > 0) memory_bitmap_ = CreateCompatibleBitmap(window_dc, width_, height_);
    if (memory_bitmap_) previous_ = SelectObject(memory_dc_, memory_bitmap_);
    info_ = bitmap_info(width_, -height_);
    void* bits = nullptr;
    if (memory_bitmap_) dib_ = CreateDIBSection(window_dc, info_.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
    pixels_ = static_cast<std::uint32_t*>(bits);
    if (!ReleaseDC(window, window_dc))
        logger::instance().warn_at(log_file, __func__, __LINE__) << "InitPicture(): hdc NOT released\n";
    if (!memory_dc_ || !memory_bitmap_ || !dib_ || !pixels_) return false;

    pixel_canvas canvas(pixels_, width_, height_);
    paint_kind(canvas, kind, &load_overlay);
    GdiFlush();
    if (SetDIBitsToDevice(memory_dc_, 0, 0, static_cast<DWORD>(width_), static_cast<DWORD>(height_), 0, 0, 0,
                          static_cast<UINT>(height_), pixels_, info_.get(), DIB_RGB_COLORS) == 0)
        return false;
    initialised_ = true;
    return true;
}

} // namespace ds::gui::Background
