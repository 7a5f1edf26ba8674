#include "windows/display/host_mouse_windows.hpp"

#include "engine/display/mouse_drawer.hpp"
#include "windows/display/mouse_painter.hpp"
#include "windows/display/pointer_art.hpp"

#include <algorithm>
#include <climits>
#include <iostream>

namespace ds {

namespace {

constexpr DWORD pointer_style = WS_POPUP | WS_VISIBLE;                            // 0x90000000
constexpr DWORD pointer_ex_style = WS_EX_TOPMOST | WS_EX_LAYERED | WS_EX_NOACTIVATE; // 0x08080008

region arrow_region() {
    const POINT arrow[] = {{0, 1}, {0, 22}, {5, 18}, {11, 29}, {14, 29}, {9, 17}, {16, 17}, {0, 1}};
    const HRGN made = CreatePolygonRgn(arrow, 8, ALTERNATE);
    if (!made) throw ds::exception(L"CreatePolygonRgn() failed!");
    return region::adopt(made);
}

// the pointer's tip on the screen: the picture's x lies right of the capture origin
basic_point<long> on_screen(point p) { return {p.x + capture_origin_x(), p.y}; }

} // namespace

host_mouse_windows::host_mouse_window::host_mouse_window(const std::wstring& name, basic_point<long> position)
    : window(pointer_window_title, default_class_name, pointer_style, nullptr, pointer_ex_style, position.x, position.y,
             pointer_art::image_size().cx, pointer_art::image_size().cy),
      name_(shown_name(name)) {
    const basic_size<std::int32_t> arrow = pointer_art::image_size();
    set_alpha(254);
    SetWindowPos(hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    const font label_font;
    {
        device_context dc = device_context::for_window(hwnd());
        label_ = label_font.calc_text_rect(dc.hdc(), name_, rect(0, arrow.cy, INT_MAX, INT_MAX), name_format);
    }
    region_ = region::from_rect(label_);
    region_.combine(arrow_region(), RGN_OR);
    set_region(region_);
    resize({std::max<long>(label_.width(), arrow.cx), label_.bottom});
    set_message_handler(WM_PAINT, [](window& self, WPARAM, LPARAM) {
        auto& w = static_cast<host_mouse_window&>(self);
        paint_guard paint(w.hwnd());
        const brush green(RGB(0, 255, 0));
        // the whole client area: the region cuts out the arrow and the label, however wide the name
        const rect client = w.client_rect();
        fill_rect(paint.dc().hdc(), client, green.handle());
        const font label_font;
        label_font.draw_text(paint.dc().hdc(), w.label_, w.name_, font_alignment_h::left, font_alignment_v::top,
                             RGB(255, 255, 255), true, name_format);
        return message_result{0, true};
    });
    InvalidateRect(hwnd(), nullptr, FALSE);
}

void host_mouse_windows::create(std::uint32_t id, const std::wstring& name, point position) {
    if (id == own_id_) return;
    if (windows_.count(id)) {
        std::cerr << "Mouse with id " << id << " already in host mouse display!\n";
        return;
    }
    windows_.emplace(id, std::make_shared<host_mouse_window>(name, on_screen(position)));
}

void host_mouse_windows::remove(std::uint32_t id) {
    if (!windows_.erase(id)) std::cerr << "Can't erase mouse with id " << id << " from host mouse display!\n";
}

void host_mouse_windows::move(std::uint32_t id, point position) {
    if (id == own_id_) return;
    const auto found = windows_.find(id);
    if (found == windows_.end()) {
        std::cerr << "Mouse with id " << id << " cannot be updated because it is not known to the host mouse display!\n";
        return;
    }
    const basic_point<long> p = on_screen(position);
    // moved even while hidden; shown again where it went
    SetWindowPos(found->second->hwnd(), HWND_TOPMOST, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

void host_mouse_windows::hide_all() {
    for (auto& [id, w] : windows_) w->hide();
}

void host_mouse_windows::show_all() {
    for (auto& [id, w] : windows_) w->show();
}

} // namespace ds
