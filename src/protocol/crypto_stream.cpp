/*
 * Frames, encrypts and checks the session-server packets. The writer collects a body of a server
 * part and a client part, and end_packet pads, hashes, numbers and encrypts it, then writes header
 * and body. The reader undoes this in receive_packet, which moves from waiting for a header to
 * waiting for its body to a complete packet; reads then consume the fields, and reaching the end
 * of the client data frees the stream for the next packet. Header and server part use the server_
 * cipher, the client part uses client_, and both sides count packets so that a gap or a repeat is
 * noticed.
 */
#include "protocol/crypto_stream.hpp"

#include "foundation/exception.hpp"
#include "foundation/field_codec.hpp"
#include "foundation/strings.hpp"

#include <openssl/evp.h>

#include <boost/format.hpp>

#include <cstring>
#include <iostream>

namespace ds {

namespace {
std::wstring formatted(boost::wformat f) { return f.str(); }
} // namespace

// The fields must stand in the same order as in parse and fill crypto_header_size exactly, since
// that many bytes are copied out. That size must also be a multiple of 16, because the header is
// encrypted on its own.
void crypto_header::serialise(unsigned char (&out)[crypto_header_size]) const {
    zbk::raw_vector<unsigned char> bytes;
    bytes.reserve(crypto_header_size);
    memory_ostream s(bytes);
    put_length_and_id(s, length_and_id(length, packet_type));
    s.write(sha1, sizeof sha1);
    put_u32(s, packet_id);
    put_u16(s, end_server_data);
    put_u16(s, end_client_data);
    s.write(&reserved, 1);
    std::memcpy(out, bytes.data(), crypto_header_size);
}

// Expects the header already decrypted and judges no value; receive_packet runs check_header on
// the result before using a length.
crypto_header crypto_header::parse(const unsigned char (&in)[crypto_header_size]) {
    memory_istream s(in, crypto_header_size);
    crypto_header h;
    length_and_id start;
    get_length_and_id(s, start);
    h.length = start.length;
    h.packet_type = start.id;
    s.read(h.sha1, sizeof h.sha1);
    get_u32(s, h.packet_id);
    get_u16(s, h.end_server_data);
    get_u16(s, h.end_client_data);
    s.read(&h.reserved, 1);
    return h;
}

sha1_digest::sha1_digest() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_) throw ds::exception(L"EVP_MD_CTX_new() failed!");
}

sha1_digest::~sha1_digest() { EVP_MD_CTX_free(ctx_); }

// Each call starts the shared context afresh, so nothing of an earlier digest remains. A size of 0
// is valid: a packet without server data carries the digest of no bytes.
void sha1_digest::compute(const unsigned char* data, std::size_t size, unsigned char (&out)[20]) {
    unsigned int n = 0;
    if (EVP_DigestInit_ex(ctx_, EVP_sha1(), nullptr) != 1 || EVP_DigestUpdate(ctx_, data, size) != 1 ||
        EVP_DigestFinal_ex(ctx_, out, &n) != 1 || n != 20)
        throw ds::exception(L"SHA-1 digest failed!");
}

// ---- writer

crypto_ostream::crypto_ostream(byte_sink* sink) : sink_(sink) {
    body_.reserve(max_packet_length + 16);
    header_.reserve(crypto_header_size);
}

// Collects without a limit; end_packet is where a body that is too long is refused.
void crypto_ostream::write(const void* data, std::uint32_t count) {
    const auto* p = static_cast<const unsigned char*>(data);
    if (count == 0) return;
    const std::size_t old = body_.size();
    body_.resize(old + count);
    std::memcpy(body_.data() + old, p, count);
}

void crypto_ostream::begin_client_part() {
    if (client_part_) throw ds::exception(L"crypto_ostream::begin_client_part() called twice in one packet!");
    // The end is noted before the padding, so the reader can tell data from filler: 20 bytes of
    // server data give 20 here, and the client part starts at 32.
    end_server_ = static_cast<std::uint32_t>(body_.size());
    pad_random(body_);
    client_part_ = true;
}

std::uint32_t crypto_ostream::remaining_write() const {
    if (!client_part_)
        throw ds::exception(L"crypto_ostream::remaining_write() called but we are not in the client part!");
    // Bytes that padding would take count as used: a body of 33 bytes counts as 48.
    const std::size_t used = body_.size() + padding_size(body_.size());
    return used >= max_packet_length ? 0 : static_cast<std::uint32_t>(max_packet_length - used);
}

void crypto_ostream::reset_packet() {
    body_.clear();
    header_.clear();
    end_server_ = 0;
    client_part_ = false;
}

void crypto_ostream::detach() {
    // The flag lets end_packet tell a replaced link from one that was never set, and the null
    // pointer keeps a late packet from reaching the old link.
    detached_ = true;
    sink_ = nullptr;
}

void crypto_ostream::end_packet(std::uint8_t type) {
    try {
        if (detached_) throw ds::exception(L"crypto_ostream: the link of this stream was replaced!");
        if (!sink_) throw ds::exception(L"crypto_ostream: no link to write to!");
        if (!client_part_) begin_client_part(); // no client data: the whole body is the server part
        const std::size_t padded_server = padded_size(end_server_);
        crypto_header h;
        // Must come before the encryption, which overwrites the body in place. The digest covers
        // the server part with its padding, and the reader hashes the same bytes after decrypting
        // them.
        sha1_.compute(body_.data(), padded_server, h.sha1);
        // Taken between the two paddings, as this becomes end_client_data. With 20 server and 10
        // client bytes, padded_server is 32, this is 42 and total is 48. Without client data it is
        // 32, equal to padded_server.
        const std::size_t unpadded_total = body_.size();
        pad_random(body_);
        const std::size_t total = body_.size();
        if (total > max_packet_length)
            throw ds::exception(formatted(
                boost::wformat(L"crypto_ostream::end_packet(): max packet length exceeded. Output length was %1%!") % total));
        h.length = truncation_check_cast<std::uint16_t>(total);
        h.packet_type = type;
        h.packet_id = count_;
        h.end_server_data = truncation_check_cast<std::uint16_t>(end_server_);
        h.end_client_data = truncation_check_cast<std::uint16_t>(unpadded_total);
        h.reserved = 0;

        unsigned char header[crypto_header_size];
        h.serialise(header);
        // Header, server part and client part are separate calls, so each starts its own chain.
        // The reader must decrypt in the same three pieces.
        server_.encrypt(header, header + crypto_header_size);
        unsigned char* body = body_.data();
        if (padded_server) server_.encrypt(body, body + padded_server);
        // Equal sizes mean there is no client part, and the client cipher is left alone.
        if (padded_server != unpadded_total) client_.encrypt(body + padded_server, body + total);
        header_.clear();
        header_.insert(header_.end(), header, header + crypto_header_size);
        sink_->write(header_.data(), crypto_header_size);
        sink_->write(body, static_cast<std::uint32_t>(total));
        // Counted only after both writes, so a packet refused for its length uses up no number and
        // the next one keeps the sequence whole.
        ++count_;
    } catch (...) {
        // the next packet (perhaps the keepalive's, from the other thread) starts clean
        reset_packet();
        throw;
    }
    reset_packet();
}

// ---- reader

crypto_istream::crypto_istream(byte_source* source) : source_(source) { buffer_.reserve(max_packet_length); }

byte_source& crypto_istream::source() const {
    if (!source_) throw ds::exception(L"crypto_istream: no link to read from!");
    return *source_;
}

std::wstring crypto_istream::describe() const {
    return L"(" +
           formatted(boost::wformat(L"packet_type: %1%, length: %2%, end_server_data: %3%, end_client_data: %4%") %
                     unsigned(header_.packet_type) % header_.length % header_.end_server_data % header_.end_client_data) +
           L") ";
}

// Throws on the first rule that a received header breaks, before receive_packet sizes a buffer or
// splits the body by its values. The padded sizes are computed in size_t, so an end of 65535
// becomes 65536 and does not wrap to 0.
void crypto_istream::check_header() const {
    const crypto_header& h = header_;
    const auto fail = [](const std::wstring& what) {
        throw ds::exception(L"Header consistency check failed: " + what);
    };
    if (padded_size(h.end_client_data) > h.length)
        fail(formatted(boost::wformat(L"padded client length exceeds the whole length (end_client_data %1%, length %2%)!") %
                       h.end_client_data % h.length));
    if (padded_size(h.end_server_data) > h.length)
        fail(formatted(boost::wformat(L"padded server length exceeds the whole length (end_server_data %1%, length %2%)!") %
                       h.end_server_data % h.length));
    if (h.length == 0) fail(L"header length is 0!");
    if (h.end_client_data == 0) fail(L"real length is 0!");
    // a peer's values: the framing must be whole blocks within the limit, the parts in order
    if (h.length % 16 != 0 || h.length > max_packet_length)
        fail(formatted(boost::wformat(L"length %1% is no multiple of 16 or above %2%!") % h.length % max_packet_length));
    // The client part begins at the padded server end, so the data cannot end before it: ends of
    // 20 and 25 are refused because 32 is above 25, while 20 and 42 pass.
    if (padded_size(h.end_server_data) > h.end_client_data)
        fail(formatted(boost::wformat(L"padded server length exceeds the client data end (end_server_data %1%, end_client_data %2%)!") %
                       h.end_server_data % h.end_client_data));
}

void crypto_istream::detach() {
    detached_ = true;
    source_ = nullptr;
}

// Never waits: false means that too little has arrived, that a packet was dropped, or that the
// link has failed, which link_failure_ records. The caller asks again when more bytes come. While
// a complete packet is held it returns true without touching the source.
bool crypto_istream::receive_packet() {
    if (detached_) throw ds::exception(L"crypto_istream: the link of this stream was replaced!");
    if (state_ == complete) return true;
    // A failure is final for this stream, as no later header could be located or matched.
    if (!link_failure_.empty()) return false;
    if (state_ == waiting_header) {
        // A partial header stays in the source, so the next call finds it from its first byte.
        if (source().available() < crypto_header_size) return false;
        unsigned char raw[crypto_header_size];
        source().read(raw, crypto_header_size);
        server_.decrypt(raw, crypto_header_size);
        header_ = crypto_header::parse(raw);
        try {
            check_header();
        } catch (const ds::exception& e) {
            // the framing is lost: nothing after this header can be found again on this link
            std::string text;
            append_narrow_lossy(text, e.message);
            std::cerr << "icrypto: " << text << "\n";
            link_failure_ = e.message;
            header_.reset();
            return false;
        }
        if (header_.packet_id != expected_id_) {
            const std::string text = "icrypto: packet ids do not match! Expected " + std::to_string(expected_id_) +
                                     " but got " + std::to_string(header_.packet_id) + "!";
            std::cerr << text << "\n";
            link_failure_ = to_wide(text);
            header_.reset();
            return false;
        }
        // Counts as soon as the header is accepted, so a packet dropped later for its digest or
        // its type has still used its number. The new state keeps the header across calls until
        // the body is there.
        ++expected_id_;
        state_ = waiting_body;
    }
    // waiting for the body
    if (source().available() < header_.length) return false;
    already_read_ = 0;
    buffer_.resize(header_.length);
    source().read(buffer_.data(), header_.length);
    const std::uint32_t padded_server = static_cast<std::uint32_t>(padded_size(header_.end_server_data));
    if (padded_server > buffer_.size()) throw invalid_read(describe() + L"end_server_data out of range!");
    unsigned char* body = buffer_.data();
    if (padded_server) server_.decrypt(body, padded_server);
    // Decrypts the client part as a chain of its own, as it was encrypted; it is skipped when the
    // server part fills the whole packet.
    if (padded_server < header_.length) client_.decrypt(body + padded_server, header_.length - padded_server);
    unsigned char digest[20];
    sha1_.compute(body, padded_server, digest);
    if (std::memcmp(digest, header_.sha1, sizeof digest) != 0) {
        std::cerr << "icrypto: hash values do not match!\n";
        // The whole body has been taken from the source, so the framing still holds and the next
        // header can follow. Only this packet is lost, and link_failure_ stays empty.
        skip_packet();
        return false;
    }
    state_ = complete;
    return true;
}

// After false the packet is already gone, so the caller must not read from it.
bool crypto_istream::expect(std::uint8_t id, const std::wstring& context) {
    if (header_.packet_type == id) return true;
    drop_invalid_packet(formatted(boost::wformat(L"crypto_istream: expected header with id %1% but got %2% (") % unsigned(id) %
                                  unsigned(header_.packet_type)) +
                        context + L")!");
    return false;
}

// Makes room for the next header. The packet count and a recorded link failure are left as they
// are.
void crypto_istream::release() {
    state_ = waiting_header;
    already_read_ = 0;
    buffer_.clear();
    header_.reset();
}

// Moves the read position and gives up the packet at its end. With ends of 20 and 42, reading up
// to 20 jumps to 32, where the client part starts, and ten more bytes reach 42 and release it.
void crypto_istream::advance(std::uint32_t n) {
    if (n == 0) std::cerr << "icrypto: Tried to add a read size of 0!\n";
    // Added in 64 bits, so a huge count cannot wrap round to a small position.
    const std::uint64_t position = std::uint64_t(already_read_) + n;
    if (position > buffer_.size())
        throw invalid_read(describe() + formatted(boost::wformat(L"icrypto: out of range (already_read (%1%) > packet size (%2%), header_type: %3%)!") %
                                                  position % buffer_.size() % unsigned(header_.packet_type)));
    if (state_ != complete) throw ds::exception(L"icrypto: Tried to read data but the packet has not been fully received!");
    already_read_ = static_cast<std::uint32_t>(position);
    // The jump happens only when a read stops exactly at the end of the server data, so fields
    // must not be read across that border.
    if (already_read_ == header_.end_server_data) already_read_ += static_cast<std::uint32_t>(padding_size(already_read_));
    if (already_read_ > header_.end_client_data)
        throw invalid_read(describe() + formatted(boost::wformat(L"icrypto: out of range (already_read (%1%) > real length (%2%), header_type: %3%)!") %
                                                  already_read_ % header_.end_client_data % unsigned(header_.packet_type)));
    if (already_read_ == header_.end_client_data) release();
}

void crypto_istream::read(void* data, std::uint32_t count) {
    if (count == 0) {
        std::cerr << "icrypto: Tried to read zero bytes!\n";
        return;
    }
    if (state_ != complete) throw ds::exception(L"icrypto: Tried to read data but the packet has not been fully received!");
    const std::uint64_t end = std::uint64_t(already_read_) + count;
    // Measured against the end of the client data, not the buffer, so the final padding is never
    // handed out as content.
    if (end > header_.end_client_data)
        throw ds::exception(describe() + formatted(boost::wformat(L"crypto_istream::read(): out of range while reading the content (tried to read %1% total bytes but only %2% are available)!") %
                                                   end % header_.end_client_data));
    // The copy must come first: advance may release the packet and clear the buffer.
    std::memcpy(data, buffer_.data() + already_read_, count);
    advance(count);
}

std::uint32_t crypto_istream::remaining_client_read() const {
    // The client part counts as reached only once the padding after the server data has been
    // passed, which advance does when the last server field is read.
    if (already_read_ < padded_size(header_.end_server_data))
        throw ds::exception(describe() + formatted(boost::wformat(L"crpyto_istream::remaining_client_read(): not in client part (already_read was %1% but end_server_data was %2%)!") %
                                                   already_read_ % header_.end_server_data));
    return header_.end_client_data - already_read_;
}

// The writer pads the server part even when no client data follows, so an empty client part shows
// as equal ends: 20 server bytes give 32 on both sides.
bool crypto_istream::client_part_empty() const { return padded_size(header_.end_server_data) == header_.end_client_data; }

void crypto_istream::ignore_rest() {
    // One step to the end, whatever mix of server data, padding and client data is left; landing
    // there makes advance release the packet.
    if (already_read_ != header_.end_client_data) advance(header_.end_client_data - already_read_);
    if (state_ != waiting_header) throw ds::exception(L"Logic error in icrypto::ignore_rest(): Didn't ignore the whole packet!");
}

void crypto_istream::skip_packet() {
    // The state is set to complete because advance refuses to move in another one; here the body
    // has been read but its digest did not match.
    state_ = complete;
    ignore_rest();
}

void crypto_istream::drop_invalid_packet(const std::wstring& reason) {
    std::string narrow;
    append_narrow_lossy(narrow, reason);
    // Printed before the rest is dropped, because releasing the packet resets the header and with
    // it the id.
    std::cerr << "Invalid packet: Received id: " << unsigned(header_.packet_type) << ", reason: \"" << narrow << "\"\n";
    ignore_rest();
}

void read_append(istream_base& s, zbk::raw_vector<unsigned char>& target, std::uint32_t n) {
    const std::size_t before = target.size();
    // The room is made first and data() asked for afterwards, since growing may move the bytes
    // already there.
    target.resize(before + n);
    try {
        s.read(target.data() + before, n);
    } catch (...) {
        target.resize(before); // no unread bytes left behind as data
        throw;
    }
}

} // namespace ds
