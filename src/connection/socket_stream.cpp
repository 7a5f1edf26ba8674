/*
 * Lets codecs read and write a socket's buffers without owning the socket or touching the network.
 * The socket is reached through one null check, so a stream without a socket raises an exception
 * instead of dereferencing null.
 */
#include "connection/socket_stream.hpp"

#include "foundation/exception.hpp"
#include "foundation/strings.hpp"

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>

namespace ds {

ds::socket& socket_stream::checked() const {
    if (!socket_) throw ds::exception(L"socket_stream: socket not set!");
    return *socket_;
}

void socket_stream::write(const void* data, std::uint32_t count) {
    if (count == 0) return;
    checked().append_send(data, count);
}

void socket_stream::read(void* data, std::uint32_t count) {
    if (count == 0) return;
    queue& q = checked().recv_queue();
    const std::uint32_t held = q.available();
    // Tested before any byte is copied, so a caller can retry the same read once more bytes have
    // arrived.
    if (count > held)
        throw ds::exception(to_wide(
            (boost::format("Not enough data in recv_queue! Can't do socket_stream::read()! Tried to read %1% but only "
                           "%2% are available! Note: This error means that the client excepted more data than it got.")
             % count % held).str()));
    auto* out = static_cast<unsigned char*>(data);
    std::uint32_t pos = 0;
    // at most two pieces: up to the end of the ring, then from its start
    for (int piece = 0; piece < 2 && pos < count; ++piece) {
        // With the read position 4 bytes before the ring's end, a read of 10 takes 4 here, then 6
        // from the start.
        const std::uint32_t n = std::min(count - pos, q.readable());
        std::memcpy(out + pos, q.read_pos(), n);
        q.advance_read(n);
        pos += n;
    }
    if (pos != count) throw ds::exception(L"socket_stream::read(): pos != sz");
}

std::uint32_t socket_stream::available() const { return checked().recv_queue().available(); }

void socket_stream::skip(std::uint32_t n) { checked().recv_queue().advance_read(n); }

void socket_stream::unget(unsigned char byte) {
    queue& q = checked().recv_queue();
    // Stepping back comes first: storing at the old read position would overwrite the next unread
    // byte.
    q.advance_read(-1);
    q.at(q.read_offset()) = byte;
}

unsigned char socket_stream::read_byte() {
    unsigned char b;
    read(&b, 1);
    return b;
}

} // namespace ds
