#pragma once
// Proxy authentication for the CONNECT tunnel: reading a proxy's answer header, choosing the
// scheme it offers, and building the Proxy-Authorization line for Basic and NTLM. Everything
// read here comes from the proxy and is untrusted: bad input is a ds::http_exception.
#include "foundation/logging.hpp"
#include "connection/exceptions.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ds {

struct proxy_credentials {
    std::wstring user; // may carry a domain: "domain\user" or "domain/user"
    std::wstring password;
};

namespace ntlm_state {
enum value : std::int32_t {
    none = 0,               // no NTLM message sent yet
    recv_type2_msg = 1,     // type-1 sent, waiting for the challenge
    challenge_received = 2, // challenge read, type-3 due
    recv_auth_response = 3, // type-3 sent, waiting for the verdict
    authenticated = 4,
    failed = 5,
};
}

// One NTLM exchange. Tokens are the raw message bytes (not Base64). Failures are
// ds::http_exception, so a broken security interface fails only the NTLM route.
class ntlm_context {
public:
    virtual ~ntlm_context() = default;
    virtual std::vector<unsigned char> type1_token() = 0;
    virtual std::vector<unsigned char> type3_token(const std::vector<unsigned char>& challenge) = 0;
};

// The platform's context: SSPI on Windows; elsewhere one whose every step fails.
std::unique_ptr<ntlm_context> make_ntlm_context(const proxy_credentials& credentials, const std::wstring& name);

// A challenge of a Proxy-Authenticate header: the scheme and what follows it (token or params).
struct auth_challenge {
    std::string scheme;
    std::string rest;
};

// The parts of a proxy's answer header the tunnel acts on.
struct proxy_answer {
    std::int32_t status = 0;
    std::vector<auth_challenge> challenges; // from every Proxy-Authenticate header, in order
    std::vector<std::string> content_lengths; // raw values
    std::vector<std::string> transfer_encodings;
    bool close = false; // Connection or Proxy-Connection: close
};

// Answer headers longer than this are refused before any parsing.
constexpr std::size_t max_answer_header = 16383;

// Header text up to and including the blank line. The status comes from the first line only,
// "HTTP/d.d ddd" and a reason; anything else is ds::invalid_http_header.
proxy_answer parse_proxy_answer(const std::string& header);

// The challenges of one Proxy-Authenticate value ("NTLM, Basic realm=\"a, b\"").
std::vector<auth_challenge> parse_authenticate(const std::string& value);

bool offers(const proxy_answer& answer, const char* scheme);

// Body bytes that follow the header on a kept-alive connection; 0 without Content-Length.
// Conflicting or malformed lengths and chunked bodies are ds::http_exception.
std::uint64_t body_length(const proxy_answer& answer);

// The auth type for a 407: NTLM when offered (the password never travels), else Basic. Digest,
// or nothing known, is ds::http_exception with the program's texts.
std::int32_t choose_auth_type(const proxy_answer& answer, const log_source& log);

// The NTLM challenge bytes of a 407; none when the proxy sent NTLM without a token.
std::optional<std::vector<unsigned char>> ntlm_challenge(const proxy_answer& answer);

// "user:password" style encoding of the Basic line; writes the padding count to the console.
std::string encode_basic_base64(const std::string& text);
// Decoding ends at the first '='; fewer than four characters give nothing; any character
// outside the alphabet is ds::http_exception.
std::vector<unsigned char> decode_challenge_base64(const std::string& text);
// one 6-bit value as its character; out of range is ds::exception
char lookup_base64(unsigned value);

// "domain\user", "domain/user" (backslash first) or plain "user"
struct ntlm_user {
    std::wstring domain;
    std::wstring user;
};
ntlm_user split_ntlm_user(const std::wstring& text);

// The Proxy-Authorization line (with CR LF) for the auth type, or empty; advances ntlm_state.
std::string authorization_line(std::int32_t auth_type, const proxy_credentials& credentials,
                               std::int32_t& state, ntlm_context& ntlm,
                               const std::vector<unsigned char>& challenge, const log_source& log);

} // namespace ds
