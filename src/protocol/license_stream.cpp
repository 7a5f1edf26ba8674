#include "protocol/license_stream.hpp"

#include "foundation/exception.hpp"
#include "foundation/strings.hpp"

#include <boost/format.hpp>

#include <cstring>
#include <iostream>

namespace ds {

byte_link& license_stream::link() const {
    if (!link_) throw ds::exception(L"license_stream: no link!");
    return *link_;
}

void license_stream::write(const void* data, std::uint32_t count) {
    const auto* p = static_cast<const unsigned char*>(data);
    if (count == 0) return;
    const std::size_t old = outgoing_.size();
    outgoing_.resize(old + count);
    std::memcpy(outgoing_.data() + old, p, count);
}

void license_stream::end_packet(std::uint8_t id) {
    try {
        const length_and_id h(truncation_check_cast<std::uint16_t>(outgoing_.size() + 3), id);
        put_length_and_id(static_cast<ostream_base&>(link()), h);
        if (!outgoing_.empty()) link().write(outgoing_.data(), static_cast<std::uint32_t>(outgoing_.size()));
    } catch (...) {
        outgoing_.clear(); // the next message must not start with this one's bytes
        throw;
    }
    outgoing_.clear();
}

bool license_stream::receive_packet() {
    if (state_ == complete) return true;
    if (state_ == waiting_header) {
        if (link().available() < 3) return false;
        get_length_and_id(static_cast<istream_base&>(link()), header_);
        if (header_.length < 3) {
            const unsigned length = header_.length;
            header_ = length_and_id();
            throw ds::exception((boost::wformat(L"license_stream: invalid packet length %1% (below the 3 header bytes)!") % length).str());
        }
        received_.resize(header_.length - 3u);
        state_ = waiting_body;
    }
    if (link().available() < received_.size()) return false;
    if (!received_.empty()) link().read(received_.data(), static_cast<std::uint32_t>(received_.size()));
    remaining_ = static_cast<std::uint32_t>(received_.size());
    state_ = complete;
    return true;
}

void license_stream::expect(std::uint8_t id) const {
    if (header_.id != id)
        throw ds::exception((boost::wformat(L"license_stream: expected header with id %1% but got %2%!") % unsigned(id) %
                             unsigned(header_.id)).str());
}

void license_stream::read(void* data, std::uint32_t count) {
    if (state_ != complete || count > remaining_)
        throw ds::exception((boost::wformat(L"license_stream::read(): out of range! Tried to read %1% bytes but only %2% are available!") %
                             count % (state_ == complete ? remaining_ : 0u)).str());
    if (count) std::memcpy(data, received_.data() + (received_.size() - remaining_), count);
    consume(count);
}

void license_stream::consume(std::uint32_t count) {
    if (state_ != complete || count > remaining_) throw ds::exception(L"license_stream: Tried to read too much!");
    remaining_ -= count;
    if (remaining_ == 0) {
        state_ = waiting_header;
        received_.clear();
    }
}

bool license_stream::release_if_empty() {
    if (state_ != complete || header_.length != 3) return false;
    consume(0);
    return true;
}

void license_stream::ignore_rest() {
    std::cout << "void ds::license_stream::ignore_rest(): Ignoring " << remaining_ << " Bytes\n";
    if (state_ == complete) consume(remaining_);
}

} // namespace ds
