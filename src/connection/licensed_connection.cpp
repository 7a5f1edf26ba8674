/*
 * Takes one link to the broker through hello, connection request and answer, and for a guest
 * through the logo as well. Each process() call runs step(), which first lets link_ do its
 * transport work and then has act() handle the current state. What the broker tells is stored in
 * the borrowed connection_infos, and the borrowed callbacks announce the hello and the finished
 * link, so both must outlive this object. A transport failure in link_.process() is noted in the
 * report and in failed_ without a throw; whatever else escapes step() closes the link and goes on
 * to the caller.
 */
#include "connection/licensed_connection.hpp"

#include "connection/ssl.hpp"
#include "foundation/config.hpp"
#include "foundation/exception.hpp"
#include "foundation/strings.hpp"
#include "foundation/zlib.hpp"
#include "protocol/broker_messages.hpp"
#include "protocol/exceptions.hpp"
#include "protocol/packet_types.hpp"
#include "connection/exceptions.hpp"

#include <vector>

// Stands for three arguments at once. It has to be a macro so that __func__ and __LINE__ are those
// of the logging call.
#define LC_SOURCE "connection\\licensed_connection", __func__, __LINE__

namespace ds {

// Credentials count too: the same host and port with another password is a different proxy
// setting. A new field needs adding here only, since != is built on this.
bool operator==(const proxy_settings& a, const proxy_settings& b) {
    return a.host == b.host && a.port == b.port && a.user == b.user && a.password == b.password;
}
bool operator!=(const proxy_settings& a, const proxy_settings& b) { return !(a == b); }

namespace {
std::wstring number(std::uint32_t v) { return std::to_wstring(v); }

// the broker's refusals, by answer byte
const proto::refusal host_refusals[] = {
    {ps::host_answer::no_session_server_available, L"no_session_server_available",
     &proto::raise_refusal<proto::no_session_server_available>},
    {ps::host_answer::version_too_low, L"version_too_low", &proto::raise_refusal<proto::version_too_low>},
};
// The codes belong to the guest answer's own type, so a table fits only the answer it was written
// for; take_answer() is handed the two together.
const proto::refusal guest_refusals[] = {
    {ps::guest_answer::session_unavailable, L"session_unavailable", &proto::raise_refusal<proto::session_unavailable>},
    {ps::guest_answer::session_full, L"session_full", &proto::raise_refusal<proto::session_full>},
    {ps::guest_answer::no_session_server_available, L"no_session_server_available",
     &proto::raise_refusal<proto::no_session_server_available>},
    {ps::guest_answer::wrong_password, L"wrong_password", &proto::raise_refusal<proto::wrong_password>},
    {ps::guest_answer::no_brute_force, L"no_brute_force", &proto::raise_refusal<proto::no_brute_force>},
    {ps::guest_answer::version_too_low, L"version_too_low", &proto::raise_refusal<proto::version_too_low>},
};

// Works on the part that host and guest answers share. A guest passes an empty max_viewers and the
// line is left out. The two keys and the token, which store_common() takes from the same answer,
// are not part of the text.
std::wstring answer_block(const ps::broker_answer& a, const std::wstring& max_viewers) {
    std::wstring t = L"\n======================= Start Answer from License Server ===================\n";
    t += L"              SessionID: " + number(a.SessionID) + L"\n";
    t += L"              hostname1: " + to_wide(a.hostname1) + L"\n";
    t += L"                  port1: " + number(a.port1) + L"\n";
    t += L"              hostname2: " + to_wide(a.hostname2) + L"\n";
    t += L"                  port2: " + number(a.port2) + L"\n";
    t += L"              hostname3: " + to_wide(a.hostname3) + L"\n";
    t += L"                  port3: " + number(a.port3) + L"\n";
    t += L"                 answer: " + number(a.answer) + L"\n";
    t += L"                  flags: " + number(a.flags) + L"\n";
    if (!max_viewers.empty()) t += L"            max_viewers: " + max_viewers + L"\n";
    t += L"          minor_version: " + number(a.minor_version) + L"\n";
    t += L"----------------------------------------------------------------------------\n";
    t += L"======================== End Answer from License Server ====================\n";
    return t;
}

// Called only once the answer is OK, so a refusal leaves the infos as they were. Hosts and ports
// belong together by index: hostname2 goes with port2, both at index 1.
void store_common(connection_infos& infos, const ps::broker_answer& a) {
    infos.session_id = a.SessionID;
    infos.session_key = a.session_pw;
    infos.client_key = a.client_pw;
    infos.token = a.token;
    infos.flags = a.flags;
    infos.session_server_host = {a.hostname1, a.hostname2, a.hostname3};
    infos.session_server_port = {a.port1, a.port2, a.port3};
}

} // namespace

// A null proxy means the direct route. infos and callbacks are kept as plain pointers and are not
// checked here.
licensed_connection::licensed_connection(connection_infos* infos, connection_callbacks* callbacks,
                                         std::shared_ptr<proxy_settings> proxy, const std::wstring& name)
    : log_source(name + L" (lc)"), link_(config::instance().get_broker_address(), proxy, name), infos_(infos),
      callbacks_(callbacks) {
    const config& c = config::instance();
    // the broker is known by its certificate: checked right after the handshake, before the
    // hello or any password goes out
    link_.set_certificate_check(ssl::pin_check({c.get_broker_fingerprint()}));
    // Set before process() first drives the link, so that it already applies to the handshake.
    link_.set_minimum_version(static_cast<ssl::tls_version>(c.get_tls_minimum_version()));
    ilog(L"Created licensed_connection object\n", LC_SOURCE);

    const server_address broker = c.get_broker_address();
    // The report opens with the target and the proxy, so that a failed attempt shows which route
    // it took. Of the proxy's credentials only the user name is written into it.
    std::wstring line = timestamp_prefix() + L"Verbindungsaufbau zu " + to_wide(broker.host) + L":" +
                        std::to_wstring(broker.port) + L" wird versucht.";
    if (!proxy) {
        line += L" Es wird kein Proxyserver verwendet.\n";
    } else {
        line += L" Es wird der Proxyserver " + to_wide(proxy->host) + L":" + std::to_wstring(proxy->port) + L" verwendet.";
        if (proxy->user.empty() && proxy->password.empty())
            line += L" Die Anmeldung am Proxyserver erfolgt ohne Zugangsdaten (Benutzername und Passwort).\n";
        else
            line += L" Es werden Zugangsdaten verwendet. Der Benutzername lautet \"" + proxy->user +
                    L"\". Ein Passwort liegt vor und wird hier aus Sicherheitsgründen nicht angezeigt.\n";
    }
    report_ += line;
}

licensed_connection::~licensed_connection() { ilog(L"Destroyed licensed_connection object\n", LC_SOURCE); }

void licensed_connection::add_report_line(const std::wstring& text) { report_ += timestamp_prefix() + text + L"\n"; }

// Shared end of the transport failures; step() returns normally after it. Only a link that was
// ready becomes offline_again. An earlier failure keeps its state: a refused connect stays in
// connect_socket, with failed_ set.
void licensed_connection::on_link_failure(const std::wstring& report_line, const std::wstring& log_text) {
    add_report_line(report_line);
    elog(log_text, LC_SOURCE);
    if (state_ == ready) {
        ilog(L" ~~> ready --> offline_again\n", LC_SOURCE);
        state_ = offline_again;
    } else {
        ilog(L"INFO: State is not ready --> will not throw\n", LC_SOURCE);
    }
    failed_ = true;
}

// An exception that leaves step() is final for this link: it is marked as passed on, the link is
// torn down and the same exception continues to the caller.
void licensed_connection::process() {
    if (!is_processed()) return;
    try {
        step();
    } catch (...) {
        passed_on_ = true;
        // The stream uses a socket that link_ owns, so it is detached before the reset below.
        if (link_stream_) link_stream_->set_socket(nullptr); // the socket goes with the link
        // A failure while closing is swallowed here, so that the throw after it still passes on
        // the original exception.
        try {
            link_.reset();
        } catch (...) {
        }
        throw;
    }
}

// The order of the handlers matters: socket_BIO_cant_connect and socket_disconnect derive from
// socket_exception, and after it they would never be reached and would lose their own report
// lines.
void licensed_connection::step() {
    try {
        link_.process();
    } catch (const socket_BIO_cant_connect& e) {
        on_link_failure(L"Fehler: Connect-Befehl ist gescheitert (socket_BIO_cant_connect)",
                        L"Catched socket_BIO_cant_connect ==> throw (Reason was: " + e.message + L")\n");
        return;
    } catch (const socket_disconnect& e) {
        on_link_failure(L"Fehler: Verbindung wurde getrennt (socket_disconnect)",
                        L"Catched socket_disconnect ==> throw (Reason was: " + e.message + L")\n");
        return;
    } catch (const socket_exception& e) {
        on_link_failure(L"Fehler: Allgemeiner Verbindungsfehler (socket_exception)",
                        L"Catched socket_exception ==> but do not throw (Reason was: " + e.message + L")\n");
        return;
    } catch (const http_exception& e) {
        on_link_failure(L"Ein Proxy-Fehler ist aufgetreten! Details: " + e.message,
                        L"Catched http_exception ==> but do not throw (Reason was: " + e.message + L")\n");
        return;
    } catch (...) {
        add_report_line(L"Unbekannter Fehler");
        elog(L"catched unknown exception --> throw\n", LC_SOURCE);
        throw;
    }
    // Stands outside the try, so refusals, protocol errors and failing callbacks do not pass
    // through on_link_failure() but reach process(), which closes the link.
    act();
}

// Apart from the logo, one call handles one state, and a receive that finds no whole packet
// returns with the state unchanged. The streams exist only from connect_socket onwards; the later
// states use them without a check.
void licensed_connection::act() {
    switch (state_) {
    case connect_socket:
        if (!link_.is_connected()) return;
        // license_stream keeps a plain pointer to link_stream_, so the lower stream is made first
        // and has to live as long as the upper one.
        link_stream_ = std::make_unique<socket_stream>(link_.get_ssl_socket());
        stream_ = std::make_unique<license_stream>(link_stream_.get());
        add_report_line(L"Verbindung wurde hergestellt");
        ilog(L" ~~> connect_socket --> send_hello_request\n", LC_SOURCE);
        state_ = send_hello_request;
        return;
    case send_hello_request:
        add_report_line(L"\"Hallo\"-Paket wird zu Server gesendet");
        ps::write_broker_hello(*stream_);
        ilog(L" ~~> send_hello_request --> recv_hello_reply\n", LC_SOURCE);
        state_ = recv_hello_reply;
        return;
    case recv_hello_reply:
        if (!stream_->receive_packet()) return;
        stream_->expect(broker_packet::hello);
        stream_->ignore_rest();
        add_report_line(L"Antwort von Server wurde empfangen");
        // Set ahead of the callback, so that its receiver already finds the flag true.
        infos_->connection_test_succeeded = true;
        ilog(L"calling connection_test_succeeded_cb()\n", LC_SOURCE);
        // A missing callback counts as an error and is not skipped: the exception ends the link
        // through process().
        if (!callbacks_->connection_test_succeeded_cb) {
            elog(L"connection_test_succeeded_cb is 0", LC_SOURCE);
            throw ds::exception(L"connection_test_succeeded_cb is 0\n");
        }
        callbacks_->connection_test_succeeded_cb();
        ilog(L" ~~> recv_hello_reply --> send_connection_request\n", LC_SOURCE);
        state_ = send_connection_request;
        return;
    case send_connection_request:
        // The link may be up before anyone has picked a role. Without a session id, anyone but a
        // host waits here with the connection open, and the first step after the id is set goes
        // on. A host need not wait, as its id comes with the broker's answer.
        if (infos_->client_type != client_type::host && infos_->session_id == 0) return;
        add_report_line(L"Sende Zugangsdaten an Server");
        if (infos_->client_type == client_type::host) {
            ilog(L"sending host_connect_request\n", LC_SOURCE);
            // Filled from the infos as they stand at this step; a password changed later no longer
            // reaches this request.
            ps::host_connect_request r;
            r.text = infos_->host_request_text;
            r.password = infos_->password;
            ps::write_host_connect_request(*stream_, r);
        } else {
            ilog(L"sending guest_connect_request!!!\n", LC_SOURCE);
            ps::guest_connect_request r;
            r.session_id = infos_->session_id;
            r.password = infos_->password;
            ps::write_guest_connect_request(*stream_, r);
        }
        ilog(L" ~~> send_connection_request --> recv_connection_reply\n", LC_SOURCE);
        state_ = recv_connection_reply;
        return;
    case recv_connection_reply:
        receive_connection_reply();
        return;
    case recv_logo:
        receive_logo();
        return;
    // No work of its own is left, but step() still runs link_.process() before it gets here, which
    // is how a dropped link is noticed.
    case ready:
        return;
    default:
        wlog(L"Unknown state in licensed_connection", LC_SOURCE);
        return;
    }
}

// Checks the certificate once more before the answer is read. The infos are marked ready for both
// roles, but only a host is finished at this point: a guest reports the established link after its
// logo.
void licensed_connection::receive_connection_reply() {
    if (!stream_->receive_packet()) return;
    add_report_line(L"Server hat geantwortet");
    const std::vector<unsigned char> expected = config::instance().get_broker_fingerprint();
    ssl::socket* s = link_.get_ssl_socket();
    // check_certificate() gets a bare pointer without a length, so the size test must come first.
    // A fingerprint of another size or a missing socket is treated like a wrong certificate.
    if (expected.size() != 20 || !s || !s->check_certificate(expected.data())) throw proto::invalid_certificate();
    if (infos_->client_type == client_type::host) receive_host_answer();
    else receive_guest_answer();

    infos_->broker_link_ready = true;
    if (infos_->client_type == client_type::host) {
        ilog(L" ~~> recv_connection_reply --> ready\n", LC_SOURCE);
        state_ = ready;
        established();
    } else {
        ilog(L" ~~> recv_connection_reply --> recv_logo\n", LC_SOURCE);
        state_ = recv_logo;
    }
}

// Common path of both answers: packet id, content, verdict, and only then the storing. A listed
// code raises its own exception type, so a guest's wrong_password arrives as
// proto::wrong_password, while an unlisted one becomes a plain ds::exception. N is deduced from
// the table, which can therefore grow without changes here.
template <class Answer, std::size_t N>
void licensed_connection::take_answer(std::uint8_t id, Answer& a, license_stream& (*read)(license_stream&, Answer&),
                                      const proto::refusal (&refusals)[N], const wchar_t* invalid) {
    stream_->expect(id);
    read(*stream_, a);
    if (a.answer != Answer::OK) {
        if (const proto::refusal* r = proto::refusal_for(refusals, a.answer)) {
            elog(L"Answer is: " + std::wstring(r->name) + L"\n", LC_SOURCE);
            r->raise();
        }
        elog(invalid, LC_SOURCE);
        throw ds::exception(L"Invalid license host answer!");
    }
    ilog(L"Answer is: OK\n", LC_SOURCE);
    store_common(*infos_, a);
}

void licensed_connection::receive_host_answer() {
    ps::host_answer a;
    take_answer(broker_packet::host_answer, a, &ps::read_host_answer, host_refusals, L"Invalid license host answer!\n");
    // The viewer limit is taken from the host answer only; for a guest the field keeps its former
    // value.
    infos_->max_viewers = a.max_viewers;
    ilog(answer_block(a, number(a.max_viewers)), LC_SOURCE);
}

void licensed_connection::receive_guest_answer() {
    ps::guest_answer a;
    take_answer(broker_packet::guest_answer, a, &ps::read_guest_answer, guest_refusals, L"Answer is: Invalid answer\n");
    // A new object is filled and then put in place whole, so whoever still holds the former texts
    // keeps them unchanged.
    auto texts = std::make_shared<customization_texts>();
    texts->title = a.Title;
    texts->text = a.Text;
    texts->link = a.Link;
    texts->mail = a.Mail;
    infos_->customization = std::move(texts);
    ilog(answer_block(a, std::wstring()), LC_SOURCE);
}

// Takes every logo packet that is already there; an empty one marks the end. Packets of 1000, 500
// and 0 bytes give a logo of 1500. The loop also tests state_, so that a packet after the end is
// not taken for more logo data.
void licensed_connection::receive_logo() {
    while (state_ == recv_logo && stream_->receive_packet()) {
        add_report_line(L"Server hat Logo gesendet");
        stream_->expect(broker_packet::logo);
        const std::uint32_t n = stream_->remaining();
        if (n > 0) {
            ilog(L"Receiving " + number(n) + L" bytes for the logo.\n", LC_SOURCE);
            // the logo arrives in 16-bit packets; its compressed size is capped like its output
            if (!logo_too_large_ && logo_data_.size() + n > zlib::uncompress_limit) {
                elog(L"The logo sent by the server is too large: it is dropped\n", LC_SOURCE);
                // Stays set until the end marker, so that later packets are discarded too and do
                // not start a new, truncated logo.
                logo_too_large_ = true;
                // Swapping with an empty temporary gives the memory back at once, where clearing
                // could keep it reserved.
                zbk::raw_vector<unsigned char>().swap(logo_data_);
            }
            // Even an unwanted packet has to be read to its end, or the next one would not start
            // at its beginning.
            if (logo_too_large_) stream_->ignore_rest();
            else read_append(*stream_, logo_data_, n);
            continue;
        }
        stream_->ignore_rest();
        ilog(L"Logo received with a total size of " + std::to_wstring(logo_data_.size()) + L".\n", LC_SOURCE);
        make_logo();
        // Tells that the logo phase is over, not that there is a picture: it is also set when no
        // logo came, when it was too large or when it could not be decoded.
        infos_->logo_received = true;
        ilog(L" ~~> recv_logo --> ready\n", LC_SOURCE);
        // Set before established(), so that its receiver can already use log(), which refuses in
        // any other state.
        state_ = ready;
        established();
    }
}

// Empty data, whether none was sent or it was dropped for its size, leaves infos_->logo untouched.
// Only ds::exception is absorbed; something like std::bad_alloc still ends the link.
void licensed_connection::make_logo() {
    if (logo_data_.empty()) return;
    try {
        std::vector<std::uint8_t> bmp;
        zlib::uncompress(logo_data_.data(), logo_data_.data() + logo_data_.size(), bmp);
        infos_->logo = make_bitmap_from_bmp(bmp.data(), bmp.size());
    } catch (const ds::exception& e) {
        // a logo is decoration: the session goes on without it
        elog(L"The logo could not be made: " + e.message + L"\n", LC_SOURCE);
        infos_->logo.reset();
    }
}

// Reached by a host right after its answer and by a guest after the logo. As with the hello, a
// missing callback raises.
void licensed_connection::established() {
    if (!callbacks_->licensed_connection_established_cb) {
        elog(L"connection_callbacks_ptr->licensed_connection_established_cb) is 0\n", LC_SOURCE);
        throw ds::exception(L"connection_callbacks_ptr->licensed_connection_established_cb) is 0\n");
    }
    callbacks_->licensed_connection_established_cb();
}

// Sends a line to the broker, headed by who wrote it: user 3, a host named PC, gives "(3 host PC)
// text". With the view switched, a host signs as tmp_guest and the other side as tmp_host. A line
// that comes before the link is ready, or that fails to be written with a ds::exception, is only
// noted in the local log; the caller is not told.
void licensed_connection::log(const std::wstring& text) {
    if (state_ != ready) {
        elog(L"ds::licensed_connection::log: Can't log! Not in state ready!\n", LC_SOURCE);
        return;
    }
    std::wstring role;
    if (infos_->client_type == client_type::host) role = infos_->switched_view ? L"tmp_guest" : L"host";
    else role = infos_->switched_view ? L"tmp_host" : L"guest";
    try {
        ps::write_log_line(*stream_, L"(" + std::to_wstring(infos_->own_user_id) + L" " + role + L" " +
                                         infos_->user_name + L") " + text);
    } catch (const ds::exception& e) {
        // a line the message cannot carry is lost, not the session
        elog(L"ds::licensed_connection::log: " + e.message + L"\n", LC_SOURCE);
    }
}

} // namespace ds
