/*
 * Pins down how raw_vector grows, moves and copies its storage, and how the buffer pool hands
 * buffers out and takes them back. The vector tests build small byte strings through append and
 * read them back through text, comparing capacity where the growth rule matters. The pool tests
 * share one pool instance, so they give back what they acquire for the next test and rely on list
 * order when they name the buffer they expect.
 */
#include "foundation/buffer_pool.hpp"
#include "foundation/exception.hpp"
#include "foundation/raw_vector.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bytes = zbk::raw_vector<unsigned char>;

std::string text(const bytes& v) { return std::string(v.begin(), v.end()); }
void append(bytes& v, const std::string& s) {
    v.insert(v.end(), reinterpret_cast<const unsigned char*>(s.data()),
             reinterpret_cast<const unsigned char*>(s.data()) + s.size());
}

TEST(RawVector, GrowthRule) {
    bytes v;
    v.resize(100);
    EXPECT_EQ(v.capacity(), 100u);
    // Growth takes the larger of twice the old capacity and the size needed: 150 gives 200 here,
    // while 500 below beats 400 and is taken exactly.
    v.resize(150);
    EXPECT_EQ(v.capacity(), 200u);
    v.resize(500);
    EXPECT_EQ(v.capacity(), 500u);
    v.resize(10);
    EXPECT_EQ(v.size(), 10u);
    EXPECT_EQ(v.capacity(), 500u);
    v.reserve(20);
    EXPECT_EQ(v.capacity(), 500u) << "reserve never shrinks";
    bytes w;
    append(w, "abc");
    EXPECT_EQ(w.capacity(), 3u) << "first growth allocates exactly what is needed";
    append(w, "d");
    EXPECT_EQ(w.capacity(), 6u);
}

TEST(RawVector, ResizeWithValueAndShrink) {
    bytes v;
    append(v, "abcd");
    v.resize(10, 0xFF);
    ASSERT_EQ(v.size(), 10u);
    EXPECT_EQ(text(v), std::string("abcd") + std::string(6, '\xFF'));
    const auto cap = v.capacity();
    v.resize(2);
    EXPECT_EQ(text(v), "ab");
    EXPECT_EQ(v.capacity(), cap);
}

TEST(RawVector, InsertEraseInMiddle) {
    bytes v;
    append(v, "held");
    const std::string lo = "llo wor";
    // Goes between "he" and "ld": 4 + 7 bytes need 11, more than twice the capacity of 4, so the
    // storage is replaced while both halves are carried over.
    v.insert(v.begin() + 2, reinterpret_cast<const unsigned char*>(lo.data()),
             reinterpret_cast<const unsigned char*>(lo.data()) + lo.size()); // grows
    EXPECT_EQ(text(v), "hello world");
    v.reserve(64);
    v.insert(v.begin(), 3, '>'); // in place
    EXPECT_EQ(text(v), ">>>hello world");
    v.erase(v.begin(), v.begin() + 3);
    EXPECT_EQ(text(v), "hello world");
    v.erase(v.begin() + 5, v.end());
    EXPECT_EQ(text(v), "hello");
    v.clear();
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(v.capacity(), 64u);
}

TEST(RawVector, InsertOfItsOwnBytes) {
    // in place (room enough) and with growth: the source range must not be moved or freed first
    for (std::size_t reserve : {0u, 64u}) {
        bytes v;
        v.reserve(reserve);
        append(v, "abcdef");
        // With reserve 0 the capacity is 6 and ten bytes force a new block; with 64 the tail
        // shifts within the block, over the very bytes being inserted.
        v.insert(v.begin() + 1, v.begin() + 2, v.end()); // "cdef" before "b"
        EXPECT_EQ(text(v), "acdefbcdef") << reserve;
        v.insert(v.end(), v.begin(), v.end());
        EXPECT_EQ(text(v), "acdefbcdefacdefbcdef") << reserve;
    }
}

TEST(RawVector, CopySwapAndSelfAssignment) {
    bytes a;
    append(a, "12345");
    a.reserve(100);
    bytes b(a);
    EXPECT_EQ(text(b), "12345");
    EXPECT_EQ(b.capacity(), 5u);
    bytes c;
    append(c, "x");
    c = a;
    EXPECT_EQ(text(c), "12345");
    const bytes& same = c;
    // Source and target are one object here; releasing the old storage before copying would lose
    // the text.
    c = same;
    EXPECT_EQ(text(c), "12345");
    bytes d;
    d.swap(a);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(text(d), "12345");
    EXPECT_EQ(d.capacity(), 100u);
    bytes moved(std::move(d));
    EXPECT_EQ(text(moved), "12345");
}

TEST(RawVector, SizeArithmeticDoesNotWrap) {
    bytes v;
    append(v, "ab");
    const unsigned char x = 1;
    volatile std::size_t huge = bytes::max_size(); // not a constant, so the compiler does not try the fill
    // Two bytes plus max_size() is past the limit, so the sum has to be refused before anything is
    // allocated or moved.
    EXPECT_THROW(v.insert(v.end(), std::size_t(huge), x), std::length_error);
    EXPECT_EQ(text(v), "ab");
}

TEST(BufferPool, ReusesReleasedBuffersInListOrder) {
    auto& pool = ds::buffer_pool::instance();
    ds::byte_buffer* first = pool.acquire();
    ds::byte_buffer* second = pool.acquire();
    EXPECT_NE(first, second);
    first->resize(1000);
    pool.release(first);
    EXPECT_EQ(first->size(), 1000u) << "release keeps contents";
    ds::byte_buffer* third = pool.acquire();
    // Acquiring returns the earliest free entry in the list, with its size set to 0 and its
    // capacity kept.
    EXPECT_EQ(third, first);
    EXPECT_EQ(third->size(), 0u);
    EXPECT_EQ(third->capacity(), 1000u);
    pool.release(third);
    pool.release(second);
    {
        ds::scoped_buffer scoped;
        EXPECT_EQ(scoped.get(), first);
        ds::scoped_buffer other;
        EXPECT_EQ(other.get(), second);
    }
    // Getting first again shows that its scoped buffer gave it back when the block ended.
    EXPECT_EQ(pool.acquire(), first);
    pool.release(first);
}

TEST(BufferPool, FreeBuffersKeepAtMostANormalFrameTogether) {
    auto& pool = ds::buffer_pool::instance();
    const std::size_t half = ds::normal_frame_bytes / 2;
    std::vector<ds::byte_buffer*> taken;
    for (std::size_t size : {half, ds::normal_frame_bytes + 1, half + 1, std::size_t(100)}) {
        taken.push_back(pool.acquire());
        taken.back()->resize(size);
    }
    // Holds only if the four acquired buffers include all those with room that earlier tests left
    // free; otherwise the sums below would be off.
    ASSERT_EQ(pool.kept_bytes(), 0u);
    for (ds::byte_buffer* b : taken) pool.release(b);
    EXPECT_EQ(taken[0]->capacity(), half);
    EXPECT_EQ(taken[1]->capacity(), 0u) << "more than a normal frame alone";
    EXPECT_EQ(taken[2]->capacity(), 0u) << "more than a normal frame with the first";
    EXPECT_EQ(taken[3]->capacity(), 100u) << "what still fits";
    EXPECT_EQ(pool.kept_bytes(), half + 100);
    EXPECT_EQ(pool.held_bytes(), pool.kept_bytes()) << "nothing in use";
    // a kept buffer comes back with its room, which is no longer counted as kept
    ds::byte_buffer* again = pool.acquire();
    EXPECT_EQ(again, taken[0]);
    EXPECT_EQ(again->capacity(), half);
    EXPECT_EQ(pool.kept_bytes(), 100u);
    pool.release(again);
    EXPECT_EQ(pool.kept_bytes(), half + 100);
}

TEST(BufferPool, ForeignBufferIsRejected) {
    auto& pool = ds::buffer_pool::instance();
    // A local object: had the pool taken it into its list, the pool would point to a dead buffer
    // after the test.
    ds::byte_buffer foreign;
    const std::size_t before = pool.entries();
    try {
        pool.release(&foreign);
        FAIL();
    } catch (const ds::exception& e) {
        EXPECT_EQ(e.message, L"Buffer not found in buffer pool on release!");
    }
    EXPECT_EQ(pool.entries(), before);
}

} // namespace
