/*
 * Speaks the broker protocol for tests: plain functions turn request bodies into structs and
 * answers into bodies, and a link frames packets over a transport. Incoming packets take one path:
 * receive reads a single packet, next_wanted drops the ignored ids, and the public calls either
 * insist on a packet or accept that none came. A test starts a script, which accepts links and
 * then talks over them.
 */
#include "peer/broker_peer.hpp"

#include <algorithm>

namespace peer {

host_connect_request parse_host_connect(const bytes& body) {
    reader r(body);
    host_connect_request c;
    c.version = r.u32();
    c.text = r.str();
    c.password = r.wstr();
    r.end("host connect request");
    return c;
}

guest_connect_request parse_guest_connect(const bytes& body) {
    reader r(body);
    guest_connect_request c;
    c.version = r.u32();
    c.session_id = r.u32();
    c.password = r.wstr();
    c.last = r.u8();
    r.end("guest connect request");
    return c;
}

std::wstring parse_log_line(const bytes& body) {
    reader r(body);
    std::wstring s = r.wstr();
    r.end("log line");
    return s;
}

namespace {

// Writes the part both answers share, from the success byte 0 to the flags. It returns the same
// fields object, so a caller appends its own fields directly after the flags.
fields& answer_head(fields& f, const broker_answer& a) {
    f.u8(0).u32(a.minor_version);
    for (int i = 0; i < 3; ++i) f.str(a.hostname[i]).u16(a.port[i]);
    return f.u32(a.session_id).u32(a.token).u32(a.flags);
}

} // namespace

bytes host_answer(const broker_answer& a) {
    fields f;
    answer_head(f, a).u32(a.max_viewers).raw(a.session_pw.data(), 32).raw(a.client_pw.data(), 32);
    return std::move(f).data();
}

bytes guest_answer(const broker_answer& a) {
    fields f;
    answer_head(f, a).wstr(a.title).wstr(a.text).wstr(a.link).wstr(a.mail);
    f.raw(a.session_pw.data(), 32).raw(a.client_pw.data(), 32);
    return std::move(f).data();
}

bytes refusal(std::uint8_t answer) { return bytes{answer}; }

// ---- broker_link ----

std::optional<broker_packet> broker_link::receive(milliseconds timeout, bool quiet) {
    const auto deadline = ctx_->deadline(timeout);
    std::uint8_t h[3];
    // a short poll only decides whether a packet has begun: the rest is waited for in full
    if (quiet) {
        if (try_read(h, 1, timeout) != io::ok) return std::nullopt;
    } else {
        read(h, 1, "a broker header", timeout);
    }
    // Once the first byte is in, the remainder gets at least the context's normal timeout: after a
    // 1 ms poll, the other header bytes and the body are not held to that 1 ms.
    const milliseconds rest = std::max(std::chrono::duration_cast<milliseconds>(deadline - steady::now()), ctx_->timeout());
    read(h + 1, 2, "a broker header", rest);
    // High byte first, and the length counts the three header bytes: 00 08 02 is id 2 with a body
    // of 5 bytes.
    const std::size_t length = static_cast<std::size_t>(h[0] << 8 | h[1]);
    const std::string id = "broker packet " + std::to_string(received_) + " (id " + std::to_string(h[2]) + ")";
    if (length < 3) fail(id + ": length " + std::to_string(length) + " is below 3");
    broker_packet p;
    p.id = h[2];
    p.body.resize(length - 3);
    if (!p.body.empty()) read(p.body.data(), p.body.size(), id + " body", rest);
    ++received_;
    return p;
}

std::optional<broker_packet> broker_link::next_wanted(std::optional<std::uint8_t> id, milliseconds timeout,
                                                      bool quiet) {
    const auto deadline = ctx_->deadline(timeout);
    for (;;) {
        // The deadline is fixed before the loop, so skipped packets use up the caller's time
        // instead of renewing it; when none is left, receive still gets 1 ms.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady::now());
        auto p = receive(std::max(left, milliseconds(1)), quiet);
        if (!p) return p;
        // An id the caller asked for is handed out even when it is on the ignored list.
        if ((id && *id == p->id) || !ignored_.count(p->id)) return p;
        ++ignored_count_;
    }
}

// With quiet false, receive has no path that returns an empty optional, so the dereference holds.
broker_packet broker_link::next_broker(milliseconds timeout) { return *next_wanted(std::nullopt, timeout, false); }

bytes broker_link::expect_broker(std::uint8_t id, milliseconds timeout) {
    broker_packet p = *next_wanted(id, timeout, false);
    if (p.id != id)
        fail("expected broker id " + std::to_string(id) + ", got id " + std::to_string(p.id) + " (body " +
             hex(p.body) + ")");
    return std::move(p.body);
}

std::optional<broker_packet> broker_link::try_broker(milliseconds timeout) {
    return next_wanted(std::nullopt, timeout, true);
}

void broker_link::send_broker(std::uint8_t id, const bytes& body) {
    write(frame_broker(id, body), "broker id " + std::to_string(id));
}

void broker_link::send_logo(const bytes& zlib_data, std::size_t chunk) {
    // A size of 0 would never advance the loop. 2500 bytes in chunks of 1000 go out as 1000, 1000,
    // 500 and an empty packet.
    if (chunk == 0) fail("send_logo: chunk size 0");
    for (std::size_t at = 0; at < zlib_data.size(); at += chunk) {
        const std::size_t n = std::min(chunk, zlib_data.size() - at);
        send_broker(broker_id::logo, bytes(zlib_data.begin() + at, zlib_data.begin() + at + n));
    }
    send_broker(broker_id::logo);
}

void broker_link::serve_hello(const bytes& body) {
    const bytes hello = expect_broker(broker_id::hello);
    if (!hello.empty()) error("hello: body of " + std::to_string(hello.size()) + " bytes, expected none");
    send_broker(broker_id::hello, body);
}

// ---- broker_peer ----

broker_peer::broker_peer(const peer_options& options) : basic_peer("broker peer", options) {}

void broker_peer::start(std::function<void(broker_peer&)> script) {
    launch([this, script = std::move(script)] { script(*this); });
}

broker_link broker_peer::accept(milliseconds timeout) {
    auto t = accept_transport(timeout, true);
    return broker_link(ctx_, std::move(t), "link " + std::to_string(accepted()));
}

std::optional<broker_link> broker_peer::try_accept(milliseconds timeout) {
    auto t = accept_transport(timeout, false);
    if (!t) return std::nullopt;
    return broker_link(ctx_, std::move(t), "link " + std::to_string(accepted()));
}

} // namespace peer
