#pragma once
// A test display for the guest engine, in place of the window display: its picture is a frame
// buffer the test can compare, and it records what the machine asked of it. What it is given
// also goes on to `shown_on` when a test sets one (the window display under Wine), the changed
// stripes' rows with it; its pointer positions stay the machine's own.
#include "engine/display_interface.hpp"
#include "engine/picture_frame.hpp"
#include "foundation/buffer_pool.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace zv_test {

class frame_display : public ds::display_interfaces {
public:
    ds::picture_frame& picture() override { return frame; }
    void show_stripes(const std::vector<ds::changed_stripe>& stripes) override {
        // the parts' buffers are all taken now: the most the pool holds for a picture
        pool_held_at_draw = std::max(pool_held_at_draw, ds::buffer_pool::instance().held_bytes());
        for (const ds::changed_stripe& s : stripes) {
            parts_drawn.push_back(s.index);
            decoded_sizes.push_back(s.encoded_size);
        }
        if (!shown_on) return;
        // the window display paints from a picture of its own: the stripes' rows go there first
        ds::picture_frame& shown = shown_on->picture();
        if (shown.width() != frame.width() || shown.height() != frame.height()) return;
        for (const ds::changed_stripe& s : stripes) {
            const auto from = frame.pixels().begin() + static_cast<std::ptrdiff_t>(s.rows.top) * frame.width();
            std::copy(from, from + static_cast<std::ptrdiff_t>(s.rows.height()) * frame.width(),
                      shown.pixels().begin() + static_cast<std::ptrdiff_t>(s.rows.top) * frame.width());
        }
        shown_on->show_stripes(stripes);
    }
    void set_image_metrics(std::uint32_t w, std::uint32_t h, std::uint32_t p) override {
        frame.set_image_metrics(w, h, p);
        ++metrics_set;
        if (shown_on) shown_on->set_image_metrics(w, h, p);
    }
    void insert_mouse(const ds::user_mouse& m) override {
        log.push_back("insert " + std::to_string(m.id));
        if (shown_on) shown_on->insert_mouse(m);
    }
    void update_mice(const std::vector<ds::ps::mouse_entry>& mice) override {
        std::string s = "mice";
        for (const auto& e : mice) s += " " + std::to_string(e.id);
        log.push_back(s);
        if (shown_on) shown_on->update_mice(mice);
    }
    void erase_mouse(std::uint32_t id) override {
        log.push_back("erase " + std::to_string(id));
        if (shown_on) shown_on->erase_mouse(id);
    }
    bool update_window(bool force) override {
        if (force) ++forced_updates;
        return shown_on ? shown_on->update_window(force) : false;
    }
    ds::point to_image_point(ds::point p) override { return p; }
    // the screen is the picture, one to one from its corner
    ds::picture_spot locate(ds::point p) override {
        const auto w = static_cast<short>(std::min<std::uint32_t>(frame.width(), 32767));
        const auto h = static_cast<short>(std::min<std::uint32_t>(frame.height(), 32767));
        if (w == 0 || h == 0 || p == ds::no_position) return {};
        const bool on = p.x >= 0 && p.x < w && p.y >= 0 && p.y < h;
        return {ds::point{std::clamp<short>(p.x, 0, short(w - 1)), std::clamp<short>(p.y, 0, short(h - 1))}, on};
    }
    void start_drawing() override {
        ++drawing_started;
        if (shown_on) shown_on->start_drawing();
    }
    void enable_scrollphase(bool) override {}
    void scroll(std::int32_t, std::int32_t) override {}
    void set_draw_mode(std::uint32_t) override {}
    ds::window* get_window() override { return shown_on ? shown_on->get_window() : nullptr; }

    // the frame without the markers' tags
    // the same as pixels() == expected, without copying the frame
    bool shows(const std::vector<std::uint32_t>& expected) const {
        const auto& p = frame.pixels();
        if (p.size() != expected.size()) return false;
        for (std::size_t i = 0; i < expected.size(); ++i)
            if ((p[i] & 0x00FFFFFF) != expected[i]) return false;
        return true;
    }
    std::vector<std::uint32_t> pixels() const {
        std::vector<std::uint32_t> out(frame.pixels().size());
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = frame.pixels()[i] & 0x00FFFFFF;
        return out;
    }

    ds::picture_frame frame;
    std::vector<std::uint8_t> parts_drawn;
    std::vector<std::size_t> decoded_sizes;
    std::vector<std::string> log;
    int metrics_set = 0, forced_updates = 0, drawing_started = 0;
    std::size_t pool_held_at_draw = 0;
    std::unique_ptr<ds::display_interfaces> shown_on;
};

} // namespace zv_test
