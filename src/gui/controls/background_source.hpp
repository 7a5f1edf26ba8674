#pragma once
// What a control asks of the dialog it sits on: the part of the dialog's background behind it,
// so that labels and check boxes draw over the skin instead of a plain colour.
#include "foundation/geometry.hpp"

#include <windows.h>

namespace ds::gui::controls {

class background_source {
public:
    // copies the source rect of the background (client coordinates) to the destination rect of dc
    virtual void draw_background_to_dc(HDC dc, const rect& destination, const rect& source) = 0;
    // changes whenever the background is thrown away, so that what was copied from it is renewed
    virtual unsigned background_generation() const = 0;

protected:
    ~background_source() = default;
};

} // namespace ds::gui::controls
