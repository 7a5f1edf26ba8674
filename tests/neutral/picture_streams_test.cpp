// Streams written by an earlier build of the picture codecs, kept as files: every build must read
// them back to the same bytes and write the same bytes from the same input, or host, guest and
// old recordings no longer understand each other. The inputs are made here from fixed seeds
// (raw mt19937 words only: its sequence is the same with every standard library).
//
// Set ZV_WRITE_PICTURE_STREAMS to a folder to write the files anew there instead of comparing.
#include "engine/color.hpp"
#include "engine/ppmd.hpp"
#include "engine/rect_encoding.hpp"
#include "support/codec_bench_inputs.hpp"
#include "support/helpers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

const char* write_folder() { return std::getenv("ZV_WRITE_PICTURE_STREAMS"); }

bytes read_file(const std::string& name) { return zv_test::read_whole_file(std::string(ZV_PICTURE_STREAMS_DIR) + "/" + name); }

void write_file(const std::string& name, const bytes& b) {
    FILE* f = std::fopen((std::string(write_folder()) + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr) << name;
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

bytes compress(const bytes& in) {
    zbk::raw_vector<unsigned char> out;
    ppmd::compress(in.data(), in.data() + in.size(), out);
    return bytes(out.begin(), out.end());
}

bytes uncompress(const bytes& in, std::size_t limit) {
    zbk::raw_vector<unsigned char> out;
    ppmd::uncompress(in.data(), in.data() + in.size(), out, limit);
    return bytes(out.begin(), out.end());
}

// First index where two byte strings differ, for a readable failure.
std::string first_difference(const bytes& a, const bytes& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at " +
           std::to_string(i);
}

// Pseudo-English with numbers and line breaks: binary contexts, SEE and rescaling all get work.
bytes text_input() {
    static const char* const words[] = {"the",    "picture", "of",     "a",      "screen", "is",     "sent",
                                        "in",     "stripes", "and",    "each",   "stripe", "changes", "only",
                                        "where",  "pixels",  "moved",  "guest",  "host",   "session", "window",
                                        "shared", "colour",  "depth",  "which",  "when",   "Zentrova", "meeting"};
    std::mt19937 rng(21);
    std::string s;
    while (s.size() < 96 * 1024) {
        const std::uint32_t r = rng();
        s += words[r % 28];
        if (r % 17 == 0) s += " " + std::to_string(rng() % 100000);
        s += (r >> 8) % 23 == 0 ? ".\n" : (r >> 8) % 7 == 0 ? ", " : " ";
    }
    return bytes(s.begin(), s.end());
}

// 4 KiB of full-range bytes, then bytes of 8 values: enough new contexts to fill the model's
// memory once, so the stream crosses a restart.
bytes random_input() {
    std::mt19937 rng(1234);
    bytes b(720 * 1024);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i < 4096 ? rng() : rng() % 8);
    return b;
}

TEST(PictureStreams, TextDecodesAndEncodesAsBefore) {
    const bytes input = text_input();
    const bytes made = compress(input);
    if (write_folder()) return write_file("text.ppmd", made);
    const bytes kept = read_file("text.ppmd");
    ASSERT_FALSE(kept.empty()) << "text.ppmd is missing";
    const bytes back = uncompress(kept, input.size());
    EXPECT_TRUE(back == input) << first_difference(back, input);
    EXPECT_TRUE(made == kept) << first_difference(made, kept);
}

TEST(PictureStreams, RandomDataAcrossARestartDecodesAndEncodesAsBefore) {
    const bytes input = random_input();
    const std::size_t before = ppmd::restart_count();
    const bytes made = compress(input);
    ASSERT_GE(ppmd::restart_count() - before, 1u) << "the input must make the model restart";
    if (write_folder()) return write_file("random.ppmd", made);
    const bytes kept = read_file("random.ppmd");
    ASSERT_FALSE(kept.empty()) << "random.ppmd is missing";
    const bytes back = uncompress(kept, input.size());
    EXPECT_TRUE(back == input) << first_difference(back, input);
    EXPECT_TRUE(made == kept) << first_difference(made, kept);
}

// ---- rect-encoded stripes: colour reduction, rect encoding and PPMd as the host runs them ----

constexpr std::uint32_t W = 1920, R = 108;

// A desktop-like stripe: flat windows, a gradient, text-like marks, a few scattered pixels.
std::vector<std::uint32_t> desktop(std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint32_t> f(std::size_t(W) * R);
    for (std::uint32_t y = 0; y < R; ++y)
        for (std::uint32_t x = 0; x < W; ++x) {
            std::uint32_t p = 0x00D8D8D8;
            if ((x / 320 + seed) % 3 == 0) p = 0x00204080 + ((x * 255 / W) << 16) + y;
            if ((x / 320) % 4 == 1 && y % 14 < 9 && rng() % 3 == 0) p = 0x00101010;
            if (rng() % 97 == 0) p = rng() & 0x00FFFFFF;
            if ((rng() & 0xFF) == 0) p |= 0xFF000000; // the fourth byte is dropped by the reduction
            f[std::size_t(y) * W + x] = p;
        }
    return f;
}

// the same with a moved window, new marks and some noise: some cells kept, some changed
std::vector<std::uint32_t> moved(std::vector<std::uint32_t> f, std::uint32_t seed) {
    std::mt19937 rng(seed);
    for (std::uint32_t y = 10; y < 90; ++y)
        for (std::uint32_t x = 400 + seed * 7; x < 900 + seed * 7; ++x) f[std::size_t(y) * W + x] = 0x00F0E0D0 - x;
    for (int k = 0; k < 4000; ++k) f[rng() % f.size()] ^= rng() & 0x00FFFFFF;
    return f;
}

struct stripe_case {
    ds::color_depth::type depth;
    bool share_desktop;
};
const stripe_case stripe_cases[] = {
    {ds::color_depth::bits_16, false}, {ds::color_depth::bits_12, false}, {ds::color_depth::bits_24, false},
    {ds::color_depth::bits_4, false},  {ds::color_depth::bits_8, true},
};

std::uint64_t fnv(const std::vector<std::uint32_t>& v) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::uint32_t w : v)
        for (int k = 0; k < 4; ++k) h = (h ^ ((w >> (8 * k)) & 0xFF)) * 1099511628211ull;
    return h;
}

// One stripe through the host's road: what it writes (markers as a rect stream, the previous
// frame, the known desktop, the change mask) and the grid the guest gets back from the stream.
struct stripe_result {
    bytes rect;                    // the rect-encoded markers
    std::vector<std::uint32_t> markers;
    std::uint64_t previous_hash = 0, known_hash = 0;
    std::uint8_t change_mask = 0;
    bool unchanged = false;
};

stripe_result host_road(const stripe_case& c, std::uint32_t seed) {
    const auto before = desktop(seed), now = moved(before, seed);
    std::vector<std::uint32_t> previous(before.size()), markers(before.size()), mask(before.size(), 0),
        known(before.size(), 0x00D8D8D8);
    // a non-shared block (another application's window) on the left
    for (std::uint32_t y = 20; y < 80; ++y)
        for (std::uint32_t x = 30; x < 350; ++x) mask[std::size_t(y) * W + x] = ds::marker::not_shared;
    std::uint8_t m = 0;
    ds::color_reduce({previous.data(), previous.size()}, {before.data(), before.size()}, {markers.data(), markers.size()},
                     {mask.data(), mask.size()}, {known.data(), known.size()}, W, c.depth, true, c.share_desktop, false, m);
    stripe_result r;
    r.unchanged = ds::color_reduce({previous.data(), previous.size()}, {now.data(), now.size()},
                                   {markers.data(), markers.size()}, {mask.data(), mask.size()},
                                   {known.data(), known.size()}, W, c.depth, false, c.share_desktop, false, r.change_mask);
    r.markers = markers;
    r.previous_hash = fnv(previous);
    r.known_hash = fnv(known);
    r.rect.resize(ds::rect_encoding::worst_case_bytes(markers.size()));
    ds::rect_encoding enc(W, R);
    r.rect.resize(enc.encode(markers.data(), r.rect.data()));
    return r;
}

// the file: per stripe, change mask, unchanged flag, both hashes, the PPMd stream's length and bytes
void put(bytes& b, std::uint64_t v, int n) {
    for (int k = 0; k < n; ++k) b.push_back(static_cast<unsigned char>(v >> (8 * k)));
}
std::uint64_t get(const bytes& b, std::size_t& at, int n) {
    std::uint64_t v = 0;
    for (int k = 0; k < n && at < b.size(); ++k) v |= std::uint64_t(b[at++]) << (8 * k);
    return v;
}

TEST(PictureStreams, RectStripesDecodeAndEncodeAsBefore) {
    bytes file;
    std::vector<stripe_result> results;
    for (std::size_t i = 0; i < std::size(stripe_cases); ++i) {
        results.push_back(host_road(stripe_cases[i], static_cast<std::uint32_t>(i + 1)));
        const stripe_result& r = results.back();
        const bytes packed = compress(r.rect);
        put(file, r.change_mask, 1);
        put(file, r.unchanged, 1);
        put(file, r.previous_hash, 8);
        put(file, r.known_hash, 8);
        put(file, packed.size(), 4);
        file.insert(file.end(), packed.begin(), packed.end());
    }
    if (write_folder()) return write_file("stripes.ppmd", file);
    const bytes kept = read_file("stripes.ppmd");
    ASSERT_FALSE(kept.empty()) << "stripes.ppmd is missing";
    EXPECT_TRUE(file == kept) << first_difference(file, kept);
    std::size_t at = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE("stripe " + std::to_string(i));
        const stripe_result& r = results[i];
        EXPECT_EQ(get(kept, at, 1), r.change_mask);
        EXPECT_EQ(get(kept, at, 1), r.unchanged ? 1u : 0u);
        EXPECT_EQ(get(kept, at, 8), r.previous_hash);
        EXPECT_EQ(get(kept, at, 8), r.known_hash);
        const std::size_t n = static_cast<std::size_t>(get(kept, at, 4));
        ASSERT_LE(n, kept.size() - at);
        const bytes packed(kept.begin() + static_cast<std::ptrdiff_t>(at), kept.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        // the kept stream decodes to today's rect stream, which decodes to today's markers
        const bytes rect = uncompress(packed, ds::rect_encoding::worst_case_bytes(std::size_t(W) * R));
        EXPECT_TRUE(rect == r.rect) << first_difference(rect, r.rect);
        std::vector<std::uint32_t> cells(std::size_t(W) * R, 0x0BADBEEFu);
        ds::rect_encoding dec(W, R);
        dec.decode(rect.data(), rect.data() + rect.size(), cells.data());
        EXPECT_TRUE(cells == r.markers);
    }
    EXPECT_EQ(at, kept.size());
}

// ---- the inputs the codec benches time beside 7zz, at their full size ----

std::uint64_t fnv_bytes(const bytes& b) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : b) h = (h ^ c) * 1099511628211ull;
    return h;
}

// length and hash of each compressed input as an earlier build wrote it
struct bench_case {
    const char* name;
    bytes (*input)();
    std::size_t packed_size;
    std::uint64_t packed_hash;
};
const bench_case bench_cases[] = {
    {"text", [] { return zv_test::bench_text(std::size_t(1) << 20); }, 210026, 0x1faece24a87532d8ull},
    {"rect_stripes", [] { return zv_test::bench_scattered_stripes(8); }, 1002066, 0x11a71efe5a75caecull},
    {"whole_picture_stripes", [] { return zv_test::bench_stripes(100); }, 306756, 0x9a82777da12f815eull},
    {"random", [] { return zv_test::bench_random(std::size_t(1) << 19); }, 535582, 0xf032601a932bbc88ull},
};

class BenchInputs : public testing::TestWithParam<bench_case> {};

TEST_P(BenchInputs, CompressAndDecompressAsBefore) {
    const bench_case& c = GetParam();
    const bytes input = c.input();
    const bytes made = compress(input);
    EXPECT_EQ(made.size(), c.packed_size);
    EXPECT_EQ(fnv_bytes(made), c.packed_hash);
    const bytes back = uncompress(made, input.size());
    EXPECT_TRUE(back == input) << first_difference(back, input);
}

INSTANTIATE_TEST_SUITE_P(PictureStreams, BenchInputs, testing::ValuesIn(bench_cases),
                         [](const testing::TestParamInfo<bench_case>& i) { return std::string(i.param.name); });

} // namespace
