#pragma once
// PPM compression of order 7 with a 10 MiB model (PPMd family): every rect-encoded image part
// is compressed with it. Each call codes one independent stream; the model, its heap and the
// range coder belong to the calling thread, so threads may code different streams at once.
#include "foundation/raw_vector.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace ppmd {

// settings read when a model holder is made
extern int max_order;  // 7
extern int memory_mib; // 10

class pstream_base {
public:
    pstream_base() = default;
    pstream_base(const pstream_base&) = delete;
    pstream_base& operator=(const pstream_base&) = delete;
    virtual int get() = 0; // next byte 0-255, or -1 at the end
    virtual void put(int byte) = 0;
    virtual ~pstream_base() = default;
};

// reads a byte range
class pin_stream final : public pstream_base {
public:
    pin_stream(const unsigned char* begin, const unsigned char* end) : p_(begin), end_(end) {}
    int get() override { return p_ < end_ ? *p_++ : -1; }
    void put(int) override;
    bool exhausted() const { return p_ == end_; }
    const unsigned char* cursor() const { return p_; }
    const unsigned char* end() const { return end_; }
    void skip_to(const unsigned char* p) { p_ = p; }

private:
    const unsigned char* p_;
    const unsigned char* end_;
};

// appends to a byte buffer and counts what it wrote
class pout_stream final : public pstream_base {
public:
    explicit pout_stream(zbk::raw_vector<unsigned char>& out) : out_(out) {}
    int get() override;
    void put(int byte) override {
        out_.push_back(static_cast<unsigned char>(byte));
        ++count_;
    }
    std::size_t count() const { return count_; }

private:
    zbk::raw_vector<unsigned char>& out_;
    std::size_t count_ = 0;
};

// Owns the calling thread's heap for as long as coding needs it (sized on first use).
class model {
public:
    model(); // throws heap_refused when the system has no room for the heap
};

// what a model throws when the system refuses its heap
struct heap_refused : std::runtime_error {
    heap_refused() : std::runtime_error("ppmd sucks") {}
};

// gives the calling thread's heap back; its next stream makes it anew
void release_model();

class encoder {
public:
    void encode(pstream_base& in, pstream_base& out);

private:
    model model_;
};

class decoder {
public:
    // stops at the end of the stream, when the input is used up, on a corrupt stream, or once
    // `limit` bytes were written; returns the number of bytes written
    std::size_t decode(pin_stream& in, pstream_base& out,
                       std::size_t limit = std::numeric_limits<std::size_t>::max());

private:
    model model_;
};

std::size_t compress(const unsigned char* begin, const unsigned char* end, zbk::raw_vector<unsigned char>& output);
std::size_t uncompress(const unsigned char* begin, const unsigned char* end, zbk::raw_vector<unsigned char>& output,
                       std::size_t limit = std::numeric_limits<std::size_t>::max());

// for tests: how often the calling thread's model restarted since it began, and the start tables
std::size_t restart_count();
std::uint16_t binary_probability(int row, int column);
std::uint16_t see_sum(int row, int column);

} // namespace ppmd
