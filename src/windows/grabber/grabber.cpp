/*
 * Takes the picture of the shared screen stripe by stripe into a DIB section. grab() leaves the
 * step to core_, which was constructed with this object; resize() makes the three bitmaps, and
 * they must exist before a stripe is drawn. draw_normal asks the rules which windows are shared,
 * copies the box around the shared part and lets finish_stripe black out the rest; draw_fast
 * copies the whole stripe without asking them. Results of reading the windows are reused on two
 * levels: last_pass_ within a step, and pass_memory_ when a glance finds the desktop as it was.
 */
#include "windows/grabber/grabber.hpp"

#include "engine/multipart.hpp"
#include "foundation/config.hpp"
#include "foundation/exception.hpp"
#include "foundation/logging.hpp"
#include "foundation/strings.hpp"
#include "windows/grabber/direct_draw.hpp"
#include "windows/system.hpp"
#include "windows/window.hpp"

#include <algorithm>
#include <iostream>

namespace ds {

namespace {

constexpr const char* source_file = "windows\\grabber\\grabber";
constexpr DWORD capture_blt = 0x40000000; // CAPTUREBLT
constexpr DWORD normal_arrow = 32512;     // OCR_NORMAL

HWND hwnd_of(grab::window_handle h) { return reinterpret_cast<HWND>(h); }

void fill_words(std::uint32_t* bits, std::size_t count, std::uint32_t value) { std::fill(bits, bits + count, value); }

region rect_region(long left, long top, long right, long bottom) { return region::from_rect(rect(left, top, right, bottom)); }

// The window's own shape in picture coordinates, or its rectangle.
region window_shape(const grab::ordered_window& w, const grab::picture_area& area) {
    region shape;
    // The region comes back relative to the window's own corner, so it is moved by the window's
    // position in the picture: a left edge at 300 with an origin of 100 gives 200. For a window
    // without a region of its own the call returns ERROR, and the rectangle is used.
    if (GetWindowRgn(hwnd_of(w.handle), shape.handle()) != ERROR) {
        OffsetRgn(shape.handle(), w.bounds.left - area.origin_x, w.bounds.top - area.origin_y);
        return shape;
    }
    return rect_region(w.bounds.left - area.origin_x, w.bounds.top - area.origin_y, w.bounds.right - area.origin_x,
                       w.bounds.bottom - area.origin_y);
}

// a busy wait that lets the other threads run (the desktop settles meanwhile)
void wait_yielding(DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    while (GetTickCount64() < end) Sleep(0);
}

} // namespace

// ---- bitmaps

grabber_bitmap::grabber_bitmap(HDC screen, std::uint32_t width, std::uint32_t height) {
    try {
        if (width > image_metrics::max_side || height > image_metrics::max_side)
            throw ds::exception(L"CreateDIBSection() failed: the picture is too large!");
        // A negative height makes the section top-down: bits_ points to the top row, and row n
        // starts at n * width.
        const bitmap_info info(static_cast<std::int32_t>(width), -static_cast<std::int32_t>(height));
        for (int attempt = 1; attempt <= attempts; ++attempt) {
            void* bits = nullptr;
            handle_ = CreateDIBSection(screen, info.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
            if (handle_ && bits) {
                bits_ = static_cast<std::uint32_t*>(bits);
                return;
            }
            // The destructor does not run when the constructor throws, so a handle without pixels
            // has to be deleted here.
            if (handle_) DeleteObject(handle_);
            handle_ = nullptr;
            std::cout << "CreateDIBSection in grabber failed" << attempt << " times\n";
            GdiFlush();
        }
        throw ds::exception(L"CreateDIBSection() failed!");
    } catch (const ds::exception& e) {
        std::string text;
        append_narrow_lossy(text, e.message);
        std::cerr << "ds::grabber::create_bitmap failed while creating DIBSection. Reason: " << text << " <-- Hmmm\n";
        throw;
    }
}

grabber_bitmap::~grabber_bitmap() {
    if (handle_) DeleteObject(handle_);
}

// ---- construction

grabber::grabber(bool, color_depth::type depth, unsigned int) : grabber(depth, grab::grab_settings::from_config()) {}

grabber::grabber(color_depth::type depth, const grab::grab_settings& settings)
    : settings_(settings),
      rules_(config::instance().get_blacklist()),
      windows_(current_windows_family()),
      virtualbox_fix_(config::instance().get_enable_virtualbox_mouse_fix()),
      monitor_(std::make_unique<controlmonitor>()),
      screen_(device_context::for_window(nullptr)),
      capture_dc_(device_context::compatible_with(screen_.hdc())),
      mask_dc_(device_context::compatible_with(screen_.hdc())),
      known_dc_(device_context::compatible_with(screen_.hdc())),
      black_(RGB(0, 0, 0)),
      core_(*this, depth, settings) {
    if (settings_.high_speed) switches_.desktop = true;
    core_.set_control_monitor(monitor_.get());
    set_capture_origin({0, 0});
    const unsigned version = windows_version();
    if (version == 3 || version == 4) {
        logger::instance().debug_at(source_file, __func__, __LINE__) << " ENABLE DIRECT DRAW (this will disable Aero)\n";
        if (config::instance().get_disable_aero()) direct_draw::instance().enable();
    }
}

grabber::~grabber() {
    cursor_replaced_ = false;
    // SetSystemCursor works system-wide and would outlast this process; SPI_SETCURSORS loads the
    // user's own cursors again.
    SystemParametersInfoW(SPI_SETCURSORS, 0, nullptr, 0);
    direct_draw::instance().release();
    // GDI does not delete a bitmap that is selected into a device context, so the selections end
    // before the bitmaps are destroyed.
    capture_selection_.reset();
    mask_selection_.reset();
    known_selection_.reset();
}

std::unique_ptr<grab_source> make_screen_grabber(color_depth::type depth) {
    return std::make_unique<grabber>(false, depth, 0);
}

void grabber::set_control_monitor(std::unique_ptr<grab::control_monitor_link> monitor) {
    // An empty argument gives the default monitor, so monitor_ is not left null. The old monitor
    // dies here while core_ still points to it, so the next line must follow at once.
    monitor_ = monitor ? std::move(monitor) : std::make_unique<controlmonitor>();
    core_.set_control_monitor(monitor_.get());
    // The size is 0 until the first resize(); after that, a new monitor has to be told the size it
    // missed.
    if (width_ > 0) monitor_->set_picture(width_, height_, core_.parts());
}

// ---- the share switches

void grabber::share_desktop(bool shared) {
    // Kept in two places: the switches go along with each pass, and the rules hold a flag per
    // application group. Both change together here and in the similar calls below.
    switches_.desktop = shared;
    rules_.share_app(grab::group_key::desktop, shared);
    logger::instance().debug_at(source_file, __func__, __LINE__)
        << (shared ? "Desktop is now visible\n" : "Desktop is now NOT visible\n");
}

void grabber::share_monitor(bool both, bool secondary) {
    switches_.both_monitors = both;
    switches_.secondary_monitor = secondary;
}

void grabber::share_own_windows(bool shared) {
    switches_.own = shared;
    rules_.share_app(grab::group_key::own, shared);
    logger::instance().debug_at(source_file, __func__, __LINE__)
        << (shared ? "zentrova-fenster is now visible\n" : "zentrova-fenster is now NOT visible\n");
}

void grabber::share_taskbar(bool shared) {
    switches_.taskbar = shared;
    rules_.share_app(grab::group_key::taskbar, shared);
    logger::instance().debug_at(source_file, __func__, __LINE__)
        << (shared ? "Taskbar is now visible\n" : "Taskbar is now NOT visible\n");
}

void grabber::share_winui(bool shared) {
    switches_.modern_ui = shared;
    rules_.share_app(grab::group_key::modern_ui, shared);
    logger::instance().debug_at(source_file, __func__, __LINE__)
        << (shared ? "WinUI is now visible\n" : "WinUI is now NOT visible\n");
}

void grabber::refresh_app_list() {
    // while stripes are taken, their passes keep the list as the windows are
    constexpr ULONGLONG fresh_ms = 500;
    const ULONGLONG now = GetTickCount64();
    // 0 means no full pass yet. With a pass at 10000 ms, a call at 10300 returns here and one at
    // 10500 reads the windows.
    if (last_full_pass_ != 0 && now - last_full_pass_ < fresh_ms) return;
    try {
        rules_.list_applications(windows_.facts(), windows_.context(), switches_);
    } catch (const ds::exception& e) {
        // a desktop in which no stripe may be taken now: the next refresh lists it
        logger::instance().debug_at(source_file, __func__, __LINE__) << L"no application list now: " << e.message << L"\n";
        // last_full_pass_ stays as it was, so the next call tries again without waiting.
        return;
    }
    last_full_pass_ = now;
    pass_memory_.forget();
}

std::uint32_t grabber::get_app_window_count(const std::wstring& key) {
    if (const auto n = rules_.window_count(key)) return *n;
    logger::instance().error_at(source_file, __func__, __LINE__)
        << L"grabber::get_app_window_count failed. No Entry found for fq_exe_name \"" << key << L"\"!\n";
    return 0;
}

// ---- the grab step

grab_result grabber::grab() {
    const grab_result r = core_.grab(switches_.desktop, switches_.both_monitors, switches_.secondary_monitor);
    set_capture_origin({core_.area().origin_x, core_.area().origin_y});
    return r;
}

std::optional<guests_picture> grabber::picture_of_guests() const {
    std::optional<guests_picture> p = core_.picture_of_guests();
    // A borrowed pointer into known_: it is good only until the next resize() frees that bitmap.
    if (p && known_) p->known_desktop = known_->bits();
    return p;
}

rect grabber::capture_area() const {
    const grab::picture_area& a = core_.area();
    // Screen coordinates, which are negative left of or above the primary monitor: origin_x -1280
    // with width 1280 gives -1280 to 0.
    return rect(a.origin_x, a.origin_y, a.origin_x + static_cast<std::int32_t>(a.width),
                a.origin_y + static_cast<std::int32_t>(a.height));
}

bool grabber::next_will_be_full() {
    if (windows_.family() != grab::windows_family::before_8) return false;
    const grab::next_full answer = grab::check_next_full(next_full_snapshot_, windows_.snapshot(), [this](grab::window_handle w) {
        return windows_.class_of(hwnd_of(w)) == L"WorkerW";
    });
    if (answer == grab::next_full::no) return false;
    core_.request_full_image();
    logger::instance().debug_at(source_file, __func__, __LINE__)
        << (answer == grab::next_full::worker_was_there ? "FORCE FULL 1\n" : "FORCE FULL 2\n");
    return true;
}

grab::screen_layout grabber::detect_layout() {
    monitor_layout& l = monitor_layout::instance();
    l.detect();
    return {l.count, l.primary_width, l.primary_height, l.other_width, l.other_height, l.other_x, l.other_y};
}

void grabber::resize(std::uint32_t width, std::uint32_t height) {
    // Selections end before their bitmaps go, as in the destructor. The old set is freed first, so
    // the two sets are not in memory at once.
    capture_selection_.reset();
    mask_selection_.reset();
    known_selection_.reset();
    capture_.reset();
    mask_.reset();
    known_.reset();
    // Stays 0 if a bitmap below cannot be made: the new ones are held in locals until all three
    // exist, so a failed one leaves no picture rather than part of one.
    width_ = height_ = 0;
    auto capture = std::make_unique<grabber_bitmap>(screen_.hdc(), width, height);
    auto mask = std::make_unique<grabber_bitmap>(screen_.hdc(), width, height);
    auto known = std::make_unique<grabber_bitmap>(screen_.hdc(), width, height);
    capture_selection_.emplace(capture_dc_.select(capture->handle()));
    mask_selection_.emplace(mask_dc_.select(mask->handle()));
    known_selection_.emplace(known_dc_.select(known->handle()));
    capture_ = std::move(capture);
    mask_ = std::move(mask);
    known_ = std::move(known);
    width_ = width;
    height_ = height;
    // The new bitmaps have no content yet: finish_stripe fills known_ and the mask on the next
    // stripe. The two lines below keep a pass from before the change from being used again.
    window_list_reset_ = true;
    pass_memory_.forget();
    last_pass_ = nullptr;
}

bool grabber::draw_stripe(const stripe& s) { return settings_.high_speed ? draw_fast(s) : draw_normal(s); }

void grabber::replace_cursor() {
    if (cursor_replaced_ || virtualbox_fix_) return;
    bool ok = false;
    try {
        const HCURSOR animated = load_animated_cursor();
        // SetSystemCursor takes the handle over and destroys it, so it gets a copy.
        ok = SetSystemCursor(CopyCursor(animated), normal_arrow) != 0;
    } catch (const ds::exception&) {
    }
    if (!ok) logger::instance().debug_at(source_file, __func__, __LINE__) << "SetSystemCursor or LoadAniCursor failed\n";
    // Set after a failure too, so that the attempt and its log line do not come back with every
    // stripe.
    cursor_replaced_ = true;
}

void grabber::set_own_windows_alpha(BYTE alpha) {
    for (HWND w : own_windows_) {
        // SetLayeredWindowAttributes works only on layered windows; the style is added and the
        // others are kept. With an empty list nothing happens, so callers need not test for it.
        SetWindowLongW(w, GWL_EXSTYLE, GetWindowLongW(w, GWL_EXSTYLE) | WS_EX_LAYERED);
        SetLayeredWindowAttributes(w, 0, alpha, LWA_ALPHA);
    }
}

void grabber::copy_from_screen(const stripe& s, DWORD rop) {
    copy_from_screen(rect(0, static_cast<long>(s.first_row), static_cast<long>(width_), static_cast<long>(s.first_row + s.rows)),
                     s.area, rop);
}

void grabber::copy_from_screen(const rect& r, const grab::picture_area& area, DWORD rop) {
    // The same point in both systems: column 10 of a picture with origin_x 1920 is read from
    // screen column 1930.
    bitblt(capture_dc_.hdc(), static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.width()),
           static_cast<int>(r.height()), screen_.hdc(), area.origin_x + static_cast<int>(r.left),
           area.origin_y + static_cast<int>(r.top), rop);
}

// Fills `snapshot` on either path. On the repeated one it is the snapshot draw_normal stored last,
// so the settle check then sees two equal ones. Otherwise the shapes of the previous reading are
// dropped before the windows are read.
const grab::pass_result& grabber::pass_for(const stripe& s, grab::window_snapshot& snapshot) {
    // the stripe before it in this step read the windows, and nothing ran since
    if (s.windows_as_read && last_pass_) {
        rules_.count_repeated_pass();
        snapshot = previous_snapshot_;
        return *last_pass_;
    }
    shapes_.clear();
    last_pass_ = &pass_of(s, snapshot);
    return *last_pass_;
}

const grab::pass_result& grabber::pass_of(const stripe& s, grab::window_snapshot& snapshot) {
    // a sweep starts with a full pass: it reads what a glance does not (processes, owners, cloak)
    if (s.part != 0) {
        const std::vector<grab::window_fact> glance = windows_.glance();
        if (const grab::pass_result* same =
                pass_memory_.recall(glance, windows_.foreground(), switches_, rules_.flag_changes())) {
            rules_.count_repeated_pass();
            // nothing ran between reading the windows and now: the glance is the snapshot
            snapshot = grab::snapshot_of(glance);
            return *same;
        }
    }
    // Done before the reading: if that throws, no outdated pass is left to be recalled.
    pass_memory_.forget();
    std::vector<grab::window_fact> facts = windows_.facts();
    grab::desktop_context context = windows_.context();
    bool cloak_asked = false;
    // Wraps the question about the cloak to learn whether this pass rested on it. A glance does
    // not read the cloak, so it cannot show that such a pass still holds; remember() is told so
    // below.
    context.modern_ui_visible = [&cloak_asked, asked = std::move(context.modern_ui_visible)](grab::window_handle w) {
        cloak_asked = true;
        return asked(w);
    };
    fresh_pass_ = rules_.pass(facts, context, switches_);
    last_full_pass_ = GetTickCount64();
    // nothing ran between reading the facts and now: they are the snapshot
    snapshot = grab::snapshot_of(facts);
    // The facts are moved away here, so the snapshot has to be taken before.
    pass_memory_.remember(std::move(facts), context.foreground, switches_, rules_.flag_changes(), fresh_pass_, !cloak_asked);
    return fresh_pass_;
}

// The shapes are in picture coordinates and last until pass_for reads the windows anew. Use the
// reference before the next call, which may add to the list.
const region& grabber::shape_of(const grab::ordered_window& w, const grab::picture_area& area) {
    // read once in a step: the stripes after the first one take it as it was read
    for (const auto& [handle, shape] : shapes_)
        if (handle == w.handle) return shape;
    shapes_.emplace_back(w.handle, window_shape(w, area));
    return shapes_.back().second;
}

bool grabber::draw_normal(const stripe& s) {
    // 1. the rules decide what is shared; 2. the windows as they are now
    grab::window_snapshot snapshot;
    const grab::pass_result& pass = pass_for(s, snapshot);

    // 3. regions in picture coordinates: what is blacked out and what windows cover
    const long top = static_cast<long>(s.first_row), bottom = top + static_cast<long>(s.rows);
    region non_shared = rect_region(0, 0, static_cast<long>(width_), static_cast<long>(height_));
    region covered = rect_region(0, 0, static_cast<long>(width_), static_cast<long>(height_));
    for (const grab::ordered_window& w : pass.ordered) {
        const long w_top = w.bounds.top - s.area.origin_y, w_bottom = w.bounds.bottom - s.area.origin_y;
        if (w_bottom < top || w_top > bottom) continue;
        const region& shape = shape_of(w, s.area);
        covered.combine(shape, RGN_OR);
        // Later windows overrule earlier ones, so the list has to run from the bottom of the
        // z-order to the top. A shared window at columns 0 to 100 takes them out of non_shared;
        // one above it at 50 to 80 that is not shared puts those back, and 0 to 50 and 80 to 100
        // remain shared.
        non_shared.combine(shape, w.shared ? RGN_DIFF : RGN_OR);
    }

    // 6. the own pointer windows that lie on the stripe vanish for the copy
    DWORD rop = SRCCOPY;
    own_windows_.clear();
    if (switches_.transparent) {
        // CAPTUREBLT brings layered windows into the copy, and the own ones with them, so their
        // alpha goes to 0 first.
        rop |= capture_blt;
        for (grab::window_handle h : pass.own_windows) {
            RECT r{};
            if (!GetWindowRect(hwnd_of(h), &r)) continue;
            if (r.bottom - s.area.origin_y < top || r.top - s.area.origin_y > bottom) continue;
            own_windows_.push_back(hwnd_of(h));
        }
        set_own_windows_alpha(0);
    }
    // 7., 8. what is not shared is blacked out after the copy, so only the box around the
    // stripe's shared part comes from the screen (copying from the screen is what a stripe costs)
    replace_cursor();
    try {
        region shared = rect_region(0, top, static_cast<long>(width_), bottom);
        // combine() is true for an empty result, so a stripe with nothing shared costs no copy. In
        // the example above the box is 0 to 100: columns 50 to 80 are copied too, and
        // finish_stripe blacks them out.
        if (!shared.combine(non_shared, RGN_DIFF)) copy_from_screen(shared.box(), s.area, rop);
    } catch (...) {
        set_own_windows_alpha(254);
        throw;
    }

    // 9. only a desktop that holds still gives a usable stripe
    const grab::settle_decision settle =
        grab::settle_check(rules_.settle_counters(), snapshot, pass.visible, previous_snapshot_);
    // Stored before the decision is acted on, so that a skipped stripe's snapshot too is what the
    // next one is compared with.
    previous_snapshot_ = snapshot;
    if (settle == grab::settle_decision::skip) {
        set_own_windows_alpha(254);
        logger::instance().debug_at(source_file, __func__, __LINE__) << "SKIP PART\n";
        // At this point the stripe may hold pixels that have not been blacked out, so the caller
        // must not use it.
        return false;
    }
    if (settle == grab::settle_decision::wait_then_draw) wait_yielding(250);
    finish_stripe(s, non_shared, covered);
    return true;
}

bool grabber::draw_fast(const stripe& s) {
    std::vector<HWND> hidden;
    for (HWND w : own_windows_)
        if (IsWindowVisible(w)) {
            ShowWindow(w, SW_HIDE);
            hidden.push_back(w);
        }
    replace_cursor();
    try {
        copy_from_screen(s, SRCCOPY | capture_blt);
    } catch (...) {
        for (HWND w : hidden) ShowWindow(w, SW_SHOWNA);
        throw;
    }
    // Only windows that were visible before are in the list, and SW_SHOWNA brings them back
    // without activating them, so the user's focus stays.
    for (HWND w : hidden) ShowWindow(w, SW_SHOWNA);
    const region nothing;
    const region nothing_covered;
    finish_stripe(s, nothing, nothing_covered);
    return true;
}

void grabber::finish_stripe(const stripe& s, const region& non_shared, const region& covered) {
    if (virtualbox_fix_) SystemParametersInfoW(SPI_SETCURSORS, 0, nullptr, 0);
    set_own_windows_alpha(254);
    // GDI queues its drawing; it must be finished before the pixels are written directly, and
    // again after the fills below.
    gdi_flush();
    const std::size_t words = std::size_t(width_) * height_;
    // Part 0 starts a sweep: the whole mask goes back to not_shared, while the region fills below
    // touch only the stripe's own band.
    if (s.part == 0) fill_words(mask_->bits(), words, marker::not_shared);
    const auto band = [&] {
        return rect_region(0, static_cast<long>(s.first_row), static_cast<long>(width_), static_cast<long>(s.first_row + s.rows));
    };
    region covered_band = band();
    if (!covered_band.combine(covered, RGN_AND)) covered_band.fill(mask_dc_.hdc(), black_);
    region black_band = band();
    // As in draw_normal, an empty overlap means there is nothing to fill. This step takes out the
    // unshared pixels that came along inside the copied box.
    if (!black_band.combine(non_shared, RGN_AND)) black_band.fill(capture_dc_.hdc(), black_);
    gdi_flush();
    // Runs once after each resize(), and last, so that its zeros replace what this stripe has just
    // written to the mask.
    if (window_list_reset_) {
        fill_words(known_->bits(), words, 0xFF654321u);
        fill_words(mask_->bits(), words, 0);
        window_list_reset_ = false;
    }
}

} // namespace ds
