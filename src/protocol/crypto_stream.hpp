#pragma once
// The packets of the session-server link: a 32-byte encrypted header, then the server part
// (server key) and the client part (client key), each padded to 16 bytes. The writer frames and
// encrypts; the reader collects without blocking, decrypts, checks and hands out the fields.
#include "protocol/byte_stream.hpp"
#include "foundation/raw_vector.hpp"
#include "foundation/stream.hpp"
#include "protocol/cipher.hpp"

#include <cstdint>
#include <string>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace ds {

constexpr std::uint32_t max_packet_length = 0x8000;
constexpr std::uint32_t crypto_header_size = 32;

struct crypto_header {
    std::uint16_t length = 0;
    std::uint8_t packet_type = 0;
    unsigned char sha1[20] = {};
    std::uint32_t packet_id = 0xFFFFFFFF;
    std::uint16_t end_server_data = 0;
    std::uint16_t end_client_data = 0;
    std::uint8_t reserved = 0;

    void reset() { *this = crypto_header(); }
    void serialise(unsigned char (&out)[crypto_header_size]) const;
    static crypto_header parse(const unsigned char (&in)[crypto_header_size]);
};

// SHA-1 with one reused context.
class sha1_digest {
public:
    sha1_digest();
    ~sha1_digest();
    sha1_digest(const sha1_digest&) = delete;
    sha1_digest& operator=(const sha1_digest&) = delete;
    void compute(const unsigned char* data, std::size_t size, unsigned char (&out)[20]);

private:
    EVP_MD_CTX* ctx_;
};

class crypto_ostream : public ostream_base {
public:
    explicit crypto_ostream(byte_sink* sink = nullptr);

    void write(const void* data, std::uint32_t count) override;
    void begin_client_part();
    std::uint32_t remaining_write() const;
    void end_packet(std::uint8_t type);
    // forgets the packet being built; nothing of it is sent
    void discard_packet() { reset_packet(); }

    void set_sink(byte_sink* sink) { sink_ = sink; }
    void set_server_key(const unsigned char* key) { server_.set_key(key); }
    void set_client_key(const unsigned char* key) { client_.set_key(key); }
    // The link under the stream is gone (replaced by a reconnect): every later packet throws
    // instead of reaching a socket that no longer exists.
    void detach();
    bool detached() const { return detached_; }
    std::uint32_t count() const { return count_; }
    bool in_client_part() const { return client_part_; }
    std::size_t body_size() const { return body_.size(); }

private:
    void reset_packet();

    byte_sink* sink_;
    aes_cbc server_{aes_cbc::mode_encrypt};
    aes_cbc client_{aes_cbc::mode_encrypt};
    std::uint32_t end_server_ = 0;
    bool client_part_ = false;
    std::uint32_t count_ = 0;
    bool detached_ = false;
    zbk::raw_vector<unsigned char> body_;
    zbk::raw_vector<unsigned char> header_;
    sha1_digest sha1_;
};

class crypto_istream : public istream_base {
public:
    class invalid_read : public ds::exception {
    public:
        using ds::exception::exception;
    };
    enum state_type { waiting_header = 0, waiting_body = 1, complete = 2 };

    explicit crypto_istream(byte_source* source = nullptr);

    bool receive_packet();
    bool expect(std::uint8_t id, const std::wstring& context);
    void read(void* data, std::uint32_t count) override;
    std::uint32_t remaining_client_read() const;
    bool client_part_empty() const;
    void ignore_rest();
    void skip_packet();
    void drop_invalid_packet(const std::wstring& reason);

    crypto_header header() const { return header_; }
    std::uint8_t packet_type() const { return header_.packet_type; }
    std::uint16_t length() const { return header_.length; }
    std::wstring describe() const;
    state_type state() const { return state_; }
    std::uint32_t expected_id() const { return expected_id_; }
    std::uint32_t position() const { return already_read_; }

    void set_source(byte_source* source) { source_ = source; }
    void set_server_key(const unsigned char* key) { server_.set_key(key); }
    void set_client_key(const unsigned char* key) { client_.set_key(key); }
    // as crypto_ostream::detach: receiving on a replaced link throws
    void detach();

    // A packet id out of sequence (packets were lost or repeated) or a header whose values do not
    // fit together (the framing is lost): the stream cannot go on, every later packet would be out
    // of step too. It then reports no packet, and the owner of the link ends it; empty while the
    // stream is sound.
    const std::wstring& link_failure() const { return link_failure_; }

private:
    void advance(std::uint32_t n);
    void release();
    void check_header() const;
    byte_source& source() const;

    byte_source* source_;
    aes_cbc server_{aes_cbc::mode_decrypt};
    aes_cbc client_{aes_cbc::mode_decrypt};
    std::uint32_t already_read_ = 0;
    state_type state_ = waiting_header;
    std::uint32_t expected_id_ = 0;
    bool detached_ = false;
    std::wstring link_failure_;
    crypto_header header_;
    zbk::raw_vector<unsigned char> buffer_;
    sha1_digest sha1_;
};

// Grows `target` by n and reads n bytes into the new end; on failure the size is as before.
void read_append(istream_base& s, zbk::raw_vector<unsigned char>& target, std::uint32_t n);

} // namespace ds
