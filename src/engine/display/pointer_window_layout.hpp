#pragma once
// Where a participant's pointer lies on the presenter's screen: the arrow's tip at the pointer,
// the name's label beneath it, and the whole label on the screen. Near the bottom edge the label
// goes above the tip, near the right edge it moves left; a pointer beyond the screen (the
// participant points past the picture) is shown at the screen's edge.
#include "foundation/geometry.hpp"

#include <optional>

namespace ds {

struct pointer_window_layout {
    rect window;              // on the screen
    basic_point<long> arrow;  // the arrow's top-left, in the window
    rect label;               // in the window
    // the same shape, wherever it lies
    bool same_shape(const pointer_window_layout& o) const {
        return window.width() == o.window.width() && window.height() == o.window.height() && arrow == o.arrow &&
               label == o.label;
    }
};

// `tip` on the virtual screen; `screen` the monitor it lies on or nearest to, nothing for a
// pointer that is nowhere (it then lies where it is told, off every screen)
pointer_window_layout lay_out_pointer_window(basic_point<long> tip, basic_size<long> arrow, basic_size<long> label,
                                             const std::optional<rect>& screen);

} // namespace ds
