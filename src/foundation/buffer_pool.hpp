#pragma once
// Reused byte buffers for short-lived work: a released buffer keeps its capacity, so a steady
// stream of similar packets allocates nothing after warm-up. GUI thread only.
#include "foundation/raw_vector.hpp"

#include <memory>
#include <vector>

namespace ds {

using byte_buffer = zbk::raw_vector<unsigned char>;

class buffer_pool {
public:
    static buffer_pool& instance();

    byte_buffer* acquire();
    void release(byte_buffer* buffer);

    std::size_t entries() const { return entries_.size(); }

private:
    struct entry {
        bool in_use = false;
        byte_buffer buffer;
    };
    std::vector<std::unique_ptr<entry>> entries_;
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
