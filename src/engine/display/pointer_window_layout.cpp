/*
 * Places arrow and label in screen coordinates first, then takes the rectangle around both as the
 * window and makes their positions relative to its corner. Without a screen, or with an empty one,
 * nothing is clamped.
 */
#include "engine/display/pointer_window_layout.hpp"

#include <algorithm>

namespace ds {

pointer_window_layout lay_out_pointer_window(basic_point<long> tip, basic_size<long> arrow, basic_size<long> label,
                                             const std::optional<rect>& screen) {
    long label_left = tip.x, label_top = tip.y + arrow.cy;
    if (screen && screen->width() > 0 && screen->height() > 0) {
        const rect& s = *screen;
        // The right and bottom edges are exclusive: on a screen from 0 to 1920, a tip at 2000
        // moves to 1919.
        tip.x = std::clamp<long>(tip.x, s.left, s.right - 1);
        tip.y = std::clamp<long>(tip.y, s.top, s.bottom - 1);
        label_left = tip.x;
        label_top = tip.y + arrow.cy;
        // With the bottom at 1080, a tip at 1060, an arrow 32 high and a label 20 high, the label
        // would end at 1112, so it starts at 1040 instead. If there is no room above either, it
        // stays beneath.
        if (label_top + label.cy > s.bottom && tip.y - label.cy >= s.top) label_top = tip.y - label.cy;
        // A label wider than the screen starts at the left edge, so the beginning of the name is
        // what shows.
        if (label_left + label.cx > s.right) label_left = std::max<long>(s.left, s.right - label.cx);
    }
    const rect arrow_area(tip, arrow);
    const rect label_area(basic_point<long>{label_left, label_top}, label);
    const rect window = bounding_rect(arrow_area, label_area);
    pointer_window_layout l;
    l.window = window;
    l.arrow = {tip.x - window.left, tip.y - window.top};
    l.label = rect(label_area.left - window.left, label_area.top - window.top, label_area.right - window.left,
                   label_area.bottom - window.top);
    return l;
}

} // namespace ds
