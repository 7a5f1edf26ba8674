#pragma once
// ds::hc::switchview_operations: the main controller's steps of a switched view, handed to the
// host's session controller.
#include "engine/host/host_gui_interface.hpp"
#include "protocol/session_messages.hpp"

#include <functional>

namespace ds::hc {

// The main controller's switch-view operations, in the order the host main controller takes them.
struct switchview_operations {
    std::function<void()> show_end_switchview_dialog;
    std::function<void(client_type::type who)> do_end_switchview_preliminary;
    std::function<void(init_switch_view_action::type action)> do_start_switchview;
    std::function<void(client_type::type who)> do_end_switchview;
};

} // namespace ds::hc
