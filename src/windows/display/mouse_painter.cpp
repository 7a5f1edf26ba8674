/*
 * Draws a pointer with its name into the target context and takes it off again by copying from the
 * source context. The sizes it reports are the sizes of the rectangles that draw() is expected to
 * receive. Both pointer bitmaps pass through one scratch context, one after the other.
 */
#include "windows/display/mouse_painter.hpp"

#include "windows/display/pointer_art.hpp"

#include <algorithm>

namespace ds {

gdi_mouse_painter::gdi_mouse_painter(HDC source, HDC target)
    : source_(source), target_(target), scratch_(device_context::compatible_with(target)), mask_(pointer_art::mask()) {
    // the images are loaded now, so that a missing one fails the display, not a paint
    pointer_art::image_of(0);
    // Ids 0 and 1 reach both images: the presenter's, and the one shared by the other ids.
    pointer_art::image_of(1);
}

basic_size<std::int32_t> gdi_mouse_painter::mask_size() { return {mask_->width(), mask_->height()}; }

basic_size<std::int32_t> gdi_mouse_painter::label_size(const std::wstring& name) {
    const basic_size<long> text = font_.text_size(target_, name, name_format);
    // an empty name still has its line
    TEXTMETRICW metrics{};
    // If the metrics can't be read, the measured text height stands alone.
    long line = 0;
    {
        device_context dc = device_context::wrap(target_);
        selected_object selection = dc.select(font_.handle());
        if (GetTextMetricsW(target_, &metrics)) line = metrics.tmHeight;
    }
    return {static_cast<std::int32_t>(text.cx), static_cast<std::int32_t>(std::max(text.cy, line))};
}

void gdi_mouse_painter::draw(std::uint32_t user_id, const rect& pointer, const rect& label, const std::wstring& name) {
    {
        // The selection ends with its block, so the scratch context is free for the next bitmap.
        selected_object selection = scratch_.select(mask_->handle());
        // White mask pixels keep the target and black ones clear it, ready for the OR that
        // follows.
        bitblt(target_, pointer.left, pointer.top, pointer.width(), pointer.height(), scratch_.hdc(), 0, 0, SRCAND);
    }
    {
        selected_object selection = scratch_.select(pointer_art::image_of(user_id)->handle());
        bitblt(target_, pointer.left, pointer.top, pointer.width(), pointer.height(), scratch_.hdc(), 0, 0, SRCPAINT);
    }
    font_.draw_text(target_, label, name, font_alignment_h::left, font_alignment_v::top, RGB(255, 255, 255), false,
                    name_format);
}

void gdi_mouse_painter::restore(const rect& r) {
    bitblt(target_, r.left, r.top, r.width(), r.height(), source_, r.left, r.top, SRCCOPY);
}

} // namespace ds
