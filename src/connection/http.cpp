/*
 * Every call of process() carries the tunnel at most one state further and never waits: a step
 * that lacks bytes returns and picks up at the next call. send_request() writes a CONNECT,
 * read_answer() gathers the reply header, and handle_answer() turns it into status_ and
 * ntlm_state_ or throws; process() then decides from those two what follows. The scheme is chosen
 * from the first 407 and tried on a fresh connection, whereas an NTLM challenge is answered on the
 * connection that brought it. The socket_stream is borrowed and has to outlive the object.
 */
#include "connection/http.hpp"

#include "foundation/strings.hpp"
#include "protocol/exceptions.hpp"
#include "connection/exceptions.hpp"

#include <algorithm>

namespace ds {

namespace {

const wchar_t* state_name(std::int32_t s) {
    switch (s) {
    case http::connecting: return L"state::connecting";
    case http::connected: return L"state::connected";
    case http::sending_first_http_header: return L"state::sending_first_http_header";
    case http::waiting_for_first_http_response: return L"state::waiting_for_first_http_response";
    case http::waiting_for_reconnect: return L"state::waiting_for_reconnect";
    case http::sending_http_header: return L"state::sending_http_header";
    case http::waiting_for_http_response: return L"state::waiting_for_http_response";
    case http::ready: return L"state::ready";
    default: return L"state::?";
    }
}

const wchar_t* const start_line = L"\n------------- start ----------\n";
const wchar_t* const end_line = L"------------- end ----------\n\n";

// The host goes into the request line as it stands: a blank or a line break would let it
// write a request of its own.
void check_target_host(const std::string& host) {
    // The loop below would pass an empty string, and the request line would then read "CONNECT
    // :443 HTTP/1.1".
    if (host.empty()) throw http_exception(L"The proxy tunnel has no target host");
    // Read as unsigned, a byte such as 0xC3 counts as 195 and passes. Where plain char is signed
    // it would be negative and be refused as a control character.
    for (unsigned char c : host)
        if (c <= 0x20 || c == 0x7F) throw http_exception(L"The proxy tunnel's target host holds blanks or control characters");
}

} // namespace

http::http(socket_stream& stream, const server_address& target, const server_address& proxy,
           const proxy_credentials& credentials, const std::wstring& name)
    : http(stream, target, proxy, credentials, name, make_ntlm_context(credentials, name + L" (http)")) {}

http::http(socket_stream& stream, const server_address& target, const server_address& proxy,
           const proxy_credentials& credentials, const std::wstring& name, std::unique_ptr<ntlm_context> ntlm)
    : log_source(name + L" (http)"), stream_(stream), target_(target), proxy_(proxy), credentials_(credentials),
      ntlm_(std::move(ntlm)) {
    check_target_host(target_.host);
    // send_request() dereferences the context whatever the scheme, so it is required even if the
    // proxy only ever asks for Basic.
    if (!ntlm_) throw http_exception(L"http: no NTLM context");
    ilog(L"Created http object\n");
}

http::~http() { ilog(L"Destroyed http object\n"); }

// Logs before it assigns, because the line names the state being left as well as the one entered.
void http::go(std::int32_t next) {
    ilog(std::wstring(L"ds::http::process(): ") + state_name(state_) + L" ~~> " + state_name(next) + L"\n");
    state_ = next;
}

// An online socket still takes three calls until the first request is out: connecting to
// connected, connected to sending, then the sending itself. has_work_now() tells a waiting caller
// that such calls are due.
void http::process() {
    switch (state_) {
    case connecting:
        if (stream_.is_online()) go(connected);
        return;
    case connected:
        go(sending_first_http_header);
        return;
    case sending_first_http_header:
        ilog(L"ds::http::process(): Sending first fake header to proxy\n");
        send_request();
        go(waiting_for_first_http_response);
        return;
    case waiting_for_first_http_response:
        if (!read_answer()) return;
        // Only 200 or 407 gets this far: while no scheme is chosen, handle_answer() throws for any
        // other status.
        if (status_ == 200) {
            go(ready);
            return;
        }
        // A 407: the scheme is settled before a new connection is made for it. A Digest-only
        // proxy raises below, but the manager still reads the scheme to explain the attempt.
        if (offers(last_, "Digest") && !offers(last_, "NTLM") && !offers(last_, "Basic")) auth_type_ = auth_digest;
        auth_type_ = choose_auth_type(last_, *this);
        ilog(L"Reconnecting socket\n");
        if (!stream_.get_socket()) throw http_exception(L"http: no socket to reconnect");
        stream_.get_socket()->disconnect();
        // Nothing of the old connection may carry over: leftover header bytes would be put in
        // front of the next answer, and a leftover skip count would swallow its beginning.
        partial_.clear();
        body_to_skip_ = 0;
        stream_.get_socket()->connect(proxy_);
        go(waiting_for_reconnect);
        return;
    case waiting_for_reconnect:
        if (stream_.is_online()) go(sending_http_header);
        return;
    case sending_http_header:
        ilog(L"ds::http::process(): Sending fake header to proxy\n");
        send_request();
        go(waiting_for_http_response);
        return;
    case waiting_for_http_response:
        if (!read_answer()) {
            ilog(L".");
            return;
        }
        if (status_ == 200) {
            go(ready);
            return;
        }
        // a 407 that carried the NTLM challenge: the type-3 message goes on the same connection
        if (auth_type_ == auth_ntlm && ntlm_state_ == ntlm_state::challenge_received) {
            // The state stays waiting_for_http_response, since one more answer is due. ntlm_state_
            // is what lets handle_answer() tell the reply to this message from the challenge
            // before it.
            send_request();
            return;
        }
        // A 407 that handle_answer() let pass without storing a challenge ends here, so an
        // unexpected mix of scheme and ntlm_state_ cannot keep the tunnel waiting for good.
        elog(L"ERROR: Invalid ntlm_state in process()");
        throw http_exception(L"Invalid ntlm_state in process()");
    case ready:
        ilog(L"void ds::http::process(): PROXY: WE ARE NOW IN STATE \"READY\" --> EVERYTHING SHOULD BE FINE!!!\n");
        return;
    default:
        elog(L"ERROR: void ds::http::process(): UNDEFINES STATE IN PROXY CODE\n");
        throw http_exception(L"Invalid state in http::process!");
    }
}

// Has to match process(): a sending state left out here would lie idle until something else woke
// the caller. The states that wait for an answer give false because the proxy's bytes show up on
// the socket.
bool http::has_work_now() const {
    switch (state_) {
    case connecting:
    case waiting_for_reconnect: return stream_.is_online();
    case connected:
    case sending_first_http_header:
    case sending_http_header: return true;
    default: return false;
    }
}

// Serves the first request, the one with credentials and the NTLM reply alike. The tail ends with
// the blank line that closes the header, so the authorization part must be either empty or a whole
// line with its own line break.
void http::send_request() {
    const std::string head = "CONNECT " + target_.host + ":" + std::to_string(target_.port) + " HTTP/1.1\r\n";
    const std::string auth = authorization_line(auth_type_, credentials_, ntlm_state_, *ntlm_, challenge_, *this);
    const std::string tail = "User-Agent: libcurl-agent/1.0\r\nAccept: */*\r\nProxy-Connection: Keep-Alive\r\n\r\n";
    // the credentials never reach the log
    const std::string shown = head + (auth.empty() ? "" : "Proxy-Authorization: (left out)\r\n") + tail;
    ilog(L"Sending following fake header to proxy\n" + std::wstring(start_line) + to_wide(shown) + end_line);
    const std::string request = head + auth + tail;
    stream_.write(request.data(), static_cast<std::uint32_t>(request.size()));
}

bool http::read_answer() {
    // The body of an NTLM 407 may come in pieces. With 300 bytes to skip and 120 there, 120 are
    // dropped, 180 stay noted and the call returns false; once the rest has come, the same call
    // goes on to the next header.
    if (body_to_skip_ > 0) {
        const std::uint64_t n = std::min<std::uint64_t>(body_to_skip_, stream_.available());
        stream_.skip(static_cast<std::uint32_t>(n));
        body_to_skip_ -= n;
        if (body_to_skip_ > 0) return false;
    }
    // What has arrived is taken out of the ring, so that the socket sees an empty ring and
    // reports a proxy's close at once; nothing past the blank line is taken.
    while (stream_.available() > 0) {
        // Tested before the byte is added, so a header of exactly max_answer_header bytes is still
        // accepted.
        if (partial_.size() >= max_answer_header) {
            elog(L"Stream too long - giving up\n");
            throw http_exception(L"Read half the max packet length but the http header was not found!");
        }
        partial_ += static_cast<char>(stream_.read_byte());
        const std::size_t n = partial_.size();
        // The end is looked for in what has been gathered, not in what just arrived, so a blank
        // line split between two calls is found too.
        if (n >= 4 && partial_.compare(n - 4, 4, "\r\n\r\n") == 0) {
            std::string header;
            // Empties partial_ before handle_answer() can throw.
            header.swap(partial_);
            handle_answer(header);
            return true;
        }
    }
    return false;
}

// The answer and its status are stored before they are judged, so they can still be read after a
// throw. A normal return means 200 or a 407 that process() has to look at; other answers raise.
void http::handle_answer(const std::string& header) {
    last_ = parse_proxy_answer(header);
    const proxy_answer& answer = last_;
    answer_ = header;
    status_ = answer.status;
    const std::wstring shown = std::wstring(start_line) + to_wide(header) + end_line;
    if (status_ == 200) {
        ilog(L"Got answer 200 from server (success)\n");
        ilog(L"Hole message from Server was:\n" + shown);
        if (ntlm_state_ == ntlm_state::recv_auth_response) {
            ilog(L"NTLM: Auth succeeded!\n");
            ntlm_state_ = ntlm_state::authenticated;
        }
        return;
    }
    if (status_ == 407) {
        ilog(L"Got answer 407 from server (auth required)\n" + shown);
        switch (auth_type_) {
        case auth_unknown:
            return; // the first answer: process() picks the scheme
        // The credentials have already gone out with this request, so a further 407 means they
        // were refused.
        case auth_basic:
            throw http_exception(L"Basic Authentifizierung fehlgeschlagen");
        case auth_ntlm:
            // Under NTLM a 407 has two meanings: the first carries the challenge, while one that
            // follows the type-3 message is the refusal. ntlm_state_ tells them apart.
            if (ntlm_state_ == ntlm_state::recv_type2_msg) {
                ilog(L"NTLM: Read type 2 message\n");
                auto challenge = ntlm_challenge(answer);
                if (!challenge) throw http_exception(L"NTLM: the proxy answered without a challenge");
                // the type-3 message follows on this connection: it must stay open, and the
                // body of this answer must not be read as the next answer
                if (answer.close) throw http_exception(L"NTLM: the proxy closes the connection after its challenge");
                body_to_skip_ = body_length(answer);
                challenge_ = std::move(*challenge);
                ntlm_state_ = ntlm_state::challenge_received;
                return;
            }
            if (ntlm_state_ == ntlm_state::recv_auth_response) {
                ilog(L"NTLM: Auth failed! -> throw \n");
                ntlm_state_ = ntlm_state::failed;
                throw http_exception(
                    L"NTLM Authentifizerung ist gescheitert. Vermutlich stimmen Benutzername oder Passwort nicht");
            }
            elog(L"Logic error: Invalid ntlm state");
            return;
        default:
            return;
        }
    }
    // tinyproxy refuses wrong Basic credentials with 401 instead of 407
    if (status_ == 401 && auth_type_ == auth_basic && state_ == waiting_for_http_response) {
        ilog(L"Got answer 401 from server (credentials refused)\n" + shown);
        throw http_exception(L"Basic Authentifizierung fehlgeschlagen");
    }
    ilog(L"Got undefined answer from server (success)\n" + shown);
    throw unhandled_http_header();
}

} // namespace ds
