// The host machine's states and their reactions.
#include "engine/host/host_state_machine.hpp"

#include "engine/multipart.hpp"
#include "engine/ppmd.hpp"
#include "foundation/exception.hpp"
#include "foundation/session_statistics.hpp"
#include "foundation/strings.hpp"
#include "protocol/packet_types.hpp"
#include "protocol/session_messages.hpp"

#include <iostream>

namespace ds::hm {

namespace {
namespace type = packet_type;
} // namespace

// ---- init, connect

sc::result init_state::react(const ev_connect_license&) {
    // The transition is logged first because transit destroys this state object; after it nothing
    // may touch the state, and its result has to be returned straight away. The same order holds
    // in the reactions below.
    log_transition("init_state", "connect_license_state");
    return transit<connect_license_state>();
}

// A switched view skips both connect states, so session_established is not notified on this path;
// the machine goes directly to waiting for an image request.
sc::result init_state::react(const ev_init_switched_view&) {
    log_transition("init_state", "wait_for_full_image_request_state");
    return transit<wait_for_full_image_request_state>();
}

sc::result connect_license_state::react(const ev_poll&) {
    return context<host_state_machine>().guarded(*this, [&]() -> sc::result {
        // Nothing blocks here: while the broker link is not ready the event is dropped, the state
        // stays, and the next poll asks again.
        if (!context<host_state_machine>().link().is_broker_link_ready()) return discard_event();
        log_transition("connect_license_state", "connect_session_state");
        return transit<connect_session_state>();
    });
}

sc::result connect_session_state::react(const ev_poll&) {
    host_state_machine& m = context<host_state_machine>();
    return m.guarded(*this, [&]() -> sc::result {
        session_access& c = m.link();
        if (!c.is_session_link_up()) return discard_event();
        // The callback gets the session's data while this state is still current, and only once,
        // since the transition that follows leaves the polling for the link behind.
        m.notify(m.callbacks().session_established, "session_established", c.session_id(), m.grabber().get_color_depth(),
                 c.flags(), c.max_viewers());
        log_transition("connect_session_state", "wait_for_full_image_request_state");
        return transit<wait_for_full_image_request_state>();
    });
}

// ---- waiting for the server to ask for the picture

sc::result wait_for_full_image_request_state::react(const ev_poll&) {
    host_state_machine& m = context<host_state_machine>();
    return m.guarded(*this, [&]() -> sc::result {
        std::shared_ptr<locked_stream<crypto_istream>> in;
        if (!m.packet_in(in)) return discard_event();
        crypto_istream& s = **in;
        // These handlers come before the expect below, which accepts nothing but an image request.
        // A packet that either of them takes leaves the machine waiting here.
        if (m.handle_user_event(s) || m.handle_file_send_answer(s)) return discard_event();
        if (!s.expect(type::image_request, L"Waiting for request to do a full image!")) return discard_event();
        // A request the machine turns down changes nothing; the state keeps waiting for another
        // one.
        if (!m.handle_full_image_request(s)) return discard_event();
        log_transition("wait_for_full_image_request_state", "send_grab_state");
        return transit<send_grab_state>();
    });
}

// ---- idle

sc::result idle_state::react(const ev_poll&) {
    host_state_machine& m = context<host_state_machine>();
    return m.guarded(*this, [&]() -> sc::result {
        m.kick_timers_step();
        m.statistics_step();
        // The waiting states handle file answers too but do not start the transfer. An acceptance
        // that came in there is found here, at a later idle poll, before any packet is read.
        if (m.take_accepted_file()) {
            log_transition("idle_state", "send_file_state");
            return transit<send_file_state>();
        }
        std::shared_ptr<locked_stream<crypto_istream>> in;
        if (!m.packet_in(in)) {
            // Reached only when no packet is waiting, so incoming packets go before new grabs. The
            // pointer is served even when the pause, the backlog or the grab timing holds the
            // picture back.
            m.pointer_step();
            if (m.backlog_allows_sending() && !m.paused && m.grab_due()) {
                log_transition("idle_state", "send_grab_state");
                return transit<send_grab_state>();
            }
            return discard_event();
        }
        crypto_istream& s = **in;
        switch (s.packet_type()) {
        case type::image_request:
            // An accepted request goes to the grab at once, without asking about backlog, pause or
            // whether a grab is due, unlike the grab started by an empty poll.
            if (m.handle_full_image_request(s)) {
                log_transition("idle_state", "send_grab_state");
                return transit<send_grab_state>();
            }
            return discard_event();
        case type::users:
        case type::connection_problem: m.handle_user_event(s); return discard_event();
        case type::routed: m.handle_routed(s); return discard_event();
        case type::items:
            // The answer may be a refusal, so the accepted file is asked for right after it. With
            // an acceptance the transfer begins in this same poll; otherwise the host stays idle.
            m.handle_file_send_answer(s);
            if (!m.take_accepted_file()) return discard_event();
            log_transition("idle_state", "send_file_state");
            return transit<send_file_state>();
        default: s.drop_invalid_packet(L"Random invalid packet for the host!"); return discard_event();
        }
    });
}

sc::result idle_state::react(const ev_allow_mouse& e) {
    host_state_machine& m = context<host_state_machine>();
    return m.guarded(*this, [&] {
        m.allow_mouse(e.user_id, e.allowed);
        return discard_event();
    });
}

sc::result idle_state::react(const ev_allow_web_guests& e) {
    host_state_machine& m = context<host_state_machine>();
    return m.guarded(*this, [&] {
        m.allow_web_guests(e.allowed);
        return discard_event();
    });
}

sc::result wait_for_full_image_request_state::react(const ev_open_close& e) {
    host_state_machine& m = context<host_state_machine>();
    return m.guarded(*this, [&] {
        m.open_close(e.open);
        return discard_event();
    });
}

sc::result idle_state::react(const ev_open_close& e) {
    host_state_machine& m = context<host_state_machine>();
    return m.guarded(*this, [&] {
        m.open_close(e.open);
        return discard_event();
    });
}

sc::result idle_state::react(const ev_pause_unpause& e) {
    host_state_machine& m = context<host_state_machine>();
    return m.guarded(*this, [&] {
        m.set_paused(e.paused);
        return discard_event();
    });
}

sc::result idle_state::react(const ev_kick_user& e) {
    host_state_machine& m = context<host_state_machine>();
    return m.guarded(*this, [&] {
        m.kick(e.user_id);
        return discard_event();
    });
}

sc::result idle_state::react(const ev_clipboard& e) {
    host_state_machine& m = context<host_state_machine>();
    return m.guarded(*this, [&] {
        // Clipboard text and pushed links take the same route through send_item and differ only in
        // the kind given to it.
        m.send_item(ps::linkpush::clipboard, e.recipient, e.text);
        return discard_event();
    });
}

sc::result idle_state::react(const ev_linkpush& e) {
    host_state_machine& m = context<host_state_machine>();
    return m.guarded(*this, [&] {
        m.send_item(ps::linkpush::link, e.recipient, e.link);
        return discard_event();
    });
}

sc::result idle_state::react(const ev_send_file& e) {
    host_state_machine& m = context<host_state_machine>();
    return m.guarded(*this, [&] {
        // This only makes the offer and stays idle. The move to send_file_state comes from the
        // poll reaction, once take_accepted_file reports an acceptance.
        m.offer_file(e.path, e.recipient);
        return discard_event();
    });
}

sc::result idle_state::react(const ev_remove_file& e) {
    host_state_machine& m = context<host_state_machine>();
    return m.guarded(*this, [&] {
        m.remove_file(e.file_id);
        return discard_event();
    });
}

sc::result idle_state::react(const ev_start_switchview& e) {
    host_state_machine& m = context<host_state_machine>();
    return m.guarded(*this, [&]() -> sc::result {
        // If the request cannot be made, the host stays idle and goes on sending its picture; the
        // waiting state is entered only when there is a reply to wait for.
        if (!m.request_switch_view(e.user_id)) return discard_event();
        log_transition("idle_state", "wait_for_switch_view_state");
        return transit<wait_for_switch_view_state>();
    });
}

sc::result idle_state::react(const ev_reconnected&) {
    host_state_machine& m = context<host_state_machine>();
    return m.guarded(*this, [&] {
        m.resend_state_after_reconnect();
        return discard_event();
    });
}

// ---- one grab step

sc::result send_grab_state::react(const ev_poll&) {
    host_state_machine& m = context<host_state_machine>();
    return m.guarded(*this, [&]() -> sc::result {
        grab_source& g = m.grabber();
        // the recorder's key frame costs the participants no full image; the wish stays until met
        if (m.recording() && m.recorder()->take_full_frame_request()) {
            std::cout << "GRABBER: Recorder requested new full frame\n";
            m.key_frame_wanted = true;
        }
        // This must come before the grab, so that a key frame still wanted, from this step or an
        // earlier one, can bear on the picture taken now.
        m.give_key_frame();
        grab_result r;
        try {
            r = g.grab();
        } catch (const ds::exception& e) {
            std::string text;
            append_narrow_lossy(text, e.message);
            std::cerr << "Skipping failed image part: " << text << "\n";
            // Only a ds::exception from the grab itself is skipped. The machine stays in
            // send_grab_state, so the next poll tries the grab again.
            return discard_event();
        }
        m.pointer_step();
        if (r.part == grab_result::nothing && !r.full_image) {
            // Nothing new was grabbed, but stripes pushed in earlier steps may have finished
            // coding meanwhile. They are collected without waiting for those still in work.
            collect_coded(false);
            return transit<idle_state>();
        }

        multipart_collector& collector = multipart_collector::instance();
        // The collector is one shared instance, started at the first grab that needs it. The part
        // count is set again at each step, as it comes with the grab.
        if (!collector.is_started()) collector.start(r.parts);
        collector.set_part_count(r.parts);

        if (r.full_image) {
            // Stripes still being coded and parts already collected belong to the picture before
            // this one. Both are thrown away before the full image is announced, so they cannot be
            // mixed into the new collection.
            m.coding.clear();
            collector.reset();
            auto out = m.sending();
            if (out) {
                ps::full_image f;
                // The message carries width and height in 16 bits and the part count in 8, so a
                // size above 65535 or more than 255 parts does not fit; the casts check for that.
                f.width = truncation_check_cast<std::uint16_t>(r.width);
                f.height = truncation_check_cast<std::uint16_t>(r.height);
                f.parts = truncation_check_cast<std::uint8_t>(r.parts);
                ps::write_full_image(**out, f);
            }
            if (m.recording()) {
                m.recorder()->add_full_image(r.width, r.height, r.parts);
                // A full image gives the recorder its fresh start as well, so the wish for a key
                // frame is met here.
                m.key_frame_wanted = false;
            }
            m.full_image_sent(r);
            // Image packets are numbered from the last full image on, so the first stripe packet
            // after it carries number 0.
            m.image_packet_number = 0;
            return transit<idle_state>();
        }

        // A size of 0 is a valid stripe without content and passes; a stripe that claims a size
        // must bring its bytes, or the coding would have nothing to work on.
        if (r.size > 0 && !r.coded) throw ds::exception(L"host: the grabber's stripe came without its bytes!");
        m.entry_grabbed(r);
        // The stripe is queued for coding and collected later, possibly in another step. In a
        // sweep of 4 parts, parts 0 to 2 collect without waiting, while part 3 waits, as 3 + 1 >=
        // 4.
        m.coding.push(r);
        if (r.size == 0) m.pointer_step();
        // the sweep's last part waits for the sweep's coding, so a frame leaves within its own step
        collect_coded(r.part + 1 >= r.parts);
        return transit<idle_state>();
    });
}

// Takes the stripes from the front of the coding queue and moves them into the collector, sending
// the collection whenever it becomes complete. It ends when front gives no further step, so with
// wait unset, stripes not yet coded are left for a later call.
void send_grab_state::collect_coded(bool wait) {
    host_state_machine& m = context<host_state_machine>();
    multipart_collector& collector = multipart_collector::instance();
    while (coded_stripes::step* s = m.coding.front(wait)) {
        if (s->failure) {
            // The exception is copied out before the pop, since s points into the entry that the
            // pop removes. Removing the entry first keeps the same failure from being met again at
            // the next call.
            const std::exception_ptr failed = s->failure;
            m.coding.pop();
            std::rethrow_exception(failed);
        }
        // A copy, not a reference: send_collected below still needs these values after the entry
        // has been popped.
        const grab_result r = s->grab;
        const auto index = truncation_check_cast<std::uint8_t>(r.part);
        collector.set_part_count(r.parts);
        if (r.size > 0) {
            // With a full image coming next, the stripe would be overwritten at once, so the whole
            // queue is dropped. The entry behind s goes with it, which is why the method must
            // return here and not reach the pop.
            if (m.grabber().next_will_be_full()) {
                m.coding.clear(); // the full image starts the collection again
                return;
            }
            collector.add_part(index, s->compressed.data(), static_cast<std::uint32_t>(s->compressed.size()), r.change_mask);
            m.entry_sent(r, s->compressed.data(), s->compressed.size());
        } else {
            // An empty part has no bytes to add, but its place is closed all the same, and the
            // completeness test below runs for it as for the others.
            collector.close_at(index);
        }
        // The entry may go only now: add_part and entry_sent both read its compressed bytes.
        m.coding.pop();
        // Tested after each stripe and not after the loop, so one call can send several
        // collections, each with the stripe that completed it.
        if (collector.is_complete()) {
            send_collected(r);
            collector.reset();
        }
    }
}

// Hands a complete collection to the recorder and then to the participants, cut into as many
// packets as it needs. The grab passed in is that of the stripe which completed the collection;
// its size, part index and end of frame speak for the whole.
void send_grab_state::send_collected(const grab_result& r) {
    host_state_machine& m = context<host_state_machine>();
    const multipart_collector& collector = multipart_collector::instance();
    // The recorder gets the collection in one piece before any sending, so a missing output stream
    // below does not cost the recording this part.
    if (m.recording()) m.recorder()->add_collected_mpp(collector.data(), collector.size());
    session_statistics::instance().add_sent(collector.size());
    const unsigned char* p = collector.data();
    std::size_t left = collector.size();
    ps::image_part header;
    header.grab_size = r.size;
    header.part_index = truncation_check_cast<std::uint8_t>(r.part);
    // This is the size of the whole collection, repeated in each packet, not the size of one
    // chunk. With 2500 bytes and room for 1000 after the header, packets of 1000, 1000 and 500
    // bytes go out, all saying 2500 and numbered one after another.
    header.data_size = truncation_check_cast<std::uint32_t>(collector.size());
    // one packet per lock: the keepalive may go out between the chunks of a large image
    do {
        auto out = m.sending();
        if (!out) return;
        // The number is taken only once there is a stream to write to, so a failed attempt uses
        // none up.
        header.packet_number = m.image_packet_number++;
        ps::write_image_part_header(**out, header);
        // Asked after the header is written, so the room left already allows for it.
        const std::size_t n = std::min<std::size_t>(left, (*out)->remaining_write());
        (*out)->write(p, static_cast<std::uint32_t>(n));
        (*out)->end_packet(type::image);
        p += n;
        left -= n;
    } while (left > 0);
    // The frame's end goes out as a one-byte packet of its own, of the same packet type as the
    // image data. The last chunk's stream was released at the end of the loop body, so a new one
    // is taken.
    if (r.ends_frame()) {
        auto out = m.sending();
        if (!out) return;
        const std::uint8_t end_of_frame = ps::image_packet_type::end_of_frame;
        (*out)->write(&end_of_frame, 1);
        (*out)->end_packet(type::image);
    }
}

// ---- switch view

sc::result wait_for_switch_view_state::react(const ev_poll&) {
    host_state_machine& m = context<host_state_machine>();
    return m.guarded(*this, [&]() -> sc::result {
        std::shared_ptr<locked_stream<crypto_istream>> in;
        if (!m.packet_in(in)) return discard_event();
        crypto_istream& s = **in;
        if (m.handle_user_event(s) || m.handle_file_send_answer(s)) return discard_event();
        // the participants' input meanwhile: the one asked lets go of what he held, as the
        // question comes to him, and the presenter's keys and buttons must come up with it
        if (s.packet_type() == type::routed) {
            m.handle_routed(s);
            return discard_event();
        }
        if (!s.expect(type::switch_view, L"Waiting for switched view in the host!")) return discard_event();
        ps::switch_view_packet p;
        if (!m.parse(s, L"switch view reply", [&] {
                ps::read_switch_view_packet(s, p);
                host_state_machine::release(s);
            }))
            return discard_event();
        // The guest's reply decides: start goes on to the switched view, while ended and any
        // unknown value lead back to idle. Of those two, only ended is reported to the callback as
        // a refusal.
        if (p.sub_id == ps::switch_view_sub::start) {
            log_transition("wait_for_switch_view_state", "switched_view_state");
            return transit<switched_view_state>();
        }
        if (p.sub_id == ps::switch_view_sub::ended) {
            m.log(L"Switch view not accepted by guest\n");
            m.notify(m.callbacks().switch_view_refused, "switch_view_refused", client_type::guest);
        } else {
            std::cerr << "Invalid packet: Received id: 6, reason: \"Invalid switch view reply!\"\n";
        }
        // The asked user must be forgotten before going idle, since no switch is pending any more.
        m.switched_user = host_state_machine::no_user;
        log_transition("wait_for_switch_view_state", "idle_state");
        return transit<idle_state>();
    });
}

sc::result wait_for_switch_view_state::react(const ev_end_switchview&) {
    host_state_machine& m = context<host_state_machine>();
    return m.guarded(*this, [&]() -> sc::result {
        m.notify(m.callbacks().switch_view_refused, "switch_view_refused", client_type::host);
        auto out = m.sending();
        // Without an output stream the message is left out, but the cancellation still goes
        // through on the host's side.
        if (out) ps::write_switch_view_end(**out);
        m.log(L"Switch view canceled by master before guest answered\n");
        m.switched_user = host_state_machine::no_user;
        log_transition("wait_for_switch_view_state", "wait_for_full_image_request_state");
        // Unlike a refusal by the guest, which returns to idle, a cancel by the host waits for a
        // new image request before it sends the picture again.
        return transit<wait_for_full_image_request_state>();
    });
}

// Entering the state performs the switch, in a fixed order: the link is marked, the pointers are
// hidden, and the start hook runs between the before_start and after_start notices. If a step
// throws, those after it are skipped and the failure is kept in the machine, but the state is
// entered all the same.
switched_view_state::switched_view_state(my_context ctx) : my_base(ctx) {
    host_state_machine& m = context<host_state_machine>();
    try {
        m.link().set_switched_view(true);
        m.pointer_display->hide_all();
        m.notify(m.callbacks().switch_view_active, "switch_view_active", init_switch_view_action::before_start);
        // The hook is optional; without it both notices are still given.
        if (m.switch_view_start) m.switch_view_start();
        m.notify(m.callbacks().switch_view_active, "switch_view_active", init_switch_view_action::after_start);
        m.log(L"Switch view started\n");
    } catch (...) {
        // nothing may leave an entry action
        m.keep_failure();
    }
}

sc::result switched_view_state::react(const ev_poll&) {
    host_state_machine& m = context<host_state_machine>();
    return m.guarded(*this, [&]() -> sc::result {
        std::shared_ptr<locked_stream<crypto_istream>> in;
        if (!m.packet_in(in)) return discard_event();
        crypto_istream& s = **in;
        if (m.handle_user_event(s) || m.handle_file_send_answer(s)) return discard_event();
        // the picture is the guest's now: what else comes is the temporary guest's, read after
        // this in the turn
        if (s.packet_type() != type::switch_view) return discard_event();
        m.log(L"Switch canceled by guest\n");
        ps::switch_view_packet p;
        if (!m.parse(s, L"switch view packet", [&] {
                ps::read_switch_view_packet(s, p);
                host_state_machine::release(s);
            }))
            return discard_event();
        // Only ended is valid here. A start, like an unknown value, is reported as invalid and the
        // view stays switched.
        if (p.sub_id == ps::switch_view_sub::ended) return end(client_type::guest);
        std::cerr << "Invalid packet: Received id: 6, reason: \"Invalid switch view packet!\"\n";
        return discard_event();
    });
}

sc::result switched_view_state::react(const ev_end_switchview&) {
    host_state_machine& m = context<host_state_machine>();
    return m.guarded(*this, [&]() -> sc::result {
        auto out = m.sending();
        if (out) ps::write_switch_view_end(**out);
        m.log(L"Switch canceled by presentator\n");
        return end(client_type::host);
    });
}

// Common way out for both sides; by tells who ended the view. The machine's own clean-up comes
// before the transit, which destroys this state, and the picture resumes only after a new image
// request.
sc::result switched_view_state::end(client_type::type by) {
    context<host_state_machine>().end_switched_view(by);
    log_transition("switched_view_state", "wait_for_full_image_request_state");
    return transit<wait_for_full_image_request_state>();
}

} // namespace ds::hm
