#pragma once
// The presenter's side of a session: a flat statechart driven by one ev_poll per main-loop turn
// and by the presenter's requests. Machine, events and states are declared here; each state's
// reactions are listed at its top. Nothing leaves a reaction: a failure that ends the session
// is kept and raised by the host after the event, a malformed packet is logged and dropped.
#include "engine/host/coded_stripes.hpp"
#include "engine/host/host_gui_interface.hpp"
#include "engine/host/host_platform.hpp"
#include "engine/host/key_frames.hpp"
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
#include <boost/statechart/transition.hpp>

#include <cstdint>
#include <deque>
#include <fstream>
#include <iostream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace ds::hm {

namespace sc = boost::statechart;
namespace mpl = boost::mpl;

// ---- events

struct ev_poll : sc::event<ev_poll> {};
struct ev_connect_license : sc::event<ev_connect_license> {};
struct ev_init_switched_view : sc::event<ev_init_switched_view> {};
struct ev_allow_mouse : sc::event<ev_allow_mouse> {
    ev_allow_mouse(std::uint32_t id, bool on) : user_id(id), allowed(on) {}
    std::uint32_t user_id;
    bool allowed;
};
struct ev_allow_web_guests : sc::event<ev_allow_web_guests> {
    explicit ev_allow_web_guests(bool on) : allowed(on) {}
    bool allowed;
};
struct ev_kick_user : sc::event<ev_kick_user> {
    explicit ev_kick_user(std::uint32_t id) : user_id(id) {}
    std::uint32_t user_id;
};
struct ev_open_close : sc::event<ev_open_close> {
    explicit ev_open_close(bool o) : open(o) {}
    bool open;
};
struct ev_pause_unpause : sc::event<ev_pause_unpause> {
    explicit ev_pause_unpause(bool p) : paused(p) {}
    bool paused;
};
struct ev_start_switchview : sc::event<ev_start_switchview> {
    explicit ev_start_switchview(std::uint32_t id) : user_id(id) {}
    std::uint32_t user_id;
};
struct ev_end_switchview : sc::event<ev_end_switchview> {};
struct ev_clipboard : sc::event<ev_clipboard> {
    ev_clipboard(std::wstring t, std::int32_t r) : text(std::move(t)), recipient(r) {}
    std::wstring text;
    std::int32_t recipient;
};
struct ev_linkpush : sc::event<ev_linkpush> {
    ev_linkpush(std::wstring l, std::int32_t r) : link(std::move(l)), recipient(r) {}
    std::wstring link;
    std::int32_t recipient;
};
struct ev_send_file : sc::event<ev_send_file> {
    ev_send_file(std::wstring p, std::int32_t r) : path(std::move(p)), recipient(r) {}
    std::wstring path;
    std::int32_t recipient;
};
struct ev_remove_file : sc::event<ev_remove_file> {
    explicit ev_remove_file(std::uint32_t id) : file_id(id) {}
    std::uint32_t file_id;
};
struct ev_cancel_file : sc::event<ev_cancel_file> {};
struct ev_reconnected : sc::event<ev_reconnected> {};

// ---- states

struct init_state;
struct connect_license_state;
struct connect_session_state;
struct wait_for_full_image_request_state;
struct send_grab_state;
struct idle_state;
struct send_file_state;
struct wait_for_switch_view_state;
struct switched_view_state;

// The presenter's requests: held, not lost, while the machine cannot carry them out.
typedef mpl::list<sc::deferral<ev_allow_mouse>, sc::deferral<ev_allow_web_guests>, sc::deferral<ev_clipboard>,
                  sc::deferral<ev_kick_user>, sc::deferral<ev_linkpush>, sc::deferral<ev_open_close>,
                  sc::deferral<ev_pause_unpause>, sc::deferral<ev_send_file>, sc::deferral<ev_remove_file>,
                  sc::deferral<ev_start_switchview>, sc::deferral<ev_reconnected>>
    presenter_requests;

// a state's own reactions, then the presenter's requests held
template <class... R> struct with_requests_held {
    typedef presenter_requests type;
};
template <class R, class... Rest> struct with_requests_held<R, Rest...> {
    typedef typename mpl::push_front<typename with_requests_held<Rest...>::type, R>::type type;
};

struct user_info {
    std::wstring name;
    point mouse_position = no_position;
    bool mouse_allowed = false;
    std::uint32_t name_count = 1;
};

// "%1% (%2%)" from the second user of a name on
std::wstring display_name(const user_info& u);

// What a participant holds pressed through the presenter's input, released when he may no
// longer steer it.
struct held_input {
    std::set<std::tuple<std::uint8_t, std::uint8_t, bool>> keys; // virtual key, scan code, extended
    std::set<int> buttons;                                        // input_sink::mouse_kind of the down event
    bool outside = false; // his last action was dropped for a point beside the shared picture
};

struct file_offer {
    std::wstring path;
    std::uint32_t size = 0;
};

class host_state_machine : public session_machine<host_state_machine, init_state> {
public:
    static constexpr std::size_t send_backlog_limit = 1500;
    static constexpr std::uint32_t ping_interval_ms = 55000;
    static constexpr std::uint64_t kick_repeat_ms = 2000;
    static constexpr std::uint32_t no_user = 0xFFFFFFFF;

    host_state_machine(std::function<void()> switch_view_start, std::function<void()> switch_view_end,
                       color_depth::type depth, const host_platform& platform);
    ~host_state_machine();


    grab_source& grabber() { return *grabber_; }
    void set_callbacks(const host_gui_callbacks& c) { callbacks_ = c; }
    const host_gui_callbacks& callbacks() const { return callbacks_; }

    // what the participants hold pressed goes up (the link dropped)
    void release_all_inputs();

    // ---- for the states (one object, one thread: the states are its parts)

    // A new switch view asked for while one is pending or running, or while the picture is
    // being handed back, is no longer wanted when that one is over: dropped, not held.
    template <class State> sc::result drop_switch_view_request(State& state, const ev_start_switchview& e) {
        std::cerr << "Discarding event ev_start_switchview (user " << e.user_id << "): a switched view is pending or running\n";
        return state.discard_event();
    }

    std::wstring own_user_name();
    std::shared_ptr<locked_stream<crypto_istream>> receiving();
    bool backlog_allows_sending();
    // user events 5 and 9 (every state that reads packets); true when the packet was one
    bool handle_user_event(crypto_istream& in);
    void handle_routed(crypto_istream& in);
    bool handle_full_image_request(crypto_istream& in);
    // 8/2, in every state that reads packets (each answer belongs to the oldest offer waiting):
    // true when the packet was of type 8
    bool handle_file_send_answer(crypto_istream& in);
    // the next accepted file becomes the one being sent: true when there is one
    bool take_accepted_file();

    void pointer_step();
    void kick(std::uint32_t user_id);
    void allow_mouse(std::uint32_t user_id, bool allowed);
    void allow_web_guests(bool allowed);
    void open_close(bool open);
    void set_paused(bool paused);
    void send_item(std::uint8_t kind, std::int32_t recipient, const std::wstring& text);
    void offer_file(const std::wstring& path, std::int32_t recipient);
    void remove_file(std::uint32_t file_id);
    // true when the request went out
    bool request_switch_view(std::uint32_t user_id);
    void resend_state_after_reconnect();
    void kick_timers_step();
    void statistics_step();
    // in idle: a grab step can do something now (a step with nothing to grab is left out)
    bool grab_due();
    // The recorder's wish for a key frame, met from the picture the guests have once no stripe
    // is on its way (the recording then holds that picture); a full image meets it as well. A
    // key frame whose stripes are coded on the workers is handed over here once they are done.
    void give_key_frame();
    // a stripe entry grabbed, then as it goes to the participants (and the recording): the key
    // frames follow it
    void entry_grabbed(const grab_result& g);
    void entry_sent(const grab_result& g, const unsigned char* coded, std::size_t size);
    // a full image: the participants' picture starts black
    void full_image_sent(const grab_result& g);

    // How long from now no poll has work of its own: only a packet or a request of the
    // presenter can give it some sooner. 0 while a picture or a file goes out; nothing to wait
    // for (the largest value) while the machine waits for the server.
    std::uint64_t quiet_ms();
    void end_switched_view(client_type::type by);

    void new_mouse(std::uint32_t id, const std::wstring& name, point position);
    void remove_mouse(std::uint32_t id);
    void update_mouse(std::uint32_t id, point position, const std::wstring& name);

    // what the states share: who may still join, the participants' pointers, the switched view,
    // the grabber, the session's switches and the GUI's callbacks
    std::int32_t join_budget = 10;
    std::unique_ptr<host_mouse_display> pointer_display;
    std::vector<ps::mouse_entry> pointer_changes;
    std::map<std::uint32_t, point> previous_pointers;
    std::function<void()> switch_view_start;
    std::function<void()> switch_view_end;
    std::uint32_t switched_user = no_user;
    std::unique_ptr<grab_source> grabber_;
    bool session_open = true;
    bool web_guests_allowed = true;
    timer pointer_timer;
    bool paused = false;
    std::uint32_t image_packet_number = 0;
    host_gui_callbacks callbacks_;
    std::map<std::uint32_t, user_info> users;
    std::map<std::uint32_t, timer> kick_timers;
    // offered files waiting for the server's answer, in offer order
    std::deque<file_offer> offers;
    // accepted while the machine could not send (a switch view, the wait for the picture): sent
    // in turn from idle
    std::deque<file_offer> accepted_files;
    // the file being sent (the front offer, once accepted)
    std::optional<file_offer> sending_file;

    std::map<std::uint32_t, held_input> held;
    std::optional<std::uint32_t> ping_tick;
    coded_stripes coding; // stripes grabbed, compressed or on their way
    bool key_frame_wanted = false; // the recorder asked for one, and it has not had it
    key_frames recorder_key_frames;
    std::shared_ptr<key_frame_coding> key_frame_on_its_way; // begun, its stripes on the workers

private:
    void inject(std::uint32_t user_id, const ps::mouse_action& a);
    void inject(std::uint32_t user_id, const ps::keyboard_action& a);
    // a point of the shared picture on the virtual screen; nothing for a point beside it
    std::optional<point> on_screen(point picture) const;
    // a point of the virtual screen in the shared picture's coordinates
    point in_picture(point screen) const;
    void release_inputs(std::uint32_t user_id);
    void user_joined(crypto_istream& in);
    void user_left(std::uint32_t user_id);
    void send_initial_mice(std::uint32_t user_id);
};

// "~~> hm::" from " --> " to to the console
inline void log_transition(const char* from, const char* to) { log_machine_transition("hm", from, to); }

// the presenter's requests made while the session is being reached wait for it
struct init_state : sc::simple_state<init_state, host_state_machine> {
    typedef with_requests_held<sc::custom_reaction<ev_connect_license>, sc::custom_reaction<ev_init_switched_view>>::type
        reactions;
    sc::result react(const ev_connect_license&);
    sc::result react(const ev_init_switched_view&);
};

struct connect_license_state : sc::simple_state<connect_license_state, host_state_machine> {
    typedef with_requests_held<sc::custom_reaction<ev_poll>>::type reactions;
    sc::result react(const ev_poll&);
};

struct connect_session_state : sc::simple_state<connect_session_state, host_state_machine> {
    typedef with_requests_held<sc::custom_reaction<ev_poll>>::type reactions;
    sc::result react(const ev_poll&);
};

// Waiting also while nobody is in: a lock goes to the server at once, or the first newcomer would
// come in before it.
struct wait_for_full_image_request_state : sc::simple_state<wait_for_full_image_request_state, host_state_machine> {
    typedef with_requests_held<sc::custom_reaction<ev_poll>, sc::custom_reaction<ev_start_switchview>,
                               sc::custom_reaction<ev_open_close>>::type reactions;
    sc::result react(const ev_poll&);
    sc::result react(const ev_start_switchview& e) { return context<host_state_machine>().drop_switch_view_request(*this, e); }
    sc::result react(const ev_open_close&);
};

struct send_grab_state : sc::simple_state<send_grab_state, host_state_machine> {
    typedef with_requests_held<sc::custom_reaction<ev_poll>>::type reactions;
    sc::result react(const ev_poll&);

private:
    // moves coded stripes, oldest first, into the collector and sends what it completes
    void collect_coded(bool wait);
    void send_collected(const grab_result& g);
};

struct idle_state : sc::simple_state<idle_state, host_state_machine> {
    typedef mpl::list<sc::custom_reaction<ev_poll>, sc::custom_reaction<ev_allow_mouse>,
                      sc::custom_reaction<ev_allow_web_guests>, sc::custom_reaction<ev_open_close>,
                      sc::custom_reaction<ev_pause_unpause>, sc::custom_reaction<ev_kick_user>,
                      sc::custom_reaction<ev_clipboard>, sc::custom_reaction<ev_linkpush>,
                      sc::custom_reaction<ev_send_file>, sc::custom_reaction<ev_remove_file>,
                      sc::custom_reaction<ev_start_switchview>, sc::custom_reaction<ev_reconnected>>
        reactions;
    sc::result react(const ev_poll&);
    sc::result react(const ev_allow_mouse&);
    sc::result react(const ev_allow_web_guests&);
    sc::result react(const ev_open_close&);
    sc::result react(const ev_pause_unpause&);
    sc::result react(const ev_kick_user&);
    sc::result react(const ev_clipboard&);
    sc::result react(const ev_linkpush&);
    sc::result react(const ev_send_file&);
    sc::result react(const ev_remove_file&);
    sc::result react(const ev_start_switchview&);
    sc::result react(const ev_reconnected&);
};

struct send_file_state : sc::state<send_file_state, host_state_machine> {
    typedef with_requests_held<sc::custom_reaction<ev_poll>, sc::custom_reaction<ev_cancel_file>>::type reactions;
    explicit send_file_state(my_context ctx);
    ~send_file_state();
    sc::result react(const ev_poll&);
    sc::result react(const ev_cancel_file&);

private:
    sc::result finish();
    sc::result abandon(const std::wstring& why);

    std::ifstream file_;
    std::uint64_t sent_ = 0;
    zbk::raw_vector<char> block_;
};

struct wait_for_switch_view_state : sc::simple_state<wait_for_switch_view_state, host_state_machine> {
    typedef with_requests_held<sc::custom_reaction<ev_poll>, sc::custom_reaction<ev_end_switchview>,
                               sc::custom_reaction<ev_start_switchview>>::type reactions;
    sc::result react(const ev_poll&);
    sc::result react(const ev_end_switchview&);
    sc::result react(const ev_start_switchview& e) { return context<host_state_machine>().drop_switch_view_request(*this, e); }
};

struct switched_view_state : sc::state<switched_view_state, host_state_machine> {
    typedef with_requests_held<sc::custom_reaction<ev_poll>, sc::custom_reaction<ev_end_switchview>,
                               sc::custom_reaction<ev_start_switchview>>::type reactions;
    explicit switched_view_state(my_context ctx);
    sc::result react(const ev_poll&);
    sc::result react(const ev_end_switchview&);
    sc::result react(const ev_start_switchview& e) { return context<host_state_machine>().drop_switch_view_request(*this, e); }

private:
    sc::result end(client_type::type by);
};

} // namespace ds::hm
