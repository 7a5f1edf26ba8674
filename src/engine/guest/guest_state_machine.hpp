#pragma once
// A participant's side of a session: a flat statechart driven by one ev_poll per main-loop turn
// and by the participant's requests. Machine, events and states are declared here; each state's
// reactions are listed at its top. A malformed or unexpected packet is logged and dropped; only
// the failures that end a session leave the machine, raised by the guest after the event.
#include "engine/display_interface.hpp"
#include "engine/guest/guest_gui_interface.hpp"
#include "engine/guest/guest_platform.hpp"
#include "engine/guest/remote_input.hpp"
#include "engine/session_machine.hpp"
#include "foundation/buffer_pool.hpp"
#include "foundation/timer.hpp"

#include <boost/mpl/list.hpp>
#include <boost/mpl/push_front.hpp>
#include <boost/statechart/custom_reaction.hpp>
#include <boost/statechart/deferral.hpp>
#include <boost/statechart/event.hpp>
#include <boost/statechart/simple_state.hpp>
#include <boost/statechart/state.hpp>
#include <boost/statechart/state_machine.hpp>

#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace ds::gm {

namespace sc = boost::statechart;
namespace mpl = boost::mpl;

// ---- events

struct ev_poll : sc::event<ev_poll> {};
struct ev_connect_license : sc::event<ev_connect_license> {};
struct ev_init_switched_view : sc::event<ev_init_switched_view> {};
struct ev_fetch_file : sc::event<ev_fetch_file> {
    explicit ev_fetch_file(std::uint32_t id) : item_id(id) {}
    std::uint32_t item_id;
};
struct ev_remove_file : sc::event<ev_remove_file> {
    explicit ev_remove_file(std::uint32_t id) : item_id(id) {}
    std::uint32_t item_id;
};
struct ev_abort_fetch_file : sc::event<ev_abort_fetch_file> {};
struct ev_receive_file : sc::event<ev_receive_file> {};
// the session link went down while a file came: what came is not the file
struct ev_link_lost : sc::event<ev_link_lost> {};
// the participant's input, with when it was made: it may wait behind a busy state
struct ev_send_mouse_action : sc::event<ev_send_mouse_action> {
    explicit ev_send_mouse_action(const mouse_action& a) : action(a) {}
    mouse_action action;
    std::uint64_t made_ms = now_ms();
};
struct ev_send_keyboard_action : sc::event<ev_send_keyboard_action> {
    explicit ev_send_keyboard_action(const keyboard_action& a) : action(a) {}
    keyboard_action action;
    std::uint64_t made_ms = now_ms();
};
// the participant's window lost the keyboard: what it holds for the presenter is let go
struct ev_release_remote_input : sc::event<ev_release_remote_input> {};
struct ev_decide_on_switchview : sc::event<ev_decide_on_switchview> {
    explicit ev_decide_on_switchview(std::int32_t d) : decision(d) {}
    std::int32_t decision;
};
struct ev_end_switchview : sc::event<ev_end_switchview> {};
struct ev_request_license_webguest : sc::event<ev_request_license_webguest> {};
struct ev_request_webguest : sc::event<ev_request_webguest> {
    explicit ev_request_webguest(std::wstring n) : name(std::move(n)) {}
    std::wstring name;
};
struct ev_webguest_left : sc::event<ev_webguest_left> {
    explicit ev_webguest_left(std::uint32_t id) : user_id(id) {}
    std::uint32_t user_id;
};

// ---- states

struct init_state;
struct connect_license_state;
struct receive_logo_state;
struct connect_session_state;
struct wait_for_full_image_state;
struct idle_state;
struct receive_image_state;
struct receive_file_state;
struct wait_for_switch_view_decision;
struct switched_view_state;

// What the participant asks for while the guest is busy: carried out once it is idle again.
typedef mpl::list<sc::deferral<ev_fetch_file>, sc::deferral<ev_remove_file>, sc::deferral<ev_request_license_webguest>,
                  sc::deferral<ev_request_webguest>, sc::deferral<ev_webguest_left>, sc::deferral<ev_receive_file>,
                  sc::deferral<ev_send_mouse_action>, sc::deferral<ev_send_keyboard_action>,
                  sc::deferral<ev_release_remote_input>>
    busy_deferrals;

template <class... R> struct with_busy_deferrals {
    typedef busy_deferrals type;
};
template <class R, class... Rest> struct with_busy_deferrals<R, Rest...> {
    typedef typename mpl::push_front<typename with_busy_deferrals<Rest...>::type, R>::type type;
};

// A file offered to this guest, as the download needs it.
struct offered_item {
    ps::mail_type::type kind = ps::mail_type::file;
    std::uint32_t size = 0;
};

class guest_state_machine : public session_machine<guest_state_machine, init_state> {
public:
    static constexpr std::uint64_t pointer_interval_ms = 60;
    static constexpr std::uint32_t ping_interval_ms = 55000;
    // input that waited longer than this behind a busy state acts on a picture long gone
    static constexpr std::uint64_t stale_input_ms = 1000;

    guest_state_machine(bool mouse_allowed, std::function<void()> switch_view_start, std::function<void()> switch_view_end,
                        std::unique_ptr<display_interfaces> display, std::int32_t headless, const guest_platform& platform);
    ~guest_state_machine();

    color_depth::type switched_bitdepth() const;
    void set_show_all_in_switched_view(bool on);
    void set_callbacks(const guest_gui_callbacks& c) { callbacks_ = c; }
    const guest_gui_callbacks& callbacks() const { return callbacks_; }
    display_interfaces& display() { return *display_; }

    // ---- for the states

    // types 7, 8, 10, 11, 12; true when the packet was one of them
    bool common_dispatch(crypto_istream& in);
    void handle_server_request(crypto_istream& in);
    // 4/0 and 4/1: true when the state's work is done (a full image, or a whole image shown)
    enum class image_outcome { more, shown, full_image, dropped };
    image_outcome take_image_packet(crypto_istream& in);
    void full_image_announcement(crypto_istream& in);
    void reset_collection();
    void handle_items(crypto_istream& in, std::uint8_t sub); // a sub-id ps::items_sub::reaches_guest
    bool handle_switch_view_request(crypto_istream& in);

    void ping_step();
    void pointer_step();
    bool broker_step();
    // How long from now no poll has work of its own (packets aside): the next pointer sample in
    // idle, 0 while a picture or a file comes in, the largest value while only packets matter.
    std::uint64_t quiet_ms();
    // `made_ms`: when the participant made it
    void send_mouse_action(const mouse_action& a, std::uint64_t made_ms);
    void send_keyboard_action(const keyboard_action& a, std::uint64_t made_ms);
    // sends the release of every key and button held for the presenter, then forgets them
    void release_remote_input();
    void fetch_file(std::uint32_t id);
    // the size of a file still on offer
    std::optional<std::uint32_t> offered_file_size(std::uint32_t id) const;
    // the download ends before the file is whole: logged, and the controller hears why
    void download_failed(const std::wstring& why);
    void remove_file(std::uint32_t id);
    void end_switched_view();
    // The session link went down (a reconnect starts): a file asked for or on its way cannot
    // come whole any more, and ends as failed.
    void link_lost();
    // the session link is back after a reconnect, as the same participant: the presenter's grant
    // still holds, and the GUI, which took it away with the link, hears it again; what the server
    // may still send of a file cut off is declined
    void link_back();

    // what the states share: the switched view's hooks, the display, the pointer right and its
    // timer, the colour depth and the offered items; then the picture and file being received
    std::function<void()> switch_view_start;
    std::function<void()> switch_view_end;
    std::unique_ptr<display_interfaces> display_;
    bool mouse_allowed;
    timer pointer_timer{pointer_interval_ms};
    std::int32_t switched_depth = color_depth::none;
    bool show_all = false;
    point last_pointer = no_position;
    std::int32_t headless;
    std::uint32_t expected_image_number = 0;
    std::map<std::uint32_t, offered_item> items;
    guest_gui_callbacks callbacks_;
    boost::function<void(std::uint8_t)> webguest_answer_cb;

    // the picture as the last full image announced it
    std::uint32_t image_width = 0, image_height = 0, image_parts = 0;
    // the image packet being collected
    std::unique_ptr<scoped_buffer> collection;
    std::uint32_t collection_size = 0;
    std::uint32_t collection_grab_size = 0;
    // the file being fetched and downloaded
    std::optional<std::uint32_t> fetching;
    std::uint64_t downloaded = 0;
    // the presses and keys sent to the presenter, whose releases must follow
    remote_input_filter remote_input;
    // a fetch the link's loss cut off: the server hears on the new link that it is not wanted
    bool decline_after_reconnect = false;

private:
    // where the participant's pointer is now against the picture his window shows
    picture_spot pointer_spot();
    bool fresh(std::uint64_t made_ms) const {
        const std::uint64_t now = now_ms();
        return now < made_ms || now - made_ms <= stale_input_ms;
    }
    void decode_collection();
    // the most one multi-part image packet may bring for the current picture
    std::uint64_t largest_image_packet() const;
};

// "~~> gm::" from " --> " to to the console
inline void log_transition(const char* from, const char* to) { log_machine_transition("gm", from, to); }
// a text for the console, whatever units it holds
std::string console_text(const std::wstring& text);

struct init_state : sc::simple_state<init_state, guest_state_machine> {
    typedef mpl::list<sc::custom_reaction<ev_connect_license>, sc::custom_reaction<ev_init_switched_view>> reactions;
    sc::result react(const ev_connect_license&);
    sc::result react(const ev_init_switched_view&);
};

struct connect_license_state : sc::simple_state<connect_license_state, guest_state_machine> {
    typedef sc::custom_reaction<ev_poll> reactions;
    sc::result react(const ev_poll&);
};

struct receive_logo_state : sc::simple_state<receive_logo_state, guest_state_machine> {
    typedef sc::custom_reaction<ev_poll> reactions;
    sc::result react(const ev_poll&);
};

struct connect_session_state : sc::simple_state<connect_session_state, guest_state_machine> {
    typedef with_busy_deferrals<sc::custom_reaction<ev_poll>>::type reactions;
    sc::result react(const ev_poll&);
};

struct wait_for_full_image_state : sc::simple_state<wait_for_full_image_state, guest_state_machine> {
    typedef with_busy_deferrals<sc::custom_reaction<ev_poll>>::type reactions;
    sc::result react(const ev_poll&);
};

struct idle_state : sc::simple_state<idle_state, guest_state_machine> {
    typedef mpl::list<sc::custom_reaction<ev_poll>, sc::custom_reaction<ev_fetch_file>, sc::custom_reaction<ev_remove_file>,
                      sc::custom_reaction<ev_request_license_webguest>, sc::custom_reaction<ev_request_webguest>,
                      sc::custom_reaction<ev_webguest_left>, sc::custom_reaction<ev_receive_file>,
                      sc::custom_reaction<ev_send_mouse_action>, sc::custom_reaction<ev_send_keyboard_action>,
                      sc::custom_reaction<ev_release_remote_input>>
        reactions;
    sc::result react(const ev_poll&);
    sc::result react(const ev_fetch_file&);
    sc::result react(const ev_remove_file&);
    sc::result react(const ev_request_license_webguest&);
    sc::result react(const ev_request_webguest&);
    sc::result react(const ev_webguest_left&);
    sc::result react(const ev_receive_file&);
    sc::result react(const ev_send_mouse_action&);
    sc::result react(const ev_send_keyboard_action&);
    sc::result react(const ev_release_remote_input&);
};

struct receive_image_state : sc::state<receive_image_state, guest_state_machine> {
    typedef with_busy_deferrals<sc::custom_reaction<ev_poll>>::type reactions;
    explicit receive_image_state(my_context ctx);
    ~receive_image_state();
    sc::result react(const ev_poll&);
};

struct receive_file_state : sc::state<receive_file_state, guest_state_machine> {
    typedef with_busy_deferrals<sc::custom_reaction<ev_poll>, sc::custom_reaction<ev_abort_fetch_file>,
                                sc::custom_reaction<ev_link_lost>>::type reactions;
    explicit receive_file_state(my_context ctx);
    ~receive_file_state();
    sc::result react(const ev_poll&);
    sc::result react(const ev_abort_fetch_file&);
    sc::result react(const ev_link_lost&);

private:
    sc::result failed(const std::wstring& why);
    zbk::raw_vector<unsigned char> block_;
};

// A download asked for while the screens are switched is carried out once the guest is idle again,
// as during the other busy states: dropped, its transfer would wait for ever.
struct wait_for_switch_view_decision : sc::simple_state<wait_for_switch_view_decision, guest_state_machine> {
    typedef mpl::list<sc::custom_reaction<ev_poll>, sc::custom_reaction<ev_decide_on_switchview>, sc::deferral<ev_fetch_file>>
        reactions;
    sc::result react(const ev_poll&);
    sc::result react(const ev_decide_on_switchview&);
};

struct switched_view_state : sc::state<switched_view_state, guest_state_machine> {
    typedef mpl::list<sc::custom_reaction<ev_poll>, sc::custom_reaction<ev_end_switchview>, sc::deferral<ev_fetch_file>>
        reactions;
    explicit switched_view_state(my_context ctx);
    sc::result react(const ev_poll&);
    sc::result react(const ev_end_switchview&);

private:
    sc::result end();
};

} // namespace ds::gm
