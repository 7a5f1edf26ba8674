#pragma once
// The inputs the codec benches time PPMd on beside 7zz, made here from fixed seeds (raw mt19937
// words only: its sequence is the same with every standard library), so that a test can hold the
// compressed bytes of each to what an earlier build wrote.
#include "engine/color.hpp"
#include "engine/rect_encoding.hpp"
#include "support/stripe_source.hpp"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zv_test {

using byte_string = std::vector<unsigned char>;

// Prose of made-up words: a vocabulary of a few thousand words of two to four syllables, the
// common ones far more often (a word's rank decides it), sentences, numbers and paragraphs.
inline byte_string bench_text(std::size_t size) {
    static const char* const syllables[] = {"ta", "ren", "mo", "vi", "sel", "ka", "dor", "en", "li", "pra",
                                            "sto", "ne", "gar", "u", "bel", "tri", "on", "fa", "mis", "co",
                                            "hu", "der", "zan", "pe", "lo", "wer", "in", "sa", "qui", "th"};
    std::mt19937 rng(4901);
    std::vector<std::string> words(3000);
    for (std::string& w : words) {
        const std::uint32_t n = 2 + rng() % 3;
        for (std::uint32_t k = 0; k < n; ++k) w += syllables[rng() % 30];
    }
    std::string s;
    bool sentence_start = true;
    while (s.size() < size) {
        // the smaller of three draws: low ranks come far more often
        std::uint32_t rank = rng() % 3000;
        for (int k = 0; k < 2; ++k) rank = std::min<std::uint32_t>(rank, rng() % 3000);
        std::string w = words[rank];
        if (sentence_start) w[0] = static_cast<char>(w[0] - 'a' + 'A');
        s += w;
        const std::uint32_t r = rng();
        if (r % 41 == 0) s += " " + std::to_string(rng() % 2000);
        sentence_start = (r >> 8) % 13 == 0;
        s += sentence_start ? ((r >> 16) % 9 == 0 ? ".\n\n" : ". ") : (r >> 8) % 6 == 0 ? ", " : " ";
    }
    s.resize(size);
    return byte_string(s.begin(), s.end());
}

// Rect-encoded desktop-like stripes of 1920x135 markers, one after the other: windows of flat
// colour, text-like marks, and 10 % of the cells changed to a new colour, scattered.
inline byte_string bench_scattered_stripes(int stripes) {
    const std::uint32_t w = 1920, rows = 135;
    std::mt19937 rng(11);
    byte_string all;
    std::vector<std::uint32_t> cells(std::size_t(w) * rows);
    byte_string stream(ds::rect_encoding::worst_case_bytes(cells.size()));
    for (int stripe = 0; stripe < stripes; ++stripe) {
        for (std::uint32_t y = 0; y < rows; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                std::uint32_t v = 0;
                if ((x / 240 + static_cast<std::uint32_t>(stripe)) % 3 == 0) v = 0x01F0F0F0;
                if ((x / 240) % 4 == 1 && (y % 14) < 9 && rng() % 3 == 0) v = 0x01202020;
                if (rng() % 10 == 0) v = 0x01000000 | (rng() & 0x00FFFFFF);
                cells[std::size_t(y) * w + x] = v;
            }
        ds::rect_encoding enc(w, rows);
        const std::size_t n = enc.encode(cells.data(), stream.data());
        all.insert(all.end(), stream.data(), stream.data() + n);
    }
    return all;
}

// The rect-encoded stripes of one 1920x1080 frame in 10 stripes at 16-bit colour, as the host
// sends them: `percent` of the frame changed against the one before (a band through every
// stripe), or at 100 the whole picture.
inline byte_string bench_stripes(int percent) {
    constexpr std::uint32_t W = 1920, H = 1080, P = 10;
    const auto base = synthetic_frame(W, H, 0);
    auto frame = base;
    const std::uint32_t band = W * static_cast<std::uint32_t>(percent < 100 ? percent : 100) / 100;
    if (percent < 100)
        for (std::uint32_t y = 0; y < H; ++y)
            for (std::uint32_t x = 0; x < band; ++x) frame[std::size_t(y) * W + x] ^= 0x00404041u;
    std::vector<std::uint32_t> previous(base.size(), 0), markers(base.size() + 1), mask(base.size(), 0),
        known(base.size(), 0);
    std::uint8_t m = 0;
    if (percent < 100)
        ds::color_reduce({previous.data(), previous.size()}, {base.data(), base.size()}, {markers.data(), base.size()},
                         {mask.data(), mask.size()}, {known.data(), known.size()}, W, ds::color_depth::bits_16, true,
                         false, false, m);
    byte_string out;
    for (std::uint32_t part = 0; part < P; ++part) {
        const std::size_t rows = H / P, first = part * rows * W, cells = rows * W;
        ds::color_reduce({previous.data() + first, cells}, {frame.data() + first, cells}, {markers.data() + first, cells},
                         {mask.data() + first, cells}, {known.data() + first, cells}, W, ds::color_depth::bits_16, true,
                         false, false, m);
        ds::rect_encoding enc(W, static_cast<std::uint32_t>(rows));
        auto* bytes = reinterpret_cast<unsigned char*>(markers.data() + first);
        const std::size_t n = enc.encode(markers.data() + first, bytes);
        out.insert(out.end(), bytes, bytes + n);
    }
    return out;
}

// Bytes of the whole range, none likelier than another.
inline byte_string bench_random(std::size_t size) {
    std::mt19937 rng(77);
    byte_string b(size);
    for (unsigned char& c : b) c = static_cast<unsigned char>(rng() >> 24);
    return b;
}

} // namespace zv_test
