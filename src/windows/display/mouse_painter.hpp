#pragma once
// The pointer drawer's drawing in GDI: the mask ANDed and the pointer image ORed onto the target,
// the name in white on black beneath; hiding copies the clean source back.
#include "engine/display/mouse_drawer.hpp"
#include "windows/gdi.hpp"

#include <memory>

namespace ds {

class gdi_mouse_painter : public mouse_painter {
public:
    // neither context is owned: the display holds them for as long as the painter
    gdi_mouse_painter(HDC source, HDC target);

    basic_size<std::int32_t> mask_size() override;
    basic_size<std::int32_t> label_size(const std::wstring& name) override;
    void draw(std::uint32_t user_id, const rect& pointer, const rect& label, const std::wstring& name) override;
    void restore(const rect& r) override;

    const font& label_font() const { return font_; }

private:
    HDC source_;
    HDC target_;
    device_context scratch_;
    font font_;
    std::shared_ptr<bitmap> mask_;
};

// DrawText flags of a peer's name: "&" is a character, not a mnemonic
constexpr UINT name_format = DT_NOPREFIX;

} // namespace ds
