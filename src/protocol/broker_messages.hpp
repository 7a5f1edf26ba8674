#pragma once
// The messages between the client and the broker: the connect requests, the broker's answers with
// the session server's addresses and keys, the log line and the hello.
#include "protocol/license_stream.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace ds {
namespace ps {

constexpr std::uint32_t broker_protocol_version = 5;

using session_key = std::array<unsigned char, 32>;

struct host_connect_request {
    std::uint32_t version = broker_protocol_version;
    std::string text; // sent as it stands
    std::wstring password;
};

struct guest_connect_request {
    std::uint32_t version = broker_protocol_version;
    std::uint32_t session_id = 0;
    std::wstring password;
};

// What both answers carry. What follows the answer byte is there only when it is OK.
struct broker_answer {
    std::uint8_t answer = 0; // as received; the caller refuses other values than OK
    std::uint32_t minor_version = 0;
    std::string hostname1, hostname2, hostname3;
    std::uint16_t port1 = 0, port2 = 0, port3 = 0;
    std::uint32_t SessionID = 0;
    std::uint32_t token = 0;
    std::uint32_t flags = 0;
    session_key session_pw{};
    session_key client_pw{};
};

struct host_answer : broker_answer {
    enum answer_type : std::uint8_t { OK = 0, no_session_server_available = 3, version_too_low = 4 };
    std::uint32_t max_viewers = 0;
};

struct guest_answer : broker_answer {
    enum answer_type : std::uint8_t {
        OK = 0,
        session_unavailable = 1,
        session_full = 2,
        no_session_server_available = 3,
        wrong_password = 4,
        no_brute_force = 5,
        version_too_low = 6,
    };
    std::wstring Title, Text, Link, Mail;
};

// Writers build the whole body first: a string that cannot be written throws with nothing of the
// message in the stream.
void write_host_connect_request(license_stream& s, const host_connect_request& r); // 0
void write_guest_connect_request(license_stream& s, const guest_connect_request& r); // 1
void write_log_line(license_stream& s, const std::wstring& text);                     // 5
void write_broker_hello(license_stream& s);                                           // 6

// Readers of the held answer (2, 3): the record is replaced only when the whole answer was read,
// and what a newer broker sends beyond the fields is released with it.
license_stream& read_host_answer(license_stream& s, host_answer& r);
license_stream& read_guest_answer(license_stream& s, guest_answer& r);

} // namespace ps
} // namespace ds
