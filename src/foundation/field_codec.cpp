/*
 * Turns protocol fields into bytes and back through the stream's write and read. The compound
 * codecs are built from the scalar ones, so a put and its get must handle the same fields in the
 * same order and width. A string's count goes first, and the reader sizes its buffer from it.
 * Nothing on the wire marks where a field starts, so one byte too many or too few shifts
 * everything after it.
 */
#include "foundation/field_codec.hpp"

#include <memory>

namespace ds {

namespace {

// Shifts instead of copying memory, so the result does not depend on the machine's byte order:
// 0x1234 is stored as 12 34.
void store_u16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

std::uint16_t load_u16(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// Strings of the protocol are short; longer ones take the heap.
class scratch {
public:
    // The heap is used only above 512 bytes. put_wstring needs 2 + 2 * n, so 255 units (512 bytes)
    // still fit in local_ and 256 do not.
    explicit scratch(std::size_t n) {
        if (n > sizeof(local_)) {
            heap_.reset(new unsigned char[n]);
            p_ = heap_.get();
        }
    }
    unsigned char* get() { return p_; }

private:
    unsigned char local_[512];
    std::unique_ptr<unsigned char[]> heap_;
    // Points into the object itself while local_ is in use, so a scratch that was moved would
    // still point at the old one's bytes.
    unsigned char* p_ = local_;
};

} // namespace

ostream_base& put_u32(ostream_base& s, const std::uint32_t& v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    s.write(b, 4);
    return s;
}

ostream_base& put_u16(ostream_base& s, const std::uint16_t& v) {
    unsigned char b[2];
    store_u16(b, v);
    s.write(b, 2);
    return s;
}

// The cast keeps the bit pattern, which get_i16 casts back: -2 travels as FF FE.
ostream_base& put_i16(ostream_base& s, const std::int16_t& v) { return put_u16(s, static_cast<std::uint16_t>(v)); }

ostream_base& put_string(ostream_base& s, const std::string& v) {
    // the count would wrap and the bytes after it break the framing of everything that follows
    if (v.size() > max_string_field) throw ds::exception(L"put_string: the string is longer than 65535 bytes!");
    put_u16(s, static_cast<std::uint16_t>(v.size()));
    if (!v.empty()) s.write(v.data(), static_cast<std::uint32_t>(v.size()));
    return s;
}

ostream_base& put_wstring(ostream_base& s, const std::wstring& v) {
    if (v.size() > max_string_field)
        throw ds::exception(L"put_wstring: the string is longer than 65535 code units!");
    const std::size_t n = v.size();
    // Count and units are gathered here and written in one call at the end, so a bad character
    // halfway through leaves no partial field in the stream.
    scratch buffer(2 + 2 * n);
    unsigned char* out = buffer.get();
    store_u16(out, static_cast<std::uint16_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
        // where wchar_t is 32 bits a wide string still holds UTF-16 code units, as on Windows
        const auto unit = static_cast<std::uint32_t>(v[i]);
        if (unit > 0xFFFF) throw ds::exception(L"put_wstring: a character above 0xFFFF is no UTF-16 code unit!");
        // Low byte first, unlike the count in front: L"A" becomes 00 01 41 00.
        out[2 + 2 * i] = static_cast<unsigned char>(unit);
        out[3 + 2 * i] = static_cast<unsigned char>(unit >> 8);
    }
    s.write(out, static_cast<std::uint32_t>(2 + 2 * n));
    return s;
}

ostream_base& put_point(ostream_base& s, const basic_point<short>& v) {
    put_i16(s, v.x);
    return put_i16(s, v.y);
}

ostream_base& put_mouse_action(ostream_base& s, const mouse_action& v) {
    put_u32(s, v.button);
    return put_u32(s, v.data);
}

ostream_base& put_mouse_entry(ostream_base& s, const ps::mouse_entry& v) {
    put_u32(s, v.id);
    put_point(s, v.position);
    return put_wstring(s, v.name);
}

// Exactly three bytes, put together by hand because the struct itself may carry padding: length 5
// with id 9 gives 00 05 09.
ostream_base& put_length_and_id(ostream_base& s, const length_and_id& v) {
    unsigned char b[3];
    store_u16(b, v.length);
    b[2] = v.id;
    s.write(b, 3);
    return s;
}

istream_base& get_u32(istream_base& s, std::uint32_t& v) {
    unsigned char b[4];
    s.read(b, 4);
    // Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would
    // not fit after moving up 24 bits.
    v = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    return s;
}

istream_base& get_u16(istream_base& s, std::uint16_t& v) {
    unsigned char b[2];
    s.read(b, 2);
    v = load_u16(b);
    return s;
}

istream_base& get_i16(istream_base& s, std::int16_t& v) {
    std::uint16_t u;
    get_u16(s, u);
    v = static_cast<std::int16_t>(u);
    return s;
}

istream_base& get_string(istream_base& s, std::string& v) {
    std::uint16_t n;
    get_u16(s, n);
    if (n == 0) return s;
    std::string text(n, '\0');
    s.read(&text[0], n);
    v.swap(text);
    return s;
}

istream_base& get_wstring(istream_base& s, std::wstring& v) {
    std::uint16_t n;
    get_u16(s, n);
    if (n == 0) return s;
    scratch buffer(2 * std::size_t(n));
    unsigned char* in = buffer.get();
    s.read(in, 2u * n);
    std::wstring text(n, L'\0');
    for (std::size_t i = 0; i < n; ++i)
        text[i] = static_cast<wchar_t>(in[2 * i] | (in[2 * i + 1] << 8));
    v.swap(text);
    return s;
}

istream_base& get_point(istream_base& s, basic_point<short>& v) {
    get_i16(s, v.x);
    return get_i16(s, v.y);
}

istream_base& get_mouse_action(istream_base& s, mouse_action& v) {
    get_u32(s, v.button);
    return get_u32(s, v.data);
}

// Fields are replaced one by one, so a read that throws at the name leaves v with the new id and
// position but the old name.
istream_base& get_mouse_entry(istream_base& s, ps::mouse_entry& v) {
    get_u32(s, v.id);
    get_point(s, v.position);
    return get_wstring(s, v.name);
}

istream_base& get_length_and_id(istream_base& s, length_and_id& v) {
    unsigned char b[3];
    s.read(b, 3);
    v.length = load_u16(b);
    v.id = b[2];
    return s;
}

} // namespace ds
