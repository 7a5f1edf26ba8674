#pragma once
// The test peer's own view of the wire: field builders and readers, the session-server packet
// framing with its AES-256-CBC and SHA-1, and the broker framing. Written apart from the client's
// protocol classes on purpose, so that a test pairing the two checks the client against the wire.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace peer {

using bytes = std::vector<std::uint8_t>;
using key = std::array<std::uint8_t, 32>;

// Malformed input for a parser, or a value a field cannot hold.
struct wire_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Big-endian integers; strings as a u16 count, then bytes (narrow) or UTF-16LE code units (wide).
class fields {
public:
    fields& u8(std::uint8_t v);
    fields& u16(std::uint16_t v);
    fields& u32(std::uint32_t v);
    fields& i16(std::int16_t v) { return u16(static_cast<std::uint16_t>(v)); }
    fields& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    fields& str(const std::string& v);
    // one wchar_t per code unit, as the client holds them; above 0xFFFF throws
    fields& wstr(const std::wstring& v);
    fields& raw(const bytes& v) { return raw(v.data(), v.size()); }
    fields& raw(const void* p, std::size_t n);

    const bytes& data() const& { return data_; }
    bytes data() && { return std::move(data_); }
    operator const bytes&() const { return data_; }

private:
    bytes data_;
};

// Reads fields in order; reading past the end throws wire_error.
class reader {
public:
    explicit reader(bytes data) : data_(std::move(data)) {}
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::string str();
    std::wstring wstr();
    bytes raw(std::size_t n);
    bytes rest() { return raw(remaining()); }
    std::size_t remaining() const { return data_.size() - pos_; }
    // throws unless every byte was read: the parsers use it to catch trailing bytes
    void end(const char* what) const;

private:
    const std::uint8_t* take(std::size_t n);
    bytes data_;
    std::size_t pos_ = 0;
};

std::string hex(const bytes& b);
bytes from_hex(const std::string& h); // ignores spaces

// OpenSSL EVP
bytes sha1(const std::uint8_t* p, std::size_t n);
bytes sha256(const std::uint8_t* p, std::size_t n);
// AES-256-CBC from a zero vector, no padding, in place; n a multiple of 16
void aes256_cbc(const key& k, bool encrypt, std::uint8_t* p, std::size_t n);

inline std::size_t padded(std::size_t n) { return (n + 15) / 16 * 16; }

// ---- session-server packets ----

constexpr std::size_t header_size = 32;
constexpr std::size_t max_body = 32768;

struct header {
    std::uint16_t length = 0; // body bytes after the header
    std::uint8_t type = 0;
    std::array<std::uint8_t, 20> sha1{};
    std::uint32_t packet_id = 0;
    std::uint16_t end_server_data = 0;
    std::uint16_t end_client_data = 0;
    std::uint8_t reserved = 0;
};

struct keys {
    key server{}; // session_pw
    key client{}; // client_pw
};

bytes serialize_header(const header& h);     // 32 plain bytes
header parse_header(const std::uint8_t* p32); // from 32 plain bytes
// The framing rules a sender must keep; empty when the header is sound.
std::vector<std::string> header_problems(const header& h);

struct packet {
    header head;
    bytes server; // the server part without its padding
    bytes client; // the client data without its padding
    bool sha1_ok = false;
    reader server_reader() const { return reader(server); }
    reader client_reader() const { return reader(client); }
};

// Builds the wire bytes of one packet. tamper, when given, edits the plain header after it is
// filled in and before it is encrypted (for packets a client must reject).
bytes frame_packet(std::uint8_t type, const bytes& server, const bytes& client, std::uint32_t packet_id,
                   const keys& k, const std::function<void(header&)>& tamper = {});
header open_header(const std::uint8_t* encrypted32, const key& server_key);
// Decrypts a body of head.length bytes (header_problems empty for the length, or the ranges are
// clamped) and checks its digest.
packet open_body(const header& head, bytes body, const keys& k);

// Numbers the packets of one direction of one link, from 0.
class packet_writer {
public:
    explicit packet_writer(const keys& k) : keys_(k) {}
    bytes next(std::uint8_t type, const bytes& server, const bytes& client = {},
               const std::function<void(header&)>& tamper = {}) {
        return frame_packet(type, server, client, count_++, keys_, tamper);
    }
    std::uint32_t count() const { return count_; }
    void set_keys(const keys& k) { keys_ = k; }

private:
    keys keys_;
    std::uint32_t count_ = 0;
};

// ---- broker packets ----

// u16 length (the 3 header bytes included), u8 id, body
bytes frame_broker(std::uint8_t id, const bytes& body);

} // namespace peer
