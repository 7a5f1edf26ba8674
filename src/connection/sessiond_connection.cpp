/*
 * Drives the session server link as a state machine in small steps, one per process() call.
 * Normally step() lets link_ move its bytes and then act() handles the current state: it writes a
 * request and moves on, or returns until a packet has arrived. A first connection goes from hello
 * straight to the connection request, while a later one puts a reconnect request and its reply in
 * between. Token, keys and ids are read from infos_, which also takes the resulting flags. Once
 * ready has been reached, a link failure leads back to connect_socket; an exception that leaves
 * step() ends the link for good.
 */
#include "connection/sessiond_connection.hpp"

#include "connection/ssl.hpp"
#include "foundation/config.hpp"
#include "foundation/exception.hpp"
#include "foundation/field_codec.hpp"
#include "foundation/strings.hpp"
#include "protocol/exceptions.hpp"
#include "protocol/packet_types.hpp"
#include "protocol/session_messages.hpp"
#include "connection/exceptions.hpp"

#include <boost/format.hpp>

#include <limits>
#include <utility>

#define SC_SOURCE "connection\\sessiond_connection", __func__, __LINE__

namespace ds {

namespace {
// the session server's refusals of a connection request, by answer byte
const proto::refusal connection_refusals[] = {
    {ps::connection_reply::session_closed, L"session_closed", &proto::raise_refusal<proto::session_closed>},
    {ps::connection_reply::session_full, L"session_full", &proto::raise_refusal<proto::session_full>},
    {ps::connection_reply::headless_client_not_allowed, L"headless_client_not_allowed",
     &proto::raise_refusal<proto::headless_client_not_allowed>},
};

// Host and port are taken at the same index, so they stay a pair. The constructor evaluates this
// once, and reconnects go through the same link_ object.
server_address session_server(const connection_infos& infos) {
    return server_address(infos.session_server_host[2], infos.session_server_port[2]);
}
} // namespace

bool convert_bool_type(std::uint8_t value) {
    if (value == 0) return false;
    if (value == 1) return true;
    throw ds::exception((boost::wformat(L"Converting bool_type failed! Expected 0 or 1 but got %1%!") % unsigned(value)).str());
}

// Both pointers are kept raw and used in later steps, so what they point at must outlive this
// object; adopt() covers that for the infos by holding a share. link_ is declared before infos_
// and is therefore initialised first, which is why its address is built from the parameter and not
// from the member.
sessiond_connection::sessiond_connection(connection_infos* infos, connection_callbacks* callbacks,
                                         std::shared_ptr<proxy_settings> proxy, const std::wstring& name)
    : log_source(name + L" (sc)"), link_(session_server(*infos), std::move(proxy), name), infos_(infos),
      callbacks_(callbacks) {
    const config& c = config::instance();
    link_.set_minimum_version(static_cast<ssl::tls_version>(c.get_tls_minimum_version()));
    if (c.has_session_server_fingerprints())
        link_.set_certificate_check(ssl::pin_check(c.get_session_server_fingerprints()));
    else
        elog(L"No session-server certificate fingerprints are set: the session server's certificate is not checked\n", SC_SOURCE);
    ilog(L"Created sessiond_coninection object\n", SC_SOURCE);
}

// The packet streams are shared, so a caller may still hold one after this object is gone.
// Detaching them here cuts them from link_stream_ before that is destroyed with the other members.
sessiond_connection::~sessiond_connection() {
    ilog(L"==> Destroyed sessiond_connection object\n", SC_SOURCE);
    drop_streams();
}

// Being offline is logged but does not stop the call. The result is null until apply_encryption
// has run and again after drop_streams(), so a caller has to test it.
std::shared_ptr<crypto_istream> sessiond_connection::get_crypto_istream() {
    if (!infos_->session_link_up) elog(L"We are offline!!\n", SC_SOURCE);
    return istream_;
}

// The order matters: both packet streams hold a plain pointer to link_stream_, so they are
// detached while it still exists and it is released last. Calling this with no streams does
// nothing, which lets apply_encryption and the destructor call it without a test.
void sessiond_connection::drop_streams() {
    if (istream_) istream_->detach();
    if (ostream_) ostream_->detach();
    istream_.reset();
    ostream_.reset();
    link_stream_.reset();
}

void sessiond_connection::close_after_failure() {
    // raised once: the caller gets a closed link, not the same failure on every later step
    failed_ = true;
    elog(L"The session link is closed after the failure that was passed on\n", SC_SOURCE);
    infos_->session_link_up = false;
    drop_streams();
    // This runs while process() is handling the original exception. An error from the reset is
    // swallowed so that the caller receives the first failure and state_ still becomes closed.
    try {
        link_.reset();
    } catch (...) {
    }
    state_ = closed;
}

// Only the state changes here; the request is written by a later process() call. If a reconnect
// delay is running, that call waits for its end first, because step() tests the delay before the
// quit states.
void sessiond_connection::quit() {
    ilog(L" ~~> ??????? --> send_quit_request (Quit called)\n", SC_SOURCE);
    state_ = send_quit_request;
}

void sessiond_connection::process() {
    if (failed_) return;
    try {
        step();
    } catch (...) {
        close_after_failure();
        throw;
    }
}

// The tests follow the order of step(), so the answer matches what the next call would do. With a
// reconnect delay of 1000 ms of which 400 have passed, the result is 600. States that send a
// request give 0, since they need no input to go on.
std::uint64_t sessiond_connection::next_step_ms() const {
    constexpr std::uint64_t for_its_socket = std::numeric_limits<std::uint64_t>::max();
    if (failed_ || state_ == closed) return for_its_socket;
    if (!step_delay_.expired()) return static_cast<std::uint64_t>(step_delay_.remaining());
    switch (state_) {
    case apply_encryption:
    case send_hello_request:
    case send_reconnect_request:
    case send_connection_request:
    case send_quit_request: return 0;
    case ready: return for_its_socket;
    default: break;
    }
    // a link that never got ready waits out its window in silence
    if (failed_before_ready_ || !infos_->broker_link_ready) return for_its_socket;
    return link_.has_work_now() ? 0 : for_its_socket;
}

void sessiond_connection::step() {
    if (!step_delay_.expired()) return;
    // Both quit states are handled ahead of the broker flag and the reconnect window, so neither
    // can hold up a quit. act() runs before link_.process() here, so that the quit packet can
    // leave in the same step. No handler surrounds these calls: a link failure while quitting goes
    // up to process() and closes the link instead of reconnecting.
    if (state_ == send_quit_request) {
        ilog(L"state_ is state::send_quit_request --> sending quit request now\n", SC_SOURCE);
        act();
        link_.process();
        return;
    }
    if (state_ == recv_quit_reply) {
        ilog(L"state_ is state::send_quit_reply --> sending quit reply now\n", SC_SOURCE);
        act();
        if (state_ != closed) link_.process();
        return;
    }
    if (state_ == closed) {
        ilog(L"state_ is state::closed\n", SC_SOURCE);
        return;
    }
    // The window starts with the first step after the broker link is ready, so time spent waiting
    // for the broker is not counted against the 30 seconds.
    if (!infos_->broker_link_ready) return;
    if (!started_) {
        started_ = true;
        reconnect_window_.restart(reconnect_window_ms);
    }
    // A ready link renews its window in act(), so expiry is not tested for it here. Attempts after
    // a drop share one window: if the last ready step was at second 100 and no attempt succeeds,
    // the first step after second 130 throws.
    if (state_ != ready && reconnect_window_.expired()) {
        // the link's own failure tells more than the window; a server that took the connection
        // and never answered has none
        elog(L"Max time to reconnect elapsed! will throw..\n", SC_SOURCE);
        if (last_failure_) std::rethrow_exception(last_failure_);
        throw socket_disconnect(L"The session server did not answer within 30 seconds");
    }
    // never ready, so no reconnect: the failed socket may stay quiet until the window ends
    if (failed_before_ready_) return;
    try {
        // A failure that a reader met inside the packet stream is kept there as text. Raising it
        // inside this try block sends it down the same reconnect path as a failure of link_
        // itself.
        if (istream_ && !istream_->link_failure().empty()) throw socket_disconnect(istream_->link_failure());
        link_.process();
    } catch (const socket_BIO_cant_connect& e) {
        on_link_failure(e, L"Catched socket_BIO_cant_connect ==> reconnecting (Reason was: " + e.message + L")\n",
                        L"Max time to reconnect elapsed! will throw..\n");
        return;
    } catch (const socket_disconnect& e) {
        on_link_failure(e, L"Catched socket_disconnect ==> reconnecting (Reason was: " + e.message + L")\n",
                        L"Max amount of reconnect attemps reached! Will throw.. SORRY!\n");
        return;
    } catch (const socket_exception& e) {
        on_link_failure(e, L"Catched socket_exception (Reason was: " + e.message + L")\n",
                        L"Max amount of reconnect attemps reached! SORRY!\n");
        return;
    }
    act();
}

// E is the type named in the calling handler, so both the stored copy and the rethrow keep that
// type for the caller. A return from here means the step is over without act(): either a reconnect
// has been scheduled or the link now waits for its window to end.
template <class E>
void sessiond_connection::on_link_failure(const E& e, const std::wstring& log_text, const wchar_t* final_text) {
    elog(log_text, SC_SOURCE);
    last_failure_ = std::make_exception_ptr(e);
    // An expired window is still possible at this point: a ready link that was not stepped for 30
    // seconds has not renewed it, and it can also run out during link_.process().
    if (reconnect_window_.expired()) {
        elog(final_text, SC_SOURCE);
        throw e;
    }
    reconnect();
    if (!reconnect_enabled_) failed_before_ready_ = true;
}

void sessiond_connection::reconnect() {
    if (!reconnect_enabled_) {
        ilog(L"Will not try to reconnect, cause state::ready has never been reached before\n", SC_SOURCE);
        return;
    }
    ilog(L"START RECONNECT\n", SC_SOURCE);
    // The flags are lowered before the checks below, because those can throw and the infos must
    // not show a running session afterwards. Such a throw passes through process(), so the link
    // ends as failed.
    infos_->session_link_up = false;
    infos_->session_hello_received = false;
    if (!config::instance().get_enable_reconnect()) {
        elog(L"Quit reconnect, cause it is disabled\n", SC_SOURCE);
        throw socket_disconnect(L"Reconnect is disabled...");
    }
    if (infos_->switched_view) {
        elog(L"Can not reconnect. Reconnect is disabled in switched view mode...\n", SC_SOURCE);
        throw socket_disconnect(L"Reconnect is disabled in switched view mode...");
    }
    ilog(L"Deactivating connection to license server!!\n\n", SC_SOURCE);
    infos_->reconnecting = true;
    if (callbacks_->sessiond_reconnect_start_cb) {
        elog(L"calling connection_callbacks_ptr->sessiond_reconnect_start_cb()\n", SC_SOURCE);
        callbacks_->sessiond_reconnect_start_cb();
    } else {
        elog(L"sessiond_reconnect_start_cb is 0\n", SC_SOURCE);
    }
    // the streams point at the socket about to go; the next link makes new ones
    drop_streams();
    link_.reset();
    ilog(L" ~~> ????? --> connect_socket\n", SC_SOURCE);
    state_ = connect_socket;
    // step() returns at once until this delay is over, which spaces the attempts. With 1000 ms
    // between them, the window of 30000 ms has room for about thirty at most.
    step_delay_.restart(reconnect_delay_ms);
}

// The stream is back at waiting_header when the byte was the whole payload. Skipping the rest in
// that case could touch the next packet, so the state is tested first.
std::uint8_t sessiond_connection::read_single_byte() {
    std::uint8_t b = 0;
    istream_->read(&b, 1);
    // what a newer server sends beyond the byte goes with the packet
    if (istream_->state() != crypto_istream::waiting_header) istream_->ignore_rest();
    return b;
}

void sessiond_connection::act() {
    switch (state_) {
    case connect_socket:
        // Connecting itself is the work of link_.process(), which step() calls before act(). This
        // state just waits for the result.
        if (!link_.is_connected()) return;
        ilog(L" ~~> connect_socket --> apply_encryption\n", SC_SOURCE);
        state_ = apply_encryption;
        return;
    case apply_encryption: {
        ssl::socket* s = link_.get_ssl_socket();
        drop_streams();
        // link_stream_ has to exist before the two packet streams, as both are built on its
        // address. Older streams are dropped first, since they would otherwise point at the object
        // replaced here.
        link_stream_ = std::make_unique<socket_stream>(s);
        istream_ = std::make_shared<crypto_istream>(link_stream_.get());
        ostream_ = std::make_shared<crypto_ostream>(link_stream_.get());
        // the token goes plain, ahead of the first packet
        put_u32(*link_stream_, infos_->token);
        // The keys are set after the token has been written and before the hello, the first packet
        // through ostream_. A reconnect uses the token and keys found in infos_ at that time.
        istream_->set_server_key(infos_->session_key.data());
        ostream_->set_server_key(infos_->session_key.data());
        istream_->set_client_key(infos_->client_key.data());
        ostream_->set_client_key(infos_->client_key.data());
        ilog(L" ~~> apply_encryption --> send_hello_request\n", SC_SOURCE);
        state_ = send_hello_request;
        return;
    }
    case send_hello_request:
        ps::write_hello(*ostream_);
        ilog(L" ~~> send_hello_request --> recv_hello_reply\n", SC_SOURCE);
        state_ = recv_hello_reply;
        return;
    case recv_hello_reply:
        // A false result means the packet is not complete yet. The state stays as it is, so the
        // next step asks again and no call blocks.
        if (!istream_->receive_packet()) return;
        if (!istream_->expect(packet_type::hello, L"Waiting for Hello-Packet from Session-Server!")) return;
        read_single_byte();
        // reconnect_enabled_ doubles as the mark that ready was reached once, so here it tells a
        // returning client from a new one.
        if (reconnect_enabled_) {
            ilog(L" ~~> recv_hello_reply --> send_reconnection_request\n", SC_SOURCE);
            state_ = send_reconnect_request;
        } else {
            ilog(L" ~~> recv_hello_reply --> send_connection_request\n", SC_SOURCE);
            state_ = send_connection_request;
        }
        infos_->session_hello_received = true;
        return;
    case send_reconnect_request: {
        ps::reconnect_request r;
        r.client_type = infos_->client_type;
        r.session_id = infos_->session_id;
        // own_user_id comes from the last connection reply, so this request depends on an earlier
        // successful login.
        r.user_id = infos_->own_user_id;
        ps::write_reconnect_request(*ostream_, r);
        ilog(L" ~~> send_reconnect_request --> recv_reconnect_reply\n", SC_SOURCE);
        state_ = recv_reconnect_reply;
        return;
    }
    case recv_reconnect_reply:
        if (!istream_->receive_packet()) return;
        if (!istream_->expect(packet_type::reconnect_reply, L"Waiting for Reconnect-Packet from Session-Server!")) return;
        read_single_byte();
        ilog(L" ~~> recv_reconnect_reply --> send_connection_request\n", SC_SOURCE);
        state_ = send_connection_request;
        return;
    case send_connection_request: {
        ilog(L" sending conenction request with following infos: sessid: " + std::to_wstring(infos_->session_id) + L"\n", SC_SOURCE);
        ps::connection_request r;
        r.client_type = infos_->client_type;
        r.session_id = infos_->session_id;
        r.token = infos_->token;
        r.user_name = infos_->user_name;
        ps::write_connection_request(*ostream_, r);
        ilog(L" ~~> send_connection_request --> recv_connection_reply\n", SC_SOURCE);
        state_ = recv_connection_reply;
        return;
    }
    case recv_connection_reply:
        receive_connection_reply();
        return;
    case ready:
        // Each step in ready pushes the deadline out again, so after a drop the 30 seconds count
        // from the last such step.
        reconnect_window_.restart(reconnect_window_ms);
        return;
    case send_quit_request:
        if (!ostream_) {
            // no link to say goodbye on (never connected, or between reconnect attempts)
            ilog(L" ~~> send_quit_request --> closed\n", SC_SOURCE);
            state_ = closed;
            return;
        }
        ilog(L"sending quit request to server\n", SC_SOURCE);
        ps::write_quit(*ostream_);
        ilog(L" ~~> send_quit_request --> recv_quit_reply\n", SC_SOURCE);
        state_ = recv_quit_reply;
        return;
    case recv_quit_reply:
        receive_quit_reply();
        return;
    case closed:
        return;
    }
}

void sessiond_connection::receive_connection_reply() {
    if (!istream_->receive_packet()) return;
    ps::connection_reply r;
    ps::read_connection_reply(*istream_, r);
    infos_->own_user_id = r.user_id;
    switch (r.answer) {
    case ps::connection_reply::success: {
        ilog(L"Got answer guest_answer::success\n", SC_SOURCE);
        ilog(L" ~~> recv_connection_reply --> ready\n", SC_SOURCE);
        // The state and the link flag are set before any callback runs. Nothing below writes
        // state_ again, so a quit() made from inside a callback keeps its effect.
        state_ = ready;
        infos_->session_link_up = true;
        // The old value is saved because the flag is set just below; without the copy a first
        // login would be reported as a finished reconnect.
        const bool again = reconnect_enabled_;
        // at the transition, not a step later: a cut on the very step that reached ready is
        // reconnected too
        if (!reconnect_enabled_) {
            // the flag also says that ready was reached; the line only when reconnects are on
            if (config::instance().get_enable_reconnect()) ilog(L"Enabling reconnect\n", SC_SOURCE);
            reconnect_enabled_ = true;
        }
        reconnect_window_.restart(reconnect_window_ms);
        last_failure_ = nullptr;
        if (again) {
            ilog(L"-------------------------------------------\n", SC_SOURCE);
            ilog(L"         SESSIOND RECONNECT DONE :-)       \n", SC_SOURCE);
            ilog(L"-------------------------------------------\n", SC_SOURCE);
            // the broker link stays dropped: it is not needed once the session runs
            if (infos_->client_type == client_type::host && callbacks_->sessiond_reconnect_done_cb)
                callbacks_->sessiond_reconnect_done_cb();
            else
                elog(L"sessiond_reconnect_done_cb is 0\n", SC_SOURCE);
        } else {
            ilog(L"Connection established first time\n", SC_SOURCE);
            if (callbacks_->sessiond_connection_authentificated_cb) {
                callbacks_->sessiond_connection_authentificated_cb();
                // a host-to-server message: a guest has no web guests to allow
                if (infos_->client_type == client_type::host) {
                    ilog(L"Allowing web guests\n", SC_SOURCE);
                    ps::write_allow_web_guests(*ostream_, true);
                }
            } else {
                elog(L"connection_callbacks_ptr->sessiond_connection_authentificated_cb is invalid!\n", SC_SOURCE);
            }
        }
        return;
    }
    default:
        // The lookup gives null for an answer that the table does not list, which leads to the
        // general error below. Neither case leaves the link ready: should raise() ever return, the
        // same throw follows.
        if (const proto::refusal* refused = proto::refusal_for(connection_refusals, r.answer)) {
            elog(L"Got answer guest_answer::" + std::wstring(refused->name) + L"\n", SC_SOURCE);
            refused->raise();
        }
        elog(L"Got invalid answer from Server\n", SC_SOURCE);
        throw ds::exception((boost::wformat(L"Connecting to session server failed. An invalid guest answer was given! The error code was %1%!") %
                             unsigned(r.answer)).str());
    }
}

// The first complete packet ends the wait whatever its type, so session data still under way
// cannot keep a quitting link open. A packet of another type is skipped and its errors are
// swallowed.
void sessiond_connection::receive_quit_reply() {
    ilog(L"recv_quit_reply() called", SC_SOURCE);
    if (!istream_->receive_packet()) return;
    if (istream_->packet_type() == packet_type::quit) {
        try {
            read_single_byte();
        } catch (const ds::exception& e) {
            // leaving anyway: a malformed goodbye does not keep the link open
            elog(L"recv_quit_reply(): " + e.message + L"\n", SC_SOURCE);
        }
    } else {
        elog(L"recv_quit_reply(): packet was not a quit-packet --> ignoring it!!!\n", SC_SOURCE);
        try {
            istream_->skip_packet();
        } catch (...) {
            elog(L"recv_quit_reply(): icrypto->ignore_rest threw after ignoring wrong package!!!\n", SC_SOURCE);
        }
    }
    ilog(L" ~~> recv_quit_reply --> closed\n", SC_SOURCE);
    state_ = closed;
}

} // namespace ds
