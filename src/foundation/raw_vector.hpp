/*
 * Manages one heap block through three pointers: elements lie between begin_ and end_, spare room
 * between end_ and cap_. Additions with a value or a source range go through the insert overloads,
 * which append directly at the end and otherwise let open_gap shift the tail. Growth at least
 * doubles the capacity and moves the elements to a new block, so pointers and iterators taken
 * earlier are then invalid. Shrinking and clearing only move end_ and keep the block.
 */
#pragma once
// A growable buffer of trivially copyable elements that does not initialise what it adds when
// it grows: sizing a buffer before reading or decoding into it costs no fill.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <type_traits>

namespace zbk {

template <class T> class raw_vector {
    // Elements are moved with memcpy and memmove and dropped without a destructor call, which only
    // such types allow.
    static_assert(std::is_trivially_copyable_v<T>, "raw_vector holds plain bytes and words");

public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;

    raw_vector() = default;
    explicit raw_vector(size_type n) { resize(n); }
    raw_vector(size_type n, T value) { resize(n, value); }
    // The copy gets a block of exactly the other's size, not its capacity; an empty source
    // allocates nothing.
    raw_vector(const raw_vector& other) {
        if (other.size()) {
            begin_ = allocate(other.size());
            std::memcpy(begin_, other.begin_, other.size() * sizeof(T));
            end_ = cap_ = begin_ + other.size();
        }
    }
    raw_vector(raw_vector&& other) noexcept { swap(other); }
    raw_vector& operator=(const raw_vector& other) {
        // Self-assignment must stop here, as clear would empty the source before it is copied.
        if (this != &other) {
            clear();
            insert(end(), other.begin(), other.end());
        }
        return *this;
    }
    raw_vector& operator=(raw_vector&& other) noexcept {
        if (this != &other) {
            // Two swaps, so that other ends empty and without a block, while the old block of this
            // vector is freed with the local. A single swap would leave that block in other.
            raw_vector gone;
            gone.swap(other);
            swap(gone);
        }
        return *this;
    }
    ~raw_vector() { deallocate(); }

    size_type size() const { return static_cast<size_type>(end_ - begin_); }
    size_type capacity() const { return static_cast<size_type>(cap_ - begin_); }
    bool empty() const { return begin_ == end_; }
    static constexpr size_type max_size() { return std::numeric_limits<size_type>::max() / sizeof(T); }

    T* data() { return begin_; }
    const T* data() const { return begin_; }
    iterator begin() { return begin_; }
    iterator end() { return end_; }
    const_iterator begin() const { return begin_; }
    const_iterator end() const { return end_; }
    T& operator[](size_type i) { return begin_[i]; }
    const T& operator[](size_type i) const { return begin_[i]; }
    T& back() { return end_[-1]; }

    // May reserve more than asked: at capacity 100, a request for 101 gives 200, while one for 500
    // gives 500.
    void reserve(size_type n) {
        if (n <= capacity()) return;
        reallocate(grown(n));
    }

    // growing leaves the added elements as the storage held them
    void resize(size_type n) {
        if (n > size()) {
            reserve(n);
            end_ = begin_ + n;
        } else {
            // The block stays, so resize(4), clear() and resize(4) again show the same four
            // elements.
            end_ = begin_ + n;
        }
    }

    void resize(size_type n, T value) {
        if (n > size()) insert(end(), n - size(), value);
        else end_ = begin_ + n;
    }

    // The value is taken by copy, so pushing an element of this same vector works even when growth
    // frees the old block.
    void push_back(T value) { insert(end(), size_type(1), value); }

    iterator insert(const_iterator position, const T* first, const T* last) {
        const size_type added = static_cast<size_type>(last - first);
        if (added == 0) return const_cast<iterator>(position);
        // a range out of this vector itself would be overwritten by the move or freed by the growth
        if (first < end_ && last > begin_) {
            raw_vector copy;
            copy.begin_ = copy.allocate(added);
            std::memcpy(copy.begin_, first, added * sizeof(T));
            copy.end_ = copy.cap_ = copy.begin_ + added;
            // The copy has its own block, so the overlap test fails in this second call and the
            // recursion ends there. Position is still valid, because this vector has not changed
            // yet.
            return insert(position, copy.begin(), copy.end());
        }
        if (position == end_) { // appending, the common case: no tail to move
            const size_type needed = checked_sum(added);
            if (needed > capacity()) reallocate(grown(needed));
            // Read only after the growth, which may have replaced the block.
            T* gap = end_;
            std::memcpy(gap, first, added * sizeof(T));
            end_ += added;
            return gap;
        }
        T* gap = open_gap(position, added);
        std::memcpy(gap, first, added * sizeof(T));
        return gap;
    }

    iterator insert(const_iterator position, size_type count, T value) {
        if (count == 0) return const_cast<iterator>(position);
        T* gap;
        if (position == end_) {
            const size_type needed = checked_sum(count);
            if (needed > capacity()) reallocate(grown(needed));
            gap = end_;
            end_ += count;
        } else {
            gap = open_gap(position, count);
        }
        std::fill(gap, gap + count, value);
        return gap;
    }

    iterator erase(const_iterator first, const_iterator last) {
        T* f = const_cast<T*>(first);
        T* l = const_cast<T*>(last);
        if (f != l) {
            // The tail may overlap its new place, hence memmove. Erasing indexes 1 and 2 of 1 2 3
            // 4 5 moves 4 5 back by two and leaves 1 4 5.
            std::memmove(f, l, static_cast<size_type>(end_ - l) * sizeof(T));
            end_ -= (l - f);
        }
        return f;
    }

    void clear() { end_ = begin_; }

    void swap(raw_vector& other) noexcept {
        std::swap(begin_, other.begin_);
        std::swap(end_, other.end_);
        std::swap(cap_, other.cap_);
    }

private:
    static T* allocate(size_type n) { return std::allocator<T>().allocate(n); }
    void deallocate() {
        // The allocator must get back the count it was asked for, so cap_ - begin_ has to equal
        // the allocated size at all times.
        if (begin_) std::allocator<T>().deallocate(begin_, capacity());
        begin_ = end_ = cap_ = nullptr;
    }

    // max(2 x capacity, needed), without wrapping
    size_type grown(size_type needed) const {
        // Capacity 8 gives 16 for a need of 9 and 40 for a need of 40; capacity 0 gives just the
        // need.
        const size_type cap = capacity();
        const size_type doubled = cap > max_size() / 2 ? max_size() : cap * 2;
        return std::max(doubled, needed);
    }

    size_type checked_sum(size_type added) const {
        // Written as a subtraction because size() + added could wrap; it throws before anything
        // has changed.
        if (added > max_size() - size()) throw std::length_error("raw_vector: size overflow");
        return size() + added;
    }

    // Needs new_capacity >= size(). The block is allocated first, so a failed allocation leaves
    // the vector as it was, and the size is read before deallocate nulls the pointers.
    void reallocate(size_type new_capacity) {
        T* block = allocate(new_capacity);
        const size_type n = size();
        if (n) std::memcpy(block, begin_, n * sizeof(T));
        deallocate();
        begin_ = block;
        end_ = block + n;
        cap_ = block + new_capacity;
    }

    // makes room for `added` elements before position; returns the start of the gap
    T* open_gap(const_iterator position, size_type added) {
        // Kept as an index, since position points into a block that may be freed below.
        const size_type offset = static_cast<size_type>(position - begin_);
        const size_type needed = checked_sum(added);
        if (needed > capacity()) {
            const size_type new_capacity = grown(needed);
            // Head and tail go straight to their final places, so the tail is not moved twice.
            // With five elements in a full block, offset 2 and three added, the new capacity is
            // 10, the head fills 0 to 1, the tail 5 to 7, and the gap is 2 to 4.
            T* block = allocate(new_capacity);
            if (offset) std::memcpy(block, begin_, offset * sizeof(T));
            const size_type tail = size() - offset;
            if (tail) std::memcpy(block + offset + added, begin_ + offset, tail * sizeof(T));
            deallocate();
            begin_ = block;
            end_ = block + needed;
            cap_ = block + new_capacity;
        } else {
            // The old and new places of the tail can overlap, so memcpy would not do.
            std::memmove(begin_ + offset + added, begin_ + offset, (size() - offset) * sizeof(T));
            end_ += added;
        }
        return begin_ + offset;
    }

    // All three are null when there is no block; otherwise begin_ <= end_ <= cap_.
    T* begin_ = nullptr;
    T* end_ = nullptr;
    T* cap_ = nullptr;
};

// Compares bytes, not values. Two empty vectors are equal without memcmp, as their pointers may be
// null.
template <class T> bool operator==(const raw_vector<T>& a, const raw_vector<T>& b) {
    return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}
template <class T> bool operator!=(const raw_vector<T>& a, const raw_vector<T>& b) { return !(a == b); }

} // namespace zbk
