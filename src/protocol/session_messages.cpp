#include "protocol/session_messages.hpp"

#include "protocol/packet_types.hpp"

#include "foundation/exception.hpp"

#include <boost/format.hpp>

#include <algorithm>

namespace ds {
namespace ps {

namespace {

// A message built aside and handed to the packet stream whole: a field that throws leaves
// nothing half-written in a packet that the next writer (perhaps the keepalive) would send.
class message {
public:
    ostream_base& server() { return server_; }
    ostream_base& client() {
        has_client_ = true;
        return client_;
    }
    void send(crypto_ostream& s, std::uint8_t type) {
        if (!server_bytes_.empty()) s.write(server_bytes_.data(), static_cast<std::uint32_t>(server_bytes_.size()));
        if (has_client_) {
            s.begin_client_part();
            if (!client_bytes_.empty()) s.write(client_bytes_.data(), static_cast<std::uint32_t>(client_bytes_.size()));
        }
        s.end_packet(type);
    }

private:
    zbk::raw_vector<unsigned char> server_bytes_, client_bytes_;
    memory_ostream server_{server_bytes_}, client_{client_bytes_};
    bool has_client_ = false;
};

void put_byte(ostream_base& s, std::uint8_t v) { s.write(&v, 1); }
void put_bool(ostream_base& s, bool v) { put_byte(s, v ? 1 : 0); }

std::uint8_t get_byte(istream_base& s) {
    std::uint8_t v;
    s.read(&v, 1);
    return v;
}

std::uint32_t get_u32_value(istream_base& s) {
    std::uint32_t v;
    get_u32(s, v);
    return v;
}

// The fields of a reader through the packet: a field that would run from the server part into its
// padding is refused (the packet stream would hand out padding as data).
class field_stream : public istream_base {
public:
    explicit field_stream(crypto_istream& s) : s_(s), end_server_(s.header().end_server_data) {}
    void read(void* data, std::uint32_t count) override {
        if (s_.state() == crypto_istream::complete && s_.position() < end_server_ && s_.position() + count > end_server_)
            throw ds::exception(s_.describe() + L"a field runs past the end of the server part!");
        s_.read(data, count);
    }

private:
    crypto_istream& s_;
    std::uint32_t end_server_;
};

// bytes of the held packet not yet read (padding between the parts included)
std::uint32_t bytes_left(const crypto_istream& s) {
    if (s.state() != crypto_istream::complete) return 0;
    const std::uint32_t end = s.header().end_client_data;
    return s.position() < end ? end - s.position() : 0;
}

// a newer server may send more than the fields
crypto_istream& release_rest(crypto_istream& s) {
    if (s.state() == crypto_istream::complete) s.ignore_rest();
    return s;
}

// passes over server-part bytes this reader does not know, so client fields come from the client part
void to_client_part(crypto_istream& s) {
    if (s.state() != crypto_istream::complete) return;
    const std::uint32_t end_server = s.header().end_server_data;
    if (s.position() >= end_server) return;
    unsigned char skip[64];
    for (std::uint32_t left = end_server - s.position(); left > 0;) {
        const std::uint32_t n = std::min<std::uint32_t>(left, sizeof skip);
        s.read(skip, n);
        left -= n;
    }
}

void put_route(ostream_base& s, const route& r) {
    put_byte(s, r.direction);
    if (r.direction == route::host_to_guests) put_u32(s, r.target);
}

// type 7 from host to guests: route, then the sub-id in the client part
ostream_base& to_guests(message& m, std::uint32_t target, std::uint8_t sub_id) {
    put_route(m.server(), route{route::host_to_guests, target});
    ostream_base& c = m.client();
    put_byte(c, sub_id);
    return c;
}

ostream_base& to_host(message& m, std::uint8_t sub_id) {
    put_route(m.server(), route{route::guest_to_host, 0});
    ostream_base& c = m.client();
    put_byte(c, sub_id);
    return c;
}

void send_sub_id(crypto_ostream& s, std::uint8_t type, std::uint8_t sub_id) {
    message m;
    put_byte(m.server(), sub_id);
    m.send(s, type);
}

void send_sub_id_u32(crypto_ostream& s, std::uint8_t type, std::uint8_t sub_id, std::uint32_t v) {
    message m;
    put_byte(m.server(), sub_id);
    put_u32(m.server(), v);
    m.send(s, type);
}

} // namespace

bool image_packet_type::is_valid(std::uint8_t id) { return id == full_image || id == image_part; }

void image_packet_type::check(std::uint8_t id) {
    if (!is_valid(id))
        throw ds::exception((boost::wformat(L"Image packet not valid! The id is %1%. It should be checked for validity first before processing!") %
                             unsigned(id)).str());
}

// ---- writers

void write_connection_request(crypto_ostream& s, const connection_request& r) {
    message m;
    ostream_base& o = m.server();
    put_byte(o, r.client_type);
    put_u32(o, r.session_id);
    put_u32(o, r.token);
    put_byte(o, 1);
    put_byte(o, 1);
    put_byte(o, 0);
    put_u16(o, 0);
    put_u16(o, 65535);
    put_wstring(o, r.user_name);
    m.send(s, packet_type::connect);
}

void write_open_close_session(crypto_ostream& s, bool open) {
    message m;
    put_bool(m.server(), open);
    m.send(s, packet_type::open_close);
}

void write_full_image(crypto_ostream& s, const full_image& r) {
    message m;
    put_byte(m.server(), image_packet_type::full_image);
    ostream_base& c = m.client();
    put_u16(c, r.width);
    put_u16(c, r.height);
    put_byte(c, r.parts);
    m.send(s, packet_type::image);
}

void write_image_part_header(crypto_ostream& s, const image_part& r) {
    put_byte(s, image_packet_type::image_part);
    s.begin_client_part();
    put_u32(s, r.packet_number);
    put_u32(s, r.grab_size);
    put_byte(s, r.part_index);
    put_u32(s, r.data_size);
}

void write_kick_user(crypto_ostream& s, std::uint32_t user_id) {
    send_sub_id_u32(s, packet_type::users, users_sub::kick_user, user_id);
}

void write_allow_web_guests(crypto_ostream& s, bool allowed) {
    message m;
    put_byte(m.server(), users_sub::allow_web_guests);
    put_bool(m.server(), allowed);
    m.send(s, packet_type::users);
}

void write_switch_view_request(crypto_ostream& s, std::uint32_t guest_id, std::uint8_t bits) {
    message m;
    put_byte(m.server(), switch_view_sub::request);
    put_u32(m.server(), guest_id);
    put_byte(m.server(), bits);
    m.send(s, packet_type::switch_view);
}

void write_switch_view_end(crypto_ostream& s) { send_sub_id(s, packet_type::switch_view, switch_view_sub::end); }
void write_switch_view_accept(crypto_ostream& s) { send_sub_id(s, packet_type::switch_view, switch_view_sub::accept); }

void write_mouse_position(crypto_ostream& s, const mouse_position& r) {
    message m;
    ostream_base& c = to_host(m, routed_sub::mouse_position);
    put_point(c, r.position);
    put_u32(c, static_cast<std::uint32_t>(r.user_id));
    m.send(s, packet_type::routed);
}

void write_new_mouse(crypto_ostream& s, const new_mouse& r) {
    message m;
    ostream_base& c = to_guests(m, r.receiver, routed_sub::new_mouse);
    put_u32(c, static_cast<std::uint32_t>(r.id));
    put_wstring(c, r.name);
    put_point(c, r.position);
    m.send(s, packet_type::routed);
}

void write_mice(crypto_ostream& s, const std::vector<mouse_entry>& mice) {
    if (mice.size() > 0xFFFF) throw ds::exception(L"write_mice: more than 65535 pointers!");
    message m;
    ostream_base& c = to_guests(m, 0, routed_sub::mice);
    put_u16(c, static_cast<std::uint16_t>(mice.size()));
    for (const mouse_entry& e : mice) put_mouse_entry(c, e);
    m.send(s, packet_type::routed);
}

void write_remove_mouse(crypto_ostream& s, std::uint32_t user_id) {
    message m;
    put_u32(to_guests(m, 0, routed_sub::remove_mouse), user_id);
    m.send(s, packet_type::routed);
}

void write_allow_mouse(crypto_ostream& s, std::uint32_t target, bool allowed) {
    message m;
    put_bool(to_guests(m, target, routed_sub::allow_mouse), allowed);
    m.send(s, packet_type::routed);
}

void write_mouse_action(crypto_ostream& s, const mouse_action& r) {
    message m;
    ostream_base& c = to_host(m, routed_sub::mouse_action);
    put_point(c, r.position);
    put_u32(c, r.button);
    put_u32(c, r.data);
    put_u32(c, static_cast<std::uint32_t>(r.user_id));
    m.send(s, packet_type::routed);
}

void write_keyboard_action(crypto_ostream& s, const keyboard_action& r) {
    message m;
    ostream_base& c = to_host(m, routed_sub::keyboard_action);
    put_u32(c, r.action.virtual_key);
    put_u32(c, r.action.key_data);
    put_u32(c, r.action.type);
    put_u32(c, r.user_id);
    m.send(s, packet_type::routed);
}

void write_linkpush(crypto_ostream& s, std::uint8_t kind, std::uint32_t target, const std::wstring& text) {
    message m;
    put_byte(m.server(), items_sub::linkpush);
    put_byte(m.server(), kind);
    put_u32(m.server(), target);
    put_wstring(m.client(), text);
    m.send(s, packet_type::items);
}

void write_file_offer(crypto_ostream& s, const std::wstring& name, std::uint32_t size, std::uint32_t target) {
    message m;
    put_byte(m.server(), items_sub::file_offer);
    put_wstring(m.server(), name);
    put_u32(m.server(), size);
    put_u32(m.server(), target);
    m.send(s, packet_type::items);
}

void write_file_data_begin(crypto_ostream& s) {
    put_byte(s, items_sub::file_data);
    s.begin_client_part();
}

void write_cancel_file_send(crypto_ostream& s) { send_sub_id(s, packet_type::items, items_sub::cancel_file_send); }
void write_fetch_file(crypto_ostream& s, std::uint32_t file_id) {
    send_sub_id_u32(s, packet_type::items, items_sub::fetch_file, file_id);
}
void write_abort_fetch(crypto_ostream& s) { send_sub_id(s, packet_type::items, items_sub::abort_fetch); }
void write_remove_file(crypto_ostream& s, std::uint32_t file_id) {
    send_sub_id_u32(s, packet_type::items, items_sub::remove_file, file_id);
}

void write_request_webguest(crypto_ostream& s, const std::wstring& name) {
    message m;
    put_byte(m.server(), webguest_sub::request_webguest);
    put_wstring(m.server(), name);
    m.send(s, packet_type::webguest);
}

void write_webguest_left(crypto_ostream& s, std::uint32_t user_id) {
    send_sub_id_u32(s, packet_type::webguest, webguest_sub::webguest_left, user_id);
}
void write_hello(crypto_ostream& s) { send_sub_id(s, packet_type::hello, hello_sub::request); }

void write_reconnect_request(crypto_ostream& s, const reconnect_request& r) {
    message m;
    put_byte(m.server(), r.client_type);
    put_u32(m.server(), r.session_id);
    put_u32(m.server(), r.user_id);
    m.send(s, packet_type::reconnect);
}

void write_quit(crypto_ostream& s) { send_sub_id(s, packet_type::quit, quit_sub::request); }
void write_keepalive(crypto_ostream& s) { send_sub_id(s, packet_type::keepalive, keepalive_sub::request); }

// ---- readers

crypto_istream& read_connection_reply(crypto_istream& s, connection_reply& r) {
    field_stream f(s);
    connection_reply v;
    v.answer = get_byte(f);
    get_u32(f, v.user_id);
    for (int i = 0; i < 3; ++i) get_byte(f); // not used
    std::uint16_t unused;
    get_u16(f, unused);
    r = v;
    return release_rest(s);
}

crypto_istream& read_full_image(crypto_istream& s, full_image& r) {
    field_stream f(s);
    to_client_part(s);
    full_image v;
    get_u16(f, v.width);
    get_u16(f, v.height);
    v.parts = get_byte(f);
    r = v;
    return release_rest(s);
}

crypto_istream& read_image_part(crypto_istream& s, image_part& r) {
    field_stream f(s);
    to_client_part(s);
    image_part v;
    get_u32(f, v.packet_number);
    get_u32(f, v.grab_size);
    v.part_index = get_byte(f);
    get_u32(f, v.data_size);
    r = v;
    return s; // the caller goes on with the data
}

crypto_istream& read_user_joined(crypto_istream& s, user_joined& r) {
    field_stream f(s);
    user_joined v;
    get_u32(f, v.user_id);
    get_u16(f, v.value);
    get_wstring(f, v.name);
    r = std::move(v);
    return release_rest(s);
}

crypto_istream& read_switch_view_packet(crypto_istream& s, switch_view_packet& r) {
    field_stream f(s);
    switch_view_packet v;
    v.sub_id = get_byte(f);
    if (v.sub_id == switch_view_sub::start) v.bits = get_byte(f);
    r = v;
    return release_rest(s);
}

crypto_istream& read_mouse_position(crypto_istream& s, mouse_position& r) {
    field_stream f(s);
    mouse_position v;
    get_point(f, v.position);
    v.user_id = static_cast<std::int32_t>(get_u32_value(f));
    r = v;
    return release_rest(s);
}

crypto_istream& read_new_mouse(crypto_istream& s, user_mouse& r) {
    field_stream f(s);
    user_mouse v;
    v.id = static_cast<std::int32_t>(get_u32_value(f));
    get_wstring(f, v.name);
    get_point(f, v.position);
    r = std::move(v);
    return release_rest(s);
}

crypto_istream& read_mice(crypto_istream& s, std::vector<mouse_entry>& mice) {
    field_stream f(s);
    std::uint16_t n;
    get_u16(f, n);
    const std::size_t before = mice.size();
    try {
        // the count is the peer's: reserve no more than the packet can hold (an entry takes 10 bytes at least)
        mice.reserve(before + std::min<std::size_t>(n, bytes_left(s) / 10));
        for (std::uint16_t i = 0; i < n; ++i) {
            mouse_entry e;
            get_mouse_entry(f, e);
            mice.push_back(std::move(e));
        }
    } catch (...) {
        mice.resize(before);
        throw;
    }
    return release_rest(s);
}

crypto_istream& read_mouse_action(crypto_istream& s, mouse_action& r) {
    field_stream f(s);
    mouse_action v;
    get_point(f, v.position);
    get_u32(f, v.button);
    get_u32(f, v.data);
    v.user_id = static_cast<std::int32_t>(get_u32_value(f));
    r = v;
    return release_rest(s);
}

crypto_istream& read_keyboard_action(crypto_istream& s, keyboard_action& r) {
    field_stream f(s);
    keyboard_action v;
    get_u32(f, v.action.virtual_key);
    get_u32(f, v.action.key_data);
    get_u32(f, v.action.type);
    get_u32(f, v.user_id);
    r = v;
    return release_rest(s);
}

crypto_istream& read_file_send_answer(crypto_istream& s, file_send_answer& r) {
    field_stream f(s);
    file_send_answer v;
    v.code = get_byte(f);
    get_u32(f, v.file_id);
    get_byte(f); // not used
    r = v;
    return release_rest(s);
}

crypto_istream& read_file_offer(crypto_istream& s, file_offer& r) {
    field_stream f(s);
    file_offer v;
    get_wstring(f, v.name);
    get_u32(f, v.file_id);
    get_u32(f, v.size);
    get_u32(f, v.sender_id);
    r = std::move(v);
    return release_rest(s);
}

crypto_istream& read_linkpush(crypto_istream& s, linkpush& r) {
    field_stream f(s);
    linkpush v;
    v.kind = get_byte(f);
    get_u32(f, v.item_id);
    v.flag = get_byte(f);
    get_u32(f, v.sender_id);
    get_wstring(f, v.text);
    r = std::move(v);
    return release_rest(s);
}

crypto_istream& read_user_connection_problem(crypto_istream& s, connection_problem& r) {
    field_stream f(s);
    connection_problem v;
    get_u32(f, v.user_id);
    v.status = static_cast<connection_problem::status_type::type>(get_byte(f));
    r = v;
    return release_rest(s);
}

} // namespace ps
} // namespace ds
