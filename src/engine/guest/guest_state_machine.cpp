/*
 * Carries the work that a guest's states share: reading packets from the server, answering switch
 * view requests, the steps of the idle poll and sending the participant's input to the presenter.
 * Incoming packets are parsed and released first, then passed to the display, the recorder while
 * it records, and the GUI callbacks. The flag mouse_allowed ties the two directions together: a
 * permission packet sets it, and pointer positions, clicks and keys go out only while it holds.
 * Input also passes through remote_input, which remembers what is held down so that it can be let
 * go later. Conditions that end the session leave as exceptions.
 */
#include "engine/guest/guest_state_machine.hpp"

#include "connection/sessiond_connection.hpp"
#include "foundation/exception.hpp"
#include "foundation/session_statistics.hpp"
#include "foundation/strings.hpp"
#include "protocol/exceptions.hpp"
#include "protocol/packet_types.hpp"
#include "protocol/session_messages.hpp"

#include <boost/format.hpp>

#include <algorithm>
#include <iostream>
#include <limits>
#include <utility>

namespace ds::gm {

namespace {
namespace type = packet_type;

// a process-wide tick: the first idle poll of the process notes it
std::optional<std::uint32_t>& ping_tick() {
    static std::optional<std::uint32_t> tick;
    return tick;
}
} // namespace

// The narrowing can lose characters, so the result is fit for console output and not for comparing
// or storing names.
std::string console_text(const std::wstring& text) {
    std::string s;
    append_narrow_lossy(s, text);
    return s;
}

guest_state_machine::guest_state_machine(bool allowed, std::function<void()> start, std::function<void()> end,
                                         std::unique_ptr<display_interfaces> display, std::int32_t headless_flag,
                                         const guest_platform& platform)
    : session_machine("guest", L"guest machine", L"guest_state_machine: the machine has ended!",
                      platform.session, platform.recorder, platform.input),
      switch_view_start(std::move(start)), switch_view_end(std::move(end)), display_(std::move(display)),
      mouse_allowed(allowed), headless(headless_flag) {
    // Checked once here, because the other methods use display_ without a test.
    if (!display_) throw ds::exception(L"guest_state_machine: no display!");
    std::cout << "++++ ds::CLIENT_MACHINE::state_machine::state_machine() constructed!!!\n";
}

guest_state_machine::~guest_state_machine() {
    // the states' exit actions use the machine: they run while it is still whole
    try {
        // Left to the base class, the exit actions would run after this class's members are
        // destroyed. The catch is needed because an exception leaving a destructor ends the
        // process.
        terminate();
    } catch (...) {
    }
    std::cout << "---- ds::guest_state_machine::guest_state_machine() destructed!!!\n";
}

color_depth::type guest_state_machine::switched_bitdepth() const {
    // The depth is none outside a switched view: handle_switch_view_request() sets it and
    // end_switched_view() resets it. The range is tested before the cast because switched_depth
    // can hold values that are no color_depth.
    if (switched_depth == color_depth::none || switched_depth < 0 || switched_depth > color_depth::bits_24)
        throw ds::exception(L"gm::guest_state_machine::switched_bitdepth(): bitdepth is undefined!");
    return static_cast<color_depth::type>(switched_depth);
}

void guest_state_machine::set_show_all_in_switched_view(bool on) {
    std::cout << "void ds::gm::guest_state_machine::set_show_all_in_switched_view: ******** " << on << "\n";
    show_all = on;
}

// ---- the common dispatch

bool guest_state_machine::common_dispatch(crypto_istream& in) {
    // A result of false means that the type is not handled here and that only the packet type has
    // been looked at. True means the packet is dealt with, which includes one that failed to parse
    // or was dropped.
    const std::uint8_t t = in.packet_type();
    switch (t) {
    case type::routed: {
        std::uint8_t direction = 0xFF, sub = 0xFF;
        if (!parse(in, L"pointer data", [&] { in.read(&direction, 1); })) return true;
        // The direction byte comes before the sub id, so a packet meant for another receiver is
        // dropped before its sub id is read.
        if (direction != ps::route::server_to_client) {
            in.drop_invalid_packet(L"Invalid direction type! Expected server to guest!");
            return true;
        }
        if (!parse(in, L"pointer data", [&] { in.read(&sub, 1); })) return true;
        const std::uint32_t own = own_user_id();
        switch (sub) {
        case ps::routed_sub::new_mouse: {
            user_mouse m;
            if (!parse(in, L"new pointer", [&] {
                    // Reading and releasing form one parse step, so the display and the recorder
                    // see the pointer only after both have succeeded.
                    ps::read_new_mouse(in, m);
                    release(in);
                }))
                return true;
            // The participant's own pointer is neither drawn nor recorded from here, since the
            // system already shows it on this screen.
            if (static_cast<std::uint32_t>(m.id) == own) return true;
            display_->insert_mouse(m);
            if (recording()) recorder()->insert_mouse(static_cast<std::uint32_t>(m.id), m.name, m.position);
            return true;
        }
        case ps::routed_sub::mice: {
            std::vector<ps::mouse_entry> mice;
            if (!parse(in, L"pointer list", [&] {
                    ps::read_mice(in, mice);
                    release(in);
                }))
                return true;
            const auto mine = std::find_if(mice.begin(), mice.end(), [&](const ps::mouse_entry& e) { return e.id == own; });
            // The own entry is taken out before both uses, so the display and the recorder get the
            // same list of other people's pointers.
            if (mine != mice.end()) mice.erase(mine);
            display_->update_mice(mice);
            if (recording()) recorder()->mice_changed(mice);
            return true;
        }
        case ps::routed_sub::remove_mouse: {
            std::uint32_t id = 0;
            if (!parse(in, L"pointer removed", [&] {
                    get_u32(in, id);
                    release(in);
                }))
                return true;
            if (recording()) recorder()->remove_mouse(id);
            // The own pointer is kept out of the display by the two cases above, so there is
            // nothing to erase for it.
            if (id != own) display_->erase_mouse(id);
            return true;
        }
        case ps::routed_sub::allow_mouse: {
            std::uint8_t b = 0xFF;
            if (!parse(in, L"mouse permission", [&] {
                    in.read(&b, 1);
                    release(in);
                }))
                return true;
            try {
                mouse_allowed = convert_bool_type(b);
            } catch (const ds::exception& e) {
                // a permission the guest cannot read: it keeps the one it has
                std::cerr << "guest: " << console_text(e.message) << "\n";
                return true;
            }
            // withdrawn, the presenter's side releases what this participant held itself
            if (!mouse_allowed) remote_input.clear();
            notify(callbacks_.pointer_right_cb, "pointer_right_cb", mouse_allowed);
            return true;
        }
        default:
            in.drop_invalid_packet((boost::wformat(L"Invalid generic client data for the guest! Subid was %1%!") % unsigned(sub)).str());
            return true;
        }
    }
    case type::items: {
        std::uint8_t sub = 0xFF;
        if (!parse(in, L"item", [&] { in.read(&sub, 1); })) return true;
        if (ps::items_sub::reaches_guest(sub)) handle_items(in, sub);
        else if (in.state() == crypto_istream::complete) in.drop_invalid_packet(L"Invalid server data packet for the guest!");
        else std::cerr << "Invalid packet: Received id: 8, reason: \"Invalid server data packet for the guest!\"\n";
        return true;
    }
    case type::webguest: {
        // Both constructors in guest.cpp pass 0, and only the value 1 gets past this test.
        if (headless != 1) {
            in.drop_invalid_packet(L"Normal guest received a headless packet!");
            return true;
        }
        std::uint8_t sub = 0xFF;
        if (!parse(in, L"web guest", [&] { in.read(&sub, 1); })) return true;
        if (sub == ps::webguest_sub::web_guests_off) throw proto::headless_client_kicked();
        // no part of the program listens to the other web events
        release(in);
        return true;
    }
    case type::may_draw: {
        std::cout << "handle_guest_may_draw\n";
        release(in);
        display_->start_drawing();
        return true;
    }
    case type::server_request: handle_server_request(in); return true;
    default: return false;
    }
}

// The packet is read and released before the switch, so the exceptions leave no half-read packet
// behind. An unknown value is only logged and the session goes on.
void guest_state_machine::handle_server_request(crypto_istream& in) {
    std::uint8_t b = 0xFF;
    if (!parse(in, L"server request", [&] {
            in.read(&b, 1);
            release(in);
        }))
        return;
    switch (b) {
    case ps::server_request::guest_kicked: throw proto::guest_kicked();
    case ps::server_request::guest_buffer_full: throw proto::guest_buffer_full();
    case ps::server_request::session_ended: throw proto::session_ended();
    default:
        std::cerr << "Invalid packet: Received id: 12, reason: \"Invalid server to guest request received: " << unsigned(b) << "!\"\n";
    }
}

// ---- switch view

bool guest_state_machine::handle_switch_view_request(crypto_istream& in) {
    // Returns true only when the request stands and the GUI has been asked for a decision. A
    // packet that does not parse, a wrong sub id and a depth that cannot be converted all give
    // false.
    ps::switch_view_packet p;
    if (!parse(in, L"switch view request", [&] {
            ps::read_switch_view_packet(in, p);
            release(in);
        }))
        return false;
    if (p.sub_id != ps::switch_view_sub::start) {
        std::cerr << "Invalid packet: Received id: 6, reason: \"Invalid switch view request for the guest!\"\n";
        return false;
    }
    log(L"Incoming switch-view request\n");
    color_depth::type depth;
    try {
        depth = int_to_color_depth(p.bits);
    } catch (const ds::exception& e) {
        // a request the guest cannot serve is answered, not left open
        std::cerr << "guest: denying a switch view of " << unsigned(p.bits) << " bits: " << console_text(e.message) << "\n";
        auto out = sending();
        if (out) ps::write_switch_view_end(**out);
        return false;
    }
    bool reduced = false;
    // The highest depth is not served: a request for bits_24 is taken at bits_12 and the callback
    // gets true, while a request for bits_12 stays as it is and the callback gets false.
    if (depth == color_depth::bits_24) {
        depth = color_depth::bits_12;
        reduced = true;
    }
    // Stored before the callback, so that switched_bitdepth() already answers if it is called from
    // inside it.
    switched_depth = depth;
    notify(callbacks_.switch_view_request_cb, "switch_view_request_cb", reduced);
    return true;
}

void guest_state_machine::end_switched_view() {
    // From here on switched_bitdepth() throws until another request is accepted.
    switched_depth = color_depth::none;
    link().set_switched_view(false);
    // Empty for the temporary guest, which is built with null functions.
    if (switch_view_end) switch_view_end();
    notify(callbacks_.switched_view_ended_cb, "switched_view_ended_cb");
    // the GUI took the right away for the participant's own view: the presenter's grant holds again
    notify(callbacks_.pointer_right_cb, "pointer_right_cb", mouse_allowed);
}

void guest_state_machine::link_back() {
    // Only a granted right is announced again; without one the GUI hears nothing here.
    if (mouse_allowed) notify(callbacks_.pointer_right_cb, "pointer_right_cb", mouse_allowed);
    // The flag is cleared as it is read, so one postponed refusal leads to at most one abort
    // message, however often the link comes back.
    if (std::exchange(decline_after_reconnect, false)) {
        auto out = sending();
        if (out) ps::write_abort_fetch(**out);
    }
}

// ---- the idle poll's steps

void guest_state_machine::ping_step() {
    const auto now = static_cast<std::uint32_t>(now_ms());
    auto& tick = ping_tick();
    // The first call only starts the interval. The optional keeps "not noted yet" apart from a
    // tick that happens to be 0.
    if (!tick) {
        tick = now;
        return;
    }
    // The unsigned 32-bit difference stays right when the counter wraps: with a tick of 4294967000
    // and now at 704 it is 1000.
    if (static_cast<std::uint32_t>(now - *tick) <= ping_interval_ms) return;
    tick = now;
    const session_statistics& st = session_statistics::instance();
    log_file ping;
    ping.write(L"(SSL-PING) TX bytes: " + std::to_wstring(st.sent()) + L"   RX bytes: " + std::to_wstring(st.received()) + L"\n");
}

// Tells how long the machine can go without a poll. In the idle state that is the time until the
// next pointer step, or no limit without the pointer right; the three waiting and switched view
// states need no polling either. Any other state gives 0, which asks for a poll at once. A new
// state with timed work in it must not be added to the unlimited ones.
std::uint64_t guest_state_machine::quiet_ms() {
    constexpr std::uint64_t no_work = std::numeric_limits<std::uint64_t>::max();
    if (state_cast<const idle_state*>())
        return mouse_allowed ? static_cast<std::uint64_t>(pointer_timer.remaining()) : no_work;
    if (state_cast<const wait_for_full_image_state*>() || state_cast<const wait_for_switch_view_decision*>() ||
        state_cast<const switched_view_state*>())
        return no_work;
    return 0;
}

void guest_state_machine::pointer_step() {
    if (!mouse_allowed) return;
    // Restarts the timer when it has run out, so the pointer is looked at no more than once per
    // interval, however often the poll comes.
    if (!pointer_timer.check_restart()) return;
    point here = no_position;
    if (input)
        if (const auto c = input->cursor_position()) here = *c;
    // A resting pointer sends nothing. If the position cannot be read, here stays no_position,
    // which goes out once as a change and then counts as unchanged.
    if (here == last_pointer) return;
    last_pointer = here;
    auto out = sending();
    if (!out) return;
    ps::mouse_position m;
    // The screen position is converted to a point of the presenter's image, so it does not depend
    // on where this window lies or how it shows the picture.
    m.position = display_->to_image_point(here);
    m.user_id = static_cast<std::int32_t>(own_user_id());
    ps::write_mouse_position(**out, m);
}

// Returns true when a broker packet was taken off the stream, and false when there is no broker
// stream or no packet is ready.
bool guest_state_machine::broker_step() {
    license_stream* broker = link().broker_stream();
    if (!broker || !broker->receive_packet()) return false;
    std::cout << "DAS DARF NICHT WAHR SEIN!!!\n";
    if (broker->header().id != broker_packet::webguest_answer || !webguest_answer_cb) {
        // nothing in the program asked the broker for a web guest
        std::cerr << "guest: an unexpected broker packet (id " << unsigned(broker->header().id) << ") is dropped\n";
        // The rest of the body has to be skipped on both paths, otherwise the next receive would
        // take leftover bytes for a header.
        broker->ignore_rest();
        return true;
    }
    std::uint8_t b = 0;
    broker->read(&b, 1);
    // Skipped before the callback runs, so the stream already stands at the next packet whatever
    // the callback does.
    broker->ignore_rest();
    webguest_answer_cb(b);
    return true;
}

picture_spot guest_state_machine::pointer_spot() {
    // where the pointer is now: the last position sent may be a pointer step old
    point here = last_pointer;
    // Without an input sink or a readable position, the last one noted by pointer_step() serves.
    if (input)
        if (const auto c = input->cursor_position()) here = *c;
    return display_->locate(here);
}

void guest_state_machine::send_mouse_action(const mouse_action& a, std::uint64_t made_ms) {
    // the machine keeps to the host's permission, whatever the window does
    if (!mouse_allowed) return;
    // Asked before the filter, so an action that has no stream to go out on leaves the filter's
    // record of held buttons unchanged.
    auto out = sending();
    if (!out) return;
    const picture_spot spot = pointer_spot();
    // The filter is asked even when the pointer is off the picture or the action is no longer
    // fresh, and it decides what becomes of it. An empty answer means nothing is sent; otherwise
    // the position it returns is used, not the one found above.
    const std::optional<point> at = remote_input.mouse(a.button, spot.image, spot.on_picture && fresh(made_ms));
    if (!at) return;
    ps::mouse_action m;
    m.position = *at;
    m.button = a.button;
    m.data = a.data;
    m.user_id = static_cast<std::int32_t>(own_user_id());
    ps::write_mouse_action(**out, m);
}

void guest_state_machine::send_keyboard_action(const keyboard_action& a, std::uint64_t made_ms) {
    // The same order as for the mouse: permission first, then the stream, and the filter last
    // because it keeps state.
    if (!mouse_allowed) return;
    auto out = sending();
    if (!out) return;
    // a key carries no place: it goes out while the pointer is on the picture, as a click would
    const std::optional<keyboard_action> action = remote_input.key(a, pointer_spot().on_picture && fresh(made_ms));
    if (!action) return;
    ps::keyboard_action k;
    // What goes out is the action the filter returned, not the one passed in.
    k.action = *action;
    k.user_id = own_user_id();
    ps::write_keyboard_action(**out, k);
    std::cout << "MARK 24: " << a.type << "\n";
}

void guest_state_machine::release_remote_input() {
    if (!remote_input.holds_anything()) return;
    // This empties the filter before the tests below, so the held state is gone even when nothing
    // can be sent, and a second call returns at once.
    const remote_input_filter::releases held = remote_input.release_all();
    // without the right the presenter's side has let go already; without a link there is
    // nobody to tell
    if (!mouse_allowed) return;
    auto out = sending();
    if (!out) return;
    // One position serves all the buttons. Whether it lies on the picture is not tested here,
    // because a held button must be let go wherever the pointer has moved since.
    const picture_spot at = pointer_spot();
    for (std::uint32_t button : held.buttons) {
        ps::mouse_action m;
        m.position = at.image;
        m.button = button;
        m.user_id = static_cast<std::int32_t>(own_user_id());
        ps::write_mouse_action(**out, m);
    }
    // The keys come from the filter as complete actions and are sent directly, without passing
    // through it again, since it no longer holds them.
    for (const keyboard_action& key : held.keys) {
        ps::keyboard_action k;
        k.action = key;
        k.user_id = own_user_id();
        ps::write_keyboard_action(**out, k);
    }
    std::cout << "guest: released " << held.buttons.size() << " buttons and " << held.keys.size()
              << " keys held for the presenter\n";
}

} // namespace ds::gm
