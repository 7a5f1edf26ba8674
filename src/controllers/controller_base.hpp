#pragma once
// What the main controller asks of the controller of a running session.
#include "gui/dialogs/dialog.hpp"

namespace ds::cc {

class controller_base {
public:
    controller_base() = default;
    controller_base(const controller_base&) = delete;
    controller_base& operator=(const controller_base&) = delete;
    virtual ~controller_base() = default;

    // false once the session has ended
    virtual bool is_running() = 0;
    // the pop-up dialogs the controller opened and has not yet deleted
    virtual popup_dialogs& get_popups() = 0;
};

} // namespace ds::cc
