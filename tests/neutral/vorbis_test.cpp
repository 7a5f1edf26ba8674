// The Vorbis coder: what the encoder makes of captured chunks, and the reader on good and bad
// streams.
#include "audio/audio_exception.hpp"
#include "audio/vorbis_encoder.hpp"
#include "audio/vorbis_reader.hpp"
#include "foundation/strings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <vorbis/vorbisfile.h>

using namespace ds::audio;

namespace {

constexpr double pi = 3.14159265358979323846;

// stereo 16-bit chunks of a tone on the left channel (the right one holds noise the coder drops)
std::vector<audio_data_type> tone_chunks(double seconds, double frequency) {
    const std::size_t frames = static_cast<std::size_t>(seconds * 22050);
    std::vector<audio_data_type> chunks;
    for (std::size_t done = 0; done < frames;) {
        audio_data_type chunk = audio_data_type::make();
        const std::size_t n = std::min<std::size_t>(1024, frames - done);
        for (std::size_t i = 0; i < n; ++i) {
            const auto left = static_cast<std::int16_t>(12000 * std::sin(2 * pi * frequency * double(done + i) / 22050));
            const auto right = static_cast<std::int16_t>((done + i) * 7919 % 20000);
            unsigned char* f = chunk.data.get() + 4 * i;
            f[0] = static_cast<unsigned char>(left & 0xff);
            f[1] = static_cast<unsigned char>((left >> 8) & 0xff);
            f[2] = static_cast<unsigned char>(right & 0xff);
            f[3] = static_cast<unsigned char>((right >> 8) & 0xff);
        }
        chunk.size = static_cast<std::int32_t>(4 * n);
        chunks.push_back(chunk);
        done += n;
    }
    return chunks;
}

std::string encode(const std::vector<audio_data_type>& chunks, bool flush) {
    std::string out;
    vorbis_encoder encoder([&](const unsigned char* b, std::size_t n) { out.append(reinterpret_cast<const char*>(b), n); });
    for (const auto& c : chunks) encoder.encode(c);
    if (flush) encoder.flush();
    return out;
}

struct decoded {
    std::vector<std::int16_t> samples;
    int channels = 0;
    long rate = 0;
};

decoded decode(const std::string& bytes) {
    decoded d;
    vorbis_reader reader(std::make_unique<std::istringstream>(bytes));
    d.channels = reader.channels();
    d.rate = reader.rate();
    try {
        for (;;) {
            audio_data_type chunk = reader.next_chunk();
            for (std::int32_t i = 0; i + 1 < chunk.size; i += 2)
                d.samples.push_back(static_cast<std::int16_t>(chunk.data[i] | (chunk.data[i + 1] << 8)));
        }
    } catch (const end_of_vorbisfile_excpetion&) {
    }
    return d;
}

// the stream's pages, each under the serial number `serial` and claiming the format `version`
std::vector<std::string> pages_as(const std::string& stream, std::uint32_t serial, unsigned char version = 0) {
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(stream.size()));
    std::memcpy(buffer, stream.data(), stream.size());
    ogg_sync_wrote(&sync, static_cast<long>(stream.size()));
    std::vector<std::string> pages;
    ogg_page page;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        page.header[4] = version;
        for (int i = 0; i < 4; ++i) page.header[14 + i] = static_cast<unsigned char>(serial >> (8 * i));
        ogg_page_checksum_set(&page);
        pages.push_back(std::string(reinterpret_cast<const char*>(page.header), static_cast<std::size_t>(page.header_len)) +
                        std::string(reinterpret_cast<const char*>(page.body), static_cast<std::size_t>(page.body_len)));
    }
    ogg_sync_clear(&sync);
    return pages;
}

std::string joined(const std::vector<std::string>& pages) {
    std::string all;
    for (const auto& p : pages) all += p;
    return all;
}

// the frequency from the rising zero crossings between the first and the last one
double frequency_of(const std::vector<std::int16_t>& s, long rate) {
    std::size_t first = 0, last = 0, crossings = 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            if (!crossings) first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return double(crossings - 1) * double(rate) / double(last - first);
}

} // namespace

TEST(VorbisEncoder, TakesTheLeftSampleOfEveryFrame) {
    for (auto [bytes, samples] : {std::pair{4096, 1024u}, {4094, 1023u}, {4, 1u}, {3, 0u}, {0, 0u}}) {
        vorbis_encoder encoder([](const unsigned char*, std::size_t) {});
        audio_data_type chunk = audio_data_type::make();
        chunk.size = bytes;
        encoder.encode(chunk);
        EXPECT_EQ(encoder.samples(), samples) << bytes << " bytes";
    }
    const unsigned char lowest[] = {0x00, 0x80, 0xff, 0x7f}, highest[] = {0xff, 0x7f, 0x00, 0x80};
    EXPECT_EQ(vorbis_encoder::left_sample(lowest), -1.0f);
    EXPECT_NEAR(vorbis_encoder::left_sample(highest), 0.99997f, 0.00001f);
}

TEST(VorbisEncoder, WritesTheHeadersBeforeAnySound) {
    const std::string headers = encode({}, false);
    ASSERT_GT(headers.size(), 58u);
    EXPECT_EQ(headers.compare(0, 4, "OggS"), 0);
    // identification, comment and set-up packets: the stream opens, one channel of 22050 Hz, no sound
    const decoded d = decode(headers);
    EXPECT_EQ(d.channels, 1);
    EXPECT_EQ(d.rate, 22050);
    EXPECT_TRUE(d.samples.empty());
}

// The end of the sound stays in the file once the stream is flushed; the file goes on as a
// stream that more audio may follow.
TEST(VorbisEncoder, AToneDecodesBackWhole) {
    for (auto [seconds, least] : {std::pair{3.0, 2.9}, {10.0, 9.9}, {60.0, 59.9}}) {
        const decoded d = decode(encode(tone_chunks(seconds, 440), true));
        const double kept = double(d.samples.size()) / double(d.rate);
        EXPECT_GE(kept, least) << seconds << " s";
        EXPECT_LE(kept, seconds + 0.05) << seconds << " s";
        EXPECT_NEAR(frequency_of(d.samples, d.rate), 440, 4) << seconds << " s";
    }
}

TEST(VorbisEncoder, CodingGoesOnAfterAFlush) {
    std::string out;
    vorbis_encoder encoder([&](const unsigned char* b, std::size_t n) { out.append(reinterpret_cast<const char*>(b), n); });
    for (const auto& c : tone_chunks(2, 440)) encoder.encode(c);
    encoder.flush();
    const std::size_t first = decode(out).samples.size();
    for (const auto& c : tone_chunks(2, 440)) encoder.encode(c);
    encoder.flush();
    const decoded d = decode(out);
    EXPECT_GE(double(d.samples.size()) / 22050, 3.9);
    EXPECT_GT(d.samples.size(), first);
}

TEST(VorbisEncoder, AFailedWriteIsRaised) {
    EXPECT_THROW(vorbis_encoder([](const unsigned char*, std::size_t) { throw ds::exception(L"disk full"); }),
                 ds::exception);
}

TEST(VorbisReader, RefusesWhatIsNoVorbisStream) {
    for (const std::string& bytes : {std::string(), std::string("OggS"), std::string(5000, 'x')}) {
        try {
            vorbis_reader reader(std::make_unique<std::istringstream>(bytes));
            ADD_FAILURE() << "opened " << bytes.size() << " bytes";
        } catch (const ds::exception& e) {
            EXPECT_EQ(e.message, L"ov_open_callbacks failed!");
        }
    }
    EXPECT_THROW(vorbis_reader(L"/nonexistent/folder/a.ogg"), ds::exception);
}

// A stream of several logical streams one after another opens as it did, and one whose later
// link is broken opens too and plays what comes before it; neither leaves memory behind.
TEST(VorbisReader, OpensAChainedStreamAndOneWhoseLaterLinkIsBroken) {
    const std::string one = encode(tone_chunks(2, 440), true), two = encode(tone_chunks(1, 660), true);
    const std::size_t first = decode(one).samples.size(), second = decode(two).samples.size();
    const std::string link_1 = joined(pages_as(one, 1)), link_2 = joined(pages_as(two, 2));
    // a link that ends after its identification page
    const std::string broken = pages_as(two, 3).front();
    struct row {
        const char* what;
        std::string bytes;
        std::size_t samples;
    };
    for (const row& r : {row{"two links", link_1 + link_2, first + second}, row{"a broken second link", link_1 + broken, first},
                         row{"a broken third link", link_1 + link_2 + broken, first + second},
                         row{"a second link of another format", link_1 + pages_as(two, 4, 1).front(), first}}) {
        SCOPED_TRACE(r.what);
        try {
            EXPECT_EQ(decode(r.bytes).samples.size(), r.samples);
        } catch (const ds::exception& e) {
            ADD_FAILURE() << ds::to_narrow(e.message);
        }
    }
}

// Bytes in the data that only look like the start of another stream (no whole page with its
// checksum) leave the stream seekable.
TEST(VorbisReader, WhatOnlyLooksLikeAnotherStreamsStartKeepsTheStreamSeekable) {
    const std::string one = encode(tone_chunks(3, 440), true);
    const std::string look_alike = std::string("OggS\0\x02", 6) + std::string(40, 'x');
    for (const std::string& bytes : {one, one + look_alike}) {
        vorbis_reader r(std::make_unique<std::istringstream>(bytes));
        r.seek(2);
        try {
            EXPECT_GT(r.next_chunk().size, 0);
        } catch (const ds::audio::end_of_vorbisfile_excpetion&) {
            ADD_FAILURE() << "the seek ended the sound (" << bytes.size() << " bytes)";
        }
    }
}

TEST(VorbisReader, AFileCutInAPageEndsAfterTheLastWholePacket) {
    const std::string whole = encode(tone_chunks(30, 440), true);
    const std::size_t all = decode(whole).samples.size();
    const decoded cut = decode(whole.substr(0, whole.size() * 2 / 3 + 17));
    EXPECT_GT(cut.samples.size(), all / 3);
    EXPECT_LT(cut.samples.size(), all);
}

// A gap is read past a bounded number of times; a failure that would come back every time ends
// the data instead of being read again for ever.
TEST(VorbisReader, ReadsPastGapsButEndsOnOtherFailures) {
    struct row {
        std::vector<long> results; // what the reads give, in order; the last one repeats
        long count;
        std::size_t reads;
    };
    const long hole = OV_HOLE, bad_link = OV_EBADLINK, invalid = OV_EINVAL;
    const std::size_t bound = static_cast<std::size_t>(vorbis_reader::hole_retries) + 1;
    for (const row& r : {row{{4096}, 4096, 1}, row{{hole, hole, 100}, 100, 3}, row{{0}, 0, 1},
                         row{{bad_link}, 0, 1}, row{{invalid}, 0, 1}, row{{hole, bad_link}, 0, 2},
                         row{{hole}, 0, bound}}) {
        std::size_t reads = 0;
        const long n = vorbis_reader::next_count([&] {
            const long v = r.results[std::min(reads, r.results.size() - 1)];
            ++reads;
            return reads > 1000 ? 0 : v;
        });
        EXPECT_EQ(n, r.count);
        EXPECT_EQ(reads, r.reads);
    }
}

TEST(VorbisReader, AMissingPageIsAGapThatIsPassed) {
    const std::string whole = encode(tone_chunks(30, 440), true);
    // drop the fifth page (the headers take the first three)
    std::vector<std::size_t> pages;
    for (std::size_t at = whole.find("OggS"); at != std::string::npos; at = whole.find("OggS", at + 4)) pages.push_back(at);
    ASSERT_GT(pages.size(), 7u);
    const std::string gapped = whole.substr(0, pages[4]) + whole.substr(pages[5]);
    const decoded d = decode(gapped);
    EXPECT_GT(d.samples.size(), decode(whole.substr(0, pages[5])).samples.size());
}

TEST(VorbisReader, SeeksToTheMillisecond) {
    const std::string whole = encode(tone_chunks(5, 440), true);
    vorbis_reader reader(std::make_unique<std::istringstream>(whole));
    // the seconds left after a seek
    auto rest_after = [&](double seconds) {
        reader.seek(seconds);
        std::size_t rest = 0;
        try {
            for (;;) rest += static_cast<std::size_t>(reader.next_chunk().size) / 2;
        } catch (const end_of_vorbisfile_excpetion&) {
        }
        return double(rest) / 22050;
    };
    const double from_3 = rest_after(3);
    EXPECT_NEAR(from_3, 2.0, 0.1);
    EXPECT_NEAR(from_3 - rest_after(3.5), 0.5, 0.01);
    // after the end a seek plays again
    reader.seek(4);
    EXPECT_GT(reader.next_chunk().size, 0);
}

// The device gets whole buffers: a chunk is filled from as many decoded packets as it takes, and
// only the last one of the stream is shorter.
TEST(VorbisReader, FillsEveryChunkButTheLast) {
    vorbis_reader reader(std::make_unique<std::istringstream>(encode(tone_chunks(2, 440), true)));
    std::vector<std::int32_t> sizes;
    try {
        for (;;) sizes.push_back(reader.next_chunk().size);
    } catch (const end_of_vorbisfile_excpetion&) {
    }
    ASSERT_GE(sizes.size(), 2u);
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i)
        EXPECT_EQ(sizes[i], static_cast<std::int32_t>(audio_chunk_bytes)) << "chunk " << i;
    EXPECT_GT(sizes.back(), 0);
}

// Another decoder takes the stream as it is saved (flushed, with no end-of-stream mark).
TEST(VorbisEncoder, APeerDecoderAcceptsTheStream) {
    if (std::system("command -v ogginfo >/dev/null 2>&1 && command -v oggdec >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ogginfo and oggdec (vorbis-tools) are not installed";
    const std::string ogg = ::testing::TempDir() + "zv_vorbis_peer.ogg", wav = ogg + ".wav";
    {
        const std::string bytes = encode(tone_chunks(3, 440), true);
        std::FILE* f = std::fopen(ogg.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    }
    // its one complaint is the end-of-stream mark the stream leaves out on purpose
    std::system(("ogginfo '" + ogg + "' >'" + ogg + ".txt' 2>&1").c_str());
    {
        std::ifstream in(ogg + ".txt");
        std::string line, complaints;
        bool parsed = false, length = false;
        while (std::getline(in, line)) {
            if (line.find("Vorbis headers parsed") != std::string::npos) parsed = true;
            if (line.find("Playback length: 0m:02.9") != std::string::npos) length = true;
            if ((line.find("WARNING") != std::string::npos || line.find("ERROR") != std::string::npos) &&
                line.find("EOS not set") == std::string::npos)
                complaints += line + "\n";
        }
        EXPECT_TRUE(parsed);
        EXPECT_TRUE(length);
        EXPECT_EQ(complaints, "");
    }
    std::remove((ogg + ".txt").c_str());
    ASSERT_EQ(std::system(("oggdec -Q -o '" + wav + "' '" + ogg + "' 2>/dev/null").c_str()), 0);
    std::FILE* f = std::fopen(wav.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    EXPECT_GE(size, 44 + static_cast<long>(2.9 * 22050 * 2));
    std::remove(ogg.c_str());
    std::remove(wav.c_str());
}
