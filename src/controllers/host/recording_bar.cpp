#include "controllers/host/recording_bar.hpp"

#include "recorder/save_recording.hpp"

namespace ds::hc {

bool session_recording_bar_type::save_as(window& owner) { return sp::save_recording_as(&owner); }

std::unique_ptr<gui::dialogs::recording_bar_recorder> session_recording_bar() {
    sp::session_recorder* recorder = sp::session_recorder::instance_if_possible();
    if (!recorder) return nullptr;
    return std::make_unique<session_recording_bar_type>(*recorder);
}

} // namespace ds::hc
