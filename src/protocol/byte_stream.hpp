#pragma once
// What the packet streams read from and write to: bytes that have arrived (taken without
// waiting) and bytes to send. The connection layer's socket stream is one; a buffer in memory is
// another, for tests, fuzzing and benches.
#include "foundation/stream.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

namespace ds {

class byte_source : public istream_base {
public:
    // bytes that can be read now
    virtual std::uint32_t available() const = 0;
    virtual void skip(std::uint32_t n) = 0;
};

class byte_sink : public ostream_base {};

// one link, both ways
class byte_link : public byte_source, public byte_sink {};

// What is written is there to be read, in order.
class memory_byte_stream : public byte_link {
public:
    void write(const void* data, std::uint32_t count) override {
        const auto* p = static_cast<const unsigned char*>(data);
        bytes_.insert(bytes_.end(), p, p + count);
    }
    void read(void* data, std::uint32_t count) override {
        if (count > available())
            throw ds::exception(L"memory_byte_stream: read of " + std::to_wstring(count) + L" bytes, but only " +
                                std::to_wstring(available()) + L" are there!");
        if (count) std::memcpy(data, bytes_.data() + taken_, count);
        taken_ += count;
        compact();
    }
    std::uint32_t available() const override { return static_cast<std::uint32_t>(bytes_.size() - taken_); }
    void skip(std::uint32_t n) override {
        if (n > available()) throw ds::exception(L"memory_byte_stream: skip beyond what is there!");
        taken_ += n;
        compact();
    }
    // everything written and not yet read, taken out
    std::vector<unsigned char> take_all() {
        std::vector<unsigned char> out(bytes_.begin() + static_cast<std::ptrdiff_t>(taken_), bytes_.end());
        bytes_.clear();
        taken_ = 0;
        return out;
    }

private:
    void compact() {
        if (taken_ == bytes_.size()) bytes_.clear(), taken_ = 0;
    }
    std::vector<unsigned char> bytes_;
    std::size_t taken_ = 0;
};

} // namespace ds
