#pragma once
// The two byte-stream interfaces every protocol field goes through, and two streams over memory
// (for parsing a buffer that is already held, and for building one).
#include "foundation/exception.hpp"
#include "foundation/raw_vector.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace ds {

class ostream_base {
public:
    ostream_base() = default;
    ostream_base(const ostream_base&) = delete;
    ostream_base& operator=(const ostream_base&) = delete;

    // appends count bytes
    virtual void write(const void* data, std::uint32_t count) = 0;
    virtual ~ostream_base() = default;
};

class istream_base {
public:
    istream_base() = default;
    istream_base(const istream_base&) = delete;
    istream_base& operator=(const istream_base&) = delete;

    // fills exactly count bytes or throws
    virtual void read(void* data, std::uint32_t count) = 0;
    virtual ~istream_base() = default;
};

// Reads a borrowed byte range; a read past its end throws and consumes nothing.
class memory_istream : public istream_base {
public:
    memory_istream(const void* data, std::size_t size)
        : pos_(static_cast<const unsigned char*>(data)), end_(pos_ + size) {}

    void read(void* data, std::uint32_t count) override {
        if (count == 0) return;
        if (count > remaining())
            throw ds::exception(L"memory_istream: read of " + std::to_wstring(count) + L" bytes, but only " +
                                std::to_wstring(remaining()) + L" are left!");
        std::memcpy(data, pos_, count);
        pos_ += count;
    }
    std::size_t remaining() const { return static_cast<std::size_t>(end_ - pos_); }

private:
    const unsigned char* pos_;
    const unsigned char* end_;
};

// Appends to a borrowed byte buffer.
class memory_ostream : public ostream_base {
public:
    explicit memory_ostream(zbk::raw_vector<unsigned char>& target) : target_(target) {}

    void write(const void* data, std::uint32_t count) override {
        const auto* p = static_cast<const unsigned char*>(data);
        target_.insert(target_.end(), p, p + count);
    }

private:
    zbk::raw_vector<unsigned char>& target_;
};

} // namespace ds
