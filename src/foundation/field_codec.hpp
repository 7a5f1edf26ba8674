#pragma once
// How each protocol field looks on the wire: integers big-endian; strings as a 16-bit count, then
// the bytes (narrow) or the UTF-16 code units, each low byte first (wide). Every codec goes through
// the stream's one operation only and returns the stream, so calls chain.
#include "foundation/geometry.hpp"
#include "foundation/stream.hpp"

#include <cstdint>
#include <string>

namespace ds {

struct mouse_action {
    enum button_type : std::uint32_t {
        invalid = 0,
        L_BTN_UP = 1,
        L_BTN_DOWN = 2,
        M_BTN_UP = 3,
        M_BTN_DOWN = 4,
        R_BTN_UP = 5,
        R_BTN_DOWN = 6,
        WHEEL = 7, // the wheel delta is the signed high 16 bits of data
    };
    std::uint32_t button = invalid;
    std::uint32_t data = 0;
};

namespace ps {

struct mouse_entry {
    mouse_entry() = default;
    mouse_entry(std::uint32_t id, basic_point<short> position, std::wstring name)
        : id(id), position(position), name(std::move(name)) {}
    std::uint32_t id = 0xFFFFFFFF;
    basic_point<short> position = no_position;
    std::wstring name;
};

} // namespace ps

// The start of a packet header: its length, then one id byte.
struct length_and_id {
    length_and_id() = default;
    length_and_id(std::uint16_t length, std::uint8_t id) : length(length), id(id) {}
    std::uint16_t length = 0;
    std::uint8_t id = 0;
};

// the most bytes (narrow) or code units (wide) a string field can hold
constexpr std::size_t max_string_field = 0xFFFF;

ostream_base& put_u32(ostream_base& s, const std::uint32_t& v);
ostream_base& put_u16(ostream_base& s, const std::uint16_t& v);
ostream_base& put_i16(ostream_base& s, const std::int16_t& v);
// A longer string, or (where wchar_t is 32 bits) a character that is no UTF-16 code unit, throws
// before anything is written.
ostream_base& put_string(ostream_base& s, const std::string& v);
ostream_base& put_wstring(ostream_base& s, const std::wstring& v);
ostream_base& put_point(ostream_base& s, const basic_point<short>& v);
ostream_base& put_mouse_action(ostream_base& s, const mouse_action& v);
ostream_base& put_mouse_entry(ostream_base& s, const ps::mouse_entry& v);
ostream_base& put_length_and_id(ostream_base& s, const length_and_id& v);

istream_base& get_u32(istream_base& s, std::uint32_t& v);
istream_base& get_u16(istream_base& s, std::uint16_t& v);
istream_base& get_i16(istream_base& s, std::int16_t& v);
// A count of 0 leaves the target as it was; otherwise the target is replaced once all bytes are in.
istream_base& get_string(istream_base& s, std::string& v);
istream_base& get_wstring(istream_base& s, std::wstring& v);
istream_base& get_point(istream_base& s, basic_point<short>& v);
istream_base& get_mouse_action(istream_base& s, mouse_action& v);
istream_base& get_mouse_entry(istream_base& s, ps::mouse_entry& v);
istream_base& get_length_and_id(istream_base& s, length_and_id& v);

} // namespace ds
