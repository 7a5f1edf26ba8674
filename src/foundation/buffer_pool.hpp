#pragma once
// Reused byte buffers for short-lived work: a released buffer keeps its capacity, so a steady
// stream of similar packets allocates nothing after warm-up. GUI thread only.
#include "foundation/raw_vector.hpp"

#include <cstddef>
#include <memory>
#include <vector>

namespace ds {

using byte_buffer = zbk::raw_vector<unsigned char>;

// A normal frame: 1920 x 1200 pixels of 32 bits. Buffers kept between uses hold no more than
// this, so one unusual or hostile picture does not stay in memory for the life of the process.
constexpr std::size_t normal_frame_bytes = std::size_t(1920) * 1200 * 4;

class buffer_pool {
public:
    static buffer_pool& instance();

    byte_buffer* acquire();
    // The buffer keeps its contents and capacity, unless the free buffers would then keep more
    // than a normal frame together: then its storage goes back.
    void release(byte_buffer* buffer);

    std::size_t entries() const { return entries_.size(); }
    // the storage of every entry, in use or not, and the part of it the free ones keep
    std::size_t held_bytes() const;
    std::size_t kept_bytes() const { return kept_; }

private:
    struct entry {
        bool in_use = false;
        byte_buffer buffer;
    };
    std::vector<std::unique_ptr<entry>> entries_;
    std::size_t kept_ = 0;
};

class scoped_buffer {
public:
    scoped_buffer() : buffer_(buffer_pool::instance().acquire()) {}
    ~scoped_buffer() {
        try {
            buffer_pool::instance().release(buffer_);
        } catch (...) {
        }
    }
    scoped_buffer(const scoped_buffer&) = delete;
    scoped_buffer& operator=(const scoped_buffer&) = delete;

    byte_buffer& operator*() const { return *buffer_; }
    byte_buffer* operator->() const { return buffer_; }
    byte_buffer* get() const { return buffer_; }

private:
    byte_buffer* buffer_;
};

} // namespace ds
