#pragma once
// Rect encoding of a stripe's marker grid: rectangles and single cells of equal value, in row
// order, as side bytes plus command words. Decoding outside input never writes outside the grid.
#include "foundation/raw_vector.hpp"

#include <cstddef>
#include <cstdint>

namespace ds {

class rect_encoding {
public:
    // Resets the working storage that every rect_encoding of this thread shares: one coder per
    // thread at a time, used on the thread that made it.
    rect_encoding(std::uint32_t cells_per_row, std::uint32_t rows);

    // Room the output of encode needs: every cell its own command, plus the count word.
    static std::size_t worst_case_bytes(std::size_t cells) { return 4 + 4 * cells; }

    // Reads every cell before writing, so `output` may be `cells` itself (with worst_case_bytes room).
    std::size_t encode(const std::uint32_t* cells, unsigned char* output);
    void decode(const unsigned char* begin, const unsigned char* end, std::uint32_t* cells);

    std::size_t side_bytes() const { return side_bytes_; }
    std::size_t command_words() const { return command_words_; }

private:
    std::uint32_t width_;
    std::uint32_t rows_;
    std::size_t cells_;
    std::size_t side_bytes_ = 0;
    std::size_t command_words_ = 0;
};

namespace rect_form {
constexpr std::uint32_t single = 0x00000000;
constexpr std::uint32_t run_short = 0x04000000;
constexpr std::uint32_t run_long = 0x08000000;
constexpr std::uint32_t rect_16x16 = 0x10000000;
constexpr std::uint32_t rect_4x64 = 0x20000000;
constexpr std::uint32_t rect_256x256 = 0x40000000;
constexpr std::uint32_t rect_word = 0x80000000;
constexpr std::uint32_t form_mask = 0xFC000000;
constexpr std::uint32_t value_mask = 0x03FFFFFF;
} // namespace rect_form

} // namespace ds
