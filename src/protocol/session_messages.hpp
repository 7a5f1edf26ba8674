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

// ---- the sub-ids: the byte after the packet type that says which message of its type a packet
// is (for type 7 the first byte of the client part), one namespace per type. Where a type carries
// messages both ways, the name says what the receiver hears.

// 3: what the server asks of the host
namespace image_request_sub {
enum : std::uint8_t { full_image = 0 }; // the only request a host accepts
} // namespace image_request_sub

// 4: the picture. end_of_frame goes from the host to the server only: a guest takes the other two.
namespace image_packet_type {
enum type : std::uint8_t { full_image = 0, image_part = 1, end_of_frame = 2 };
bool is_valid(std::uint8_t id);
// throws for anything but full_image and image_part
void check(std::uint8_t id);
} // namespace image_packet_type

// 5: the participants, as the server tells the host of them and the host acts on them
namespace users_sub {
enum : std::uint8_t { user_joined = 0, user_left = 1, kick_user = 2, allow_web_guests = 3 };
} // namespace users_sub

// 6: the switched view. start: to the guest the host's request (with its colour depth), to the
// host the guest's yes; end: one side ends or refuses it; ended: the other side did
namespace switch_view_sub {
enum : std::uint8_t { request = 0, start = 1, end = 2, ended = 3, accept = 4 };
} // namespace switch_view_sub

// 7: the pointers and the participants' input, routed between host and guests
namespace routed_sub {
enum : std::uint8_t {
    // guest to host
    mouse_position = 0,
    mouse_action = 5,
    keyboard_action = 6,
    // host to guests
    new_mouse = 1,
    mice = 2,
    remove_mouse = 3,
    allow_mouse = 4,
};
} // namespace routed_sub

// 8: the items: files, links and clipboard texts
namespace items_sub {
enum : std::uint8_t {
    linkpush = 0,          // host to server
    file_offer = 1,        // host to server
    file_send_answer = 2,  // server to host
    file_data = 3,         // host to server
    cancel_file_send = 4,  // host to server
    file_offered = 5,      // server to guest
    linkpush_offered = 6,  // server to guest
    fetch_file = 7,        // guest to server
    fetch_file_reply = 8,  // server to guest: a fetch_file_answer
    abort_fetch = 9,       // guest to server
    fetched_file_data = 10, // server to guest
    remove_file = 11,      // host or guest to server
    file_removed = 12,     // server to guest
};
// what a guest takes whenever it comes, a file coming in or not
constexpr bool reaches_guest(std::uint8_t sub) {
    return sub == file_offered || sub == linkpush_offered || sub == fetch_file_reply || sub == file_removed;
}
} // namespace items_sub

// 10: web guests; events 1, 2 and 4 go to a headless guest, for nothing in this program
namespace webguest_sub {
enum : std::uint8_t {
    request_webguest = 0, // guest to server
    web_event_1 = 1,
    web_event_2 = 2,
    web_guests_off = 3, // the headless guest is sent away
    web_event_4 = 4,
    webguest_left = 5, // guest to server
};
} // namespace webguest_sub

// 12: the server's word to a guest (a field, not a sub-id: the type has no other message)
namespace server_request {
enum type : std::uint8_t { guest_kicked = 0, guest_buffer_full = 1, session_ended = 2 };
} // namespace server_request

// 13, 16, 17: each has the one request
namespace hello_sub {
enum : std::uint8_t { request = 0 };
} // namespace hello_sub
namespace quit_sub {
enum : std::uint8_t { request = 0 };
} // namespace quit_sub
namespace keepalive_sub {
enum : std::uint8_t { request = 0 };
} // namespace keepalive_sub

// ---- answer codes

namespace fetch_file_answer {
enum type : std::uint8_t { follows = 0, does_not_exist = 1 };
} // namespace fetch_file_answer

// the server's answer to a file offer: send it now, or why not (other values are handed on as
// they are)
namespace data_reply::answer {
enum type : std::uint8_t { send_now = 0, space_exhausted = 1, file_exists = 2, wrong_file_id = 3, invalid_file_name = 4 };
} // namespace data_reply::answer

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
    static constexpr std::uint16_t web_participant = 1; // the bit of value that marks a web guest
    std::uint32_t user_id = 0;
    std::uint16_t value = 0; // handed on unchanged
    std::wstring name;
};

struct switch_view_packet {
    std::uint8_t sub_id = 0; // a switch_view_sub
    std::uint8_t bits = 0;   // colour depth in bits, only with switch_view_sub::start
};

struct file_send_answer {
    std::uint8_t code = data_reply::answer::send_now; // as received: a data_reply::answer
    std::uint32_t file_id = 0;
};

struct file_offer {
    std::wstring name;
    std::uint32_t file_id = 0;
    std::uint32_t size = 0;
    std::uint32_t sender_id = 0;
};

struct linkpush {
    enum kind_type : std::uint8_t { clipboard = 0, link = 1 };
    std::uint8_t kind = clipboard; // as received: the caller refuses others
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
// 8/0: kind a linkpush::kind_type; target 0 is every guest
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
crypto_istream& read_full_image(crypto_istream& s, full_image& r);   // after image_packet_type::full_image
crypto_istream& read_image_part(crypto_istream& s, image_part& r);   // after image_packet_type::image_part
crypto_istream& read_user_joined(crypto_istream& s, user_joined& r); // after users_sub::user_joined
// reads the sub-id too
crypto_istream& read_switch_view_packet(crypto_istream& s, switch_view_packet& r);
crypto_istream& read_mouse_position(crypto_istream& s, mouse_position& r); // after direction, routed_sub::mouse_position
crypto_istream& read_new_mouse(crypto_istream& s, user_mouse& r);          // after direction, routed_sub::new_mouse
// after direction and routed_sub::mice; appends to `mice`, which is left as it was on failure
crypto_istream& read_mice(crypto_istream& s, std::vector<mouse_entry>& mice);
crypto_istream& read_mouse_action(crypto_istream& s, mouse_action& r);       // after direction, routed_sub::mouse_action
crypto_istream& read_keyboard_action(crypto_istream& s, keyboard_action& r); // after direction, routed_sub::keyboard_action
crypto_istream& read_file_send_answer(crypto_istream& s, file_send_answer& r); // after items_sub::file_send_answer
crypto_istream& read_file_offer(crypto_istream& s, file_offer& r);             // after items_sub::file_offered
crypto_istream& read_linkpush(crypto_istream& s, linkpush& r);                 // after items_sub::linkpush_offered
crypto_istream& read_user_connection_problem(crypto_istream& s, connection_problem& r);

} // namespace ps
} // namespace ds
