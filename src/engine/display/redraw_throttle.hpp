#pragma once
// What of a display's window waits to be redrawn. Pointer changes show at once; the stripes of a
// picture are held back until the guest asks after a whole multi-part image packet (or the hold
// runs out), so the window is invalidated once per packet, not once per stripe.
#include "foundation/geometry.hpp"
#include "foundation/timer.hpp"

#include <cstdint>
#include <optional>

namespace ds {

class redraw_throttle {
public:
    static constexpr std::uint64_t hold_ms = 4000000;

    // r in window coordinates; a rectangle narrower than the picture (a pointer) ends the hold
    void add(const rect& r, bool whole_width);
    // the rectangle to invalidate now, which is then forgotten; nothing while it is held back
    std::optional<rect> take(bool force);
    void clear() { dirty_ = rect(); }
    const rect& dirty() const { return dirty_; }

private:
    timer throttle_{hold_ms};
    rect dirty_;
};

} // namespace ds
