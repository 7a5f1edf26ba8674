#pragma once
// The broker's packets over its TLS link: u16 length (header included), u8 id, body. No
// encryption or check of its own.
#include "protocol/byte_stream.hpp"
#include "foundation/field_codec.hpp"
#include "foundation/raw_vector.hpp"
#include "foundation/stream.hpp"

#include <cstdint>

namespace ds {

class license_stream : public istream_base, public ostream_base {
public:
    enum state_type { waiting_header = 0, waiting_body = 1, complete = 2 };

    explicit license_stream(byte_link* link = nullptr) : link_(link) {}

    void write(const void* data, std::uint32_t count) override;
    void end_packet(std::uint8_t id);

    bool receive_packet();
    void expect(std::uint8_t id) const;
    void read(void* data, std::uint32_t count) override;
    void consume(std::uint32_t count);
    bool release_if_empty();
    void ignore_rest();

    length_and_id header() const { return header_; }
    std::uint32_t remaining() const { return remaining_; }
    state_type state() const { return state_; }
    void set_link(byte_link* link) { link_ = link; }

private:
    byte_link& link() const;

    byte_link* link_;
    state_type state_ = waiting_header;
    std::uint32_t remaining_ = 0;
    length_and_id header_;
    zbk::raw_vector<unsigned char> received_;
    zbk::raw_vector<unsigned char> outgoing_;
};

} // namespace ds
