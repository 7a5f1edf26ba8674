/*
 * Runs a broker and a session server on the local machine so that clients can host and join
 * sessions in tests. The broker loop answers a host or guest with a session number and a token and
 * notes them in records_ and tickets_; the session loop looks the token up, admits the link and
 * then relays pictures, input, texts and files between host and guests. Those two maps are shared
 * under m_, while the live sessions belong to the session loop alone. Both loops wait only
 * briefly, so that a stop is soon seen. A separate part merges settings text.
 */
#include "peer/local_server.hpp"

#include <zlib.h>

#include <algorithm>
#include <list>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

namespace peer {

using namespace std::chrono_literals;

namespace {
// One set of keys serves both halves: the constructor gives it to the session peer, and the broker
// copies it into its successful answers. Each random_device call supplies one byte, its low 8
// bits.
keys make_keys() {
    keys k;
    std::random_device rd;
    for (auto& b : k.server) b = static_cast<std::uint8_t>(rd());
    for (auto& b : k.client) b = static_cast<std::uint8_t>(rd());
    return k;
}

// the guest answer's refusals
constexpr std::uint8_t session_unavailable = 1, wrong_password = 4;
// 12 {reason}
constexpr std::uint8_t kicked = 0, ended = 2;
// Guests are numbered from 2, so they can't collide with the host, and 0 stays free as the target
// that means all guests.
constexpr std::uint32_t host_user_id = 1;
// Counted from gone_since: a host missing for longer ends its session, a guest missing for longer
// is removed from it.
constexpr auto reconnect_window = 30s;

// Low byte first: 11574 in 4 bytes becomes 36 2D 00 00.
void put_le(bytes& b, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// a small 24-bit BMP (a teal band with a darker stripe), zlib-compressed, as the broker sends a logo
bytes make_logo() {
    // BMP rows are padded to a multiple of 4 bytes: 120 pixels take 360 bytes and need no padding,
    // while 121 would take 363 and become 364. The inner padding loop covers such widths.
    const std::uint32_t w = 120, h = 32, row = (w * 3 + 3) & ~3u;
    bytes bmp = {'B', 'M'};
    // 54 is the 14-byte file header plus the 40-byte info header, so the file has 54 + 360 * 32 =
    // 11574 bytes and its pixels begin at offset 54.
    put_le(bmp, 54 + row * h, 4);
    put_le(bmp, 0, 4);
    put_le(bmp, 54, 4);
    put_le(bmp, 40, 4);
    put_le(bmp, w, 4);
    put_le(bmp, h, 4);
    put_le(bmp, 1, 2);
    put_le(bmp, 24, 2);
    for (int i = 0; i < 6; ++i) put_le(bmp, 0, 4);
    // A positive height stores the bottom row first, but 12 rows lie on either side of the stripe,
    // so the picture is the same either way up.
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const bool stripe = y >= 12 && y < 20;
            bmp.push_back(stripe ? 0x60 : 0x86);  // blue
            bmp.push_back(stripe ? 0x78 : 0xA1);  // green
            bmp.push_back(stripe ? 0x2F : 0x3F);  // red
        }
        for (std::uint32_t p = w * 3; p < row; ++p) bmp.push_back(0);
    }
    // compress takes size as the room available and writes back the length used, hence the resize.
    // On failure the empty result makes send_logo send just its closing packet.
    uLongf size = compressBound(static_cast<uLong>(bmp.size()));
    bytes out(size);
    if (compress(out.data(), &size, bmp.data(), static_cast<uLong>(bmp.size())) != Z_OK) return {};
    out.resize(size);
    return out;
}

// What may have something to read: the listener and the links, after one wait of at most `most`
// over all of them (none when a link holds bytes already), so that an idle server sleeps instead
// of trying each link in turn.
struct ready_set {
    std::vector<std::uint64_t> sockets;
    bool has(std::uint64_t s) const { return std::find(sockets.begin(), sockets.end(), s) != sockets.end(); }
    // Bytes already taken from the socket into the link's buffer no longer make the socket
    // readable, so the buffer has to be asked as well.
    bool has(const link& l) const { return l.buffered() || has(l.socket()); }
};

ready_set wait_for_input(std::uint64_t listening, const std::vector<const link*>& links, milliseconds most) {
    std::vector<std::uint64_t> sockets{listening};
    for (const link* l : links) {
        if (l->buffered()) most = milliseconds(0);
        sockets.push_back(l->socket());
    }
    return {readable_sockets(sockets, most)};
}

// a stop, a test's request or a link's timer is seen within this
constexpr milliseconds longest_wait{20};

} // namespace

// Both peers get the same identity, so one certificate's fingerprints describe them both in the
// settings. The loops start in the body, after the members are initialised, because they use the
// options, keys and maps straight away.
local_server::local_server(const local_server_options& options)
    : options_(options),
      identity_(tls_identity::generate("localhost")),
      keys_(make_keys()),
      broker_({identity_, 5000ms}),
      sessions_({keys_, {identity_, 5000ms}}),
      next_session_(options.first_session) {
    broker_.start([this](broker_peer& b) { run_broker(b); });
    sessions_.start([this](session_peer& s) { run_sessions(s); });
}

// Both loops are told to stop before either is joined, so they wind down side by side instead of
// one after the other.
local_server::~local_server() {
    broker_.stop();
    sessions_.stop();
    broker_.join(5000ms);
    sessions_.join(5000ms);
}

// The broker's entry carries the SHA-1 fingerprint and the session server's the SHA-256 one, both
// of the same identity.
std::string local_server::network_settings() const {
    std::ostringstream s;
    s << "[network]\r\n"
      << "broker_host=127.0.0.1\r\n"
      << "broker_port=" << broker_port() << "\r\n"
      << "broker_fingerprint=" << hex(identity_->sha1_fingerprint()) << "\r\n"
      << "session_server_fingerprints=" << hex(identity_->sha256_fingerprint()) << "\r\n";
    return s.str();
}

// Empty when neither peer has anything to report; the line break is added just when both have.
std::string local_server::report() const {
    std::string r = broker_.report();
    const std::string s = sessions_.report();
    if (!r.empty() && !s.empty()) r += "\n";
    return r + s;
}

// False also for a session that is unknown or has ended, since ending one erases its record.
bool local_server::open_for_guests(std::uint32_t session) const {
    std::lock_guard<std::mutex> lock(m_);
    const auto rec = records_.find(session);
    return rec != records_.end() && rec->second.open_for_guests;
}

// ---- the settings file ----

namespace {
// Only A to Z are folded; other letters keep their case and must match exactly.
std::u16string lower(std::u16string s) {
    for (auto& c : s)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return s;
}
std::u16string trimmed(const std::u16string& s) {
    const auto b = s.find_first_not_of(u" \t");
    if (b == std::u16string::npos) return {};
    // Blanks inside the text stay: with the first character at 2 and the last at 4, 4 + 1 - 2
    // gives 3 characters.
    return s.substr(b, s.find_last_not_of(u" \t\r") + 1 - b);
}
// CR LF or LF alone ends a line, blank lines are kept, and a break at the very end of the text
// adds no empty line after it.
std::vector<std::u16string> lines_of(const std::u16string& text) {
    std::vector<std::u16string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        auto nl = text.find(u'\n', at);
        if (nl == std::u16string::npos) nl = text.size();
        std::u16string line = text.substr(at, nl - at);
        if (!line.empty() && line.back() == u'\r') line.pop_back();
        lines.push_back(line);
        at = nl + 1;
    }
    return lines;
}
// "[name]" gives the section's name in lower case
std::optional<std::u16string> section_of(const std::u16string& line) {
    const std::u16string t = trimmed(line);
    // Fewer than two characters can't hold both brackets, and the length less 2 below would wrap
    // around.
    if (t.size() < 2 || t.front() != u'[' || t.back() != u']') return std::nullopt;
    return lower(trimmed(t.substr(1, t.size() - 2)));
}
std::optional<std::u16string> key_of(const std::u16string& line) {
    // The first = divides the line, so a value may contain more of them: "Link = a=b" has the key
    // "link".
    const auto eq = line.find(u'=');
    if (eq == std::u16string::npos) return std::nullopt;
    return lower(trimmed(line.substr(0, eq)));
}
} // namespace

// Replaces values in place and adds what is missing, keeping the file's other lines in their
// order. With [network], port=1, x=2 in the file and port=9, host=h for that section in ours, the
// result is [network], port=9, x=2, host=h. Section and key names are compared trimmed and in
// lower case, and the result has CR LF line ends whatever the file used.
std::u16string merge_settings(const std::u16string& file, const std::u16string& ours) {
    struct section {
        std::u16string header;
        std::vector<std::pair<std::u16string, std::u16string>> lines; // key, line
    };
    std::vector<std::pair<std::u16string, section>> wanted; // in the order given
    // The pointer leads into wanted, which may move its sections when it grows. current is
    // replaced by the same emplace_back that could move them, and nothing is added any more once
    // open is in use.
    const auto find = [&](const std::u16string& name) -> section* {
        for (auto& [n, s] : wanted)
            if (n == name) return &s;
        return nullptr;
    };
    section* current = nullptr;
    // Lines of ours that stand before the first header or have no = are dropped.
    for (const std::u16string& line : lines_of(ours)) {
        if (const auto name = section_of(line)) {
            current = find(*name);
            if (!current) current = &wanted.emplace_back(*name, section{trimmed(line), {}}).second;
        } else if (const auto key = key_of(line); key && current) {
            current->lines.emplace_back(*key, line);
        }
    }
    std::u16string out;
    const auto put = [&](const std::u16string& line) { out += line + u"\r\n"; };
    // Writes the keys not yet used and then empties the list, which also tells the last loop that
    // this section is done.
    const auto put_rest = [&](section* s) {
        if (!s) return;
        for (auto& [key, line] : s->lines)
            if (!key.empty()) put(line);
        s->lines.clear();
    };
    section* open = nullptr;
    for (const std::u16string& line : lines_of(file)) {
        if (const auto name = section_of(line)) {
            // The previous section ends here: its missing keys must go out before the new header,
            // or they would fall into the wrong section.
            put_rest(open);
            open = find(*name);
            put(line);
            continue;
        }
        const auto key = key_of(line);
        if (open && key) {
            const auto it = std::find_if(open->lines.begin(), open->lines.end(), [&](const auto& l) { return l.first == *key; });
            if (it != open->lines.end()) {
                put(it->second);
                // put_rest and the last loop pass over a line whose key is empty, so it isn't
                // added a second time.
                it->first.clear(); // written
                continue;
            }
        }
        put(line);
    }
    put_rest(open);
    for (auto& [name, s] : wanted) {
        // Sections met in the file were emptied by put_rest; what still has keys here is new and
        // goes to the end under its own header.
        if (std::none_of(s.lines.begin(), s.lines.end(), [](const auto& l) { return !l.first.empty(); })) continue;
        put(s.header);
        put_rest(&s);
    }
    return out;
}

// ---- broker ----

void local_server::run_broker(broker_peer& b) {
    // Built once for the whole run, since the same bytes go to each guest that is let in.
    const bytes logo = make_logo();
    std::list<broker_link> links;
    while (!b.stopping()) {
        std::vector<const link*> open;
        for (const broker_link& l : links) open.push_back(&l);
        const ready_set ready = wait_for_input(b.listening_socket(), open, longest_wait);
        // A link accepted now was not part of the wait, so unless it already holds buffered bytes
        // its first packet is read in the next round.
        if (ready.has(b.listening_socket()))
            if (auto l = b.try_accept(1ms)) links.push_back(std::move(*l));
        for (auto it = links.begin(); it != links.end();) {
            broker_link& l = *it;
            if (!ready.has(l)) {
                ++it;
                continue;
            }
            try {
                const auto p = l.try_broker(1ms);
                if (!p) {
                    // After a timeout a missing packet is normal; with any other result the link
                    // is over and is dropped. erase returns the next link, so the continue must
                    // skip the ++it at the end of the loop.
                    if (l.last_io() != io::timeout) it = links.erase(it);
                    else ++it;
                    continue;
                }
                switch (p->id) {
                case broker_id::hello: l.send_broker(broker_id::hello); break;
                case broker_id::host_connect: {
                    const auto req = parse_host_connect(p->body);
                    broker_answer a;
                    a.max_viewers = options_.max_viewers;
                    a.flags = options_.host_flags;
                    a.session_pw = keys_.server;
                    a.client_pw = keys_.client;
                    // A route other than 0 sends the host to that port instead of the session
                    // server's own. The three address slots get the same port.
                    for (auto& port : a.port) port = host_route_ ? host_route_.load() : sessions_.port();
                    {
                        // The record and the ticket exist before the answer goes out, so the
                        // session loop already knows the token when the client presents it. In the
                        // record true means open for guests, in the ticket it marks the host.
                        std::lock_guard<std::mutex> lock(m_);
                        a.session_id = next_session_++;
                        a.token = next_token_++;
                        records_[a.session_id] = {req.password, true};
                        tickets_[a.token] = {a.session_id, true};
                    }
                    ++sessions_opened_;
                    l.send_broker(broker_id::host_answer, host_answer(a));
                    break;
                }
                case broker_id::guest_connect: {
                    const auto req = parse_guest_connect(p->body);
                    // Decided under the lock but sent after its release, so that the session loop
                    // needn't wait for m_ during the send.
                    std::optional<std::uint8_t> refused;
                    broker_answer a;
                    a.flags = options_.host_flags;
                    {
                        std::lock_guard<std::mutex> lock(m_);
                        const auto rec = records_.find(req.session_id);
                        // a locked session is the session server's to refuse, not the broker's
                        if (rec == records_.end()) {
                            refused = session_unavailable;
                        } else if (rec->second.password != req.password) {
                            refused = wrong_password;
                        } else {
                            a.session_id = req.session_id;
                            // A guest gets a ticket of its own at each login. Using it doesn't
                            // erase it, so the same token is accepted again when a client comes
                            // back after losing its link.
                            a.token = next_token_++;
                            tickets_[a.token] = {req.session_id, false};
                        }
                    }
                    if (refused) {
                        ++refusals_;
                        l.send_broker(broker_id::guest_answer, refusal(*refused));
                        break;
                    }
                    a.session_pw = keys_.server;
                    a.client_pw = keys_.client;
                    for (auto& port : a.port) port = guest_route_ ? guest_route_.load() : sessions_.port();
                    a.title = L"Zentrova";
                    a.text = L"Local test server";
                    l.send_broker(broker_id::guest_answer, guest_answer(a));
                    l.send_logo(logo, 1000);
                    break;
                }
                default: break; // log lines and web-guest requests need no answer here
                }
                ++it;
            } catch (const script_abort&) {
                it = links.erase(it); // that client's link ends; the broker goes on
            } catch (const std::exception&) {
                it = links.erase(it);
            }
        }
    }
}

// ---- session server ----

namespace {

// Host and guests share this state. A member without a link isn't gone yet: a guest's entry keeps
// its number, name and flags until reconnect_window has passed since gone_since.
struct member {
    std::optional<session_link> link;
    std::uint32_t id = 0;
    std::wstring name;
    // Partial pictures are withheld until a full one has been sent; set again after a reconnect
    // and after a presentation.
    bool waiting_for_full = true;
    bool may_draw = false;              // told so after its first full image
    bool quit = false;                  // asked to quit and left (or is being left alone)
    bool silent = false;                // hears nothing after its admission (never_close_guests)
    steady::time_point gone_since{};    // link lost; back within the window or removed
    steady::time_point cut_at = steady::time_point::max();
};

// Filled block by block during an upload. complete stays false unless the bytes received match the
// announced size, and a fetch of an incomplete file is refused.
struct stored_file {
    std::wstring name;
    std::uint32_t size = 0;
    std::uint32_t target = 0;
    bytes data;
    bool complete = false;
};

struct live_session {
    std::uint32_t number = 0;
    member host;
    std::map<std::uint32_t, member> guests;
    // Counts up without going back, so the number of a guest who left isn't handed to a newcomer.
    std::uint32_t next_guest = 2;
    std::uint32_t next_item = 100;
    std::optional<std::uint32_t> uploading;
    std::map<std::uint32_t, stored_file> files;
    std::optional<std::uint32_t> presenting; // the guest asked to show its screen
    std::uint8_t presenting_depth = 16;
    std::vector<bytes> held_keys; // the guests' key actions the test holds back, in order
    bool ended = false;
    steady::time_point ended_at{};
};

// 0xFF stands for a packet with an empty server part, a value that none of the handlers below
// tests for.
std::uint8_t sub_of(const packet& p) { return p.server.empty() ? 0xFF : p.server[0]; }

// A send that fails loses the link as a failed read does: the member has the reconnect window
// to come back, and the session goes on. (The server may write to a link the other side has
// already reset before its next read says so.)
void send_to(member& m, std::uint8_t type, const bytes& server, const bytes& client = {}) {
    // A member that has quit is skipped, so its last message must be sent before quit is set; the
    // quit and kick code below depends on that order.
    if (!m.link || m.quit || m.silent) return;
    try {
        m.link->send_packet(type, server, client);
    } catch (const script_abort&) {
        m.link.reset();
        m.gone_since = steady::now();
    }
}

} // namespace

// A round waits for input, admits at most one new link and then goes through the sessions, reading
// at most one packet from each ready link. The lambdas work on live without a lock because they
// run inside this loop; m_ is taken for records_ and tickets_.
void local_server::run_sessions(session_peer& s) {
    std::map<std::uint32_t, live_session> live;

    // The session stays in live, marked as ended, so that its links can close and latecomers get a
    // refusal. With the record gone, the broker answers further guests with session_unavailable.
    const auto end_session = [&](live_session& ls) {
        for (auto& [id, g] : ls.guests) send_to(g, ss::kick, one_byte(ended));
        ls.ended = true;
        ls.ended_at = steady::now();
        std::lock_guard<std::mutex> lock(m_);
        records_.erase(ls.number);
    };

    // Erases the member, so references to it end here and it must not be called while ls.guests is
    // being walked. The host hears of the departure, and also of the end of the presentation if
    // this guest was showing its screen.
    const auto guest_left = [&](live_session& ls, std::uint32_t id) {
        ls.guests.erase(id);
        send_to(ls.host, ss::users, fields().u8(1).u32(id));
        if (ls.presenting == id) {
            ls.presenting.reset();
            send_to(ls.host, ss::switch_view, {3});
        }
    };

    // the login of a new link: token, hello, an optional reconnect, the connection request
    const auto admit = [&](session_link link) {
        // The order is fixed: token, hello and its answer, then either the connection request or a
        // reconnect that is answered first and followed by the connection request.
        const std::uint32_t token = link.expect_token(5000ms);
        const packet hello = link.expect_packet(ss::hello, 5000ms);
        (void)hello;
        link.send_packet(ss::hello, one_byte(0));
        packet p = link.next_packet(5000ms);
        std::optional<reconnect_request> again;
        if (p.head.type == ss::reconnect) {
            again = parse_reconnect_request(p.server);
            link.send_packet(ss::reconnect_reply, one_byte(0));
            p = link.expect_packet(ss::connect, 5000ms);
        } else if (p.head.type != ss::connect) {
            link.fail("expected a connection request");
        }
        const connection_request req = parse_connection_request(p.server);
        ticket t;
        {
            std::lock_guard<std::mutex> lock(m_);
            // The token comes twice, first alone and then in the connection request; it must
            // belong to a ticket and the two must agree.
            const auto it = tickets_.find(token);
            if (it == tickets_.end() || req.token != token) {
                link.send_packet(ss::connect, connection_reply(2, 0)); // session closed
                return;
            }
            t = it->second;
        }
        // Asked before live[t.session], which creates the entry. A guest may come before the host;
        // without a start time the host would count as missing since the clock's epoch, and the
        // new session could end in the same round.
        const bool fresh = live.find(t.session) == live.end();
        live_session& ls = live[t.session];
        ls.number = t.session;
        if (fresh) ls.host.gone_since = steady::now(); // the host has the window to arrive
        if (ls.ended) {
            link.send_packet(ss::connect, connection_reply(2, 0));
            return;
        }
        if (t.host) {
            // The reply goes out first because the local link is spent once it is moved into
            // ls.host. emplace also replaces an older link whose loss hasn't been noticed yet.
            link.send_packet(ss::connect, connection_reply(0, host_user_id));
            ls.host.link.emplace(std::move(link));
            ls.host.id = host_user_id;
            ls.host.name = req.user_name;
            ls.host.gone_since = {};
            // Set again at each login, so a host that reconnects is cut once more after the same
            // time.
            if (options_.cut_host_after.count() > 0) ls.host.cut_at = steady::now() + options_.cut_host_after;
            // The phantom is a guest the host is told about but that has no entry in ls.guests. A
            // reconnecting host already knows of it.
            if (options_.phantom_guest != 0 && !again) {
                send_to(ls.host, ss::users, user_joined(options_.phantom_guest, 0, L"Phantom"));
                send_to(ls.host, ss::image_request, {0});
            }
            if (again) {
                // the session goes on: the guests want a picture again
                for (auto& [id, g] : ls.guests) g.waiting_for_full = true;
                if (!ls.guests.empty()) send_to(ls.host, ss::image_request, {0});
            }
            return;
        }
        // A guest still within its window takes back its entry and number, ahead of the checks for
        // a locked or full session. Once the window has passed the entry is gone, and the login
        // goes on as a newcomer's.
        if (again && ls.guests.count(again->own_user_id)) {
            member& g = ls.guests[again->own_user_id];
            link.send_packet(ss::connect, connection_reply(0, g.id));
            g.link.emplace(std::move(link));
            g.gone_since = {};
            g.waiting_for_full = true;
            send_to(ls.host, ss::image_request, {0});
            return;
        }
        // A missing record doesn't count as locked, and the lambda releases m_ before the refusal
        // is sent.
        const bool locked = [&] {
            std::lock_guard<std::mutex> lock(m_);
            const auto rec = records_.find(t.session);
            return rec != records_.end() && !rec->second.open_for_guests;
        }();
        if (locked) {
            ++refusals_;
            link.send_packet(ss::connect, connection_reply(2, 0)); // closed to newcomers
            return;
        }
        // Guests in their reconnect window still have an entry, so they keep their place in this
        // count.
        if (ls.guests.size() >= options_.max_viewers) {
            link.send_packet(ss::connect, connection_reply(3, 0)); // full
            return;
        }
        const std::uint32_t id = ls.next_guest++;
        link.send_packet(ss::connect, connection_reply(0, id));
        member& g = ls.guests[id];
        g.link.emplace(std::move(link));
        g.id = id;
        g.name = req.user_name;
        ++guests_admitted_;
        send_to(ls.host, ss::users, user_joined(id, 0, req.user_name));
        send_to(ls.host, ss::image_request, {0});
        // nothing in flight may then stand in for the quit answer it never gets
        g.silent = options_.never_close_guests;
    };

    const auto from_host = [&](live_session& ls, const packet& p) {
        const std::uint8_t sub = sub_of(p);
        switch (p.head.type) {
        case ss::image:
            if (ls.presenting) return;
            if (sub == 2) return; // the end of a frame is the server's alone
            // Sub 0 is a full picture. A new guest misses the partial ones that come before it,
            // gets the next sub 0 followed by may_draw, and from then on receives the partial ones
            // too.
            for (auto& [id, g] : ls.guests) {
                // Holding pictures stops just the guests that haven't had their first full one;
                // those that may draw already carry on.
                if (hold_pictures_ && !g.may_draw) continue;
                if (sub == 0) g.waiting_for_full = false;
                if (g.waiting_for_full) continue;
                send_to(g, ss::image, p.server, p.client);
                // a guest drops "may draw" until it has its first full image: it comes right after
                if (sub == 0 && !g.may_draw) {
                    g.may_draw = true;
                    send_to(g, ss::may_draw, {0});
                }
            }
            return;
        case ss::routed: {
            // Target 0 reaches all guests, another number just that guest. The route is replaced
            // by the single byte delivered, and the client part passes on unchanged.
            const route r = parse_route(p.server);
            for (auto& [id, g] : ls.guests)
                if (r.target == 0 || r.target == id) send_to(g, ss::routed, bytes{delivered}, p.client);
            return;
        }
        case ss::items: {
            reader r(p.server);
            r.u8();
            if (sub == 0) { // a link or clipboard text
                const std::uint8_t kind = r.u8();
                const std::uint32_t target = r.u32();
                // The text arrives in the client part but leaves in the server part, with a new
                // item number and the host's user id.
                const std::wstring text = reader(p.client).wstr();
                const std::uint32_t item = ls.next_item++;
                for (auto& [id, g] : ls.guests)
                    if (target == 0 || target == id)
                        send_to(g, ss::items, fields().u8(6).u8(kind).u32(item).u8(0).u32(host_user_id).wstr(text));
            } else if (sub == 1) { // an offer: the server takes the file
                stored_file f;
                f.name = r.wstr();
                f.size = r.u32();
                f.target = r.u32();
                // The reply tells the host the file's number. uploading ties the later blocks to
                // this file, since no number is read from them.
                const std::uint32_t id = ls.next_item++;
                ls.files[id] = f;
                ls.uploading = id;
                send_to(ls.host, ss::items, fields().u8(2).u8(0).u32(id).u8(0));
            } else if (sub == 3 && ls.uploading) {
                stored_file& f = ls.files[*ls.uploading];
                // A block without client data ends the upload. After an offer of 5000 bytes,
                // blocks of 4000 and 1000 and then an empty one complete the file and the guests
                // are told of it; with another total it isn't announced.
                if (!p.client.empty()) {
                    f.data.insert(f.data.end(), p.client.begin(), p.client.end());
                    return;
                }
                f.complete = f.data.size() == f.size;
                const std::uint32_t id = *ls.uploading;
                ls.uploading.reset();
                if (!f.complete) return;
                for (auto& [gid, g] : ls.guests)
                    if (f.target == 0 || f.target == gid)
                        send_to(g, ss::items, fields().u8(5).wstr(f.name).u32(id).u32(f.size).u32(host_user_id));
            } else if (sub == 4 && ls.uploading) {
                // An upload that is broken off takes its partial file with it.
                ls.files.erase(*ls.uploading);
                ls.uploading.reset();
            } else if (sub == 11) {
                const std::uint32_t id = r.u32();
                ls.files.erase(id);
                for (auto& [gid, g] : ls.guests) send_to(g, ss::items, fields().u8(12).u32(id));
            }
            return;
        }
        case ss::users:
            if (sub == 2) { // a kick
                reader r(p.server);
                r.u8();
                const std::uint32_t id = r.u32();
                const auto it = ls.guests.find(id);
                if (it == ls.guests.end()) return;
                // Sent first, because guest_left destroys the member together with its link.
                send_to(it->second, ss::kick, one_byte(kicked));
                guest_left(ls, id);
            }
            return;
        case ss::open_close: {
            // The broker loop and open_for_guests use the same map, hence the lock. Guests already
            // in are unaffected, and admit lets returning ones in before it looks at this.
            std::lock_guard<std::mutex> lock(m_);
            const auto it = records_.find(ls.number);
            if (it != records_.end()) it->second.open_for_guests = sub == 1;
            return;
        }
        case ss::switch_view:
            if (sub == 0) {
                reader r(p.server);
                r.u8();
                const std::uint32_t id = r.u32();
                const std::uint8_t depth = r.u8();
                const auto it = ls.guests.find(id);
                // No client is behind the phantom, so its answer comes from the options: 1 is an
                // acceptance with the depth repeated, another value is sent alone as it is.
                if (id != 0 && id == options_.phantom_guest) {
                    if (options_.phantom_answer == 1) {
                        ls.presenting = id;
                        ls.presenting_depth = depth;
                    }
                    send_to(ls.host, ss::switch_view,
                            options_.phantom_answer == 1 ? bytes{1, depth} : bytes{options_.phantom_answer});
                    return;
                }
                if (it == ls.guests.end()) {
                    send_to(ls.host, ss::switch_view, {3});
                    return;
                }
                // Noted before the guest agrees, because from_guest accepts the answer from this
                // guest alone. The host's own pictures are not passed on from here until the
                // presentation ends.
                ls.presenting = id;
                ls.presenting_depth = depth;
                send_to(it->second, ss::switch_view, {1, depth});
            } else if (sub == 2 && ls.presenting) {
                const auto it = ls.guests.find(*ls.presenting);
                if (it != ls.guests.end()) send_to(it->second, ss::switch_view, {3});
                ls.presenting.reset();
                // The guests got none of the host's pictures during the presentation, so partial
                // ones would no longer fit what they show.
                for (auto& [id, g] : ls.guests) g.waiting_for_full = true;
                send_to(ls.host, ss::image_request, {0});
            }
            return;
        case ss::quit:
            // Answered before quit is set, since send_to would skip the host afterwards.
            send_to(ls.host, ss::quit, one_byte(0));
            ls.host.quit = true; // its link closes next
            end_session(ls);
            return;
        default: return;
        }
    };

    const auto from_guest = [&](live_session& ls, member& g, const packet& p) {
        const std::uint8_t sub = sub_of(p);
        switch (p.head.type) {
        case ss::routed:
            if (drop_pointer_ && !p.client.empty() && p.client[0] == 5) return;
            // A client part that starts with 6 is a key action: while hold_keys_ is set it is kept
            // back in order, otherwise it is counted as passed and goes on to the host.
            if (!p.client.empty() && p.client[0] == 6) {
                if (hold_keys_) {
                    ls.held_keys.push_back(p.client);
                    ++held_keys_;
                    return;
                }
                ++passed_keys_;
            }
            send_to(ls.host, ss::routed, bytes{delivered}, p.client);
            return;
        case ss::image:
            // the guest presents: its pictures go to the presenter
            if (ls.presenting == g.id && sub != 2) send_to(ls.host, ss::image, p.server, p.client);
            return;
        case ss::switch_view:
            // An answer from a guest that wasn't asked, or whose presentation is over, is ignored.
            if (ls.presenting != g.id) return;
            if (sub == 4) { // accepted: the guest's screen is asked for
                send_to(ls.host, ss::switch_view, {1, ls.presenting_depth});
                send_to(g, ss::image_request, {0});
            } else if (sub == 2) { // refused or ended by the guest
                ls.presenting.reset();
                send_to(ls.host, ss::switch_view, {3});
                for (auto& [id, other] : ls.guests) other.waiting_for_full = true;
                send_to(ls.host, ss::image_request, {0});
            }
            return;
        case ss::items:
            if (sub == 7) { // a fetch: the file follows in blocks
                reader r(p.server);
                r.u8();
                const auto it = ls.files.find(r.u32());
                if (it == ls.files.end() || !it->second.complete) {
                    send_to(g, ss::items, {8, 1});
                    return;
                }
                send_to(g, ss::items, {8, 0});
                const bytes& data = it->second.data;
                // A file of 9000 bytes goes as 4000, 4000 and 1000 bytes followed by an empty
                // block; an empty file sends just that last one.
                for (std::size_t at = 0; at < data.size(); at += 4000) {
                    const auto end = std::min(data.size(), at + 4000);
                    send_to(g, ss::items, {10},
                            bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                                  data.begin() + static_cast<std::ptrdiff_t>(end)));
                }
                send_to(g, ss::items, {10});
            }
            return;
        case ss::quit:
            if (options_.never_close_guests) {
                g.quit = true; // left open and silent: the client's wait runs out
                return;
            }
            // The link stays until the client closes it. The guest is then removed in the same
            // round, without the reconnect window a lost link would get.
            send_to(g, ss::quit, one_byte(0));
            g.quit = true;
            return;
        default: return;
        }
    };

    bool pictures_held = false;
    while (!s.stopping()) {
        // the pictures let through: the waiting guests want a full image
        const bool released = pictures_held && !hold_pictures_;
        pictures_held = hold_pictures_;
        if (released)
            for (auto& [number, ls] : live)
                if (!ls.ended && std::any_of(ls.guests.begin(), ls.guests.end(), [](const auto& g) { return !g.second.may_draw; }))
                    send_to(ls.host, ss::image_request, {0});
        // Gathered afresh in each round, because logins, cuts and departures change the links
        // these pointers lead to.
        std::vector<const link*> open;
        for (const auto& [number, ls] : live) {
            if (ls.host.link) open.push_back(&*ls.host.link);
            for (const auto& [id, g] : ls.guests)
                if (g.link) open.push_back(&*g.link);
        }
        const ready_set ready = wait_for_input(s.listening_socket(), open, longest_wait);
        if (ready.has(s.listening_socket()))
            if (auto l = s.try_accept(1ms)) {
                // A login that fails ends with its own link; the loop and the sessions already
                // live go on.
                try {
                    admit(std::move(*l));
                } catch (const script_abort&) {
                } catch (const std::exception&) {
                }
            }
        // Taken after the login, which can last seconds, so that the windows below are measured up
        // to the present.
        const auto now = steady::now();
        // Reading the request clears it, so it is carried out once, on the sessions live in this
        // round.
        const bool kicking = kick_guests_.exchange(false);
        for (auto it = live.begin(); it != live.end();) {
            live_session& ls = it->second;
            try {
                if (kicking && !ls.ended)
                    for (auto& [id, g] : ls.guests) {
                        send_to(g, ss::kick, one_byte(kicked));
                        g.quit = true; // it hears nothing more; it goes when its link closes
                    }
                member& h = ls.host;
                // Released in the order they came and before new packets are read, so later keys
                // can't overtake them.
                if (!hold_keys_ && !ls.held_keys.empty()) {
                    for (const bytes& k : ls.held_keys) {
                        send_to(h, ss::routed, bytes{delivered}, k);
                        ++passed_keys_;
                    }
                    ls.held_keys.clear();
                }
                // The link is tested first, so the request isn't used up before a session has a
                // connected host.
                if (h.link && cut_host_.exchange(false)) h.cut_at = now;
                if (h.link) {
                    if (now >= h.cut_at) {
                        // A past time left here would cut the host again as soon as it returned.
                        h.cut_at = steady::time_point::max();
                        h.link->reset();
                        h.link.reset();
                        h.gone_since = now;
                    } else if (!ready.has(*h.link)) {
                        // nothing came from it
                    } else if (auto p = h.link->try_packet(1ms)) {
                        // Packets of an ended session are still read, though not acted on, so that
                        // the close behind them is noticed.
                        if (!ls.ended) from_host(ls, *p);
                    } else if (h.link->last_io() != io::timeout) {
                        h.link.reset();
                        h.gone_since = now;
                    }
                } else if (!ls.ended && !h.quit && now - h.gone_since > reconnect_window) {
                    end_session(ls);
                }
                // Collected here and removed after the loop, since guest_left erases from the map
                // being walked.
                std::vector<std::uint32_t> gone;
                for (auto& [id, g] : ls.guests) {
                    if (!g.link) {
                        if (!ls.ended && now - g.gone_since > reconnect_window) gone.push_back(id);
                        continue;
                    }
                    if (!ready.has(*g.link)) continue;
                    if (auto p = g.link->try_packet(1ms)) {
                        if (!ls.ended) from_guest(ls, g, *p);
                    } else if (g.link->last_io() != io::timeout) {
                        g.link.reset();
                        g.gone_since = now;
                        if (g.quit && !ls.ended) gone.push_back(id);
                    }
                }
                for (std::uint32_t id : gone) guest_left(ls, id);
            } catch (const script_abort&) {
                end_session(ls); // a client broke the protocol: its session ends
            } catch (const std::exception&) {
                end_session(ls);
            }
            // An ended session is forgotten once its last link is gone, or after 10 s together
            // with the links still open.
            const bool links_gone = !ls.host.link && std::none_of(ls.guests.begin(), ls.guests.end(),
                                                                  [](const auto& g) { return g.second.link.has_value(); });
            if (ls.ended && (links_gone || now - ls.ended_at > 10s)) it = live.erase(it);
            else ++it;
        }
    }
}

} // namespace peer
