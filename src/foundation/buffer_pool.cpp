/*
 * Hands out byte buffers from one process-wide list, the first free entry first, and adds an entry
 * when none is free; kept_ follows the capacity that the free entries hold.
 */
#include "foundation/buffer_pool.hpp"

#include "foundation/exception.hpp"

namespace ds {

buffer_pool& buffer_pool::instance() {
    static buffer_pool pool;
    return pool;
}

byte_buffer* buffer_pool::acquire() {
    for (auto& e : entries_) {
        if (!e->in_use) {
            e->in_use = true;
            // Taken off before the caller can grow the buffer, so it matches what release added.
            kept_ -= e->buffer.capacity();
            e->buffer.resize(0);
            return &e->buffer;
        }
    }
    entries_.push_back(std::make_unique<entry>());
    entries_.back()->in_use = true;
    return &entries_.back()->buffer;
}

void buffer_pool::release(byte_buffer* buffer) {
    for (auto& e : entries_) {
        if (&e->buffer == buffer) {
            if (!e->in_use) return;
            e->in_use = false;
            // kept_ never exceeds normal_frame_bytes, so this subtraction cannot wrap.
            if (e->buffer.capacity() > normal_frame_bytes - kept_) byte_buffer().swap(e->buffer);
            kept_ += e->buffer.capacity();
            return;
        }
    }
    throw ds::exception(L"Buffer not found in buffer pool on release!");
}

std::size_t buffer_pool::held_bytes() const {
    std::size_t n = 0;
    for (const auto& e : entries_) n += e->buffer.capacity();
    return n;
}

} // namespace ds
