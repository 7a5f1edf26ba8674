/*
 * Plays the server end of a session against a client: it turns decrypted packet parts into
 * structs, builds reply bodies and runs the exchange over one link. Incoming packets pass through
 * receive(), which decrypts and checks them, then next_wanted(), which drops ignored types, and so
 * reach next_packet(), expect_packet() or try_packet(). Outgoing ones are framed by writer_. On a
 * new link serve_login() or expect_token() has to come first, since the token's four plain bytes
 * precede the first packet.
 */
#include "peer/session_peer.hpp"

namespace peer {

// Reads 16 bytes of fixed-size fields and then a counted name, so an empty name makes 18 bytes.
// The fixed values are only stored here; serve_login() compares them.
connection_request parse_connection_request(const bytes& server) {
    reader r(server);
    connection_request c;
    c.client_type = r.u8();
    c.session_id = r.u32();
    c.token = r.u32();
    c.fixed1 = r.u8();
    c.fixed2 = r.u8();
    c.fixed3 = r.u8();
    c.fixed4 = r.u16();
    c.fixed5 = r.u16();
    c.user_name = r.wstr();
    r.end("connection request");
    return c;
}

reconnect_request parse_reconnect_request(const bytes& server) {
    reader r(server);
    reconnect_request c;
    c.client_type = r.u8();
    c.session_id = r.u32();
    c.own_user_id = r.u32();
    r.end("reconnect request");
    return c;
}

// The length depends on the direction: 0 is followed by a u32 target, five bytes in all, while 1
// stands alone and leaves target at 0.
route parse_route(const bytes& server) {
    reader r(server);
    route c;
    c.direction = r.u8();
    if (c.direction == 0) c.target = r.u32();
    else if (c.direction != 1) throw wire_error("route: direction " + std::to_string(c.direction));
    r.end("route");
    return c;
}

namespace {

// The server part must be this one byte and nothing else; the image fields themselves are read
// from the client part.
void expect_image_sub(const packet& p, std::uint8_t sub) {
    if (p.head.type != ss::image) throw wire_error("image packet: type " + std::to_string(p.head.type));
    if (p.server != bytes{sub}) throw wire_error("image packet: server part is not {" + std::to_string(sub) + "}");
}

} // namespace

full_image parse_full_image(const packet& p) {
    expect_image_sub(p, 0);
    reader r(p.client);
    full_image f;
    f.width = r.u16();
    f.height = r.u16();
    f.parts = r.u8();
    r.end("full image");
    return f;
}

image_part parse_image_part(const packet& p) {
    expect_image_sub(p, 1);
    reader r(p.client);
    image_part f;
    f.packet_number = r.u32();
    f.grab_size = r.u32();
    f.part_index = r.u8();
    f.data_size = r.u32();
    // After 13 bytes of fields all that is left is data, possibly none, so no end() check follows.
    // data_size is the sender's figure, data.size() what came.
    f.data = r.rest();
    return f;
}

bytes one_byte(std::uint8_t v) { return bytes{v}; }

bytes connection_reply(std::uint8_t answer, std::uint32_t own_user_id) {
    return fields().u8(answer).u32(own_user_id).u8(0).u8(0).u8(0).u16(0).data();
}

bytes user_joined(std::uint32_t user_id, std::uint16_t value, const std::wstring& name) {
    return fields().u8(0).u32(user_id).u16(value).wstr(name).data();
}

// ---- session_link ----

std::uint32_t session_link::expect_token(milliseconds timeout) {
    std::uint8_t b[4];
    read(b, 4, "the token", timeout);
    // The casts come before the shifts because a plain byte would be promoted to int, where 0x80
    // << 24 does not fit.
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

std::optional<packet> session_link::receive(milliseconds timeout, bool quiet) {
    const auto deadline = ctx_->deadline(timeout);
    // Gives at least 1 ms, so a deadline that has just passed does not hand a zero or negative
    // wait to the next read.
    const auto left = [&] {
        const auto l = std::chrono::duration_cast<milliseconds>(deadline - steady::now());
        return l.count() > 0 ? l : milliseconds(1);
    };
    std::uint8_t head_bytes[header_size];
    // A short poll only decides whether a packet has begun; the rest of a begun packet is waited
    // for in full, else a poll that ends inside it would lose the part already read.
    if (quiet) {
        if (try_read(head_bytes, 1, left()) != io::ok) return std::nullopt;
    } else {
        read(head_bytes, 1, "a packet header", left());
    }
    const milliseconds rest = std::max(left(), ctx_->timeout());
    read(head_bytes + 1, header_size - 1, "a packet header", rest);
    const header h = open_header(head_bytes, keys_.server);
    const std::string id = "packet " + std::to_string(h.packet_id) + " (type " + std::to_string(h.type) + ")";
    // These breaches are recorded and reading goes on; only a length such as 0 or 40, which is not
    // a positive number of whole blocks, ends it below.
    for (const auto& problem : header_problems(h)) error(id + ": " + problem);
    // without whole blocks the body cannot be found, nor anything after it
    if (h.length % 16 != 0 || h.length == 0) fail(id + ": cannot read on after this header");
    bytes body(h.length);
    read(body.data(), body.size(), id + " body", rest);
    packet p = open_body(h, std::move(body), keys_);
    if (!p.sha1_ok) error(id + ": SHA-1 of the server part does not match");
    if (h.packet_id != expected_id_)
        error(id + ": packet_id " + std::to_string(h.packet_id) + ", expected " + std::to_string(expected_id_));
    // Follows the number received, not the one expected, so a gap is reported once: 7 in place of
    // 5 gives one error, and then 8 is awaited.
    expected_id_ = h.packet_id + 1;
    return p;
}

std::optional<packet> session_link::next_wanted(std::optional<std::uint8_t> type, milliseconds timeout, bool quiet) {
    // Skipped packets use up time from this same deadline: with 1000 ms asked for, a keepalive
    // after 300 leaves about 700 for the next packet to begin.
    const auto deadline = ctx_->deadline(timeout);
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady::now());
        auto p = receive(left.count() > 0 ? left : milliseconds(1), quiet);
        if (!p) return p;
        const std::uint8_t t = p->head.type;
        // An asked-for type wins over the ignored set, so expect_packet(ss::keepalive) returns
        // one. The body check below therefore covers just the skipped keepalives.
        if ((type && *type == t) || !ignored_.count(t)) return p;
        ++ignored_count_;
        if (t == ss::keepalive && (p->server != bytes{0} || !p->client.empty()))
            error("keepalive " + std::to_string(p->head.packet_id) + ": body is not the one byte 0");
    }
}

// receive() gives nullopt only when quiet, so with quiet false there is a packet to dereference.
packet session_link::next_packet(milliseconds timeout) { return *next_wanted(std::nullopt, timeout, false); }

packet session_link::expect_packet(std::uint8_t type, milliseconds timeout) {
    // The first packet that is not ignored settles it: another type fails at once instead of being
    // passed over.
    packet p = *next_wanted(type, timeout, false);
    if (p.head.type != type)
        fail("expected a packet of type " + std::to_string(type) + ", got type " + std::to_string(p.head.type) +
             " (server part " + hex(p.server) + ")");
    return p;
}

std::optional<packet> session_link::try_packet(milliseconds timeout) {
    // Quiet covers the wait for the first byte only; once a packet has begun, it is read and
    // checked as in the other calls.
    return next_wanted(std::nullopt, timeout, true);
}

void session_link::send_packet(std::uint8_t type, const bytes& server, const bytes& client) {
    write(writer_.next(type, server, client), "a packet of type " + std::to_string(type));
}

void session_link::send_tampered(std::uint8_t type, const bytes& server, const bytes& client,
                                 const std::function<void(header&)>& edit) {
    write(writer_.next(type, server, client, edit), "a tampered packet of type " + std::to_string(type));
}

login session_link::serve_login(std::uint32_t own_user_id, std::uint8_t answer) {
    login out;
    out.token = expect_token();
    const packet hello = expect_packet(ss::hello);
    if (hello.server != bytes{0} || !hello.client.empty()) error("hello request: body is not the one byte 0");
    send_packet(ss::hello, one_byte(0));
    // This packet decides the path: type 14 is answered and a connection request must then follow,
    // while type 0 is itself that request. Wrong contents are recorded and the reply still goes
    // out, whereas a wrong type fails.
    packet p = next_packet();
    if (p.head.type == ss::reconnect) {
        out.reconnected = true;
        out.reconnect = parse_reconnect_request(p.server);
        send_packet(ss::reconnect_reply, one_byte(0));
        p = expect_packet(ss::connect);
    } else if (p.head.type != ss::connect) {
        fail("expected a connection request (0) or a reconnect request (14), got type " +
             std::to_string(p.head.type));
    }
    if (!p.client.empty()) error("connection request: has a client part");
    out.request = parse_connection_request(p.server);
    const connection_request& c = out.request;
    if (c.token != out.token)
        error("connection request: token " + std::to_string(c.token) + " differs from the one sent first (" +
              std::to_string(out.token) + ")");
    if (c.fixed1 != 1 || c.fixed2 != 1 || c.fixed3 != 0 || c.fixed4 != 0 || c.fixed5 != 65535)
        error("connection request: the fixed values are not 1, 1, 0, 0, 65535");
    send_packet(ss::connect, connection_reply(answer, own_user_id));
    return out;
}

// ---- session_peer ----

session_peer::session_peer(const session_options& options)
    : basic_peer("session peer", options.common), keys_(options.k) {}

void session_peer::start(std::function<void(session_peer&)> script) {
    // The lambda owns the script, so the caller's function object need not outlive start().
    launch([this, script = std::move(script)] { script(*this); });
}

session_link session_peer::accept(milliseconds timeout) {
    auto t = accept_transport(timeout, true);
    return session_link(ctx_, std::move(t), "link " + std::to_string(accepted()), keys_);
}

std::optional<session_link> session_peer::try_accept(milliseconds timeout) {
    auto t = accept_transport(timeout, false);
    // With false passed above, a missing connection comes back as an empty t, which is handed on
    // as nullopt.
    if (!t) return std::nullopt;
    return session_link(ctx_, std::move(t), "link " + std::to_string(accepted()), keys_);
}

} // namespace peer
