// The CONNECT tunnel: against scripted proxy answers over an in-memory socket (both flavours),
// and natively against real proxies (tinyproxy, squid) with a TLS echo target behind them.
#include "connection/http.hpp"
#include "connection/proxy_auth.hpp"
#include "foundation/base64.hpp"
#include "protocol/exceptions.hpp"
#include "support/memory_socket.hpp"
#include "support/proxy_peer.hpp"
#include "support/tunnel_support.hpp"
#include "connection/exceptions.hpp"
#include "support/helpers.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using namespace std::string_literals;

using zv_test::narrow;

// Drives ds::http through its polling steps and checks the requests it sends, the states it
// passes, the scheme it picks and the exception it ends with. In the scripted part, Tunnel::run
// plays the proxy: it takes complete requests out of a scripted_socket's outbox, queues the next
// prepared answer and feeds it back in pieces, gathering everything in a scripted_run that the
// tests compare. The parameterised suites push tables of first answers and malformed answers
// through the same loop. The authorization helpers are then tested on their own, and the RealProxy
// tests repeat the main paths over live connections outside Windows. Both fixtures point the
// shared logger at their own stream, so it has to be put back after each test.
std::string b64(const std::string& s) { return ds::base64_encode(s); }

// ---- an in-memory proxy

class scripted_socket : public zv_test::memory_socket {
public:
    // A reconnect starts from an empty inbox and an open link, so bytes or a hang-up left from the
    // previous connection cannot leak into the new one. The counter is how run() notices that a
    // reconnect took place.
    void start_connect(const std::string&, std::uint16_t) override {
        ++connects;
        inbox.clear();
        taken = 0;
        hung_up = false;
    }
    // The close shows only once every byte fed so far has been taken, as on a real link where data
    // sent before the close is still delivered. A hang-up during a half-read answer would
    // otherwise swallow its rest.
    std::uint32_t recv(void* buffer, std::uint32_t size) override {
        if (hung_up && taken >= inbox.size()) throw ds::socket_disconnect(L"scripted proxy closed the link");
        return memory_socket::recv(buffer, size);
    }
    int connects = 1; // the base connected once
    bool hung_up = false;
};

// raw NTLM tokens that show what went in
class fake_ntlm : public ds::ntlm_context {
public:
    std::vector<unsigned char> type1_token() override { return {'T', '1'}; }
    // The challenge is appended unchanged, so a test can tell from the type 3 line whether the
    // proxy's token was decoded correctly: a challenge "abc" gives "T3abc".
    std::vector<unsigned char> type3_token(const std::vector<unsigned char>& challenge) override {
        std::vector<unsigned char> t = {'T', '3'};
        t.insert(t.end(), challenge.begin(), challenge.end());
        return t;
    }
};

struct answer {
    std::string text;
    bool hang_up = false; // the proxy closes once the answer is out
};

// What one run() leaves behind. An empty failure means the tunnel opened; otherwise it holds the
// exception's name, or "steps ran out" when the loop reached its limit.
struct scripted_run {
    std::vector<std::string> requests;
    std::vector<int> request_connection; // which connection each request went on
    // The state after construction, then one entry per change seen between process() calls. A
    // state held over many polls appears once, and one that is entered and left inside a single
    // call does not appear.
    std::vector<std::int32_t> states;
    std::string failure;
    std::wstring message;
    // Stays -1 when the ds::http constructor itself throws, as there is then no object to ask. The
    // same holds for ntlm_state.
    std::int32_t auth_type = -1;
    std::int32_t ntlm_state = -1;
    std::int32_t status = 0;
    int connects = 0;
};

struct Tunnel : ::testing::Test {
    std::ostringstream log;
    void SetUp() override { logger::instance().set_sink(&log); }
    void TearDown() override {
        // The sink must go back to std::cout before the fixture goes away, because the logger
        // outlives this stream and would keep a dangling pointer. The log is printed only for a
        // failed test.
        logger::instance().set_sink(&std::cout);
        if (HasFailure()) std::cout << "---- the tunnel's log\n" << log.str();
    }

    // answer i is sent once request i is complete, `piece` bytes per polling turn
    scripted_run run(const std::vector<answer>& answers, const ds::proxy_credentials& who = {L"zvuser", L"zv-secret"},
                     std::size_t piece = 1u << 20, std::unique_ptr<ds::ntlm_context> ntlm = std::make_unique<fake_ntlm>()) {
        scripted_run r;
        scripted_socket sock;
        // The stream works on the socket through a pointer, so the socket is declared first and
        // destroyed last.
        ds::socket_stream stream(&sock);
        std::string outgoing, to_feed;
        bool hang_after = false;
        std::size_t next = 0;
        int connection = sock.connects;
        try {
            ds::http h(stream, {"target.test", 443}, {"proxy.test", 3128}, who, L"scripted", std::move(ntlm));
            // Recording the starting state here also guarantees that states.back() below has an
            // element to look at.
            r.states.push_back(h.state());
            // The limit turns a tunnel that waits for ever into a reported failure instead of a
            // hanging test. It has to leave room for small pieces: with piece 1, an answer of 60
            // bytes alone takes 60 turns.
            for (int step = 0; step < 5000 && !h.is_ready(); ++step) {
                try {
                    h.process();
                } catch (...) {
                    // Read here because h lives inside the outer try block and is already
                    // destroyed when the outer handler runs. The exception is then passed on to be
                    // named there.
                    r.auth_type = h.auth_type(), r.ntlm_state = h.ntlm_exchange_state(), r.status = h.status();
                    throw;
                }
                if (h.state() != r.states.back()) r.states.push_back(h.state());
                if (h.is_ready()) break;
                // This has to come before new output is collected and before anything is fed.
                // Otherwise the unsent rest of an old answer, or its pending hang-up, would land
                // on the new connection. The index of the next answer is kept, so the script
                // continues across reconnects.
                if (sock.connects != connection) { // a new connection: the old one's bytes are gone
                    connection = sock.connects;
                    to_feed.clear(), outgoing.clear(), hang_after = false;
                }
                sock.pump();
                outgoing.append(sock.outbox.begin(), sock.outbox.end());
                sock.outbox.clear();
                // A request ends at its blank line, and a CONNECT request has no body, so whatever
                // follows belongs to the next request. An incomplete request stays in outgoing
                // until a later turn completes it.
                for (std::size_t end; (end = outgoing.find("\r\n\r\n")) != std::string::npos;) {
                    r.requests.push_back(outgoing.substr(0, end + 4));
                    r.request_connection.push_back(sock.connects);
                    outgoing.erase(0, end + 4);
                    // Requests beyond the script are still recorded but get no answer, so a tunnel
                    // that waits for one runs into the step limit.
                    if (next < answers.size()) {
                        to_feed += answers[next].text;
                        hang_after = answers[next].hang_up;
                        ++next;
                    }
                }
                // One piece goes out per turn, and the hang-up comes on a turn with nothing left
                // to feed. With text of 7 bytes and piece 3, the turns carry 3, 3 and 1 bytes and
                // the next one closes the link. An empty text closes it in the turn the request is
                // seen.
                if (!to_feed.empty()) {
                    const std::size_t n = std::min(piece, to_feed.size());
                    sock.feed(std::vector<unsigned char>(to_feed.begin(), to_feed.begin() + n));
                    to_feed.erase(0, n);
                } else if (hang_after) {
                    sock.hung_up = true;
                    hang_after = false;
                }
            }
            if (!h.is_ready()) r.failure = "steps ran out";
            r.auth_type = h.auth_type(), r.ntlm_state = h.ntlm_exchange_state(), r.status = h.status();
        } catch (const ds::exception&) {
            zv_test::name_failure(r.failure, r.message);
        }
        r.connects = sock.connects;
        return r;
    }
};

const std::string ok_answer = "HTTP/1.1 200 Connection established\r\n\r\n";
const std::string basic_407 =
    "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"zv\"\r\nConnection: close\r\n\r\n";
// Announces neither a close nor a body, yet the tunnel is expected to open a second connection
// before it sends its type 1 message.
const std::string ntlm_first_407 = "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\n"
                                   "Proxy-Authenticate: Basic realm=\"zv\"\r\nContent-Length: 0\r\n\r\n";
// The explicit length is needed because the text contains zero bytes: 8 bytes of signature, 4 of
// message type and 4 of payload make 16. Without it the string would end after "NTLMSSP".
const std::string challenge_bytes = std::string("NTLMSSP\0\2\0\0\0chal", 16);

// a 407 with the challenge and a body that reads like an answer of its own
std::string challenge_407(const std::string& extra_headers = "", const std::string& token = b64(challenge_bytes)) {
    // If the body were not skipped, its status line would be taken for the answer to the type 3
    // message and the tunnel would fail on a 502. The generated Content-Length is 47, so passing
    // "Content-Length: 7" as an extra header makes two lengths that contradict each other.
    const std::string body = "HTTP/1.1 502 Bad Gateway\r\n\r\n<html>denied</html>";
    return "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM " + token + "\r\n" + extra_headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The run has a user and password at hand, yet the request must not carry them, since nothing has
// asked for them. States 4 to 6 belong to the authenticated retry, so a direct success goes from 3
// to 7.
TEST_F(Tunnel, ProxyWithoutCredentialsOpensAfterOneRequest) {
    const auto r = run({{ok_answer}});
    ASSERT_EQ(r.failure, "") << narrow(r.message);
    EXPECT_EQ(r.states, (std::vector<std::int32_t>{0, 1, 2, 3, 7}));
    ASSERT_EQ(r.requests.size(), 1u);
    EXPECT_EQ(r.requests[0], "CONNECT target.test:443 HTTP/1.1\r\nUser-Agent: libcurl-agent/1.0\r\nAccept: */*\r\n"
                             "Proxy-Connection: Keep-Alive\r\n\r\n");
    EXPECT_EQ(r.connects, 1);
    EXPECT_EQ(r.status, 200);
}

// The first request goes out without credentials, and the 407 causes a new connection with the
// Basic line placed directly after the request line. Comparing only up to User-Agent pins that
// order.
TEST_F(Tunnel, BasicReconnectsAndSendsTheCredentials) {
    const auto r = run({{basic_407, true}, {ok_answer}});
    ASSERT_EQ(r.failure, "") << narrow(r.message);
    EXPECT_EQ(r.states, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    ASSERT_EQ(r.requests.size(), 2u);
    EXPECT_EQ(r.requests[0].find("Proxy-Authorization"), std::string::npos);
    EXPECT_EQ(r.requests[1].substr(0, r.requests[1].find("User-Agent")),
              "CONNECT target.test:443 HTTP/1.1\r\nProxy-Authorization: Basic " + b64("zvuser:zv-secret") + "\r\n");
    EXPECT_EQ(r.request_connection, (std::vector<int>{1, 2}));
    EXPECT_EQ(r.auth_type, 2);
}

// The second 407 comes without a hang-up, so the failure must stem from the repeated refusal and
// not from a closed link.
TEST_F(Tunnel, BasicRefusedTwiceFails) {
    const auto r = run({{basic_407, true}, {basic_407}});
    EXPECT_EQ(r.failure, "http_exception");
    EXPECT_EQ(r.message, L"Basic Authentifizierung fehlgeschlagen");
}

// NTLM authenticates a connection, not a single request, so types 1 and 3 must share connection 2.
// Pieces of 3 bytes split the header, the token and the body at awkward places and check that the
// body is skipped across several reads, while the large piece delivers it along with the header.
TEST_F(Tunnel, NtlmRunsTypeOneAndTypeThreeOnOneConnectionSkippingTheBody) {
    for (std::size_t piece : {std::size_t(1) << 20, std::size_t(3)}) {
        SCOPED_TRACE(piece);
        const auto r = run({{ntlm_first_407}, {challenge_407()}, {ok_answer}}, {L"DOM\\zvuser", L"zv-secret"}, piece);
        ASSERT_EQ(r.failure, "") << narrow(r.message);
        EXPECT_EQ(r.states, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
        ASSERT_EQ(r.requests.size(), 3u);
        EXPECT_NE(r.requests[1].find("\r\nProxy-Authorization: NTLM " + b64("T1") + "\r\n"), std::string::npos);
        EXPECT_NE(r.requests[2].find("\r\nProxy-Authorization: NTLM " + b64("T3" + challenge_bytes) + "\r\n"),
                  std::string::npos);
        EXPECT_EQ(r.request_connection, (std::vector<int>{1, 2, 2}));
        EXPECT_EQ(r.auth_type, 3);
        EXPECT_EQ(r.ntlm_state, 4);
    }
}

// A 407 after the type 3 message is final: it must not start the exchange again. Exchange state 5
// marks this refusal, where a successful run ends in 4.
TEST_F(Tunnel, NtlmRefusedAfterTypeThreeFails) {
    const auto r = run({{ntlm_first_407}, {challenge_407()}, {ntlm_first_407}});
    EXPECT_EQ(r.failure, "http_exception");
    EXPECT_EQ(r.message, L"NTLM Authentifizerung ist gescheitert. Vermutlich stimmen Benutzername oder Passwort nicht");
    EXPECT_EQ(r.ntlm_state, 5);
}

struct scheme_case {
    const char* name;
    std::string headers; // of the first 407
    std::int32_t auth_type;
    std::wstring failure; // empty: the tunnel opens
};
// GoogleTest finds this overload through the argument's namespace and prints the case by name
// instead of dumping the bytes of the struct.
void PrintTo(const scheme_case& c, std::ostream* os) { *os << c.name; }

struct SchemeChoice : Tunnel, ::testing::WithParamInterface<scheme_case> {};

// One script serves every case. A Basic case is done after the second answer and leaves the third
// unused, an NTLM case needs a challenge in between, and a failing case stops at the first. The
// scheme is checked for failures too: 4 for Digest, 0 when none was recognised.
TEST_P(SchemeChoice, TakesTheSchemeFromProxyAuthenticate) {
    const auto& c = GetParam();
    const std::string first = "HTTP/1.1 407 Proxy Authentication Required\r\n" + c.headers + "\r\n";
    const auto r = run({{first, true}, {c.auth_type == 3 ? challenge_407() : ok_answer}, {ok_answer}});
    EXPECT_EQ(r.auth_type, c.auth_type);
    if (c.failure.empty()) {
        EXPECT_EQ(r.failure, "") << narrow(r.message);
    } else {
        EXPECT_EQ(r.message, c.failure);
    }
}

const std::wstring digest_text = L"Server fordert Digest Authentifizierung! Das ist leider noch nicht implementiert\n";
const std::wstring unknown_text = L"Server fordert Authentifizierung aber kann nicht ermittelt werden welche Art!!\n";

// The expected choice is NTLM before Basic before Digest, whatever the order of the offers and the
// case of the letters. Scheme names count only as schemes: inside a quoted realm or in another
// header they are ignored, so realm "NTLM, Digest" still gives Basic. A continuation line starting
// with a space belongs to the header above it, which is why the folded case finds NTLM.
INSTANTIATE_TEST_SUITE_P(
    Offers, SchemeChoice,
    ::testing::Values(
        scheme_case{"basic", "Proxy-Authenticate: Basic realm=\"zv\"\r\n", 2, L""},
        scheme_case{"ntlm_then_basic", "Proxy-Authenticate: NTLM\r\nProxy-Authenticate: Basic realm=\"zv\"\r\n", 3, L""},
        scheme_case{"basic_then_ntlm_one_line", "Proxy-Authenticate: Basic realm=\"zv\", NTLM\r\n", 3, L""},
        scheme_case{"lower_case", "proxy-authenticate: ntlm\r\n", 3, L""},
        scheme_case{"ntlm_only_in_a_realm", "Proxy-Authenticate: Basic realm=\"NTLM, Digest\"\r\n", 2, L""},
        scheme_case{"digest_and_basic", "Proxy-Authenticate: Digest realm=\"a\", nonce=\"b\"\r\nProxy-Authenticate: basic realm=x\r\n", 2, L""},
        scheme_case{"digest_only", "Proxy-Authenticate: Digest realm=\"a\", nonce=\"b\", qop=\"auth\"\r\n", 4, digest_text},
        scheme_case{"negotiate_only", "Proxy-Authenticate: Negotiate\r\n", 0, unknown_text},
        scheme_case{"names_elsewhere", "X-Info: Basic NTLM\r\nWWW-Authenticate: Basic realm=x\r\n", 0, unknown_text},
        scheme_case{"folded_value", "Proxy-Authenticate: Digest realm=\"a\",\r\n NTLM\r\n", 3, L""}),
    [](const auto& info) { return std::string(info.param.name); });

struct bad_case {
    const char* name;
    std::vector<answer> answers;
    std::string failure;
    std::wstring message; // empty: not compared
};
void PrintTo(const bad_case& c, std::ostream* os) { *os << c.name; }

struct BadAnswers : Tunnel, ::testing::WithParamInterface<bad_case> {};

TEST_P(BadAnswers, FailWithAClearException) {
    const auto& c = GetParam();
    const auto r = run(c.answers);
    EXPECT_EQ(r.failure, c.failure) << narrow(r.message);
    if (!c.message.empty()) {
        EXPECT_EQ(r.message, c.message);
    }
}

const std::wstring no_challenge = L"NTLM: the proxy answered without a challenge";

// The early rows break the status line: it must be the first line, with a three-digit code
// followed by a separator. The binary row needs the s suffix, since a plain literal would end at
// its leading zero byte. The NTLM rows first answer normally, so that the fault sits in the
// challenge: an undecodable token, a closing connection, or a body whose end cannot be determined,
// which would leave the type 3 message without a clear answer on that connection.
INSTANTIATE_TEST_SUITE_P(
    Proxy, BadAnswers,
    ::testing::Values(
        bad_case{"status_502", {{"HTTP/1.1 502 Bad Gateway\r\n\r\n"}}, "unhandled_http_header", L"Unexpected HTTP response!"},
        bad_case{"not_http", {{"HTTX/1.1 200 OK\r\n\r\n"}}, "invalid_http_header", L"Invalid http header!"},
        bad_case{"status_not_in_first_line", {{"Hello\r\nHTTP/1.1 200 OK\r\n\r\n"}}, "invalid_http_header", L""},
        bad_case{"two_digit_status", {{"HTTP/1.1 20 OK\r\n\r\n"}}, "invalid_http_header", L""},
        bad_case{"no_reason_separator", {{"HTTP/1.1 200OK\r\n\r\n"}}, "invalid_http_header", L""},
        bad_case{"blank_only", {{"\r\n\r\n"}}, "invalid_http_header", L""},
        bad_case{"binary", {{"\0\xff\x80HTTP/1.1 200 OK\r\n\r\n"s}}, "invalid_http_header", L""},
        bad_case{"407_without_scheme", {{"HTTP/1.1 407 Auth\r\n\r\n"}}, "http_exception", unknown_text},
        bad_case{"endless_header", {{"HTTP/1.1 200 OK\r\nX-Long: " + std::string(20000, 'a')}}, "http_exception",
                 L"Read half the max packet length but the http header was not found!"},
        bad_case{"ntlm_without_challenge", {{ntlm_first_407}, {ntlm_first_407}}, "http_exception", no_challenge},
        bad_case{"ntlm_challenge_not_base64", {{ntlm_first_407}, {challenge_407("", "TlRM*TVNT")}}, "http_exception",
                 L"The proxy's NTLM challenge is not Base64"},
        bad_case{"ntlm_challenge_then_close", {{ntlm_first_407}, {challenge_407("Connection: close\r\n")}},
                 "http_exception", L"NTLM: the proxy closes the connection after its challenge"},
        bad_case{"ntlm_challenge_chunked", {{ntlm_first_407}, {challenge_407("Transfer-Encoding: chunked\r\n")}},
                 "http_exception", L""},
        bad_case{"ntlm_conflicting_lengths", {{ntlm_first_407}, {challenge_407("Content-Length: 7\r\n")}},
                 "http_exception", L"Invalid Content-Length in the proxy's answer"},
        bad_case{"ntlm_length_not_a_number", {{ntlm_first_407}, {challenge_407("Content-Length: -1\r\n")}},
                 "http_exception", L"Invalid Content-Length in the proxy's answer"},
        // a close before the answer is whole is reported at once, not after a deadline
        bad_case{"closed_mid_answer", {{"HTTP/1.1 407 Proxy Auth", true}}, "socket_disconnect", L""},
        bad_case{"closed_without_answer", {{"", true}}, "socket_disconnect", L""}),
    [](const auto& info) { return std::string(info.param.name); });

// One byte per turn means the header is incomplete on nearly every poll. Finding the success line
// exactly once shows that partial input is not acted on and the whole answer is not handled twice.
TEST_F(Tunnel, AnswerInSinglePiecesIsHandledOnceWhole) {
    const std::string answer = "HTTP/1.0 200 Connection established\r\nProxy-Agent: test\r\n\r\n";
    const auto r = run({{answer}}, {}, 1);
    ASSERT_EQ(r.failure, "") << narrow(r.message);
    const std::string text = log.str();
    const std::string marker = "Got answer 200 from server (success)";
    ASSERT_NE(text.find(marker), std::string::npos);
    EXPECT_EQ(text.find(marker, text.find(marker) + 1), std::string::npos);
}

// Both runs write to the same stream. The encoded forms are searched as well, because Base64 hides
// nothing. The last check shows that the authorization header did get logged with its value left
// out, so the other checks do not pass merely because nothing was written.
TEST_F(Tunnel, CredentialsNeverReachTheLog) {
    run({{basic_407, true}, {ok_answer}}, {L"zvuser", L"zv-secret"});
    run({{ntlm_first_407}, {challenge_407()}, {ok_answer}}, {L"zvuser", L"zv-secret"});
    const std::string text = log.str();
    for (const std::string& secret : {std::string("zv-secret"), b64("zvuser:zv-secret"), b64("T1"), b64("T3" + challenge_bytes)})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_NE(text.find("Proxy-Authorization: (left out)"), std::string::npos);
}

// The password holds the euro sign, U+20AC, which does not fit into one byte. The failure must
// arrive as an http_exception like other tunnel failures, and its message must not quote the
// password.
TEST_F(Tunnel, UnsendablePasswordFailsOnlyThisRoute) {
    const auto r = run({{basic_407, true}, {ok_answer}}, {L"zvuser", std::wstring(L"pw\x20AC")});
    EXPECT_EQ(r.failure, "http_exception");
    EXPECT_EQ(narrow(r.message).find("pw"), std::string::npos);
}

// The host is copied into the request line, where a line break would begin a header of its own and
// a blank would shift the fields. The constructor refuses such names, and an empty one, before
// anything is processed. The last check shows that an ordinary name passes.
TEST(TunnelTarget, HostThatCouldBreakTheRequestLineIsRefused) {
    zv_test::memory_socket sock;
    ds::socket_stream stream(&sock);
    for (const char* host : {"evil.test\r\nX-Injected: 1", "evil.test\n", "evil test", "evil\ttest", ""}) {
        SCOPED_TRACE(host);
        EXPECT_THROW(ds::http(stream, {host, 443}, {"proxy.test", 3128}, {}, L"t", std::make_unique<fake_ntlm>()),
                     ds::http_exception);
    }
    EXPECT_NO_THROW(ds::http(stream, {"good-host.example", 443}, {"proxy.test", 3128}, {}, L"t",
                             std::make_unique<fake_ntlm>()));
}

#ifndef _WIN32
// Uses the context that make_ntlm_context supplies on this platform in place of the fake. The
// scheme is still recorded as 3, so the failure comes after NTLM was chosen.
TEST_F(Tunnel, WithoutSecurityInterfaceOnlyNtlmFails) {
    const auto r = run({{ntlm_first_407}, {challenge_407()}, {ok_answer}}, {L"zvuser", L"zv-secret"}, 1u << 20,
                       ds::make_ntlm_context({L"zvuser", L"zv-secret"}, L"t"));
    EXPECT_EQ(r.failure, "http_exception");
    EXPECT_EQ(r.auth_type, 3);
}
#endif

// ---- the authorization pieces

TEST(ProxyAuth, BasicEncodingPadsAsBase64) {
    struct c {
        std::string in, out, padding_note;
    };
    // Padding fills the last group of three bytes: 1 byte leaves 2 signs, 2 bytes leave 1 and 3
    // bytes leave none, so the 8 bytes of "us:er:pw" need one. The encoder reports this count on
    // standard output, which is therefore captured around each call.
    for (const c& e : {c{"a", "YQ==", "2"}, c{"ab", "YWI=", "1"}, c{"abc", "YWJj", "0"}, c{":", "Og==", "2"},
                       c{"us:er:pw", "dXM6ZXI6cHc=", "1"}, c{std::string("\xff\x00\x80", 3), "/wCA", "0"}}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(ds::encode_basic_base64(e.in), e.out);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "==> Have to append " + e.padding_note + "\n");
    }
    // The alphabet has 64 entries, so 63 is the last valid index.
    EXPECT_THROW(ds::lookup_base64(64), ds::exception);
}

// Text after the padding is ignored, and an incomplete group of three characters yields nothing
// instead of an error. A character outside the alphabet does throw, and so does an embedded zero
// byte, which must not be mistaken for the end of the text.
TEST(ProxyAuth, ChallengeDecodingStopsAtPadding) {
    using bytes = std::vector<unsigned char>;
    EXPECT_EQ(ds::decode_challenge_base64("YQ=="), (bytes{'a'}));
    EXPECT_EQ(ds::decode_challenge_base64("YWI="), (bytes{'a', 'b'}));
    EXPECT_EQ(ds::decode_challenge_base64("YWJj"), (bytes{'a', 'b', 'c'}));
    EXPECT_EQ(ds::decode_challenge_base64("YWJjYQ==junk"), (bytes{'a', 'b', 'c', 'a'}));
    EXPECT_EQ(ds::decode_challenge_base64("YWJ"), bytes{});
    EXPECT_THROW(ds::decode_challenge_base64("YW*j"), ds::http_exception);
    EXPECT_THROW(ds::decode_challenge_base64(std::string("YW\0j", 4)), ds::http_exception);
}

TEST(ProxyAuth, NtlmUserSplitsAtTheFirstSeparator) {
    struct c {
        std::wstring in, domain, user;
    };
    // A backslash takes precedence over a slash even when the slash comes earlier: "a/b\c" gives
    // domain "a/b" and user "c". Without a separator the whole text is the user and the domain is
    // empty, and either part may be empty.
    for (const c& e : {c{L"DOM\\user", L"DOM", L"user"}, c{L"DOM/user", L"DOM", L"user"}, c{L"user", L"", L"user"},
                       c{L"a/b\\c", L"a/b", L"c"}, c{L"\\user", L"", L"user"}, c{L"DOM\\", L"DOM", L""}, c{L"", L"", L""}}) {
        const auto s = ds::split_ntlm_user(e.in);
        EXPECT_EQ(s.domain, e.domain);
        EXPECT_EQ(s.user, e.user);
    }
}

// The calls share one state variable, so their order matters. The first NTLM line moves it from
// none to recv_type2_msg, and only therefore does the next NTLM call throw. Basic with empty
// credentials still encodes the colon, giving "Og==", and "VDE=" is "T1" encoded. Type 1 yields an
// empty line.
TEST(ProxyAuth, LinesFollowTheExchangeState) {
    ds::log_source log(L"t");
    fake_ntlm ntlm;
    std::int32_t state = ds::ntlm_state::none;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ds::authorization_line(2, {L"", L""}, state, ntlm, {}, log), "Proxy-Authorization: Basic Og==\r\n");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ds::authorization_line(1, {L"u", L"p"}, state, ntlm, {}, log), "");
    EXPECT_EQ(ds::authorization_line(3, {L"u", L"p"}, state, ntlm, {}, log), "Proxy-Authorization: NTLM VDE=\r\n");
    EXPECT_EQ(state, ds::ntlm_state::recv_type2_msg);
    try {
        ds::authorization_line(3, {L"u", L"p"}, state, ntlm, {}, log);
        // Reached only when the call above did not throw, so that a call wrongly returning a line
        // cannot pass unnoticed.
        ADD_FAILURE() << "a line while the challenge is awaited";
    } catch (const ds::http_exception& e) {
        EXPECT_EQ(e.message, L"Bad logic in ntlm proxy code");
    }
    try {
        ds::authorization_line(4, {L"u", L"p"}, state, ntlm, {}, log);
        ADD_FAILURE() << "Digest has no line";
    } catch (const ds::http_exception& e) {
        EXPECT_EQ(e.message, L"Unknown or not implemented proxy auth type");
    }
}

// ---- real proxies

#ifndef _WIN32

struct RealProxy : ::testing::Test {
    std::ostringstream log;
    void SetUp() override { logger::instance().set_sink(&log); }
    void TearDown() override {
        logger::instance().set_sink(&std::cout);
        if (HasFailure()) std::cout << "---- the tunnel's log\n" << log.str();
    }
};

const ds::proxy_credentials right{L"zvuser", L"zv-secret"};

// Credentials are supplied although this proxy does not ask for them, and auth_type 0 shows that
// they stayed unused. The echo proves that the opened tunnel carries data in both directions,
// which the state list alone would not.
TEST_F(RealProxy, TinyproxyWithoutCredentialsCarriesTls) {
    zv_test::proxy_peer proxy("tinyproxy-open");
    ASSERT_NE(proxy.port(), 0) << "tinyproxy did not start";
    zv_test::tls_echo target;
    const auto r = zv_test::run_tunnel(proxy.port(), target.port(), right);
    ASSERT_TRUE(r.ready) << r.failure << ": " << narrow(r.message) << "\n" << target.report();
    EXPECT_TRUE(r.echoed) << target.report();
    EXPECT_EQ(r.states, (std::vector<std::int32_t>{0, 1, 2, 3, 7}));
    EXPECT_EQ(r.auth_type, 0);
}

// Expects the same state sequence as the scripted Basic run, which ties the in-memory proxy to the
// behaviour of a real one.
TEST_F(RealProxy, TinyproxyBasicCarriesTls) {
    zv_test::proxy_peer proxy("tinyproxy-basic");
    ASSERT_NE(proxy.port(), 0) << "tinyproxy did not start";
    zv_test::tls_echo target;
    const auto r = zv_test::run_tunnel(proxy.port(), target.port(), right);
    ASSERT_TRUE(r.ready) << r.failure << ": " << narrow(r.message) << "\n" << target.report();
    EXPECT_TRUE(r.echoed) << target.report();
    EXPECT_EQ(r.states, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(r.auth_type, 2);
}

TEST_F(RealProxy, TinyproxyRefusesAWrongPassword) {
    zv_test::proxy_peer proxy("tinyproxy-basic");
    ASSERT_NE(proxy.port(), 0) << "tinyproxy did not start";
    zv_test::tls_echo target;
    const auto r = zv_test::run_tunnel(proxy.port(), target.port(), {L"zvuser", L"wrong"});
    EXPECT_EQ(r.failure, "http_exception");
    EXPECT_EQ(r.message, L"Basic Authentifizierung fehlgeschlagen");
}

TEST_F(RealProxy, SquidOfferingBothTakesNtlmOnOneConnection) {
    zv_test::proxy_peer proxy("squid-both");
    ASSERT_NE(proxy.port(), 0) << "squid did not start";
    zv_test::tls_echo target;
    auto ntlm = std::make_unique<zv_test::framing_ntlm_context>("zvuser");
    // Taken before the context is moved into run_tunnel, after which ntlm is null. The handle
    // still gives access to the challenge once the run is over.
    const auto challenge = ntlm->seen_challenge;
    const auto r = zv_test::run_tunnel(proxy.port(), target.port(), right, std::move(ntlm));
    ASSERT_TRUE(r.ready) << r.failure << ": " << narrow(r.message) << "\n" << target.report();
    EXPECT_TRUE(r.echoed) << target.report();
    EXPECT_EQ(r.auth_type, 3);
    EXPECT_EQ(r.ntlm_state, 4);
    // squid's type-2 message
    ASSERT_GE(challenge->size(), 12u);
    EXPECT_EQ(std::string(challenge->begin(), challenge->begin() + 12), std::string("NTLMSSP\0\2\0\0\0", 12));
}

// The route ends with the same text as the scripted digest_only case, this time from a challenge
// written by a real proxy.
TEST_F(RealProxy, SquidAskingForDigestFailsWithItsMessage) {
    zv_test::proxy_peer proxy("squid-digest");
    ASSERT_NE(proxy.port(), 0) << "squid did not start";
    zv_test::tls_echo target;
    const auto r = zv_test::run_tunnel(proxy.port(), target.port(), right);
    EXPECT_EQ(r.failure, "http_exception");
    EXPECT_EQ(r.message, digest_text);
    EXPECT_EQ(r.auth_type, 4);
}

#endif

} // namespace
