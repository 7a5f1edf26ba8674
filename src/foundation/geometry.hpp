/*
 * Plain value types for coordinates, with the union, overlap and scaling of rectangles. A
 * rectangle stores 32-bit edges whatever T is, so T only keeps kinds of rectangle apart. Nothing
 * reorders the edges: width and height go negative if right lies before left.
 */
#pragma once
// Rectangles {left, top, right, bottom} with right and bottom exclusive, and 16-bit points.
#include <algorithm>
#include <cstdint>
#include <optional>

namespace ds {

template <class T> struct basic_point {
    T x = 0, y = 0;
    friend bool operator==(const basic_point& a, const basic_point& b) { return a.x == b.x && a.y == b.y; }
    friend bool operator!=(const basic_point& a, const basic_point& b) { return !(a == b); }
};

template <class T> struct basic_size {
    T cx = 0, cy = 0;
};

template <class T> struct basic_rect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;

    basic_rect() = default;
    basic_rect(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) : left(l), top(t), right(r), bottom(b) {}
    template <class P, class S>
    basic_rect(basic_point<P> p, basic_size<S> s) : left(p.x), top(p.y), right(p.x + s.cx), bottom(p.y + s.cy) {}

    std::int32_t width() const { return right - left; }
    std::int32_t height() const { return bottom - top; }
    // Only four zeros count: {5, 5, 5, 5} has no area either, yet is not zero.
    bool is_zero() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }

    // With exclusive edges {0, 0, 10, 10} contains (9, 9) but not (10, 9).
    template <class P> bool contains(basic_point<P> p) const {
        return left <= p.x && p.x < right && top <= p.y && p.y < bottom;
    }
    friend bool operator==(const basic_rect& a, const basic_rect& b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    }
    friend bool operator!=(const basic_rect& a, const basic_rect& b) { return !(a == b); }
};

using rect = basic_rect<long>;
using point = basic_point<short>;

// the pointer position that is not known or lies off the shared area
constexpr point no_position{-32768, -32768};

// A zero rectangle still counts as the origin: with {10, 10, 20, 20} it gives {0, 0, 20, 20}.
template <class T> basic_rect<T> bounding_rect(const basic_rect<T>& a, const basic_rect<T>& b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

template <class T> std::optional<basic_rect<T>> intersection(const basic_rect<T>& a, const basic_rect<T>& b) {
    if (a.is_zero() || b.is_zero()) return std::nullopt;
    // Strict comparisons, so touching is no overlap: {0, 0, 10, 10} and {10, 0, 20, 10} fail at 10
    // < 10.
    if (!(a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom)) return std::nullopt;
    return basic_rect<T>{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                         std::min(a.bottom, b.bottom)};
}

// Scales edges rather than sizes, so neighbours sharing an edge still share it afterwards. The
// casts cut toward zero: at 0.5 an edge of 3 becomes 1 and -3 becomes -1.
template <class T> basic_rect<T> scale(const basic_rect<T>& r, double sx, double sy) {
    return {static_cast<std::int32_t>(r.left * sx), static_cast<std::int32_t>(r.top * sy),
            static_cast<std::int32_t>(r.right * sx), static_cast<std::int32_t>(r.bottom * sy)};
}

} // namespace ds
