#pragma once
// Stand-ins until the screen grabber and the guest's display land: the presenter's primary
// screen, grabbed whole with BitBlt a few times a second, and the picture drawn scaled into a
// plain window on the participant's side. No window-sharing rules, no pointers, no navigation.
#include "engine/display_interface.hpp"
#include "engine/host/host_platform.hpp"

#include <memory>

namespace ds::program {

std::unique_ptr<grab_source> make_stand_in_grabber(color_depth::type depth);
std::unique_ptr<display_interfaces> make_stand_in_display(window* parent);

// installs both (and the presenter's input) as the engine's platform
void install_stand_in_screen();

} // namespace ds::program
