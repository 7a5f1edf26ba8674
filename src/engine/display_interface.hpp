#pragma once
// The interfaces of every display of the host's picture: display_base is how the guest machine
// (and the player) feed it pictures and pointers, display_gui_interface how the window steers it.
#include "engine/display/display_geometry.hpp"
#include "engine/picture_frame.hpp"
#include "foundation/display_gui_interface.hpp"
#include "foundation/field_codec.hpp"
#include "foundation/geometry.hpp"
#include "protocol/session_messages.hpp"

#include <cstdint>
#include <vector>

namespace ds {

class window;

class display_base {
public:
    virtual ~display_base() = default;
    // the picture a received packet's parts are decoded into (decode_image_packet)
    virtual picture_frame& picture() = 0;
    // stripes of the picture that changed, in order: to be put on screen
    virtual void show_stripes(const std::vector<changed_stripe>& stripes) = 0;
    virtual void set_image_metrics(std::uint32_t width, std::uint32_t height, std::uint32_t parts) = 0;
    virtual void insert_mouse(const user_mouse& m) = 0;
    virtual void update_mice(const std::vector<ps::mouse_entry>& mice) = 0;
    virtual void erase_mouse(std::uint32_t user_id) = 0;
    // true when something was redrawn
    virtual bool update_window(bool force) = 0;
    virtual point to_image_point(point screen) = 0;
    // a point of the screen against the picture the window shows (see display_view::locate)
    virtual picture_spot locate(point screen) = 0;
    virtual void start_drawing() = 0;
};

// A display is both.
class display_interfaces : public display_base, public display_gui_interface {};

} // namespace ds
