/*
 * Carries out what the host machine's states ask for: messages to the server, repeated kicks, the
 * recorder's key frames and the end of a switched view. The presenter's switches are stored in the
 * machine as well as sent, so a reconnect can send them again. Work that spans several polls keeps
 * its progress in members such as kick_timers and key_frame_on_its_way, and each step function
 * moves it on without waiting. quiet_ms() looks at the same members to tell how long the polls may
 * pause.
 */
#include "engine/host/host_state_machine.hpp"

#include "engine/multipart.hpp"
#include "engine/stripe_workers.hpp"
#include "foundation/config.hpp"
#include "foundation/exception.hpp"
#include "foundation/session_statistics.hpp"
#include "foundation/strings.hpp"
#include "protocol/exceptions.hpp"
#include "protocol/session_messages.hpp"

#include <boost/format.hpp>

#include <algorithm>
#include <iostream>
#include <limits>

namespace ds::hm {

// A name_count of 1 gives "Guest", a count of 2 gives "Guest (2)".
std::wstring display_name(const user_info& u) {
    if (u.name_count < 2) return u.name;
    return (boost::wformat(L"%1% (%2%)") % u.name % u.name_count).str();
}

host_state_machine::host_state_machine(std::function<void()> start, std::function<void()> end, color_depth::type depth,
                                       const host_platform& platform)
    : session_machine("host", L"host machine", L"host_state_machine: the machine has ended!",
                      platform.session, platform.recorder, platform.input),
      switch_view_start(std::move(start)), switch_view_end(std::move(end)),
      pointer_timer(
          static_cast<std::uint64_t>(settings::host_mouse_delay.bounded(config::instance().get_host_mouse_delay()))) {
    std::cout << "================================\nCTOR: ds::hm::host_state_machine\n================================\n";
    // Without a grabber there is nothing to share, so construction fails; a missing pointer
    // display is only replaced.
    if (!platform.make_grabber) throw ds::exception(L"host_state_machine: no grabber is installed!");
    grabber_ = platform.make_grabber(depth);
    if (!grabber_) throw ds::exception(L"host_state_machine: the grabber could not be made!");
    grabber_->set_stripe_watch(&recorder_key_frames);
    pointer_display = platform.make_pointer_display ? platform.make_pointer_display(own_user_id()) : nullptr;
    // Covers both an empty factory and one that returned null, so the rest of the machine can call
    // pointer_display without a test.
    if (!pointer_display) pointer_display = make_no_pointer_display();
    if (recording()) recorder()->insert_mouse(own_user_id(), own_user_name(), no_position);
}

host_state_machine::~host_state_machine() {
    // the states' exit actions use the machine: they run while it is still whole
    try {
        terminate();
        release_all_inputs();
    } catch (...) {
    }
    // The grabber holds a plain pointer to recorder_key_frames. That member is declared after
    // grabber_ and so destroyed before it; the pointer has to be taken back first.
    grabber_->set_stripe_watch(nullptr);
    std::cout << "================================\nDTOR: ds::hm::host_state_machine\n================================\n";
}

std::wstring host_state_machine::own_user_name() { return link().user_name(); }

std::shared_ptr<locked_stream<crypto_istream>> host_state_machine::receiving() { return link().receiving(); }

// The limit itself already blocks: a backlog of 1499 lets the next send through, 1500 does not.
bool host_state_machine::backlog_allows_sending() { return link().send_backlog() < send_backlog_limit; }

// ---- requests of the presenter

void host_state_machine::kick(std::uint32_t user_id) {
    std::cout << "now kicking asses!\n";
    // The timer is made before the link is tested, so a kick asked for while the link is down is
    // tried again by kick_timers_step(). A repeated request keeps the running timer.
    if (!kick_timers.count(user_id)) kick_timers.emplace(user_id, timer(kick_repeat_ms));
    auto out = link().sending();
    if (!out) {
        std::cout << "Discarding event ev_kick_user (sessiond is unavailible)";
        return;
    }
    std::cout << "now really kicking asses!\n";
    if (users.count(user_id)) {
        ps::write_kick_user(**out, user_id);
        log(L"Kicking user (id=" + std::to_wstring(user_id) + L").\n");
    } else {
        std::cerr << "Tried to kick user (id=" << user_id << ") who is not in the user list!\n";
    }
    std::cout << "kicked asses!\n";
}

void host_state_machine::allow_web_guests(bool allowed) {
    // Stored before the link is tested: if nothing can be sent now, resend_state_after_reconnect()
    // sends this value later.
    web_guests_allowed = allowed;
    auto out = link().sending();
    if (!out) {
        std::cout << "Discarding event ev_allow_web_guests (sessiond is unavailible)";
        return;
    }
    ps::write_allow_web_guests(**out, allowed);
    log(allowed ? L"Allowing web guests.\n" : L"Disallowing web guests.\n");
}

void host_state_machine::open_close(bool open) {
    // Kept even without a link, as for web guests: a session closed during an outage is closed at
    // the server after the reconnect.
    session_open = open;
    auto out = link().sending();
    if (!out) {
        std::cout << "Discarding event ev_open_close (sessiond is unavailible)";
        return;
    }
    ps::write_open_close_session(**out, open);
    log(open ? L"Opening session!\n" : L"Closing session!\n");
}

void host_state_machine::set_paused(bool p) {
    // Nothing goes to the server here. The flag also makes quiet_ms() leave the grabber's next
    // step out of account.
    paused = p;
    log(paused ? L"Pausing session!\n" : L"Unpausing session!\n");
}

void host_state_machine::send_item(std::uint8_t kind, std::int32_t recipient, const std::wstring& text) {
    auto out = sending();
    if (!out) return;
    // The cast keeps the bits of a negative recipient: -1 goes out as 4294967295.
    ps::write_linkpush(**out, kind, static_cast<std::uint32_t>(recipient), text);
    log((kind == ps::linkpush::clipboard ? L"Sending Clipboard Content to user(s) (id=" : L"Sending Link to user(s) (id=") +
        std::to_wstring(recipient) + L").\n");
}

void host_state_machine::remove_file(std::uint32_t file_id) {
    log(L"Removing file " + std::to_wstring(file_id) + L".\n");
    auto out = sending();
    if (out) ps::write_remove_file(**out, file_id);
}

bool host_state_machine::request_switch_view(std::uint32_t user_id) {
    if (user_id == 0) {
        std::cerr << "Can't request a switched view with myself!\n";
        return false;
    }
    if (!users.count(user_id)) {
        std::cerr << "User with id " << user_id << " not found in userlist, so I can't do a switched view with him/her!\n";
        return false;
    }
    auto out = sending();
    if (!out) return false;
    log(L"Requesting switched view with " + std::to_wstring(user_id) + L".\n");
    ps::write_switch_view_request(**out, user_id, recording() ? 24 : 12);
    // Set only once the request is written, so a refused attempt leaves no_user in place.
    // end_switched_view() needs the id to find the user.
    switched_user = user_id;
    return true;
}

// Calls the setters with the values they stored themselves: the machine's state stays the same and
// only the messages go out again.
void host_state_machine::resend_state_after_reconnect() {
    std::cout << "ds::hm::idle_state::react(const ev_reconnected& e) called";
    // the server forgot these with the old link: web guests and open first, then the rights
    allow_web_guests(web_guests_allowed);
    open_close(session_open);
    for (const auto& [id, u] : users) {
        std::cout << "set allow show mouse of user with id " << id << " to: " << (u.mouse_allowed ? 1 : 0);
        auto out = sending();
        if (out) ps::write_allow_mouse(**out, id, u.mouse_allowed);
    }
}

// A kick is repeated about every 2000 ms until the user has left the list; only then does his
// timer go. An id that was never in the list goes the same way at its first expiry.
void host_state_machine::kick_timers_step() {
    for (auto it = kick_timers.begin(); it != kick_timers.end(); ++it) {
        if (!it->second.expired()) continue;
        it->second.restart(kick_repeat_ms);
        const std::uint32_t id = it->first;
        const auto user = users.find(id);
        if (user == users.end()) {
            std::cout << "User with id " << id << " is now really kicked";
            // Erasing invalidates the iterator, so the loop has to stop here. Other expired timers
            // are handled at the next step.
            kick_timers.erase(it);
            return;
        }
        std::string name;
        append_narrow_lossy(name, user->second.name);
        std::cout << "It's time to kick user with id " << id << " (" << name << ") again";
        // Queued rather than called directly, so it runs as an event of its own after the current
        // reaction. kick() then finds the timer already restarted.
        post_event(ev_kick_user(id));
    }
}

void host_state_machine::statistics_step() {
    // an unsigned 32-bit difference: the tick count may wrap during a long session
    const auto now = static_cast<std::uint32_t>(now_ms());
    // The first call only sets the starting point, so the first line is logged more than 55
    // seconds later.
    if (!ping_tick) {
        ping_tick = now;
        return;
    }
    // Across a wrap, a stored tick of 4294967000 and a present one of 60000 give 60296, which is
    // over 55000, so the line is logged.
    if (static_cast<std::uint32_t>(now - *ping_tick) <= ping_interval_ms) return;
    ping_tick = now;
    const session_statistics& st = session_statistics::instance();
    log(L"(SSL-PING) TX bytes: " + std::to_wstring(st.sent()) + L"   RX bytes: " + std::to_wstring(st.received()) + L"\n");
}

// Each call does at most one stage: clear up when nothing is recorded, finish a key frame that is
// being coded, or begin a wanted one. At most one is on its way at a time.
void host_state_machine::give_key_frame() {
    if (!recording()) {
        // the pieces are the recording's alone; a key frame on its way the recorder wrote when it paused
        recorder_key_frames.forget();
        key_frame_on_its_way.reset();
        return;
    }
    if (key_frame_on_its_way) {
        // Asks and returns instead of waiting for the workers, so the poll is not held up.
        if (!key_frame_on_its_way->done()) return;
        // The local pointer keeps the coding alive through the calls below, while the member is
        // already free for the next key frame.
        const std::shared_ptr<key_frame_coding> done = std::move(key_frame_on_its_way);
        key_frame_on_its_way.reset();
        recorder_key_frames.adopt(*done);
        // Called after a failed coding too, so that each begin_key_frame() that gets this far has
        // its end.
        recorder()->end_key_frame(done.get());
        if (done->failure()) {
            // without the memory for the coding, a full image does it
            std::cerr << "host: the recorder's key frame could not be coded: a full image instead\n";
            recorder_key_frames.forget();
            grabber_->request_full_image();
        }
        return;
    }
    // Stripes still being coded have not reached the guests, so their picture is not settled yet;
    // the wish stays for a later call.
    if (!key_frame_wanted || !coding.empty()) return;
    const multipart_collector& collector = multipart_collector::instance();
    // Parts waiting in the collector have not gone out either, so the same holds for them.
    if (collector.is_started() && !collector.empty()) return;
    const std::optional<guests_picture> picture = grabber_->picture_of_guests();
    if (!picture) return; // a full image is under way: it meets the wish
    std::shared_ptr<key_frame_coding> key;
    try {
        key = recorder_key_frames.make(*picture, stripe_workers::instance());
    } catch (const std::bad_alloc&) {
        // a key frame needs a copy of the stripes it codes: without the memory, a full image does it
        std::cerr << "host: no memory for the recorder's key frame: a full image instead\n";
        recorder_key_frames.forget();
        grabber_->request_full_image();
        return;
    }
    // Cleared only after make() succeeded. When memory runs out, the wish is still set on the way
    // out.
    key_frame_wanted = false;
    // With no stripes for the workers the key frame is complete already and goes over in one call,
    // without the begin and end pair.
    if (key->coded_stripes() == 0) {
        recorder()->add_key_frame(picture->width, picture->height, picture->parts, key->take());
        return;
    }
    recorder()->begin_key_frame(picture->width, picture->height, picture->parts, key);
    key_frame_on_its_way = std::move(key);
}

void host_state_machine::entry_grabbed(const grab_result& g) {
    if (g.size > 0 && recorder_key_frames.following()) recorder_key_frames.grabbed(g.part);
}

void host_state_machine::entry_sent(const grab_result& g, const unsigned char* coded, std::size_t size) {
    if (recorder_key_frames.following()) recorder_key_frames.sent(g.part, coded, size);
}

void host_state_machine::full_image_sent(const grab_result& g) {
    key_frame_on_its_way.reset(); // the recorder drops it: the full image is its key frame
    if (recording()) recorder_key_frames.start_black(g.width, g.height, g.parts);
    else recorder_key_frames.forget();
}

// A recording needs every sweep and its key frames, not more grab steps: it waits for the sweep
// as sharing does, and a wish for a key frame is taken at the next step that is due.
bool host_state_machine::grab_due() { return grabber_->next_step_in_ms() == 0; }

// Takes the shortest wait. With the pointer timer at 40 ms, a kick timer at 1500 and the next grab
// in 25, the result is 25; when paused it is 40.
std::uint64_t host_state_machine::quiet_ms() {
    constexpr std::uint64_t no_work = std::numeric_limits<std::uint64_t>::max();
    // Tested before the states: stripes under way need polls even where the machine otherwise
    // waits for the server.
    if (!coding.empty()) return 0;
    if (state_cast<const wait_for_full_image_request_state*>() || state_cast<const wait_for_switch_view_state*>() ||
        state_cast<const switched_view_state*>())
        return no_work;
    // The remaining states, such as connecting or sending a file, want the next poll at once.
    if (!state_cast<const idle_state*>()) return 0;
    std::uint64_t quiet = static_cast<std::uint64_t>(pointer_timer.remaining());
    for (const auto& [id, t] : kick_timers) quiet = std::min<std::uint64_t>(quiet, static_cast<std::uint64_t>(t.remaining()));
    if (!paused) {
        // a backlog drains on the next steps of the link
        if (!backlog_allows_sending()) return std::min<std::uint64_t>(quiet, 1);
        quiet = std::min(quiet, grabber_->next_step_in_ms());
    }
    return quiet;
}

// True only when a full image was asked of the grabber. A packet that cannot be parsed and one
// with another sub-type both give false.
bool host_state_machine::handle_full_image_request(crypto_istream& in) {
    std::uint8_t sub = 0xFF;
    if (!parse(in, L"full image request", [&] { in.read(&sub, 1); })) return false;
    if (sub != ps::image_request_sub::full_image) {
        if (in.state() == crypto_istream::complete) in.drop_invalid_packet(L"Host only accepts full image generic requests!");
        else std::cerr << "Invalid packet: Received id: 3, reason: \"Host only accepts full image generic requests!\"\n";
        return false;
    }
    release(in);
    grabber_->request_full_image();
    return true;
}

void host_state_machine::end_switched_view(client_type::type by) {
    notify(callbacks_.switch_view_ended, "switch_view_ended", by);
    if (switch_view_end) switch_view_end();
    // Comes before the removal below, which then takes away the pointer of a guest who has no
    // mouse right.
    pointer_display->show_all();
    const auto user = users.find(switched_user);
    if (switched_user == no_user) std::cerr << "When ending the switched view: Switched user id is invalid!\n";
    else if (user == users.end())
        std::cerr << "When ending the switched view: User with id " << switched_user << " is not in the user list!\n";
    else if (!user->second.mouse_allowed)
        remove_mouse(switched_user);
    // Reset last, since the lookup, the messages and the removal above still need the id.
    switched_user = no_user;
    link().set_switched_view(false);
}

} // namespace ds::hm
