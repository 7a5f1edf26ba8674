#pragma once
// The main window's recording bar driven by the process-wide session recorder.
#include "gui/dialogs/main_dialog.hpp"
#include "recorder/session_recorder.hpp"

#include <functional>
#include <memory>

namespace ds::hc {

// The session recorder (the process-wide one unless given) as the bar sees it. When it cannot be
// made, the bar never records and its Record button tells why.
std::unique_ptr<gui::dialogs::recording_bar_recorder> session_recording_bar(
    const std::function<sp::session_recorder&()>& recorder = &sp::session_recorder::instance);

class session_recording_bar_type : public gui::dialogs::recording_bar_recorder {
public:
    explicit session_recording_bar_type(sp::session_recorder& recorder) : recorder_(recorder) {}
    bool is_recording() const override { return recorder_.is_recording(); }
    bool was_started() const override { return recorder_.was_started(); }
    bool is_saved() const override { return recorder_.was_saved(); }
    bool should_ask_for_microphone() const override { return recorder_.should_ask_for_microphone(); }
    void start_recording() override { recorder_.start_recording(); }
    void pause_recording() override { recorder_.pause_recording(); }
    void reset() override { recorder_.reset(); }
    void disable_audio() override { recorder_.disable_audio(); }
    bool records_sound() const override { return recorder_.has_audio(); }
    bool update_duration() override { return recorder_.update_duration(); }
    std::uint64_t shown_duration() const override {
        const std::int64_t ms = recorder_.shown_duration();
        return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
    }
    bool save_as(window& owner) override;

private:
    sp::session_recorder& recorder_;
};

} // namespace ds::hc
