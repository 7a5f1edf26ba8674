// The session summary and the capped inflating of the broker's logo.
#include "foundation/exception.hpp"
#include "foundation/session_statistics.hpp"
#include "foundation/zlib.hpp"
#include "support/helpers.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

using zv_test::narrow;

// The statistics object comes from instance(), one object shared by everything in the process, so
// the test restarts it first and again at the end to keep its counts from leaking into other
// tests.
TEST(SessionStatistics, SummaryCountsBytesAndFormatsTheDuration) {
    auto& s = ds::session_statistics::instance();
    s.restart();
    s.add_sent(2000);
    s.add_sent(48);
    s.add_received(7);
    EXPECT_EQ(s.sent(), 2048u);
    // Seconds after the start and the clock text they must give: 3725 is 1 * 3600 + 2 * 60 + 5, so
    // 01:02:05. 360000 seconds are 100 hours, which must widen the field rather than wrap, and a
    // clock that ran backwards gives zero.
    const struct {
        std::int64_t seconds;
        const char* duration;
    } cases[] = {{0, "00:00:00"}, {3725, "01:02:05"}, {59, "00:00:59"}, {360000, "100:00:00"}, {-5, "00:00:00"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        // The end time is passed in as an offset from start_time(), so no case has to wait for
        // real time to pass.
        EXPECT_EQ(narrow(s.summary(s.start_time() + c.seconds)),
                  std::string("The Session has been closed\n\t[Total bytes sent in Session: 2048 KiB]\n"
                              "\t[Total bytes received in Session: 7 KiB]\n\t[Duration: ") +
                      c.duration + " (HH:MM:SS)]\n" + std::string(48, '-') + "\n\n");
    }
    s.restart();
    EXPECT_EQ(s.sent(), 0u);
    EXPECT_EQ(s.received(), 0u);
}

std::vector<std::uint8_t> deflate(const std::vector<std::uint8_t>& data) {
    // compressBound gives the worst-case size; compress then overwrites n with the bytes really
    // used, and the resize cuts off the rest.
    uLongf n = compressBound(static_cast<uLong>(data.size()));
    std::vector<std::uint8_t> out(n);
    EXPECT_EQ(compress(out.data(), &n, data.data(), static_cast<uLong>(data.size())), Z_OK);
    out.resize(n);
    return out;
}

// Returns the text of the exception, or "" when inflating succeeded. The output starts with five
// bytes in it, so finding it empty after a failure proves it was cleared.
std::string uncompress_failure(const std::vector<std::uint8_t>& in, std::size_t limit = zlib::uncompress_limit) {
    std::vector<std::uint8_t> out(5, 1);
    try {
        zlib::uncompress(in.data(), in.data() + in.size(), out, limit);
    } catch (const ds::exception& e) {
        EXPECT_TRUE(out.empty()); // nothing half-made is left behind
        return narrow(e.message);
    }
    return "";
}

TEST(Zlib, InflatesExactlyWhatWasCompressedAcrossTheGrowthSteps) {
    // The last size, 5 MiB and 17 bytes, is no round number, so the output has to be trimmed to
    // the exact length.
    for (std::size_t size : {std::size_t(1), std::size_t(1) << 20, (std::size_t(5) << 20) + 17}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> data(size);
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
        const auto z = deflate(data);
        std::vector<std::uint8_t> out;
        EXPECT_EQ(zlib::uncompress(z.data(), z.data() + z.size(), out), size);
        EXPECT_TRUE(out == data);
    }
    std::vector<std::uint8_t> out(3, 1);
    // Equal pointers make an empty input, which is no error: the result is 0 and the three old
    // bytes are gone.
    const std::uint8_t none = 0;
    EXPECT_EQ(zlib::uncompress(&none, &none, out), 0u);
    EXPECT_TRUE(out.empty());
}

TEST(Zlib, BadAndOversizedDataFailWithTheirText) {
    auto good = deflate(std::vector<std::uint8_t>(1000, 'a'));
    auto truncated = good;
    // The header survives the cut, so the failure is running out of input, not bad data.
    truncated.resize(truncated.size() / 2);
    auto corrupt = good;
    corrupt[0] = 0x00; // not a zlib header
    EXPECT_EQ(uncompress_failure(corrupt), "zlib: Z_DATA_ERROR!");
    EXPECT_EQ(uncompress_failure(truncated), "zlib: Z_BUF_ERROR!");
    // 17 MiB of zeros compress to a few KiB: the cap stops them
    EXPECT_EQ(uncompress_failure(deflate(std::vector<std::uint8_t>(17u << 20, 0))), "zlib: output larger than 16 MiB!");
    // Exactly 16 MiB still passes, so the limit is inclusive.
    EXPECT_EQ(uncompress_failure(deflate(std::vector<std::uint8_t>(16u << 20, 0))), "");
}

} // namespace
