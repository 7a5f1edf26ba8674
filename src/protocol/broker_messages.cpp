/*
 * Turns broker messages into packet bytes and back. A writer encodes its fields into a buffer of
 * its own, then send hands that to the stream and closes the packet with its id. A reader takes
 * the answer byte, reads the other fields only when it is OK, moves the finished record to the
 * caller and releases the rest of the packet. The order of the put and get calls is the wire
 * layout, so both peers must agree on it.
 */
#include "protocol/broker_messages.hpp"

#include "protocol/packet_types.hpp"

#include "foundation/field_codec.hpp"

namespace ds {
namespace ps {

namespace {

// the body is built aside and handed over whole with its packet
void send(license_stream& s, const zbk::raw_vector<unsigned char>& body, std::uint8_t id) {
    // An empty body is not written; the packet is still closed with its id.
    if (!body.empty()) s.write(body.data(), static_cast<std::uint32_t>(body.size()));
    s.end_packet(id);
}

std::uint8_t get_byte(istream_base& s) {
    std::uint8_t v;
    s.read(&v, 1);
    return v;
}

// a newer broker may send more than the fields
license_stream& release_rest(license_stream& s) {
    if (s.state() == license_stream::complete && s.remaining() > 0) s.ignore_rest();
    return s;
}

// the fields both answers start with
void read_servers(license_stream& s, broker_answer& v) {
    get_u32(s, v.minor_version);
    get_string(s, v.hostname1);
    get_u16(s, v.port1);
    get_string(s, v.hostname2);
    get_u16(s, v.port2);
    get_string(s, v.hostname3);
    get_u16(s, v.port3);
    get_u32(s, v.SessionID);
    get_u32(s, v.token);
    get_u32(s, v.flags);
}

// the keys end both answers
void read_keys(license_stream& s, broker_answer& v) {
    // Both keys are raw 32-byte runs without a length before them, the session's first.
    s.read(v.session_pw.data(), 32);
    s.read(v.client_pw.data(), 32);
}

} // namespace

void write_host_connect_request(license_stream& s, const host_connect_request& r) {
    zbk::raw_vector<unsigned char> body;
    memory_ostream o(body);
    put_u32(o, r.version);
    put_string(o, r.text);
    put_wstring(o, r.password);
    send(s, body, broker_packet::host_connect);
}

void write_guest_connect_request(license_stream& s, const guest_connect_request& r) {
    zbk::raw_vector<unsigned char> body;
    memory_ostream o(body);
    put_u32(o, r.version);
    put_u32(o, r.session_id);
    put_wstring(o, r.password);
    // The layout has one zero byte after the password.
    const std::uint8_t zero = 0;
    o.write(&zero, 1);
    send(s, body, broker_packet::guest_connect);
}

void write_log_line(license_stream& s, const std::wstring& text) {
    zbk::raw_vector<unsigned char> body;
    memory_ostream o(body);
    put_wstring(o, text);
    send(s, body, broker_packet::log_line);
}

void write_broker_hello(license_stream& s) { s.end_packet(broker_packet::hello); }

license_stream& read_host_answer(license_stream& s, host_answer& r) {
    // A fresh record: with an answer other than OK the caller gets ports 0 and empty names, not
    // values left from an earlier answer.
    host_answer v;
    v.answer = get_byte(s);
    if (v.answer == host_answer::OK) {
        read_servers(s, v);
        get_u32(s, v.max_viewers);
        read_keys(s, v);
    }
    r = std::move(v);
    return release_rest(s);
}

license_stream& read_guest_answer(license_stream& s, guest_answer& r) {
    guest_answer v;
    v.answer = get_byte(s);
    if (v.answer == guest_answer::OK) {
        read_servers(s, v);
        get_wstring(s, v.Title);
        get_wstring(s, v.Text);
        get_wstring(s, v.Link);
        get_wstring(s, v.Mail);
        read_keys(s, v);
    }
    r = std::move(v);
    return release_rest(s);
}

} // namespace ps
} // namespace ds
