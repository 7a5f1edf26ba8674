/*
 * Turns the text of a proxy's answer header into a proxy_answer and builds the Proxy-Authorization
 * line that replies to it. parse_proxy_answer checks the status line, joins folded lines and hands
 * each finished header to take_header, which sorts its value into the answer's lists. body_length,
 * choose_auth_type and ntlm_challenge then read only that struct. authorization_line works from
 * the chosen type, the credentials and, for NTLM, the decoded challenge. Nothing is kept here
 * between calls: the NTLM progress lives in the state and context that the caller passes in, and
 * the caller has to keep both for the whole exchange.
 */
#include "connection/proxy_auth.hpp"

#include "foundation/base64.hpp"
#include "foundation/strings.hpp"
#include "protocol/exceptions.hpp"
#include "connection/exceptions.hpp"

#include <iostream>

namespace ds {

namespace {

const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Folds ASCII letters only and ignores the locale, so bytes outside A-Z compare exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    // Both texts must end together, otherwise a mere prefix such as "Bas" would match "Basic".
    return i == a.size() && !b[i];
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t'; }

// RFC 7230 token characters
bool is_tchar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c)) return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
    case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

// A text of blanks only gives an empty string, because the two ends meet.
std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// "HTTP/d.d ddd" then the end or a space and a reason of at least one word character
bool status_line(const std::string& line, std::int32_t& status) {
    // The length test comes first because the checks below index up to line[11]: "HTTP/1.1 407" is
    // exactly 12 characters.
    if (line.size() < 12 || line.compare(0, 5, "HTTP/") != 0) return false;
    if (!is_digit(line[5]) || line[6] != '.' || !is_digit(line[7]) || line[8] != ' ') return false;
    if (!is_digit(line[9]) || !is_digit(line[10]) || !is_digit(line[11])) return false;
    if (line.size() > 12) {
        // A space with nothing after it is refused: "HTTP/1.1 407" passes, the same text with one
        // trailing blank does not.
        if (line[12] != ' ' || line.size() == 13) return false;
        const char c = line[13];
        const bool word = is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!word) return false;
    }
    status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    return true;
}

// Appends the trimmed items of a comma list and drops empty ones, so "a, ,b" adds "a" and "b". It
// appends rather than replaces, which lets repeated headers add up in one list.
void add_list(std::vector<std::string>& out, const std::string& value) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = value.find(',', start);
        const std::string item = trim(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!item.empty()) out.push_back(item);
        if (comma == std::string::npos) return;
        start = comma + 1;
    }
}

// Called once per complete header, after its folded lines are joined. Names match in any letter
// case, and a header not listed here is ignored.
void take_header(proxy_answer& answer, const std::string& name, const std::string& value) {
    if (iequals(name, "proxy-authenticate")) {
        for (auto& c : parse_authenticate(value)) answer.challenges.push_back(std::move(c));
    } else if (iequals(name, "content-length")) {
        add_list(answer.content_lengths, value);
    } else if (iequals(name, "transfer-encoding")) {
        add_list(answer.transfer_encodings, value);
    } else if (iequals(name, "connection") || iequals(name, "proxy-connection")) {
        std::vector<std::string> options;
        add_list(options, value);
        // One "close" among the options is enough, and nothing sets the flag back, so a later
        // "keep-alive" does not undo it.
        for (const auto& o : options)
            if (iequals(o, "close")) answer.close = true;
    }
}

} // namespace

std::vector<auth_challenge> parse_authenticate(const std::string& value) {
    // elements at commas outside quoted strings; an element that starts with "token =" is a
    // parameter of the challenge before it, any other starts a challenge
    std::vector<std::string> elements;
    std::string current;
    bool quoted = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted) {
            current += c;
            // The character after a backslash is copied unseen, so an escaped quote does not end
            // the quoted string and expose the commas after it.
            if (c == '\\' && i + 1 < value.size()) current += value[++i];
            else if (c == '"') quoted = false;
        } else if (c == '"') {
            quoted = true;
            current += c;
        } else if (c == ',') {
            elements.push_back(trim(current));
            current.clear();
        } else {
            current += c;
        }
    }
    // The last element has no comma behind it. An empty value yields one empty element here, which
    // the loop below skips.
    elements.push_back(trim(current));

    std::vector<auth_challenge> out;
    for (const auto& e : elements) {
        std::size_t n = 0;
        while (n < e.size() && is_tchar(e[n])) ++n;
        if (n == 0) continue;
        std::size_t after = n;
        while (after < e.size() && is_space(e[after])) ++after;
        // For Digest realm="a, b", qop="auth" the first element has a blank and then "r" after its
        // token, so it starts a challenge. The second has "=" after "qop" and is appended, leaving
        // the rest as realm="a, b", qop="auth".
        if (after < e.size() && e[after] == '=') {
            // A parameter with no challenge before it has nothing to belong to and is dropped.
            if (!out.empty()) out.back().rest += (out.back().rest.empty() ? "" : ", ") + e;
            continue;
        }
        if (n < e.size() && !is_space(e[n])) continue; // neither a scheme nor a parameter
        out.push_back({e.substr(0, n), trim(e.substr(n))});
    }
    return out;
}

proxy_answer parse_proxy_answer(const std::string& header) {
    if (header.size() > max_answer_header + 1)
        throw http_exception(L"Read half the max packet length but the http header was not found!");
    proxy_answer answer;
    std::size_t eol = header.find("\r\n");
    if (eol == std::string::npos || !status_line(header.substr(0, eol), answer.status)) throw invalid_http_header();

    // The header being collected; it is held back until the next line shows that no continuation
    // follows.
    std::string name, value;
    bool have = false;
    std::size_t pos = eol + 2;
    while (pos < header.size()) {
        eol = header.find("\r\n", pos);
        // A last line without CR LF still counts; pos then lands past the end and stops the loop.
        if (eol == std::string::npos) eol = header.size();
        const std::string line = header.substr(pos, eol - pos);
        pos = eol + 2;
        if (line.empty()) break;
        if (is_space(line[0])) { // a folded continuation of the previous value
            // Continuations of a line that was not a header are dropped with it, since have is
            // false then.
            if (have) value += " " + trim(line);
            continue;
        }
        // A new unfolded line proves the previous header complete, so it is handed over before
        // name and value are overwritten.
        if (have) take_header(answer, name, value);
        const std::size_t colon = line.find(':');
        have = colon != std::string::npos && colon > 0;
        if (!have) continue; // not a header line: nothing the tunnel acts on
        name = line.substr(0, colon);
        value = trim(line.substr(colon + 1));
    }
    // The last header has no following line to trigger its hand-over.
    if (have) take_header(answer, name, value);
    return answer;
}

bool offers(const proxy_answer& answer, const char* scheme) {
    for (const auto& c : answer.challenges)
        if (iequals(c.scheme, scheme)) return true;
    return false;
}

std::uint64_t body_length(const proxy_answer& answer) {
    for (const auto& t : answer.transfer_encodings)
        if (!iequals(t, "identity"))
            throw http_exception(L"The proxy sent its answer body in a transfer coding the tunnel cannot skip");
    // Empty until a length is seen, so a stated 0 still conflicts with a later 5.
    std::optional<std::uint64_t> length;
    for (const auto& v : answer.content_lengths) {
        // At most 15 digits keeps the value below 10^15, so the sum below cannot overflow 64 bits.
        if (v.empty() || v.size() > 15) throw http_exception(L"Invalid Content-Length in the proxy's answer");
        std::uint64_t n = 0;
        for (char c : v) {
            if (!is_digit(c)) throw http_exception(L"Invalid Content-Length in the proxy's answer");
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        // Repeats are compared as numbers: "5, 5" gives 5, while "5, 6" throws.
        if (length && *length != n) throw http_exception(L"Invalid Content-Length in the proxy's answer");
        length = n;
    }
    return length.value_or(0);
}

// The order of the tests is the preference, whatever order the proxy listed its schemes in. The
// results 3 and 2 are the cases authorization_line switches on, so both must change together.
std::int32_t choose_auth_type(const proxy_answer& answer, const log_source& log) {
    if (offers(answer, "NTLM")) {
        log.ilog(L"NTLM Authentifizierung erkannt\n");
        return 3;
    }
    if (offers(answer, "Basic")) {
        log.ilog(L"BASIC Authentifizierung erkannt\n");
        return 2;
    }
    if (offers(answer, "Digest")) {
        log.ilog(L"DIGEST Authentifizierung erkannt\n");
        throw http_exception(L"Server fordert Digest Authentifizierung! Das ist leider noch nicht implementiert\n");
    }
    throw http_exception(L"Server fordert Authentifizierung aber kann nicht ermittelt werden welche Art!!\n");
}

// Takes the first NTLM challenge whose token decodes to at least one byte. A token under four
// characters decodes to nothing and is passed over, but a character outside the alphabet throws at
// once and later challenges are not tried.
std::optional<std::vector<unsigned char>> ntlm_challenge(const proxy_answer& answer) {
    for (const auto& c : answer.challenges) {
        if (!iequals(c.scheme, "NTLM") || c.rest.empty()) continue;
        std::size_t n = 0;
        while (n < c.rest.size() && !is_space(c.rest[n])) ++n;
        const auto bytes = decode_challenge_base64(c.rest.substr(0, n));
        if (!bytes.empty()) return bytes;
    }
    return std::nullopt;
}

char lookup_base64(unsigned value) {
    if (value >= 64) throw ds::exception(L"lookup_base64: character out of range!");
    return alphabet[value];
}

std::string encode_basic_base64(const std::string& text) {
    std::string out;
    out.reserve((text.size() + 2) / 3 * 4);
    unsigned bits = 0, held = 0;
    for (unsigned char c : text) {
        bits = (bits << 8) | c;
        held += 8;
        // At most 4 bits stay behind after each byte, and the mask hides the older ones still in
        // bits. "a:b" is 24 bits, read as 24, 19, 41, 34, which gives "YTpi".
        while (held >= 6) {
            held -= 6;
            out += lookup_base64((bits >> held) & 63);
        }
    }
    // Left-over bits move to the top of a last 6-bit group with zeros below. Four bytes leave 2
    // bits, so they give six characters and two "=".
    if (held > 0) out += lookup_base64((bits << (6 - held)) & 63);
    const std::size_t pad = (3 - text.size() % 3) % 3;
    std::cout << "==> Have to append " << pad << "\n";
    out.append(pad, '=');
    return out;
}

std::vector<unsigned char> decode_challenge_base64(const std::string& text) {
    std::vector<unsigned char> out;
    if (text.size() < 4) return out;
    unsigned bits = 0, held = 0;
    for (char c : text) {
        if (c == '=') break;
        // The length of 64 leaves the array's closing NUL out of the search, so p - alphabet stays
        // within 0 to 63.
        const char* p = c ? std::char_traits<char>::find(alphabet, 64, c) : nullptr;
        if (!p) throw http_exception(L"The proxy's NTLM challenge is not Base64");
        bits = (bits << 6) | static_cast<unsigned>(p - alphabet);
        held += 6;
        if (held >= 8) {
            held -= 8;
            // The cast keeps the low 8 bits. "TlRM" gives 19, 37, 17, 12 and so the bytes 4E 54
            // 4C; bits left over at the end are dropped.
            out.push_back(static_cast<unsigned char>(bits >> held));
        }
        bits &= 0xFF; // only the bits not yet given out matter
    }
    return out;
}

ntlm_user split_ntlm_user(const std::wstring& text) {
    std::size_t at = text.find(L'\\');
    // The slash counts only when there is no backslash, so "a/b\c" gives domain "a/b" and user
    // "c".
    if (at == std::wstring::npos) at = text.find(L'/');
    if (at == std::wstring::npos) return {L"", text};
    return {text.substr(0, at), text.substr(at + 1)};
}

// For NTLM this must be called twice with the same state and context. The first call moves none to
// recv_type2_msg; the caller must then store the decoded challenge and set challenge_received,
// since nothing here does, before the second call can build the type 3 message. In any other state
// it throws.
std::string authorization_line(std::int32_t auth_type, const proxy_credentials& credentials,
                               std::int32_t& state, ntlm_context& ntlm,
                               const std::vector<unsigned char>& challenge, const log_source& log) {
    switch (auth_type) {
    case 0:
    case 1:
        log.ilog(L"NONE AUTH: No authline generating\n");
        return {};
    case 2: {
        log.ilog(L"BASIC: Generating base64 encodet message\n");
        std::string pair;
        try {
            pair = to_narrow(credentials.user) + ":" + to_narrow(credentials.password);
        } catch (const ds::exception&) {
            throw http_exception(L"The proxy user name or password holds characters that Basic cannot send");
        }
        return "Proxy-Authorization: Basic " + encode_basic_base64(pair) + "\r\n";
    }
    case 3:
        if (state == ntlm_state::none) {
            log.ilog(L"NTLM: Generating type 1 message and set ntlm_state to ntlm_state::recv_type2_msg\n");
            const auto token = ntlm.type1_token();
            // Set only after the token exists, so a throwing context leaves the state unchanged.
            state = ntlm_state::recv_type2_msg;
            return "Proxy-Authorization: NTLM " + base64_encode(token.data(), token.size()) + "\r\n";
        }
        if (state == ntlm_state::challenge_received) {
            log.ilog(L"NTLM: Generating type 3 message and set ntlm_state to ntlm_state::recv_auth_response\n");
            const auto token = ntlm.type3_token(challenge);
            state = ntlm_state::recv_auth_response;
            return "Proxy-Authorization: NTLM " + base64_encode(token.data(), token.size()) + "\r\n";
        }
        log.elog(L"Bad logic in ntlm proxy code\n");
        throw http_exception(L"Bad logic in ntlm proxy code");
    default:
        log.elog(L"Unknown or not implemented proxy auth type");
        throw http_exception(L"Unknown or not implemented proxy auth type");
    }
}

} // namespace ds
