#pragma once
// The packet types of the session server's and of the broker's protocol: the one place that
// names them.
#include <cstdint>

namespace ds {

namespace packet_type {
enum : std::uint8_t {
    connect = 0,
    open_close = 2,
    image_request = 3,
    image = 4,
    users = 5,
    switch_view = 6,
    routed = 7,
    items = 8,
    connection_problem = 9,
    webguest = 10,
    may_draw = 11,
    server_request = 12,
    hello = 13,
    reconnect = 14,
    reconnect_reply = 15,
    quit = 16,
    keepalive = 17,
};
} // namespace packet_type

namespace broker_packet {
enum : std::uint8_t {
    host_connect = 0,
    guest_connect = 1,
    host_answer = 2,
    guest_answer = 3,
    logo = 4,
    log_line = 5,
    hello = 6,
    webguest_request = 7,
    webguest_answer = 8,
};
} // namespace broker_packet

} // namespace ds
