#pragma once
// A standard progress bar that remembers the position it was given last.
#include "windows/window.hpp"

namespace ds::gui::controls {

class ProgressBar : public window {
public:
    ProgressBar(basic_point<long> top_left, basic_size<long> size, window* parent);
    // true (and the new position kept) only when the control still shows the position kept before
    bool set_position(int position);
    void set_range(int low, int high);
    void advance(int n);
    int position() const { return position_; }

private:
    int step_ = 10;
    int position_ = 0;
};

} // namespace ds::gui::controls
