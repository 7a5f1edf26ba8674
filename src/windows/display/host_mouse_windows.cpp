#include "windows/display/host_mouse_windows.hpp"

#include "engine/display/mouse_drawer.hpp"
#include "windows/display/mouse_painter.hpp"
#include "windows/display/pointer_art.hpp"

#include <algorithm>
#include <climits>
#include <iostream>

namespace ds {

namespace {

constexpr DWORD pointer_style = WS_POPUP | WS_VISIBLE; // 0x90000000
// top-most, layered, never activated (0x08080008); and transparent to the mouse: an arrow that
// shows where somebody points must not take the presenter's click on what lies beneath it
constexpr DWORD pointer_ex_style = WS_EX_TOPMOST | WS_EX_LAYERED | WS_EX_NOACTIVATE | WS_EX_TRANSPARENT;

region arrow_region(basic_point<long> at) {
    POINT arrow[] = {{0, 1}, {0, 22}, {5, 18}, {11, 29}, {14, 29}, {9, 17}, {16, 17}, {0, 1}};
    for (POINT& p : arrow) {
        p.x += at.x;
        p.y += at.y;
    }
    const HRGN made = CreatePolygonRgn(arrow, 8, ALTERNATE);
    if (!made) throw ds::exception(L"CreatePolygonRgn() failed!");
    return region::adopt(made);
}

// the pointer's tip on the screen: the picture lies at the capture area's origin
basic_point<long> on_screen(point p) {
    const basic_point<long> origin = capture_origin();
    return {p.x + origin.x, p.y + origin.y};
}

// the monitor a point lies on, or the nearest one
std::optional<rect> monitor_of(basic_point<long> p) {
    const HMONITOR m = MonitorFromPoint(POINT{p.x, p.y}, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!m || !GetMonitorInfoW(m, &info)) return std::nullopt;
    return to_rect(info.rcMonitor);
}

pointer_window_layout layout_for(point position, basic_size<long> label) {
    const basic_size<std::int32_t> arrow = pointer_art::image_size();
    // a pointer that is nowhere stays off the screen
    if (position == no_position)
        return lay_out_pointer_window(on_screen(position), {arrow.cx, arrow.cy}, label, std::nullopt);
    const basic_point<long> tip = on_screen(position);
    return lay_out_pointer_window(tip, {arrow.cx, arrow.cy}, label, monitor_of(tip));
}

} // namespace

host_mouse_windows::host_mouse_window::host_mouse_window(const std::wstring& name, point position)
    : window(pointer_window_title, default_class_name, pointer_style, nullptr, pointer_ex_style, on_screen(position).x,
             on_screen(position).y, pointer_art::image_size().cx, pointer_art::image_size().cy),
      name_(shown_name(name)) {
    const basic_size<std::int32_t> arrow = pointer_art::image_size();
    set_alpha(254);
    SetWindowPos(hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    const font label_font;
    {
        device_context dc = device_context::for_window(hwnd());
        const rect measured = label_font.calc_text_rect(dc.hdc(), name_, rect(0, arrow.cy, INT_MAX, INT_MAX), name_format);
        label_size_ = {measured.width(), measured.height()};
    }
    layout_ = layout_for(position, label_size_);
    reshape();
    move_to({layout_.window.left, layout_.window.top});
    // what the system still hands the arrow goes to the window beneath it, and never activates it
    set_message_handler(WM_NCHITTEST, [](window&, WPARAM, LPARAM) { return message_result{HTTRANSPARENT, true}; });
    set_message_handler(WM_MOUSEACTIVATE, [](window&, WPARAM, LPARAM) { return message_result{MA_NOACTIVATE, true}; });
    set_message_handler(WM_PAINT, [](window& self, WPARAM, LPARAM) {
        auto& w = static_cast<host_mouse_window&>(self);
        paint_guard paint(w.hwnd());
        const brush green(RGB(0, 255, 0));
        // the whole client area: the region cuts out the arrow and the label, however wide the name
        const rect client = w.client_rect();
        fill_rect(paint.dc().hdc(), client, green.handle());
        const font label_font;
        label_font.draw_text(paint.dc().hdc(), w.layout_.label, w.name_, font_alignment_h::left, font_alignment_v::top,
                             RGB(255, 255, 255), true, name_format);
        return message_result{0, true};
    });
    InvalidateRect(hwnd(), nullptr, FALSE);
}

void host_mouse_windows::host_mouse_window::reshape() {
    region_ = region::from_rect(layout_.label);
    region_.combine(arrow_region(layout_.arrow), RGN_OR);
    set_region(region_);
    resize({layout_.window.width(), layout_.window.height()});
    InvalidateRect(hwnd(), nullptr, FALSE);
}

void host_mouse_windows::host_mouse_window::place(point position) {
    const pointer_window_layout now = layout_for(position, label_size_);
    const bool reshaped = !now.same_shape(layout_);
    layout_ = now;
    if (reshaped) reshape();
    // moved even while hidden; shown again where it went
    SetWindowPos(hwnd(), HWND_TOPMOST, layout_.window.left, layout_.window.top, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

void host_mouse_windows::create(std::uint32_t id, const std::wstring& name, point position) {
    if (id == own_id_) return;
    if (windows_.count(id)) {
        std::cerr << "Mouse with id " << id << " already in host mouse display!\n";
        return;
    }
    windows_.emplace(id, std::make_shared<host_mouse_window>(name, position));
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
    found->second->place(position);
}

void host_mouse_windows::hide_all() {
    for (auto& [id, w] : windows_) w->hide();
}

void host_mouse_windows::show_all() {
    for (auto& [id, w] : windows_) w->show();
}

} // namespace ds
