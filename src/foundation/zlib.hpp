#pragma once
// Inflating the broker's compressed session logo: outside input, so the output is capped.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zlib {

constexpr std::size_t uncompress_step = 1u << 20;
constexpr std::size_t uncompress_limit = 16u << 20;

// Clears `out` and fills it with the inflated bytes (out.size() is their count, also returned).
// Failures raise ds::exception: "zlib: Z_DATA_ERROR!" and the like, and "zlib: output larger
// than 16 MiB!" when the data inflates beyond the limit.
std::size_t uncompress(const std::uint8_t* begin, const std::uint8_t* end, std::vector<std::uint8_t>& out,
                       std::size_t limit = uncompress_limit);

} // namespace zlib
