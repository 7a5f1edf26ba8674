#pragma once
// Refusals of the broker and the session server. The main loop picks them apart by type; refusals
// carry a localised text and an error id. The transport's failures are the connection layer's.
#include "foundation/exception.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace ds {

namespace proto {

class protocol_exception : public ds::exception {
public:
    explicit protocol_exception(std::wstring message, std::int32_t id = 0)
        : ds::exception(std::move(message)), id_(id) {}
    std::int32_t error_id() const { return id_; }

private:
    std::int32_t id_;
};

#define ZV_REFUSAL(name)                                                                           \
    class name : public protocol_exception {                                                      \
    public:                                                                                       \
        name();                                                                                   \
    };

ZV_REFUSAL(no_session_server_available)
ZV_REFUSAL(session_unavailable)
ZV_REFUSAL(session_full)
ZV_REFUSAL(session_closed)
ZV_REFUSAL(wrong_password)
ZV_REFUSAL(no_brute_force)
ZV_REFUSAL(invalid_certificate)
ZV_REFUSAL(version_too_low)
ZV_REFUSAL(guest_kicked)
ZV_REFUSAL(guest_buffer_full)
ZV_REFUSAL(session_ended)
ZV_REFUSAL(headless_client_kicked)
ZV_REFUSAL(headless_client_not_allowed)

#undef ZV_REFUSAL

// One line of an answer-to-refusal table: the answer byte, the refusal's name for the log, and
// what raises it.
struct refusal {
    std::uint8_t answer;
    const wchar_t* name;
    void (*raise)();
};
template <class Refusal> [[noreturn]] void raise_refusal() { throw Refusal(); }

// The table's line for the answer, or null when the answer is none of its refusals.
template <std::size_t N> const refusal* refusal_for(const refusal (&table)[N], std::uint8_t answer) {
    for (const refusal& r : table)
        if (r.answer == answer) return &r;
    return nullptr;
}

// the link was lost; reason is the transport's message
class disconnected : public protocol_exception {
public:
    explicit disconnected(const std::wstring& reason);
};

} // namespace proto

} // namespace ds
