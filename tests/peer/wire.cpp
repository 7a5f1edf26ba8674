/*
 * Turns values into wire bytes and back, and encrypts and decrypts the packets built from them.
 * Integers go high byte first, and reader throws wire_error when bytes run short. A packet is a
 * 32-byte header and a body of two sections, server then client, each padded to 16 bytes and
 * encrypted under its own key, with the header under the server key. frame_packet() builds one; on
 * receipt open_header() has to run first, since its lengths tell how much body to read and where
 * open_body() splits it.
 */
#include "peer/wire.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <random>

namespace peer {

fields& fields::u8(std::uint8_t v) {
    data_.push_back(v);
    return *this;
}

fields& fields::u16(std::uint16_t v) {
    data_.push_back(static_cast<std::uint8_t>(v >> 8));
    data_.push_back(static_cast<std::uint8_t>(v));
    return *this;
}

fields& fields::u32(std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) data_.push_back(static_cast<std::uint8_t>(v >> shift));
    return *this;
}

// The count is in bytes and precedes the data, so an empty string is written as two zero bytes.
fields& fields::str(const std::string& v) {
    if (v.size() > 0xFFFF) throw wire_error("fields::str: longer than 65535 bytes");
    u16(static_cast<std::uint16_t>(v.size()));
    return raw(v.data(), v.size());
}

// Count and units differ in byte order: the count goes high byte first, each unit low byte first,
// so L"A" becomes 00 01 41 00. The check on each unit matters where wchar_t has 32 bits.
fields& fields::wstr(const std::wstring& v) {
    if (v.size() > 0xFFFF) throw wire_error("fields::wstr: longer than 65535 units");
    u16(static_cast<std::uint16_t>(v.size()));
    for (wchar_t c : v) {
        const auto unit = static_cast<std::uint32_t>(c);
        if (unit > 0xFFFF) throw wire_error("fields::wstr: a character above 0xFFFF");
        data_.push_back(static_cast<std::uint8_t>(unit));
        data_.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return *this;
}

fields& fields::raw(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    data_.insert(data_.end(), b, b + n);
    return *this;
}

const std::uint8_t* reader::take(std::size_t n) {
    // The check comes before pos_ moves, so a failed read leaves the reader where it was.
    if (n > remaining())
        throw wire_error("reader: wanted " + std::to_string(n) + " bytes at offset " + std::to_string(pos_) +
                         ", only " + std::to_string(remaining()) + " left");
    const std::uint8_t* p = data_.data() + pos_;
    pos_ += n;
    return p;
}

std::uint8_t reader::u8() { return *take(1); }

std::uint16_t reader::u16() {
    const std::uint8_t* p = take(2);
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t reader::u32() {
    const std::uint8_t* p = take(4);
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

std::string reader::str() {
    const std::size_t n = u16();
    const std::uint8_t* p = take(n);
    return std::string(reinterpret_cast<const char*>(p), n);
}

std::wstring reader::wstr() {
    const std::size_t n = u16();
    // n counts units, so a count of 3 needs six more bytes. Taking them before the string is made
    // means a count too large for the data throws before anything is allocated for it.
    const std::uint8_t* p = take(2 * n);
    std::wstring s(n, L'\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<wchar_t>(p[2 * i] | (p[2 * i + 1] << 8));
    return s;
}

bytes reader::raw(std::size_t n) {
    const std::uint8_t* p = take(n);
    return bytes(p, p + n);
}

// take() catches a part that is too short; this, called after the last field, catches one that is
// too long.
void reader::end(const char* what) const {
    if (remaining() != 0) throw wire_error(std::string(what) + ": " + std::to_string(remaining()) + " trailing bytes");
}

std::string hex(const bytes& b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

bytes from_hex(const std::string& h) {
    bytes b;
    // Holds the first digit of a pair, or -1 when none is waiting: "4f" stores 4, then pushes 4 <<
    // 4 | 15 = 79. Spaces are skipped even inside a pair.
    int high = -1;
    for (char c : h) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c == ' ') continue;
        else throw wire_error("from_hex: not a hex digit");
        if (high < 0) {
            high = v;
        } else {
            b.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) throw wire_error("from_hex: odd number of digits");
    return b;
}

namespace {

// The buffer starts at the largest digest size and is cut to what was written: 20 bytes for SHA-1,
// 32 for SHA-256.
bytes digest(const EVP_MD* md, const std::uint8_t* p, std::size_t n) {
    bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    if (EVP_Digest(p, n, out.data(), &len, md, nullptr) != 1) throw wire_error("EVP_Digest failed");
    out.resize(len);
    return out;
}

// The padding is meant to be meaningless; a shared generator keeps it so across links.
std::uint8_t padding_byte() {
    static std::mutex m;
    // The fixed seed gives the same sequence in each run. Drawing changes the generator's state,
    // so links on different threads must take turns through the lock.
    static std::minstd_rand gen(12345);
    std::lock_guard<std::mutex> lock(m);
    return static_cast<std::uint8_t>(gen());
}

// A size already on a block boundary, 0 included, gets nothing; 5 bytes get 11 more.
void pad(bytes& b) {
    while (b.size() % 16 != 0) b.push_back(padding_byte());
}

void store_u16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

} // namespace

bytes sha1(const std::uint8_t* p, std::size_t n) { return digest(EVP_sha1(), p, n); }
bytes sha256(const std::uint8_t* p, std::size_t n) { return digest(EVP_sha256(), p, n); }

// Works in place and keeps the length, as EVP's own padding is turned off; hence n must be whole
// blocks. Each call starts a new chain from the same iv, so the header and the two body sections
// can be decrypted independently of one another.
void aes256_cbc(const key& k, bool encrypt, std::uint8_t* p, std::size_t n) {
    if (n % 16 != 0) throw wire_error("aes256_cbc: length " + std::to_string(n) + " is not a multiple of 16");
    // A packet with no client part arrives here as n = 0 and has nothing to encrypt.
    if (n == 0) return;
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const std::uint8_t iv[16] = {};
    int out = 0, fin = 0;
    // The chain stops at the first failing call, and the size check at its end confirms that all n
    // bytes came out.
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k.data(), iv, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), p, &out, p, static_cast<int>(n)) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), p + out, &fin) != 1 || static_cast<std::size_t>(out + fin) != n)
        throw wire_error("aes256_cbc: EVP failed");
}

// Layout: length at 0, type at 2, digest at 3 to 22, packet_id at 23 to 26, the two ends at 27 and
// 29, reserved at 31. parse_header() reads the same offsets, so the two must change together.
bytes serialize_header(const header& h) {
    bytes b(header_size);
    store_u16(&b[0], h.length);
    b[2] = h.type;
    std::copy(h.sha1.begin(), h.sha1.end(), b.begin() + 3);
    for (int i = 0; i < 4; ++i) b[23 + i] = static_cast<std::uint8_t>(h.packet_id >> (24 - 8 * i));
    store_u16(&b[27], h.end_server_data);
    store_u16(&b[29], h.end_client_data);
    b[31] = h.reserved;
    return b;
}

header parse_header(const std::uint8_t* p) {
    header h;
    h.length = static_cast<std::uint16_t>((p[0] << 8) | p[1]);
    h.type = p[2];
    std::copy(p + 3, p + 23, h.sha1.begin());
    h.packet_id = (std::uint32_t(p[23]) << 24) | (std::uint32_t(p[24]) << 16) | (std::uint32_t(p[25]) << 8) | p[26];
    h.end_server_data = static_cast<std::uint16_t>((p[27] << 8) | p[28]);
    h.end_client_data = static_cast<std::uint16_t>((p[29] << 8) | p[30]);
    h.reserved = p[31];
    return h;
}

// Collects each breach instead of stopping at the first; an empty result means none was found. For
// 5 server and 20 client bytes the ends are 5 and 36 and the length 48: padded 5 is 16, not above
// 36, and padded 36 is 48.
std::vector<std::string> header_problems(const header& h) {
    std::vector<std::string> out;
    const std::string fields = " (type " + std::to_string(h.type) + ", length " + std::to_string(h.length) +
                               ", end_server_data " + std::to_string(h.end_server_data) + ", end_client_data " +
                               std::to_string(h.end_client_data) + ")";
    if (h.length % 16 != 0) out.push_back("length is not a multiple of 16" + fields);
    if (h.length < 16) out.push_back("length is below 16" + fields);
    if (h.length > max_body) out.push_back("length exceeds 32768" + fields);
    if (padded(h.end_server_data) > h.end_client_data)
        out.push_back("padded end_server_data exceeds end_client_data" + fields);
    if (h.end_client_data > h.length) out.push_back("end_client_data exceeds length" + fields);
    if (padded(h.end_client_data) != h.length) out.push_back("padded end_client_data differs from length" + fields);
    if (h.reserved != 0) out.push_back("reserved byte is " + std::to_string(h.reserved) + fields);
    return out;
}

bytes frame_packet(std::uint8_t type, const bytes& server, const bytes& client, std::uint32_t packet_id,
                   const keys& k, const std::function<void(header&)>& tamper) {
    bytes body = server;
    pad(body);
    // p is where the client section starts and u where its data ends: 5 server and 20 client bytes
    // give p = 16, u = 36 and a body of 48.
    const std::size_t p = body.size();
    body.insert(body.end(), client.begin(), client.end());
    const std::size_t u = body.size();
    pad(body);
    // The body is whole blocks by now, so the largest size that passes is 65520.
    if (body.size() > 0xFFFF) throw wire_error("frame_packet: body does not fit a u16 length");

    header h;
    h.length = static_cast<std::uint16_t>(body.size());
    h.type = type;
    // The digest covers the plain server section with its padding, so it must be taken before the
    // encryption below; open_body() computes it over the same bytes.
    const bytes d = sha1(body.data(), p);
    std::copy(d.begin(), d.end(), h.sha1.begin());
    h.packet_id = packet_id;
    // This end leaves the padding out, while end_client_data counts from the start of the body and
    // so includes the server section's padding.
    h.end_server_data = static_cast<std::uint16_t>(server.size());
    h.end_client_data = static_cast<std::uint16_t>(u);
    // Runs once the fields are set, so an edit is what gets sent. The body is still split and
    // encrypted at the real p, whatever the edit says.
    if (tamper) tamper(h);

    bytes wire = serialize_header(h);
    aes256_cbc(k.server, true, wire.data(), wire.size());
    aes256_cbc(k.server, true, body.data(), p);
    aes256_cbc(k.client, true, body.data() + p, body.size() - p);
    wire.insert(wire.end(), body.begin(), body.end());
    return wire;
}

header open_header(const std::uint8_t* encrypted32, const key& server_key) {
    std::uint8_t plain[header_size];
    // Decrypts a copy, so the caller's buffer keeps the encrypted bytes.
    std::copy(encrypted32, encrypted32 + header_size, plain);
    aes256_cbc(server_key, false, plain, header_size);
    return parse_header(plain);
}

packet open_body(const header& head, bytes body, const keys& k) {
    packet out;
    out.head = head;
    // The header may claim ends beyond the body, so sizes are held to the bytes at hand: whole
    // drops a partial last block, and p cannot pass it.
    const std::size_t whole = body.size() / 16 * 16;
    const std::size_t p = std::min(padded(head.end_server_data), whole);
    aes256_cbc(k.server, false, body.data(), p);
    aes256_cbc(k.client, false, body.data() + p, whole - p);
    const bytes d = sha1(body.data(), p);
    // A mismatch is only noted here and the parts are still filled in; receive() turns it into an
    // error.
    out.sha1_ok = std::equal(d.begin(), d.end(), head.sha1.begin());
    const std::size_t server_end = std::min<std::size_t>(head.end_server_data, body.size());
    // An end_client_data below p would put the end before the start, so p is the floor and the
    // client part comes out empty.
    const std::size_t client_end = std::min<std::size_t>(std::max<std::size_t>(head.end_client_data, p), body.size());
    out.server.assign(body.begin(), body.begin() + server_end);
    out.client.assign(body.begin() + p, body.begin() + client_end);
    return out;
}

// The length counts its own two bytes and the id as well: a body of 4 bytes is sent with length 7,
// and 65532 is the most that fits.
bytes frame_broker(std::uint8_t id, const bytes& body) {
    if (body.size() > 0xFFFF - 3) throw wire_error("frame_broker: body longer than 65532 bytes");
    return fields().u16(static_cast<std::uint16_t>(body.size() + 3)).u8(id).raw(body).data();
}

} // namespace peer
