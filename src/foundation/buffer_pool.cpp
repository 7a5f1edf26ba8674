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
            e->in_use = false;
            return;
        }
    }
    throw ds::exception(L"Buffer not found in buffer pool on release!");
}

} // namespace ds
