/*
 * Forwards position, range and steps to the control and keeps a position of its own to compare
 * with the control's.
 */
#include "gui/controls/progress_bar.hpp"

#include <commctrl.h>

namespace ds::gui::controls {

ProgressBar::ProgressBar(basic_point<long> top_left, basic_size<long> size, window* parent)
    : window(L"", PROGRESS_CLASSW, 0x50000000, parent, 0, top_left.x, top_left.y, size.cx, size.cy) {}

bool ProgressBar::set_position(int position) {
    // PBM_SETPOS returns the position shown until now. After advance(5) from 10 that is 15 against
    // a kept 10, so the result is false although the bar has moved.
    const auto before = static_cast<int>(send_message(PBM_SETPOS, static_cast<WPARAM>(position), 0));
    if (before != position_) return false;
    position_ = position;
    return true;
}

void ProgressBar::set_range(int low, int high) {
    send_message(PBM_SETRANGE32, static_cast<WPARAM>(low), static_cast<LPARAM>(high));
    position_ = low;
}

void ProgressBar::advance(int n) { send_message(PBM_DELTAPOS, static_cast<WPARAM>(n), 0); }

} // namespace ds::gui::controls
