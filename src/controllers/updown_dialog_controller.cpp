/*
 * Brings up the transfer window, doing nothing before set_window() has supplied one.
 */
#include "controllers/updown_dialog_controller.hpp"

namespace ds::cc {

void updown_dialog_controller_base::show_window() {
    if (!window_) return;
    window_->send_message(WM_SYSCOMMAND, SC_RESTORE, 0);
    window_->show();
}

} // namespace ds::cc
