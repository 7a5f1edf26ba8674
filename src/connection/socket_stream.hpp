#pragma once
// A socket as the byte streams of the protocol codecs: reads take from the receive ring, writes
// go to the send buffer and leave with the socket's next process().
#include "connection/socket.hpp"
#include "foundation/stream.hpp"
#include "protocol/byte_stream.hpp"

#include <cstdint>

namespace ds {

class socket_stream : public byte_link {
public:
    explicit socket_stream(ds::socket* s = nullptr) : socket_(s) {}

    void write(const void* data, std::uint32_t count) override;
    // exactly count bytes, or an exception and the ring unchanged
    void read(void* data, std::uint32_t count) override;

    std::uint32_t available() const override;
    void skip(std::uint32_t n) override;
    // puts one byte back before the read position
    void unget(unsigned char byte);
    unsigned char read_byte();

    bool is_online() const { return socket_ && socket_->is_online(); }
    void set_socket(ds::socket* s) { socket_ = s; }
    ds::socket* get_socket() const { return socket_; }

private:
    ds::socket& checked() const;

    ds::socket* socket_;
};

} // namespace ds
