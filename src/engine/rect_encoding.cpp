#include "engine/rect_encoding.hpp"

#include "foundation/exception.hpp"

#include <cstring>
#include <limits>

namespace ds {

namespace {

constexpr unsigned char open_cell = 255;
constexpr unsigned char covered = 0;

struct working_storage {
    zbk::raw_vector<unsigned char> occupancy;
    zbk::raw_vector<unsigned char> side;
    zbk::raw_vector<std::uint32_t> commands;
};

working_storage& storage() {
    static working_storage s;
    return s;
}

inline void put_le32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

inline std::uint32_t get_le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

} // namespace

rect_encoding::rect_encoding(std::uint32_t cells_per_row, std::uint32_t rows) : width_(cells_per_row), rows_(rows) {
    const std::uint64_t cells = std::uint64_t(cells_per_row) * rows;
    if (cells > std::numeric_limits<std::size_t>::max() / 8)
        throw ds::exception(L"rect_encoding: grid too large!");
    cells_ = static_cast<std::size_t>(cells);
    working_storage& s = storage();
    s.occupancy.resize(cells_);
    if (cells_) std::memset(s.occupancy.data(), open_cell, cells_);
    s.side.clear();
    s.commands.clear();
}

// The first open cell of occ[x, w), else w: eight occupancy bytes tested at once, for the
// stretches that rectangles from the rows above covered.
inline std::size_t next_open_in_row(const unsigned char* occ, std::size_t x, std::size_t w) {
    for (; x + 8 <= w; x += 8) {
        std::uint64_t o;
        std::memcpy(&o, occ + x, 8);
        if (o) break;
    }
    while (x < w && occ[x] == covered) ++x;
    return x;
}

// covers n cells from p: runs are short, a call to memset costs more than the loop
inline void cover(unsigned char* p, std::size_t n) {
    if (n > 32) {
        std::memset(p, covered, n);
        return;
    }
    for (std::size_t k = 0; k < n; ++k) p[k] = covered;
}

std::size_t rect_encoding::encode(const std::uint32_t* cells, unsigned char* output) {
    working_storage& s = storage();
    unsigned char* occ = s.occupancy.data();
    const std::size_t w = width_;
    // Every command covers at least one cell, a rectangle with operands at least two, so neither
    // buffer outgrows the grid: sized once, they are written through cursors.
    s.commands.resize(cells_ + 1);
    s.side.resize(cells_ + 1);
    std::uint32_t* command = s.commands.data();
    unsigned char* side = s.side.data();

    for (std::size_t y = 0; y < rows_; ++y) {
        const std::size_t row = y * w;
        for (std::size_t x = 0; x < w;) {
            if (occ[row + x] == covered) {
                x = next_open_in_row(occ + row, x + 1, w);
                continue;
            }
            const std::uint32_t v = cells[row + x];

            // run along the row; covered cells of any value are taken too
            std::size_t taken = 0, covered_taken = 0, trailing = 0;
            for (std::size_t j = x; j < w; ++j) {
                if (occ[row + j] == open_cell) {
                    if (cells[row + j] != v) break;
                    occ[row + j] = covered;
                    trailing = 0;
                } else {
                    ++covered_taken;
                    ++trailing;
                }
                ++taken;
            }
            const std::size_t length = taken - trailing;
            const std::size_t inner_covered = covered_taken - trailing;
            const std::size_t start = x;
            x += taken; // every taken cell is covered now

            // extend downwards while the cells under the run hold v or are covered
            std::size_t h = 1;
            while (y + h < rows_) {
                const std::size_t below = (y + h) * w + start;
                bool fits = true;
                for (std::size_t j = 0; j < length; ++j) {
                    if (occ[below + j] != covered && cells[below + j] != v) {
                        fits = false;
                        break;
                    }
                }
                if (!fits) break;
                ++h;
            }

            if (h == 1) {
                for (std::size_t k = 0; k < length - inner_covered; ++k) *command++ = rect_form::single | v;
                continue;
            }
            if (length <= 16 && h <= 16) {
                *command++ = rect_form::rect_16x16 | v;
                *side++ = static_cast<unsigned char>((length - 1) << 4 | (h - 1));
            } else if (length <= 4 && h <= 64) {
                *command++ = rect_form::rect_4x64 | v;
                *side++ = static_cast<unsigned char>((length - 1) << 6 | (h - 1));
            } else if (length <= 256 && h <= 256) {
                *command++ = rect_form::rect_256x256 | v;
                *side++ = static_cast<unsigned char>(length - 1);
                *side++ = static_cast<unsigned char>(h - 1);
            } else {
                *command++ = rect_form::rect_word | v;
                *command++ = static_cast<std::uint32_t>(length << 16) + static_cast<std::uint32_t>(h);
            }
            for (std::size_t k = 1; k < h; ++k) cover(occ + (y + k) * w + start, length);
        }
    }
    s.commands.resize(static_cast<std::size_t>(command - s.commands.data()));
    s.side.resize(static_cast<std::size_t>(side - s.side.data()));

    side_bytes_ = s.side.size();
    command_words_ = s.commands.size();
    const std::size_t padding = (4 - side_bytes_ % 4) % 4;
    put_le32(output, static_cast<std::uint32_t>(side_bytes_));
    unsigned char* out = output + 4;
    if (side_bytes_) std::memcpy(out, s.side.data(), side_bytes_);
    out += side_bytes_;
    for (std::size_t k = 0; k < padding; ++k) *out++ = 0;
    for (std::uint32_t c : s.commands) {
        put_le32(out, c);
        out += 4;
    }
    return static_cast<std::size_t>(out - output);
}

void rect_encoding::decode(const unsigned char* begin, const unsigned char* end, std::uint32_t* cells) {
    working_storage& s = storage();
    unsigned char* occ = s.occupancy.data();
    const std::size_t w = width_;
    // A stream cut short ends the decoding where it breaks off; the cells written so far stay.
    const std::size_t length = begin && end > begin ? static_cast<std::size_t>(end - begin) : 0;
    if (length < 4) return;
    const std::uint32_t n = get_le32(begin);
    const std::size_t padding = (4 - n % 4) % 4;
    if (n > length - 4 || padding > length - 4 - n) return;
    const unsigned char* side = begin + 4;
    const unsigned char* side_end = side + n;
    const unsigned char* cmd = side_end + padding;
    bool cut = false;

    auto next_open = [&](std::size_t from) -> std::size_t {
        if (from >= cells_) return cells_;
        const void* hit = std::memchr(occ + from, open_cell, cells_ - from);
        return hit ? static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - occ) : cells_;
    };
    auto side_byte = [&]() -> unsigned {
        if (side == side_end) {
            cut = true;
            return 0;
        }
        return *side++;
    };
    auto run = [&](std::size_t start, std::size_t count, std::uint32_t value) {
        const std::size_t stop = count > cells_ - start ? cells_ : start + count;
        for (std::size_t i = start; i < stop; ++i)
            if (occ[i] == open_cell) {
                cells[i] = value;
                occ[i] = covered;
            }
    };
    auto rect = [&](std::size_t start, std::size_t rw, std::size_t rh, std::uint32_t value) {
        const std::size_t x0 = start % w, y0 = start / w;
        if (rw > w - x0) rw = w - x0; // clipped to the grid before looping
        if (rh > rows_ - y0) rh = rows_ - y0;
        for (std::size_t y = y0; y < y0 + rh; ++y) {
            const std::size_t row = y * w;
            for (std::size_t x = x0; x < x0 + rw; ++x)
                if (occ[row + x] == open_cell) {
                    cells[row + x] = value;
                    occ[row + x] = covered;
                }
        }
    };

    std::size_t start = 0;
    bool first = true;
    while (cmd < end) {
        if (end - cmd < 4) return;
        start = next_open(first ? 0 : start + 1);
        first = false;
        if (start == cells_) return; // what remains has no open cell to go to
        const std::uint32_t word = get_le32(cmd);
        cmd += 4;
        const std::uint32_t value = word & rect_form::value_mask;
        // operands are taken before anything is written: a command without them writes nothing
        unsigned b1 = 0, b2 = 0;
        switch (word & rect_form::form_mask) {
        case rect_form::run_short:
        case rect_form::rect_16x16:
        case rect_form::rect_4x64: b1 = side_byte(); break;
        case rect_form::run_long:
        case rect_form::rect_256x256:
            b1 = side_byte();
            b2 = side_byte();
            break;
        default: break;
        }
        if (cut) return;
        switch (word & rect_form::form_mask) {
        case rect_form::single: run(start, 1, value); break;
        case rect_form::run_short: run(start, b1 + 1, value); break;
        case rect_form::run_long: run(start, b1 * 256 + b2, value); break;
        case rect_form::rect_16x16: rect(start, (b1 >> 4) + 1, (b1 & 15) + 1, value); break;
        case rect_form::rect_4x64: rect(start, (b1 >> 6) + 1, (b1 & 63) + 1, value); break;
        case rect_form::rect_256x256: rect(start, b1 + 1, b2 + 1, value); break;
        case rect_form::rect_word: {
            if (end - cmd < 4) return;
            const std::uint32_t extra = get_le32(cmd);
            cmd += 4;
            rect(start, extra >> 16, extra & 0xFFFF, value);
            break;
        }
        default: throw ds::exception(L"rect_encoding::decode read an unknown Encoding!!");
        }
    }
}

} // namespace ds
