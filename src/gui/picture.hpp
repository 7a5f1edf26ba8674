#pragma once
// The generated background of a dialog: painted once, by dialog kind, into a 32-bit DIB and kept
// in a memory DC of the window's client size, from which the dialog and its labels copy.
#include "gui/rules/picture_painting.hpp"
#include "windows/gdi.hpp"

#include <windows.h>

#include <cstdint>
#include <memory>

namespace ds::gui::Background {

// The pixels of a bitmap resource, top-down (throws when the resource cannot be loaded).
overlay_image load_overlay(int id);

class Picture {
public:
    Picture() = default;
    ~Picture();
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    // Effective on the first call only: false when a GDI object could not be made. Throws what
    // loading an overlay throws.
    bool initPicture(HWND window, int kind, const std::shared_ptr<bitmap>& logo);

    bool initialised() const { return initialised_; }
    HDC memory_dc() const { return memory_dc_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // the painted pixels (0x00RRGGBB, top-down), width() x height() of them
    const std::uint32_t* pixels() const { return pixels_; }

private:
    HWND window_ = nullptr;
    HBITMAP logo_ = nullptr;
    std::uint32_t top_ = top_colour;
    std::uint32_t bottom_ = bottom_colour;
    HDC memory_dc_ = nullptr;
    HBITMAP memory_bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    bitmap_info info_{0, 0};
    HBITMAP dib_ = nullptr;
    std::uint32_t* pixels_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    bool initialised_ = false;
    bool tried_ = false;
};

} // namespace ds::gui::Background
