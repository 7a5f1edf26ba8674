/*
 * Shows a picture that arrives in stripes inside a window, through GDI. Changed rows go from the
 * model's frame into a frame bitmap, then into a back bitmap that also carries the mice, and
 * WM_PAINT copies or stretches the back bitmap into the window. The model keeps the view, the
 * scroll offset and the dirty area; nearly every change ends in an invalidation rather than in
 * direct painting. Image metrics must be set before stripes arrive, because until then the bitmaps
 * are one pixel in size. A guest's window stays hidden until drawing starts, while a player may
 * start drawing again after every seek.
 */
#include "windows/display/display.hpp"

#include "foundation/exception.hpp"
#include "foundation/texts.hpp"

#include <iostream>
#include <utility>

namespace ds {

namespace {

// Used in the initialiser list, so that a null parent throws before the constructor's body touches
// the window.
window* checked(window* parent) {
    if (!parent) throw ds::exception(L"display: there is no window to paint into!");
    return parent;
}

device_context compatible_with_window(HWND w) {
    device_context screen = device_context::for_window(w);
    return device_context::compatible_with(screen.hdc());
}

// rows of 32-bit pixels, top row first, onto a context at (0, first)
void put_rows(HDC dc, const std::uint32_t* rows, std::uint32_t width, std::uint32_t first, std::uint32_t count) {
    // The negative height marks the rows as running from the top down: 16 rows are described as
    // -16. A positive height would turn the stripe upside down.
    const bitmap_info info(static_cast<std::int32_t>(width), -static_cast<std::int32_t>(count));
    // After the last attempt it returns without an exception, so these rows keep their former
    // pixels and the session goes on.
    for (int attempt = 1; attempt <= gdi_attempts; ++attempt) {
        if (SetDIBitsToDevice(dc, 0, static_cast<int>(first), width, count, 0, 0, 0, count, rows, info.get(),
                              DIB_RGB_COLORS) != 0)
            return;
        std::wcerr << L"SetDIBitsToDevice in display failed" << attempt << L" times\n";
        ::GdiFlush();
    }
}

} // namespace

display::display(window* parent, waiting_notice_factory notices) : display(parent, role::guest) {
    if (!notices) return;
    // The callback holds the window, not the display, and checks that it is still alive, since the
    // window may go first. The close is posted, so the callback returns before the window handles
    // it.
    window* const w = parent_;
    notice_ = notices(texts::receiving_data_text(), [w] {
        if (window::alive(w)) PostMessageW(w->hwnd(), WM_CLOSE, 0, 0);
    });
}

display::display(window* parent, role r)
    : parent_(checked(parent)), player_(r == role::player), model_(name()), frame_dc_(compatible_with_window(parent_->hwnd())),
      back_dc_(device_context::compatible_with(frame_dc_.hdc())) {
    // One-pixel placeholders give both selections something to hold until the first metrics
    // arrive; take_bitmaps later resets these same selections.
    frame_bitmap_ = bitmap::compatible(frame_dc_.hdc(), 1, 1);
    back_bitmap_ = bitmap::compatible(frame_dc_.hdc(), 1, 1);
    frame_selection_.emplace(frame_dc_.select(frame_bitmap_->handle()));
    back_selection_.emplace(back_dc_.select(back_bitmap_->handle()));
    painter_ = std::make_unique<gdi_mouse_painter>(frame_dc_.hdc(), back_dc_.hdc());
    drawer_ = std::make_unique<mouse_drawer>(*painter_, [this](const rect& r) { add_dirty(r); });
    // Both handlers capture this display, so the destructor has to remove them while the window
    // lives on.
    parent_->set_message_handler(WM_PAINT, [this](window&, WPARAM, LPARAM) { return on_paint(); });
    parent_->set_message_handler(WM_SIZE, [this](window&, WPARAM, LPARAM) { return on_size(); });
    if (!player_) parent_->hide();
}

// The window may have been destroyed before its display; its handlers are touched only while it is
// alive.
display::~display() {
    notice_.reset();
    if (window::alive(parent_)) {
        parent_->remove_message_handler(WM_PAINT);
        parent_->remove_message_handler(WM_SIZE);
    }
}

// Called before each use of the view that depends on the window's size. Once the window is gone,
// the model keeps the last size it knew.
void display::refresh_client() {
    if (window::alive(parent_)) model_.set_client(parent_->client_rect());
}

void display::take_bitmaps(std::shared_ptr<bitmap> frame, std::shared_ptr<bitmap> back, std::uint32_t width,
                           std::uint32_t height) {
    // The contexts switch to the new bitmaps before the old ones are let go, because GDI does not
    // delete a bitmap that is still selected.
    frame_selection_->reset(frame->handle());
    back_selection_->reset(back->handle());
    frame_bitmap_ = std::move(frame);
    back_bitmap_ = std::move(back);
    // a new bitmap holds anything: the frame starts black
    PatBlt(frame_dc_.hdc(), 0, 0, static_cast<int>(width), static_cast<int>(height), BLACKNESS);
    PatBlt(back_dc_.hdc(), 0, 0, static_cast<int>(width), static_cast<int>(height), BLACKNESS);
}

void display::release_bitmaps() {
    // the contexts take back what they had at first, so the bitmaps can go
    frame_selection_->restore();
    back_selection_->restore();
    frame_bitmap_.reset();
    back_bitmap_.reset();
}

void display::set_image_metrics(std::uint32_t width, std::uint32_t height, std::uint32_t parts) {
    // Comes first, so that refused metrics throw while the old picture is still whole.
    display_model::check_image_metrics(width, height, parts);
    const bool resized = width != model_.view().image_width || height != model_.view().image_height;
    // The old picture goes before the new one is made, its bitmaps first and then (as far as the
    // new one needs more) the model's frame: a peer's rising sizes never hold two pictures at
    // once. A refusal on the way leaves no picture, neither bitmaps nor frame.
    if (resized) release_bitmaps();
    display_model::metrics_change change;
    try {
        change = model_.set_image_metrics(width, height, parts);
        if (resized) {
            // The bitmaps are matched to the window's context: one matched to a memory context
            // takes the format of whatever is selected there, which can be monochrome.
            device_context screen = device_context::for_window(parent_->hwnd());
            std::shared_ptr<bitmap> frame =
                bitmap::compatible(screen.hdc(), static_cast<int>(width), static_cast<int>(height));
            std::shared_ptr<bitmap> back =
                bitmap::compatible(screen.hdc(), static_cast<int>(width), static_cast<int>(height));
            take_bitmaps(std::move(frame), std::move(back), width, height);
        }
    } catch (...) {
        release_bitmaps();
        model_.clear_picture();
        // what the window showed of the old picture goes too: its background is black
        InvalidateRect(parent_->hwnd(), nullptr, TRUE);
        throw;
    }
    // Only a first picture moves the window; a later change of size leaves it where the user put
    // it and just repaints.
    if (change.first) fit_window();
    else if (change.resized) invalidate_whole();
}

// A stripe reaching outside the frame is dropped whole, not clipped: with 600 rows, 592 to 600 is
// shown and 592 to 608 is not.
void display::show_stripes(const std::vector<changed_stripe>& stripes) {
    const picture_frame& frame = model_.frame();
    // rows the frame does not have are never read
    for (const changed_stripe& s : stripes)
        if (s.rows.top >= 0 && s.rows.top <= s.rows.bottom && s.rows.bottom <= static_cast<long>(frame.height()))
            show_stripe(s.rows);
}

void display::show_stripe(const rect& stripe) {
    const picture_frame& frame = model_.frame();
    const auto first = static_cast<std::uint32_t>(stripe.top), rows = static_cast<std::uint32_t>(stripe.height());
    // Full rows are copied whatever the stripe's width. At a width of 800, row 16 starts at pixel
    // 12800; the offset is computed in size_t so that it does not wrap at 32 bits.
    put_rows(frame_dc_.hdc(), frame.pixels().data() + std::size_t(first) * frame.width(), frame.width(), first, rows);
    bitblt_rect(back_dc_.hdc(), stripe, frame_dc_.hdc(), {stripe.left, stripe.top}, SRCCOPY);
    // The copy has just overwritten any part of a mouse inside the stripe, so the mice are taken
    // off and drawn again over the new rows.
    if (drawer_->intersects(stripe)) {
        drawer_->hide_mice();
        drawer_->draw_mice();
    }
    add_dirty(stripe);
}

void display::add_dirty(const rect& image_rect) {
    // During a scroll phase nothing is collected; the stripe is already in the bitmaps and shows
    // with the next whole repaint, which scroll() asks for.
    if (model_.scroll_phase()) return;
    refresh_client();
    model_.add_dirty(image_rect);
    update_window(false);
}

// Returns whether a repaint was requested. The player's early return comes before take_redraw, so
// what became dirty during a seek stays in the model.
bool display::update_window(bool force) {
    // a seek applies the skipped items to the frame without putting them on screen
    if (player_ && !drawing_) return false;
    const std::optional<rect> r = model_.take_redraw(force);
    if (!r) return false;
    invalidate_rect(parent_->hwnd(), *r);
    return true;
}

// The whole window covers whatever was dirty, so the collected area is dropped and not painted
// twice.
void display::invalidate_whole() {
    invalidate_rect(parent_->hwnd());
    model_.clear_dirty();
}

point display::to_image_point(point screen) {
    // The marker for no position passes through unchanged; converted, it would look like an
    // ordinary point.
    if (screen == no_position) return no_position;
    const basic_point<long> p = screen_to_client(parent_->hwnd(), {screen.x, screen.y});
    refresh_client();
    return model_.view().to_image_point({static_cast<std::int32_t>(p.x), static_cast<std::int32_t>(p.y)});
}

picture_spot display::locate(point screen) {
    // until the first picture shows, the window shows none
    if (screen == no_position || !drawing_) return {};
    const basic_point<long> p = screen_to_client(parent_->hwnd(), {screen.x, screen.y});
    refresh_client();
    return model_.view().locate({static_cast<std::int32_t>(p.x), static_cast<std::int32_t>(p.y)});
}

void display::insert_mouse(const user_mouse& m) { drawer_->insert_mouse(m); }

void display::erase_mouse(std::uint32_t user_id) { drawer_->erase_mouse(user_id); }

void display::update_mice(const std::vector<ps::mouse_entry>& mice) {
    if (drawing_) drawer_->update_mice(mice);
}

void display::enable_scrollphase(bool on) { model_.enable_scrollphase(on); }

void display::scroll(std::int32_t dx, std::int32_t dy) {
    refresh_client();
    model_.scroll(dx, dy);
    invalidate_whole();
}

void display::set_draw_mode(std::uint32_t mode) {
    model_.set_draw_mode(mode);
    invalidate_whole();
}

void display::start_drawing() {
    if (player_) {
        // called again after every seek; the player's window keeps whatever focus it has
        SetWindowPos(parent_->hwnd(), HWND_TOP, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        drawing_ = true;
        invalidate_whole();
        update_window(true);
        return;
    }
    if (drawing_) {
        std::wcerr << L"display::start_drawing() called but we may already draw!\n";
        return;
    }
    // Set before the window is shown, because on_paint refuses a guest's paint until then.
    drawing_ = true;
    // The exchange uses up a maximise that fit_window put off, so it happens once.
    if (std::exchange(maximise_when_drawing_, false)) parent_->show_maximized();
    else parent_->show();
    BringWindowToTop(parent_->hwnd());
    SetFocus(parent_->hwnd());
    SetActiveWindow(parent_->hwnd());
    if (notice_) {
        notice_->hide();
        notice_.reset();
    }
    invalidate_whole();
    update_window(true);
}

void display::move_to_fit(const window_fit& fit) {
    std::wcout << L"Fit client window. pos: ";
    print_point(std::wcout, fit.position);
    std::wcout << L", dim: ";
    print_size(std::wcout, fit.size);
    std::wcout << L".\n";
    parent_->move({fit.position.x, fit.position.y}, {fit.size.cx, fit.size.cy});
}

void display::fit_window() {
    const rect outer = parent_->window_rect(), inner = parent_->client_rect();
    // The qualifier is needed: inside the class the plain name finds this member. The outer and
    // inner sizes together tell how much room the borders take.
    const window_fit fit = ds::fit_window(model_.view().image_width, model_.view().image_height,
                                          {outer.width(), outer.height()}, {inner.width(), inner.height()},
                                          {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)});
    if (player_) return fit_player_window(fit);
    if (fit.maximise) {
        std::wcout << L"Client window too big. Maximizing...\n";
        // before it may draw, maximising would show the empty window over the notice
        if (drawing_) parent_->show_maximized();
        else maximise_when_drawing_ = true;
        return;
    }
    // Cancels a maximise still waiting from an earlier picture that was too large.
    maximise_when_drawing_ = false;
    move_to_fit(fit);
    if (drawing_) {
        parent_->show();
        BringWindowToTop(parent_->hwnd());
        SetFocus(parent_->hwnd());
        SetActiveWindow(parent_->hwnd());
    } else {
        parent_->hide();
    }
    parent_->update();
}

// The player's window is never maximised: a recording larger than the screen leaves it at its
// size, centred when it fits on the screen.
void display::fit_player_window(const window_fit& fit) {
    // A negative position means the fitted window would not fit on the screen. The window then
    // keeps its size: 800 by 600 on a 1920 by 1080 screen moves to (560, 240), and one as large as
    // the screen in either direction stays put.
    if (fit.position.x < 0 || fit.position.y < 0) {
        std::wcout << L"Client window too big, but we do not maximize...\n";
        const rect outer = parent_->window_rect();
        const long sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
        if (outer.width() < sw && outer.height() < sh)
            parent_->move({(sw - outer.width()) >> 1, (sh - outer.height()) >> 1}, {outer.width(), outer.height()});
    } else {
        move_to_fit(fit);
    }
    parent_->update();
}

message_result display::on_paint() {
    parent_->set_alpha(254);
    // the player paints while it seeks too, so that an uncovered window shows the current frame
    if ((!drawing_ && !player_) || model_.view().image_width == 0 || model_.view().image_height == 0) return {0, false};
    // A GDI failure is logged and ends here, so that no exception travels out through the window
    // procedure.
    try {
        paint_guard paint(parent_->hwnd());
        refresh_client();
        const paint_plan plan = plan_paint(model_.view(), paint.paint_rect());
        const HDC dc = paint.dc().hdc();
        for (const rect& band : plan.black) fill_rect(dc, band, black_.handle());
        if (plan.copy_to) bitblt_rect(dc, *plan.copy_to, back_dc_.hdc(), {plan.copy_from.x, plan.copy_from.y}, SRCCOPY);
        if (plan.stretch_to) {
            paint.dc().set_halftone_stretch_mode();
            back_dc_.set_halftone_stretch_mode();
            // Windows asks for the brush origin to be set again after halftone mode is chosen,
            // else brushes can be misaligned.
            SetBrushOrgEx(dc, 0, 0, nullptr);
            stretchblt_rect(dc, *plan.stretch_to, back_dc_.hdc(), plan.stretch_from);
        }
        return {0, true};
    } catch (const ds::exception& e) {
        std::wcerr << name() << L"::on_draw() failed: " << e.message << L"\n";
        return {0, false};
    }
}

message_result display::on_size() {
    parent_->set_alpha(254);
    refresh_client();
    // A window that grew may reach past the picture's edge at the old scroll offset, so the offset
    // is brought back into range.
    model_.view().clamp_scroll();
    return {0, false};
}

} // namespace ds
