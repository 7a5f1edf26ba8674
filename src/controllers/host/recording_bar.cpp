/*
 * Gives the main window a recorder for its bar even when the session recorder cannot be had. In
 * that case the reason is written to standard output and kept in a substitute that throws it when
 * recording is started.
 */
#include "controllers/host/recording_bar.hpp"

#include "foundation/first_failure.hpp"
#include "foundation/strings.hpp"
#include "gui/dialogs/save_recording.hpp"

#include <iostream>

namespace ds::hc {

namespace {

// The bar of a process whose recorder could not be made: it never records, and starting says
// what failed.
class unavailable_recording_bar : public gui::dialogs::recording_bar_recorder {
public:
    explicit unavailable_recording_bar(std::wstring why) : why_(std::move(why)) {}
    bool is_recording() const override { return false; }
    bool was_started() const override { return false; }
    bool is_saved() const override { return false; }
    bool should_ask_for_microphone() const override { return false; }
    void start_recording() override { throw sp::recorder_exception(why_); }
    void pause_recording() override {}
    void reset() override {}
    void disable_audio() override {}
    bool records_sound() const override { return true; }
    bool update_duration() override { return false; }
    std::uint64_t shown_duration() const override { return 0; }
    bool save_as(window&) override { return false; }

private:
    std::wstring why_;
};

} // namespace

bool session_recording_bar_type::save_as(window& owner) { return sp::save_recording_as(&owner); }

std::unique_ptr<gui::dialogs::recording_bar_recorder> session_recording_bar(const std::function<sp::session_recorder&()>& recorder) {
    try {
        // recorder() is called inside the try, so a failure while the recorder is being made ends
        // in the handler below. The bar keeps only a reference, so the recorder must outlive it.
        return std::make_unique<session_recording_bar_type>(recorder());
    } catch (...) {
        const std::wstring why = describe_exception(std::current_exception());
        std::string line = "RECORDER: can not record: ";
        // Narrowing may lose characters, so only the console line uses it; the bar gets the wide
        // text.
        append_narrow_lossy(line, why);
        std::cout << line << "\n";
        return std::make_unique<unavailable_recording_bar>(why);
    }
}

} // namespace ds::hc
