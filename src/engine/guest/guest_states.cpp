// The guest machine's states and their reactions.
#include "engine/guest/guest_state_machine.hpp"

#include "foundation/exception.hpp"
#include "foundation/strings.hpp"
#include "protocol/packet_types.hpp"
#include "protocol/session_messages.hpp"

#include <iostream>
#include <thread>

namespace ds::gm {

namespace {
namespace type = packet_type;
} // namespace

// ---- before the picture

sc::result init_state::react(const ev_connect_license&) {
    // From here the guest passes the licence, logo and session states, each testing one condition
    // of the link per ev_poll. One poll moves the machine one state at most, so even with all
    // three conditions met at once it takes three polls to reach wait_for_full_image_state.
    log_transition("init_state", "connect_license_state");
    return transit<connect_license_state>();
}

sc::result init_state::react(const ev_init_switched_view&) {
    // The second way in skips the waits for licence, logo and session link, and goes straight to
    // waiting for a picture. start_drawing comes before the transit, so if it throws, the transit
    // is not reached.
    guest_state_machine& m = context<guest_state_machine>();
    return m.guarded(*this, [&]() -> sc::result {
        m.display().start_drawing();
        log_transition("init_state", "wait_for_full_image_state");
        return transit<wait_for_full_image_state>();
    });
}

sc::result connect_license_state::react(const ev_poll&) {
    guest_state_machine& m = context<guest_state_machine>();
    return m.guarded(*this, [&]() -> sc::result {
        // Nothing blocks here: discard_event uses up this poll and keeps the state, and the next
        // poll asks again.
        if (!m.link().is_broker_link_ready()) return discard_event();
        log_transition("connect_license_state", "receive_logo_state");
        return transit<receive_logo_state>();
    });
}

sc::result receive_logo_state::react(const ev_poll&) {
    guest_state_machine& m = context<guest_state_machine>();
    return m.guarded(*this, [&]() -> sc::result {
        if (!m.link().is_logo_received()) return discard_event();
        log_transition("receive_logo_state", "connect_session_state");
        return transit<connect_session_state>();
    });
}

sc::result connect_session_state::react(const ev_poll&) {
    guest_state_machine& m = context<guest_state_machine>();
    return m.guarded(*this, [&]() -> sc::result {
        // Requests deferred in this state are posted again when it is left, but
        // wait_for_full_image_state defers the same ones, so they are carried out, in their order,
        // only once idle_state is reached.
        if (!m.link().is_session_link_up()) return discard_event();
        log_transition("connect_session_state", "wait_for_full_image_state");
        return transit<wait_for_full_image_state>();
    });
}

sc::result wait_for_full_image_state::react(const ev_poll&) {
    guest_state_machine& m = context<guest_state_machine>();
    return m.guarded(*this, [&]() -> sc::result {
        std::shared_ptr<locked_stream<crypto_istream>> in;
        if (!m.packet_in(in)) return discard_event();
        // s refers into what in holds, so in has to outlive every use of s.
        crypto_istream& s = **in;
        // the pointers move on meanwhile: dropped, they stayed where they were in the picture
        // that follows until they moved again
        if (s.packet_type() == type::server_request || s.packet_type() == type::routed) {
            // The result does not matter: whether or not the packet was handled, the state goes on
            // waiting for the full image.
            m.common_dispatch(s);
            return discard_event();
        }
        if (!s.expect(type::image, L"Waiting for a full image!")) return discard_event();
        std::uint8_t sub = 0xFF;
        if (!m.parse(s, L"image", [&] { s.read(&sub, 1); })) return discard_event();
        if (!ps::image_packet_type::is_valid(sub)) {
            std::cerr << "guest: dropping an image packet with sub-id " << unsigned(sub) << "\n";
            guest_state_machine::release(s);
            return discard_event();
        }
        // A part belongs to a picture whose width, height and part count come with a full image,
        // so it cannot be used before one has been announced.
        if (sub == ps::image_packet_type::image_part) {
            if (s.state() == crypto_istream::complete) s.drop_invalid_packet(L"Waited for full image but got a part image!");
            return discard_event();
        }
        // The sub-id is already read, so the announcement is read from the byte after it. This
        // must happen before idle_state is entered, because the image parts handled from there on
        // are measured against the picture it announces.
        m.full_image_announcement(s);
        log_transition("wait_for_full_image_state", "idle_state");
        return transit<idle_state>();
    });
}

// ---- idle

sc::result idle_state::react(const ev_poll&) {
    guest_state_machine& m = context<guest_state_machine>();
    return m.guarded(*this, [&]() -> sc::result {
        // Ping and pointer steps come before any packet is looked at, so a steady stream of
        // packets cannot hold them up while the guest is idle.
        m.ping_step();
        m.pointer_step();
        // When the broker step reports work done, the turn ends here and a waiting session packet
        // is left for the next poll.
        if (m.broker_step()) return discard_event();
        std::shared_ptr<locked_stream<crypto_istream>> in;
        if (!m.packet_in(in)) {
            // With no packet and nothing to update in the window, the thread gives up its time
            // slice so that an idle loop does not keep others from running.
            if (!m.display().update_window(false)) std::this_thread::yield();
            return discard_event();
        }
        crypto_istream& s = **in;
        if (m.common_dispatch(s)) return discard_event();
        // Only the type has been tested here: the sub-id is not read and the packet is not
        // released, so receive_image_state still finds it.
        if (s.packet_type() == type::image) return transit<receive_image_state>();
        if (s.packet_type() == type::switch_view) {
            // False means that there is no question to put to the participant, and the guest stays
            // idle.
            if (!m.handle_switch_view_request(s)) return discard_event();
            // nothing goes to the presenter while the question is open or the participant's own
            // screen is shown: what is held for him is let go as the question comes
            m.release_remote_input();
            log_transition("idle_state", "wait_for_switch_view_decision");
            return transit<wait_for_switch_view_decision>();
        }
        s.drop_invalid_packet(L"Random invalid packet for the guest!");
        return discard_event();
    });
}

sc::result idle_state::react(const ev_fetch_file& e) {
    guest_state_machine& m = context<guest_state_machine>();
    return m.guarded(*this, [&] {
        m.fetch_file(e.item_id);
        return discard_event();
    });
}

sc::result idle_state::react(const ev_remove_file& e) {
    guest_state_machine& m = context<guest_state_machine>();
    return m.guarded(*this, [&] {
        m.remove_file(e.item_id);
        return discard_event();
    });
}

sc::result idle_state::react(const ev_request_license_webguest&) {
    guest_state_machine& m = context<guest_state_machine>();
    return m.guarded(*this, [&] {
        debug_log() << L"Requesting a new webguest from the license server!";
        // Without a broker stream the request ends here; it is not kept for a later poll.
        if (license_stream* b = m.link().broker_stream()) b->end_packet(broker_packet::webguest_request);
        return discard_event();
    });
}

sc::result idle_state::react(const ev_request_webguest& e) {
    guest_state_machine& m = context<guest_state_machine>();
    return m.guarded(*this, [&] {
        debug_log() << (L"Requesting a new webguest from the session server (name = " + e.name + L"!").c_str();
        // An empty result means nothing can be sent now: the request is used up without being
        // written.
        auto out = m.sending();
        if (out) ps::write_request_webguest(**out, e.name);
        return discard_event();
    });
}

sc::result idle_state::react(const ev_webguest_left& e) {
    guest_state_machine& m = context<guest_state_machine>();
    return m.guarded(*this, [&] {
        debug_log() << (L"Telling the session server that webguest with id = " + std::to_wstring(e.user_id) + L" left.").c_str();
        auto out = m.sending();
        if (out) ps::write_webguest_left(**out, e.user_id);
        std::cout << "--> webguest left?\n";
        return discard_event();
    });
}

sc::result idle_state::react(const ev_receive_file&) {
    // the fetch it answers ended while the answer waited behind a picture
    if (!context<guest_state_machine>().fetching) return discard_event();
    log_transition("idle_state", "receive_file_state");
    return transit<receive_file_state>();
}

sc::result idle_state::react(const ev_send_mouse_action& e) {
    guest_state_machine& m = context<guest_state_machine>();
    return m.guarded(*this, [&] {
        // The event may have been deferred behind a picture or a file, so its age goes along. By
        // the limit in fresh(), input made at 5000 ms still counts at 6000 ms but not at 6001 ms.
        m.send_mouse_action(e.action, e.made_ms);
        return discard_event();
    });
}

sc::result idle_state::react(const ev_send_keyboard_action& e) {
    guest_state_machine& m = context<guest_state_machine>();
    return m.guarded(*this, [&] {
        m.send_keyboard_action(e.action, e.made_ms);
        return discard_event();
    });
}

sc::result idle_state::react(const ev_release_remote_input&) {
    guest_state_machine& m = context<guest_state_machine>();
    return m.guarded(*this, [&] {
        // The busy states defer this event together with mouse and keyboard input, so it keeps its
        // place behind the presses made before it and lets those go too.
        m.release_remote_input();
        return discard_event();
    });
}

// ---- switch view

sc::result wait_for_switch_view_decision::react(const ev_decide_on_switchview& e) {
    guest_state_machine& m = context<guest_state_machine>();
    return m.guarded(*this, [&]() -> sc::result {
        namespace choice = decide_on_switchview_dialog_result;
        // The test relies on allow_show_all being the lowest choice and deny the highest. A
        // refused value leaves the question open for another decision.
        if (e.decision < choice::allow_show_all || e.decision > choice::deny) {
            std::cerr << "guest: a switch view decision of " << e.decision << " is refused\n";
            return discard_event();
        }
        auto out = m.sending();
        std::cout << "\n\n  --> " << e.decision << "\n\n";
        if (e.decision == choice::deny) {
            // If nothing can be sent, the denial still takes effect on this side.
            if (out) ps::write_switch_view_end(**out);
            m.switched_depth = color_depth::none;
            m.log(L"Deny switch view\n");
            log_transition("wait_for_switch_view_decision", "wait_for_full_image_state");
            // The way back leads through a new full image, not to idle_state: image parts that
            // arrive before it are dropped.
            return transit<wait_for_full_image_state>();
        }
        // The range is already checked and deny has returned, so whatever is not allow_show_all
        // here allows the view without showing everything.
        const bool show_all = e.decision == choice::allow_show_all;
        std::cout << (show_all ? "showing..\n" : "not showing..\n");
        // This has to be set before the transit, since the constructor of switched_view_state
        // passes show_all on to the GUI.
        m.set_show_all_in_switched_view(show_all);
        if (out) ps::write_switch_view_accept(**out);
        m.log(L"Allowing switch view\n");
        // The transit runs the constructor of switched_view_state, which calls the link, the start
        // hook and the GUI. The sending stream is given up first so that it is not held during
        // those calls.
        out.reset();
        log_transition("wait_for_switch_view_decision", "switched_view_state");
        return transit<switched_view_state>();
    });
}

sc::result wait_for_switch_view_decision::react(const ev_poll&) {
    guest_state_machine& m = context<guest_state_machine>();
    return m.guarded(*this, [&]() -> sc::result {
        std::shared_ptr<locked_stream<crypto_istream>> in;
        if (!m.packet_in(in)) return discard_event();
        crypto_istream& s = **in;
        if (!s.expect(type::switch_view, L"Waiting for a switch view decision in the guest!")) return discard_event();
        ps::switch_view_packet p;
        if (!m.parse(s, L"switch view packet", [&] {
                ps::read_switch_view_packet(s, p);
                // The packet is released as soon as it is read, before its sub-id is judged, so
                // each way out below leaves it finished.
                guest_state_machine::release(s);
            }))
            return discard_event();
        // While the question is open, the one switch view message that counts is its end; another
        // one is logged and the question stays.
        if (p.sub_id != ps::switch_view_sub::ended) {
            std::cerr << "Invalid packet: Received id: 6, reason: \"Invalid switch view packet!\"\n";
            return discard_event();
        }
        m.switched_depth = color_depth::none;
        // The GUI is told so that it can take back the question. Unlike a denial, nothing is sent,
        // because the end came from the other side.
        m.notify(m.callbacks().switch_view_withdrawn_cb, "switch_view_withdrawn_cb");
        m.log(L"Switch view canceled by presentator\n");
        log_transition("wait_for_switch_view_decision", "wait_for_full_image_state");
        return transit<wait_for_full_image_state>();
    });
}

switched_view_state::switched_view_state(my_context ctx) : my_base(ctx) {
    guest_state_machine& m = context<guest_state_machine>();
    // Boost.Statechart runs this constructor inside the transit, where an escaping exception would
    // terminate the machine. It is caught and kept instead, so the state is entered all the same.
    try {
        m.link().set_switched_view(true);
        // Calling an empty std::function throws, which would skip the GUI notification below; a
        // missing hook is therefore just logged.
        if (m.switch_view_start) m.switch_view_start();
        else std::cerr << "guest: no switch view start function\n";
        m.notify(m.callbacks().switched_view_started_cb, "switched_view_started_cb", m.link().session_id(), m.show_all);
    } catch (...) {
        m.keep_failure();
    }
}

sc::result switched_view_state::react(const ev_poll&) {
    guest_state_machine& m = context<guest_state_machine>();
    return m.guarded(*this, [&]() -> sc::result {
        std::shared_ptr<locked_stream<crypto_istream>> in;
        // what is not for the switched view is the temporary host's, read after this in the turn
        if (!m.packet_in(in) || (*in)->packet_type() != type::switch_view) return discard_event();
        crypto_istream& s = **in;
        std::cout << "  MARK1\n";
        ps::switch_view_packet p;
        if (!m.parse(s, L"switch view packet", [&] {
                ps::read_switch_view_packet(s, p);
                guest_state_machine::release(s);
            }))
            return discard_event();
        if (p.sub_id != ps::switch_view_sub::ended) {
            std::cerr << "Invalid packet: Received id: 6, reason: \"Invalid switch view packet!\"\n";
            return discard_event();
        }
        m.log(L"Presentator quit switch view\n");
        std::cout << "<== PRESENTATOR QUIT SW2\n";
        // The presenter's side has ended the view itself, so no end message is written back,
        // unlike when the participant quits.
        return end();
    });
}

sc::result switched_view_state::react(const ev_end_switchview&) {
    guest_state_machine& m = context<guest_state_machine>();
    return m.guarded(*this, [&]() -> sc::result {
        auto out = m.sending();
        // The server is told if a stream is there; the view ends on this side either way.
        if (out) ps::write_switch_view_end(**out);
        m.log(L"Guest quit switch view\n");
        std::cout << "<== GUEST QUIT SW 1\n";
        return end();
    });
}

sc::result switched_view_state::end() {
    // Both ways of ending the view come through here. The machine is reached through this state,
    // and transit destroys the state, so the clean-up must come first and nothing of this object
    // may be touched after the transit.
    context<guest_state_machine>().end_switched_view();
    log_transition("switched_view_state", "wait_for_full_image_state");
    return transit<wait_for_full_image_state>();
}

} // namespace ds::gm
