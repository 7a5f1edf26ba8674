// What a display is given by a peer or a recording: picture sizes, stripes, pointer lists, and
// the window it is shown in. Nothing is read or written outside the frame, no conversion
// divides by zero or overflows, and the pointer drawer stays bounded.
#include "engine/display/display_model.hpp"
#include "engine/display/mouse_drawer.hpp"
#include "foundation/exception.hpp"

#include <cstdint>
#include <vector>

namespace {

struct reader {
    const std::uint8_t* p;
    const std::uint8_t* end;
    // Past the end it gives 0 and stays put, so a record cut short is still carried out, with
    // zeros for its missing values.
    std::uint32_t u8() { return p < end ? *p++ : 0; }
    std::uint32_t u16() { return u8() | u8() << 8; }
};

// Draws nothing and gives fixed measures, so the drawer's own geometry is what runs. A label grows
// by 7 a character: the longest name made below, 79 characters, is 553 wide.
struct null_painter : ds::mouse_painter {
    ds::basic_size<std::int32_t> mask_size() override { return {17, 30}; }
    ds::basic_size<std::int32_t> label_size(const std::wstring& name) override {
        return {static_cast<std::int32_t>(name.size()) * 7, 13};
    }
    void draw(std::uint32_t, const ds::rect&, const ds::rect&, const std::wstring&) override {}
    void restore(const ds::rect&) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    reader in{data, data + size};
    ds::display_model model;
    // Each side is -100 to 65435, so windows with no area or a negative one come up too.
    model.set_client(ds::rect(0, 0, static_cast<std::int32_t>(in.u16()) - 100, static_cast<std::int32_t>(in.u16()) - 100));
    model.set_draw_mode(in.u8() % 3);
    try {
        // Sizes run from 0 to 299. A refusal does not end the run: the records below then work on
        // the model as the refused call left it.
        model.set_image_metrics(in.u16() % 300, in.u16() % 300, in.u8());
    } catch (const ds::exception&) {
    }
    null_painter painter;
    // The drawer hands its rectangles to the model here; a refusal is caught inside the callback
    // so that it does not unwind through the drawer in the middle of an update.
    ds::mouse_drawer drawer(painter, [&](const ds::rect& r) {
        try {
            model.add_dirty(r);
        } catch (const ds::exception&) {
        }
    });
    // Each round takes at least the byte that picks the case, so the loop ends with the input.
    while (in.p < in.end) {
        switch (in.u8() % 5) {
        case 0: {
            const auto index = static_cast<std::uint8_t>(in.u8());
            const std::size_t length = std::min<std::size_t>(in.u16(), static_cast<std::size_t>(in.end - in.p));
            const auto stripe = model.apply_part(index, in.p, length);
            in.p += length;
            if (stripe) {
                const auto& f = model.frame();
                // A stripe must span the full frame width and end within its height; comparing as
                // 64-bit signed values keeps a negative bottom from turning into a huge unsigned
                // one.
                if (stripe->bottom > static_cast<std::int64_t>(f.height()) || stripe->width() != static_cast<std::int64_t>(f.width()))
                    __builtin_trap();
                try {
                    model.add_dirty(*stripe);
                } catch (const ds::exception&) {
                }
            }
            break;
        }
        case 1: {
            // Up to 399 entries, while ids are one byte: a list of more than 256 is certain to
            // repeat some.
            std::vector<ds::ps::mouse_entry> mice(in.u16() % 400);
            for (auto& m : mice) m = ds::ps::mouse_entry(in.u8(), {static_cast<short>(in.u16()), static_cast<short>(in.u16())},
                                                         std::wstring(in.u8() % 80, L'n'));
            drawer.update_mice(mice);
            if (drawer.pointers().size() > ds::mouse_drawer::max_pointers) __builtin_trap();
            break;
        }
        case 2: {
            try {
                // Coordinates run from -30000 to 35535, far outside the view on either side. The
                // point itself is not checked, just that computing it does no harm.
                const auto point = model.view().to_image_point({static_cast<std::int32_t>(in.u16()) - 30000, static_cast<std::int32_t>(in.u16()) - 30000});
                (void)point;
                const auto plan = ds::plan_paint(model.view(), ds::rect(in.u16() % 2000, in.u16() % 2000, in.u16() % 2000, in.u16() % 2000));
                // A plan that stretches needs a source with a positive width and height, since the
                // scale is relative to them.
                if (plan.stretch_to && (plan.stretch_from.width() <= 0 || plan.stretch_from.height() <= 0)) __builtin_trap();
            } catch (const ds::exception&) {
            }
            break;
        }
        case 3:
            // Switched on first so that the scroll happens within a phase; the byte after it
            // decides whether the phase stays on for the records that follow.
            model.enable_scrollphase(true);
            model.scroll(static_cast<std::int32_t>(in.u16()) - 30000, static_cast<std::int32_t>(in.u16()) - 30000);
            model.enable_scrollphase(in.u8() & 1);
            break;
        default: model.take_redraw(in.u8() & 1); break;
        }
    }
    return 0;
}
