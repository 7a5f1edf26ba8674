// How long the session player takes to load a recording whose footer has no duration, so that it
// walks the items for the recording's end: 2^20 small items (image packets of unchanged stripes
// and pointer lists, as a long session of little change leaves), and 2^11 items of 16 KiB. Each is
// loaded from its file and, the baseline of the same run, from the same bytes in memory; the
// minimum and median of the rounds (ZV_PLAYER_LOAD_ROUNDS, 3 by default) are printed on lines
// beginning "player_load/". Natively and under Wine (scripts/wine-harness.sh); informational.
#include "foundation/logging.hpp"
#include "foundation/strings.hpp"
#include "qvs/recording_file.hpp"
#include "recorder/player/session_player.hpp"
#include "support/fake_player_platform.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<unsigned char>;

void u32(bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void i64(bytes& b, std::int64_t v) {
    u32(b, static_cast<std::uint32_t>(v));
    u32(b, static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32));
}

// a full image, then `items` image packets of `packet` bytes and, when `mice`, pointer lists
// between them; the footer without a duration
bytes recording(std::size_t items, std::size_t packet, bool mice) {
    bytes b(24, 0);
    u32(b, 0), u32(b, 7), u32(b, 64), u32(b, 32), u32(b, 2);
    for (std::size_t i = 0; i < items; ++i) {
        const auto t = static_cast<std::uint32_t>(i / 16);
        if (mice && i % 2) {
            u32(b, t), u32(b, 6), u32(b, 1), u32(b, 0x00100010), u32(b, 7);
        } else {
            u32(b, t), u32(b, 3), u32(b, static_cast<std::uint32_t>(packet));
            b.insert(b.end(), packet, 0);
        }
    }
    const auto footer = static_cast<std::int64_t>(b.size());
    u32(b, 0), u32(b, 8), i64(b, 0), i64(b, 0);
    b.push_back(1), b.push_back(0), b.push_back(0), b.push_back(0);
    i64(b, 24), u32(b, 0);
    for (int i = 0; i < 4; ++i) b[std::size_t(i)] = static_cast<unsigned char>(0x08154711u >> (8 * i));
    b[4] = 1;
    for (int i = 0; i < 8; ++i) b[std::size_t(8 + i)] = static_cast<unsigned char>(static_cast<std::uint64_t>(footer) >> (8 * i));
    return b;
}

// one load, in ms; the player's duration must be the latest item's time
double load_ms(const std::wstring& path, const bytes* memory, std::int64_t expected) {
    zv_test::fake_platform platform;
    ds::sp::recording_opener open;
    if (memory) open = [memory](const std::wstring&) { return ds::sp::memory_source(memory->data(), memory->size()); };
    const auto start = std::chrono::steady_clock::now();
    ds::sp::session_player player(platform, path, false, open);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (player.duration() != expected)
        std::fprintf(stderr, "player_load: the duration is %lld ms, not %lld\n", static_cast<long long>(player.duration()),
                     static_cast<long long>(expected));
    return ms;
}

struct figures {
    double min = 0, median = 0;
};

figures of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2]};
}

} // namespace

int main() {
    const char* r = std::getenv("ZV_PLAYER_LOAD_ROUNDS");
    const int rounds = std::max(1, r ? std::atoi(r) : 3);
    // the player logs its footer and the end it found: not part of the figures
    std::ostream nowhere(nullptr);
    logger::instance().set_sink(&nowhere);
    struct bench_case {
        const char* name;
        std::size_t items, packet;
        bool mice;
    };
    const bench_case cases[] = {{"small_items_1048576", std::size_t(1) << 20, 6, true}, {"items_of_16KiB_2048", 2048, 16384, false}};
    for (const bench_case& c : cases) {
        const bytes b = recording(c.items, c.packet, c.mice);
        const fs::path file = fs::temp_directory_path() / (std::string("player_load_") + c.name + ".zvtrec");
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        }
#ifdef _WIN32
        const std::wstring path = file.wstring();
#else
        const std::wstring path = ds::to_wide(file.string());
#endif
        const auto latest = static_cast<std::int64_t>((c.items - 1) / 16);
        std::vector<double> from_file, from_memory;
        for (int i = 0; i < rounds; ++i) {
            from_file.push_back(load_ms(path, nullptr, latest));
            from_memory.push_back(load_ms(path, &b, latest));
        }
        std::error_code ignored;
        fs::remove(file, ignored);
        const figures f = of(from_file), m = of(from_memory);
        std::printf("player_load/%s bytes=%zu file_ms_min=%.1f file_ms_median=%.1f memory_ms_min=%.1f memory_ms_median=%.1f "
                    "file_over_memory=%.2f\n",
                    c.name, b.size(), f.min, f.median, m.min, m.median, f.median / m.median);
        std::fflush(stdout);
    }
    logger::instance().set_sink(&std::cout);
    return 0;
}
