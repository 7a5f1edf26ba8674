/*
 * Turns the screen into stripe results, one grab step at a time. A step paces the sweep, checks
 * the size of the wanted area and, for a new picture, answers with a full-image result before any
 * stripe. Otherwise it draws the stripe current_, compares the capture with previous_, which
 * stands for what the guests have, and encodes a changed stripe inside encode_. With check_only
 * set, finished sweeps give way to passes that only look for a change; finding one clears
 * sweep_done_, which brings the next full sweep.
 */
#include "engine/grabber/grab_core.hpp"

#include "engine/multipart.hpp"
#include "engine/rect_encoding.hpp"
#include "foundation/config.hpp"
#include "foundation/exception.hpp"
#include "foundation/timer.hpp"

#include <algorithm>

namespace ds::grab {

picture_area select_picture(const screen_layout& l, bool both, bool secondary) {
    // Negative sizes become 0, which grab refuses with an exception.
    const auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(std::max<std::int32_t>(v, 0)); };
    if (secondary && l.count > 1) {
        if (!both) return {u(l.other_width), u(l.other_height), l.other_x, l.other_y};
        // The smallest rectangle around both monitors: a 1920 by 1080 primary and a 1280 by 1024
        // monitor at (-1280, 0) give 3200 by 1080 with its origin at (-1280, 0). The primary's own
        // corner is taken as (0, 0).
        const std::int32_t left = std::min(0, l.other_x), top = std::min(0, l.other_y);
        const std::int32_t right = std::max(l.primary_width, l.other_x + l.other_width);
        const std::int32_t bottom = std::max(l.primary_height, l.other_y + l.other_height);
        return {u(right - left), u(bottom - top), left, top};
    }
    return {u(l.primary_width), u(l.primary_height), 0, 0};
}

// Finds the largest count within the limits that divides the height, so that all stripes are
// equally high. For 1080 rows and a start of 50 it goes down to 45, with 24 rows each. From any
// positive start the search ends at 1 at the latest.
std::uint32_t part_count(std::int32_t max_parts, std::uint32_t height) {
    const std::uint32_t limit = std::min<std::uint32_t>(image_metrics::max_parts, std::max<std::uint32_t>(height, 1));
    std::uint32_t parts = std::min(static_cast<std::uint32_t>(settings::max_grabber_parts.bounded(max_parts)), limit);
    while (height % parts != 0) --parts;
    return parts;
}

settle_decision settle_check(const std::array<std::int32_t, 4>& counters, const window_snapshot& snapshot,
                             const window_snapshot& visible, const window_snapshot& previous) {
    // Only 1 to 14 means unsettled; a counter at 0 or at 15 and above does not hold the stripe
    // back.
    for (std::int32_t c : counters)
        if (c >= 1 && c <= 14) return settle_decision::skip;
    if (snapshot != visible || snapshot != previous) return settle_decision::skip;
    // the desktop's worker window is up: give its animation a moment before each stripe
    return waits_before_each_stripe(counters) ? settle_decision::wait_then_draw : settle_decision::draw;
}

grab_settings grab_settings::from_config() {
    const config& c = config::instance();
    grab_settings s;
    s.high_speed = c.get_high_speed_mode();
    const std::int32_t delay = c.get_min_grabber_delay();
    // High speed fixes the interval at 40 ms and ignores the configured delay.
    s.interval_ms = s.high_speed ? 40u : static_cast<std::uint32_t>(settings::min_grabber_delay.bounded(delay));
    s.max_parts = c.get_max_grabber_parts();
    s.check_only = c.get_enable_check_only();
    return s;
}

// Outside high speed sweep_done_ starts out true, so with check_only set the first stripes are
// looked at by a check-only pass; in high speed a normal sweep comes first.
grab_core::grab_core(stripe_canvas& canvas, color_depth::type depth, const grab_settings& settings)
    : canvas_(canvas), depth_(depth), settings_(settings), sweep_done_(!settings.high_speed) {}

// The base of the other results: size and part count are filled in, while `part` keeps its
// "nothing" value and there are no coded bytes.
grab_result grab_core::nothing() const {
    grab_result r;
    r.width = area_.width;
    r.height = area_.height;
    r.parts = parts_;
    return r;
}

// While the monitor waits for a refresh, unchanged stripes are handed to it as well. After parts_
// such notices the refresh is reported done and the count starts again. Check-only and normal
// passes bring a counter each, so their notices are not added together.
void grab_core::notice_unchanged(std::uint32_t part, std::uint32_t& counter) {
    if (!monitor_ || !monitor_->refresh_pending()) return;
    monitor_->stripe_taken(canvas_.capture(), part, true);
    if (++counter >= parts_) {
        counter = 0;
        monitor_->refresh_done();
    }
}

stripe_canvas::stripe grab_core::stripe_of(const image_metrics& m, bool windows_as_read) const {
    stripe_canvas::stripe s;
    s.part = current_;
    s.parts = parts_;
    s.first_row = static_cast<std::uint32_t>(m.first_row());
    s.rows = static_cast<std::uint32_t>(m.part_rows());
    s.area = area_;
    s.windows_as_read = windows_as_read;
    return s;
}

bool grab_core::compare(const image_metrics& m, bool share_desktop, bool check_only, std::uint8_t& change,
                        column_span& columns) {
    // The part offset is in bytes and a pixel takes 4, so it is divided by 4 for the pixel buffers
    // but used as it is for encode_. With stripes of 24 rows, 1920 wide, stripe 1 starts at byte
    // 184320, which is pixel 46080.
    const std::size_t first = m.part_offset() / 4, cells = m.part_cells();
    auto* markers = reinterpret_cast<std::uint32_t*>(encode_.data() + m.part_offset());
    return color_reduce({previous_.data() + first, cells}, {canvas_.capture() + first, cells}, {markers, cells},
                        {canvas_.mask() + first, cells}, {canvas_.known_desktop() + first, cells}, area_.width, depth_,
                        first_sweep_, share_desktop, check_only, change, columns);
}

grab_result grab_core::check_only_pass(bool share_desktop) {
    for (bool first = true;; first = false) {
        const image_metrics m(area_.width, area_.height, parts_, current_);
        // Only the first stripe of the step is drawn with windows_as_read false; the later ones
        // rely on the windows read for it.
        if (!canvas_.draw_stripe(stripe_of(m, !first))) {
            // tried again at the next step, from this stripe on
            grab_result r = nothing();
            r.part = current_;
            r.frame_flag = first_sweep_;
            return r;
        }
        std::uint8_t change = 0;
        column_span columns;
        if (!compare(m, share_desktop, true, change, columns)) {
            // the next step starts a full sweep at once
            current_ = 0;
            // Together with current_ at 0 this gets past the interval test in grab and makes
            // next_step_in_ms answer 0.
            sweep_done_ = false;
            return nothing();
        }
        notice_unchanged(current_, check_only_notices_);
        current_ = (current_ + 1) % parts_;
        // The wrap to 0 ends the loop, so one step never looks at a stripe twice. A canvas that
        // does not take its stripes at once gets one stripe per step.
        if (current_ == 0 || !canvas_.stripes_at_once()) return nothing();
    }
}

std::optional<guests_picture> grab_core::picture_of_guests() const {
    // Until the first sweep is over, previous_ may still hold the zeros it was filled with, so
    // there is no whole picture to hand out.
    if (!sized_ || full_image_ || first_sweep_) return std::nullopt;
    guests_picture p;
    p.width = area_.width;
    p.height = area_.height;
    p.parts = parts_;
    // Points into previous_, which a new size reallocates and later steps may change: use it
    // before the next grab.
    p.pixels = previous_.data();
    return p;
}

std::uint64_t grab_core::next_step_in_ms() const {
    // Must agree with the pacing test in grab. There is no wait within a sweep, before a full
    // image or before the very first sweep; otherwise, with an interval of 40 ms and 25 passed,
    // the answer is 15.
    if (current_ != 0 || full_image_ || sweep_start_ == 0) return 0;
    if (!sweep_done_ && settings_.check_only) return 0;
    const std::uint64_t passed = now_ms() - sweep_start_;
    return passed >= settings_.interval_ms ? 0 : settings_.interval_ms - passed;
}

grab_result grab_core::grab(bool share_desktop, bool both_monitors, bool secondary_monitor) {
    // 1. pacing: a sweep starts only when the interval has passed, or at once after a check-only
    // pass found a change
    if (current_ == 0 && !full_image_) {
        const std::uint64_t now = now_ms();
        const bool interval_passed = sweep_start_ == 0 || now - sweep_start_ >= settings_.interval_ms;
        if (!interval_passed && !(!sweep_done_ && settings_.check_only)) return nothing();
        // 0 stands for "no sweep yet", so a clock reading of 0 is stored as 1.
        sweep_start_ = now == 0 ? 1 : now;
    }

    // 2., 3. the monitors; a new size starts a new picture
    const picture_area wanted = select_picture(canvas_.detect_layout(), both_monitors, secondary_monitor);
    if (wanted.width == 0 || wanted.height == 0) throw ds::exception(L"grabber: the screen has no size!");
    if (!sized_ || wanted.width != area_.width || wanted.height != area_.height) {
        // Stays false until the canvas and both buffers have the new size. If one of those calls
        // throws, the next step comes back here instead of working with buffers that do not match.
        sized_ = false;
        full_image_ = true;
        const std::uint32_t parts = part_count(settings_.max_parts, wanted.height);
        canvas_.resize(wanted.width, wanted.height);
        area_ = wanted;
        parts_ = parts;
        if (monitor_) monitor_->set_picture(area_.width, area_.height, parts_);
        previous_.assign(std::size_t(area_.width) * area_.height, 0);
        // every stripe is encoded in place; the last one's worst case reaches 4 bytes beyond it
        encode_.assign(previous_.size() * 4 + 4, 0);
        sized_ = true;
    }
    // Taken over at every step: a monitor that moved but kept its size needs a new origin, not a
    // new picture.
    area_.origin_x = wanted.origin_x;
    area_.origin_y = wanted.origin_y;

    // 4. full image
    if (full_image_) {
        // The size can change in the middle of a sweep, so the new picture has to start again from
        // stripe 0.
        current_ = 0;
        canvas_.reset_window_list();
        std::fill(previous_.begin(), previous_.end(), 0u);
        full_image_ = false;
        first_sweep_ = true;
        grab_result r = nothing();
        r.full_image = true;
        r.part = 0;
        r.frame_flag = true;
        return r;
    }

    // 5.-7. a check-only pass looks for the first change and sends nothing; it takes its
    // stripes in one step, so the windows are read once for all of them
    if (sweep_done_ && settings_.check_only) return check_only_pass(share_desktop);

    // 5. the stripe
    const image_metrics m(area_.width, area_.height, parts_, current_);
    const stripe_canvas::stripe s = stripe_of(m, false);
    // current_ is not advanced, so the next step draws the same stripe again; the result carries
    // no bytes.
    if (!canvas_.draw_stripe(s)) {
        grab_result r = nothing();
        r.part = current_;
        r.frame_flag = first_sweep_;
        return r;
    }

    // 6. compare with what the guests have
    auto* markers = reinterpret_cast<std::uint32_t*>(encode_.data() + m.part_offset());
    std::uint8_t change = 0;
    column_span columns;
    const bool unchanged = compare(m, share_desktop, false, change, columns);

    // 8. a normal pass
    const std::uint32_t part = current_;
    // Set whether or not the last stripe changed. With check_only on, the next step is then a
    // check-only pass.
    if (part == parts_ - 1) sweep_done_ = true;
    current_ = (current_ + 1) % parts_;
    grab_result r = nothing();
    r.part = part;
    if (unchanged) {
        notice_unchanged(part, normal_notices_);
        r.frame_flag = first_sweep_;
        return r;
    }
    if (monitor_) monitor_->stripe_taken(canvas_.capture(), part, false);
    if (part == parts_ - 1 && first_sweep_) {
        // The flag on the last part is what makes ends_frame true, for example part 44 of 45.
        r.frame_flag = true;
        first_sweep_ = false;
    }
    // The watch has to read the markers now, because the encoder below writes its output over
    // them.
    if (watch_)
        watch_->stripe_markers(part, markers, area_.width, static_cast<std::uint32_t>(m.part_rows()),
                               static_cast<std::uint32_t>(columns.first), static_cast<std::uint32_t>(columns.end));
    rect_encoding encoder(area_.width, static_cast<std::uint32_t>(m.part_rows()));
    r.size = static_cast<std::uint32_t>(encoder.encode(markers, reinterpret_cast<unsigned char*>(markers)));
    // The bytes stay in encode_ at the stripe's own offset; nothing is copied for the caller.
    r.coded = reinterpret_cast<const unsigned char*>(markers);
    r.change_mask = change;
    return r;
}

} // namespace ds::grab
