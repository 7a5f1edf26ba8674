#pragma once
// The messages between a host or guest and the session server: their records and the functions
// that write them into a packet and read them out of one. Writers put the sub-id first (for type 7
// inside the client part, after the route); readers of messages that carry a sub-id expect the
// caller to have read it (and for type 7 the direction byte) and read the fields after it.
#include "foundation/field_codec.hpp"
#include "foundation/geometry.hpp"
#include "protocol/crypto_stream.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace ds {

namespace client_type {
enum type : std::uint8_t { host = 0, guest = 1, headless_guest = 2, not_connected = 3 };
} // namespace client_type

struct keyboard_action {
    enum action_type : std::uint32_t { invalid = 0, KEY_DOWN = 1, KEY_UP = 2 };
    std::uint32_t type = invalid;
    std::uint32_t virtual_key = 0;
    std::uint32_t key_data = 0; // scan code in bits 16-23, extended-key flag in bit 24
};

struct user_mouse {
    std::int32_t id = -1;
    std::wstring name;
    point position = no_position;
};

namespace ps {

// the server part of type 7; the target follows only from host to guests
struct route {
    enum direction_type : std::uint8_t { host_to_guests = 0, guest_to_host = 1, server_to_client = 2 };
    std::uint8_t direction = host_to_guests;
    std::uint32_t target = 0; // 0: every guest
};

struct mouse_action {
    point position = no_position;
    std::uint32_t button = ds::mouse_action::invalid;
    std::uint32_t data = 0;
    std::int32_t user_id = -1;
};

struct mouse_position {
    point position = no_position;
    std::int32_t user_id = -1;
};

struct keyboard_action {
    ds::keyboard_action action;
    std::uint32_t user_id = 0xFFFFFFFF;
};

// a new pointer and the guest it goes to (0: every guest)
struct new_mouse : user_mouse {
    std::uint32_t receiver = 0;
};

namespace image_packet_type {
enum type : std::uint8_t { full_image = 0, image_part = 1 };
bool is_valid(std::uint8_t id);
// throws for anything but 0 and 1
void check(std::uint8_t id);
} // namespace image_packet_type

namespace fetch_file_answer {
enum type : std::uint8_t { follows = 0, does_not_exist = 1 };
} // namespace fetch_file_answer

struct connection_request {
    client_type::type client_type = client_type::not_connected;
    std::uint32_t session_id = 0;
    std::uint32_t token = 0;
    std::wstring user_name;
};

struct reconnect_request {
    client_type::type client_type = client_type::not_connected;
    std::uint32_t session_id = 0;
    std::uint32_t user_id = 0;
};

struct connection_reply {
    enum guest_answer : std::uint8_t { success = 0, session_closed = 2, session_full = 3, headless_client_not_allowed = 7 };
    std::uint8_t answer = success; // as received: a guest_answer, or a value the caller refuses
    std::uint32_t user_id = 0;     // the receiver's own user id
};

struct full_image {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t parts = 0;
};

struct image_part {
    std::uint32_t packet_number = 0;
    std::uint32_t grab_size = 0;
    std::uint8_t part_index = 0;
    std::uint32_t data_size = 0;
};

struct user_joined {
    std::uint32_t user_id = 0;
    std::uint16_t value = 0; // handed on unchanged
    std::wstring name;
};

struct switch_view_packet {
    std::uint8_t sub_id = 0;
    std::uint8_t bits = 0; // colour depth in bits, only with sub-id 1
};

struct file_send_answer {
    std::uint8_t code = 0; // 0: send the file now
    std::uint32_t file_id = 0;
};

struct file_offer {
    std::wstring name;
    std::uint32_t file_id = 0;
    std::uint32_t size = 0;
    std::uint32_t sender_id = 0;
};

struct linkpush {
    std::uint8_t kind = 0; // 0 clipboard, 1 link; the caller refuses others
    std::uint32_t item_id = 0;
    std::uint8_t flag = 0;
    std::uint32_t sender_id = 0;
    std::wstring text;
};

struct connection_problem {
    struct status_type {
        enum type : std::uint8_t { green = 0, yellow = 1, red = 2 };
    };
    std::uint32_t user_id = 0;
    status_type::type status = status_type::green; // as received; the caller refuses others
};

// ---- writers: each builds the whole message first, so a field that cannot be written (a string
// longer than 65535 units) throws with nothing of the message in the stream, and ends the packet.

void write_connection_request(crypto_ostream& s, const connection_request& r);             // 0
void write_open_close_session(crypto_ostream& s, bool open);                               // 2
void write_full_image(crypto_ostream& s, const full_image& r);                             // 4/0
// 4/1: leaves the packet open in its client part; the sender appends the data and ends it
void write_image_part_header(crypto_ostream& s, const image_part& r);
void write_kick_user(crypto_ostream& s, std::uint32_t user_id);                             // 5/2
void write_allow_web_guests(crypto_ostream& s, bool allowed);                               // 5/3
void write_switch_view_request(crypto_ostream& s, std::uint32_t guest_id, std::uint8_t bits); // 6/0
void write_switch_view_end(crypto_ostream& s);                                              // 6/2
void write_switch_view_accept(crypto_ostream& s);                                           // 6/4
void write_mouse_position(crypto_ostream& s, const mouse_position& r);                      // 7/0
void write_new_mouse(crypto_ostream& s, const new_mouse& r);                                // 7/1
void write_mice(crypto_ostream& s, const std::vector<mouse_entry>& mice);                   // 7/2
void write_remove_mouse(crypto_ostream& s, std::uint32_t user_id);                          // 7/3
void write_allow_mouse(crypto_ostream& s, std::uint32_t target, bool allowed);              // 7/4
void write_mouse_action(crypto_ostream& s, const mouse_action& r);                          // 7/5
void write_keyboard_action(crypto_ostream& s, const keyboard_action& r);                    // 7/6
// 8/0: kind 0 clipboard, 1 link; target 0 is every guest
void write_linkpush(crypto_ostream& s, std::uint8_t kind, std::uint32_t target, const std::wstring& text);
void write_file_offer(crypto_ostream& s, const std::wstring& name, std::uint32_t size, std::uint32_t target); // 8/1
// 8/3: leaves the packet open in its client part; a packet ended without data ends the file
void write_file_data_begin(crypto_ostream& s);
void write_cancel_file_send(crypto_ostream& s);                                             // 8/4
void write_fetch_file(crypto_ostream& s, std::uint32_t file_id);                            // 8/7
void write_abort_fetch(crypto_ostream& s);                                                  // 8/9
void write_remove_file(crypto_ostream& s, std::uint32_t file_id);                           // 8/11
void write_request_webguest(crypto_ostream& s, const std::wstring& name);                   // 10/0
void write_webguest_left(crypto_ostream& s, std::uint32_t user_id);                         // 10/5
void write_hello(crypto_ostream& s);                                                        // 13/0
void write_reconnect_request(crypto_ostream& s, const reconnect_request& r);               // 14
void write_quit(crypto_ostream& s);                                                         // 16/0
void write_keepalive(crypto_ostream& s);                                                    // 17/0

// ---- readers: the record is replaced only when the whole message was read. Readers of whole
// messages release what a newer server may send beyond the fields; read_image_part leaves the
// packet at its data.

crypto_istream& read_connection_reply(crypto_istream& s, connection_reply& r);
crypto_istream& read_full_image(crypto_istream& s, full_image& r);   // after sub-id 0
crypto_istream& read_image_part(crypto_istream& s, image_part& r);   // after sub-id 1
crypto_istream& read_user_joined(crypto_istream& s, user_joined& r); // after sub-id 0
// reads the sub-id too
crypto_istream& read_switch_view_packet(crypto_istream& s, switch_view_packet& r);
crypto_istream& read_mouse_position(crypto_istream& s, mouse_position& r); // after direction, sub-id 0
crypto_istream& read_new_mouse(crypto_istream& s, user_mouse& r);          // after direction, sub-id 1
// after direction and sub-id 2; appends to `mice`, which is left as it was on failure
crypto_istream& read_mice(crypto_istream& s, std::vector<mouse_entry>& mice);
crypto_istream& read_mouse_action(crypto_istream& s, mouse_action& r);       // after direction, sub-id 5
crypto_istream& read_keyboard_action(crypto_istream& s, keyboard_action& r); // after direction, sub-id 6
crypto_istream& read_file_send_answer(crypto_istream& s, file_send_answer& r); // after sub-id 2
crypto_istream& read_file_offer(crypto_istream& s, file_offer& r);             // after sub-id 5
crypto_istream& read_linkpush(crypto_istream& s, linkpush& r);                 // after sub-id 6
crypto_istream& read_user_connection_problem(crypto_istream& s, connection_problem& r);

} // namespace ps
} // namespace ds
