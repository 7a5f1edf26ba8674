#pragma once
// A participant's role in the client: owns the guest machine (and through it the display) and
// turns the controller's requests into its events. A temporary guest shows a participant's
// screen to the presenter while the view is switched.
#include "engine/guest/guest_gui_interface.hpp"
#include "engine/guest/guest_platform.hpp"
#include "engine/processable.hpp"

#include <functional>
#include <memory>

namespace ds {

namespace gm {
class guest_state_machine;
}

class guest : public processable, public guest_gui_interface {
public:
    // a participant's guest, drawing into the parent window
    guest(std::function<void()> switch_view_start, std::function<void()> switch_view_end, window* parent,
          const guest_platform& platform = get_guest_platform());
    // the temporary guest of a switched view: steering allowed, waiting for the first full image
    explicit guest(window* parent, const guest_platform& platform = get_guest_platform());
    ~guest() override;
    guest(const guest&) = delete;
    guest& operator=(const guest&) = delete;

    void process() override;
    // see guest_state_machine::quiet_ms; the largest value while the link is down
    std::uint64_t quiet_ms();

    void abort_fetch_file() override;
    void end_switchview() override;
    void fetch_file(std::uint32_t item_id) override;
    std::optional<std::uint32_t> offered_file_size(std::uint32_t item_id) const override;
    void remove_file(std::uint32_t item_id) override;
    void decide_on_switchview(decide_on_switchview_dialog_result::type decision) override;
    void set_gui_callbacks(const guest_gui_callbacks& callbacks) override;
    void send_mouse_action(const mouse_action& action) override;
    void send_keyboard_action(const keyboard_action& action) override;
    void release_remote_input() override;
    display_gui_interface* get_display_interface() override;

    gm::guest_state_machine& machine() { return *machine_; }

private:
    template <class Event> void submit(const Event& e);

    std::unique_ptr<gm::guest_state_machine> machine_;
    bool link_seen_ = false; // the session link was up once
    bool link_lost_ = false; // and went down since: a reconnect
};

} // namespace ds
