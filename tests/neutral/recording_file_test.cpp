/*
 * Checks the recording reader and writer against each other and against bytes laid out by hand.
 * small_recording builds a complete file whose offsets the tests rely on; copies of it are altered
 * to see whether opening, stepping through the items or seeking refuses them. Files written with
 * the write functions are read back from disk, and a long generated file compares the block-wise
 * walk with reading item by item. The order in a file is header, items, footer, audio, with the
 * header holding the footer's offset and the audio's size.
 */
#include "foundation/strings.hpp"
#include "qvs/fstream.hpp"
#include "qvs/recording_file.hpp"
#include "support/helpers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace sp = ds::sp;
using bytes = std::vector<unsigned char>;
using zv_test::message_of;

// little-endian bytes, written by hand so the reader is not checked against the writer alone
struct le {
    bytes b;
    le& u8(unsigned v) { b.push_back(static_cast<unsigned char>(v)); return *this; }
    le& u16(std::uint32_t v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
    le& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    // Low half first; the shift is done unsigned so that a negative value gives its upper 32 bits
    // plainly.
    le& i64(std::int64_t v) { return u32(static_cast<std::uint32_t>(v)).u32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32)); }
    le& text(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
};

// header, a full image at 24, one 6-byte mpp, user 7 "Anna" joining, the footer at 83: 132 bytes
bytes small_recording() {
    le f;
    // 24 header bytes: mark at 0, version at 4, footer offset at 8, audio size at 16. Tests that
    // alter bytes count on these places.
    f.u32(0x08154711).u32(1).i64(83).i64(0);
    f.u32(0).u32(7).u32(1920).u32(1080).u32(3);                     // full image
    // Starts at 44: time, type at 48, packet length at 52, packet from 56 to 61.
    f.u32(40).u32(3).u32(6).text("abcdef");                         // mpp
    // Starts at 62. The position packs x in the low and y in the high 16 bits: 0x10 is 16, 0x20 is
    // 32. The name runs from 74 to its line feed at 78, and the user id follows.
    f.u32(50).u32(4).u32(0x00200010).text("Anna\n").u32(7);         // insert mouse at (16, 32)
    // Starts at 83: time, type 8, first timestamp, duration, then at 107 the key frame count and
    // at 109 the user count, both 16 bits wide.
    f.u32(1000).u32(8).i64(5000).i64(1000).u16(1).u16(1);           // footer
    // The one key frame entry, at 111: the image's offset 24 and its time 0.
    f.i64(24).u32(0);
    f.u32(7).text("Anna\n");
    return f.b;
}

sp::recording_reader read(const bytes& b) { return sp::recording_reader(sp::memory_source(b.data(), b.size())); }

// next returns false at the footer; what it throws for a bad item passes through to the caller.
std::vector<sp::recorded_item> items_of(sp::recording_reader& r) {
    std::vector<sp::recorded_item> out;
    sp::recorded_item item;
    while (r.next(item)) out.push_back(item);
    return out;
}

TEST(RecordingFile, TheSmallExampleParses) {
    const bytes b = small_recording();
    ASSERT_EQ(b.size(), 132u);
    sp::recording_reader r = read(b);
    EXPECT_EQ(r.footer().duration, 1000);
    EXPECT_EQ(r.footer().first_timestamp, 5000);
    EXPECT_EQ(r.footer().key_frames, (std::vector<sp::key_frame>{{24, 0}}));
    EXPECT_EQ(r.footer().users, (std::vector<sp::recorded_user>{{7, L"Anna"}}));
    EXPECT_EQ(r.audio_size(), 0);
    EXPECT_EQ(r.audio_offset(), 132);

    const auto items = items_of(r);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].type, sp::content_type::full_image);
    EXPECT_EQ(items[0].width, 1920u);
    EXPECT_EQ(items[0].parts, 3u);
    EXPECT_EQ(items[1].type, sp::content_type::mpp);
    EXPECT_EQ(std::string(items[1].mpp.begin(), items[1].mpp.end()), "abcdef");
    EXPECT_EQ(items[2].type, sp::content_type::insert_mouse);
    EXPECT_EQ(items[2].name, L"Anna");
    EXPECT_EQ(items[2].user_id, 7u);
    EXPECT_EQ(items[2].position, (ds::point{16, 32}));

    // items_of has read to the end, so this also shows that seeking goes back.
    r.seek_key_frame(0);
    sp::recorded_item again;
    ASSERT_TRUE(r.next(again));
    EXPECT_EQ(again.offset, 24);
    EXPECT_EQ(again.type, sp::content_type::full_image);
}

struct RecordingFileOnDisk : ::testing::Test {
    fs::path folder;
    std::wstring path;
    void SetUp() override {
        // One folder per test name, so tests running at the same time do not remove each other's
        // files.
        folder = fs::absolute(std::string("recfiletest-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
#ifdef _WIN32
        path = (folder / "r.zvtrec").wstring();
#else
        path = ds::to_wide((folder / "r.zvtrec").string());
#endif
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

TEST_F(RecordingFileOnDisk, EveryItemTypeRoundTrips) {
    const bytes packet = {1, 2, 3, 0, 255};
    const std::vector<sp::recorded_mouse> mice = {{{-5, 7}, 3}, {ds::no_position, 9}};
    sp::recording_footer footer;
    {
        qvs::ofstream out(false, path);
        ds::sp::recording_header h;
        // Holds the header's place; the footer offset is known only after the items are written,
        // so the final header goes over this one at the end.
        out.write(h);
        sp::write_full_image(out, 10, 800, 600, 4);
        sp::write_mpp(out, 20, packet.data(), static_cast<std::uint32_t>(packet.size()));
        // Each of the two line break characters becomes a space, hence the two spaces in the name
        // read back.
        sp::write_insert_mouse(out, 30, 3, L"Bo\r\nb", {-1, -2});
        sp::write_mice(out, 40, mice);
        sp::write_remove_mouse(out, 50, 3);
        sp::write_timeshift(out, 60);
        const std::int64_t footer_at = static_cast<std::int64_t>(out.tell());
        footer.time = 60;
        footer.first_timestamp = -1;
        footer.duration = 60;
        footer.key_frames = {{24, 10}};
        footer.users = {{3, L"Bo\nb"}, {9, L""}};
        sp::write_footer(out, footer);
        out.write(3, "ogg");
        out.seek(0);
        h.magic = ds::sp::recording_magic;
        h.version = 1;
        h.footer_offset = footer_at;
        h.audio_size = 3;
        out.write(h);
    }
    sp::recording_reader r(sp::file_source(path));
    const auto items = items_of(r);
    ASSERT_EQ(items.size(), 6u);
    const sp::content_type::type types[] = {sp::content_type::full_image, sp::content_type::mpp, sp::content_type::insert_mouse,
                                            sp::content_type::mice, sp::content_type::remove_mouse, sp::content_type::timeshift};
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].type, types[i]) << i;
        EXPECT_EQ(items[i].time, static_cast<std::int32_t>(10 * (i + 1))) << i;
    }
    EXPECT_EQ(items[0].height, 600u);
    EXPECT_EQ(items[1].mpp, packet);
    // a line break in a name would end it early and misread everything after it
    EXPECT_EQ(items[2].name, L"Bo  b");
    EXPECT_EQ(items[2].position, (ds::point{-1, -2}));
    EXPECT_EQ(items[2].user_id, 3u);
    EXPECT_EQ(items[3].mice, mice);
    EXPECT_EQ(items[4].user_id, 3u);
    EXPECT_EQ(r.footer().key_frames, footer.key_frames);
    EXPECT_EQ(r.footer().users, (std::vector<sp::recorded_user>{{3, L"Bo b"}, {9, L""}}));
    EXPECT_EQ(r.footer().first_timestamp, -1);
    unsigned char audio[8] = {};
    // Asks for 8 bytes and gets the 3 there are; offset 0 counts from the start of the audio.
    ASSERT_EQ(r.read_audio(0, audio, sizeof audio), 3u);
    EXPECT_EQ(std::string(audio, audio + 3), "ogg");
}

TEST(RecordingFile, TheFooterKeepsAtMost65535KeyFrames) {
    // counted in 16 bits: one more would wrap to 0 and lose the index
    sp::recording_footer footer;
    footer.key_frames.assign(65536, sp::key_frame{24, 0});
    const fs::path p = fs::absolute("recfiletest-many.bin");
    {
#ifdef _WIN32
        qvs::ofstream out(false, p.wstring());
#else
        qvs::ofstream out(false, ds::to_wide(p.string()));
#endif
        // The return value is the number of bytes written: the fixed part and 65535 entries, with
        // one entry left out.
        EXPECT_EQ(sp::write_footer(out, footer), sp::footer_fixed_size + 65535 * sp::key_frame_entry_size);
    }
    std::ifstream in(p, std::ios::binary);
    bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    fs::remove(p);
    ASSERT_GE(b.size(), 28u);
    // The footer starts at offset 0 here, and its key frame count follows 4 + 4 + 8 + 8 bytes.
    EXPECT_EQ(b[24] | (b[25] << 8), 0xFFFF);
}

// each hostile file: where it is changed, and the start of the reason it is refused with
struct hostile {
    const char* name;
    std::function<void(bytes&)> change;
    const wchar_t* reason;
};

// Overwrites four bytes in place, low byte first; at + 4 must not pass the end, as b does not
// grow.
void put_u32(bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}
void put_i64(bytes& b, std::size_t at, std::int64_t v) {
    put_u32(b, at, static_cast<std::uint32_t>(v));
    put_u32(b, at + 4, static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32));
}

TEST(RecordingFile, HostileFilesAreRefusedClearly) {
    // Opening alone has to notice these changes. Offset 62 is the start of the insert mouse item,
    // whose type is 4 and not 8; the largest audio size would overflow if it were added to an
    // offset in 64 signed bits.
    const hostile cases[] = {
        {"not a recording", [](bytes& b) { b[0] = 0; }, L"Not a valid recording: the file does not start with a recording's mark"},
        {"short", [](bytes& b) { b.resize(20); }, L"Not a valid recording: the file is shorter"},
        {"audio size negative", [](bytes& b) { put_i64(b, 16, -1); }, L"Not a valid recording: negative audio size -1"},
        {"audio beyond the file", [](bytes& b) { put_i64(b, 16, 1); }, L"Not a valid recording: audio of 1 bytes beyond the end"},
        {"audio far beyond", [](bytes& b) { put_i64(b, 16, std::numeric_limits<std::int64_t>::max()); }, L"Not a valid recording: audio of"},
        {"footer offset 0", [](bytes& b) { put_i64(b, 8, 0); }, L"Not a valid recording: footer offset 0 outside the file of 132 bytes"},
        {"footer beyond the end", [](bytes& b) { put_i64(b, 8, 1000); }, L"Not a valid recording: footer offset 1000 outside"},
        {"footer offset negative", [](bytes& b) { put_i64(b, 8, -8); }, L"Not a valid recording: footer offset -8 outside"},
        {"no footer there", [](bytes& b) { put_i64(b, 8, 62); }, L"Not a valid recording: no footer at offset 62"},
        {"key frames beyond the file", [](bytes& b) { b[107] = 0xFF; b[108] = 0xFF; }, L"Not a valid recording: 65535 key frames beyond"},
        {"a user name without its end", [](bytes& b) { b.back() = 'x'; }, L"Not a valid recording: a user entry: a name without its end"},
    };
    for (const hostile& c : cases) {
        bytes b = small_recording();
        c.change(b);
        const std::wstring message = message_of([&] { read(b); });
        EXPECT_EQ(message.substr(0, std::wstring(c.reason).size()), c.reason) << c.name << ": " << ds::to_narrow(message);
    }
}

TEST(RecordingFile, HostileItemsAreRefusedWhenReached) {
    // These files open without complaint and fail while stepping. A packet length of 28 ends at 56
    // + 28 = 84, one byte past the footer's start at 83. Writing 6 at 48 turns the mpp into a mice
    // item, so its length field becomes the entry count. Without the line feed at 78 the name's
    // end would have to be sought inside the footer.
    const hostile cases[] = {
        {"mpp beyond the footer", [](bytes& b) { put_u32(b, 52, 28); }, L"Not a valid recording: an mpp item's packet at offset 44 runs into the footer"},
        {"mpp of 4 GiB", [](bytes& b) { put_u32(b, 52, 0xFFFFFFFF); }, L"Not a valid recording: an mpp item's packet at offset 44"},
        {"mice count 0xFFFFFFFF",
         [](bytes& b) { put_u32(b, 48, 6); put_u32(b, 52, 0xFFFFFFFF); },
         L"Not a valid recording: a mice item of 4294967295 entries at offset 44 runs into the footer"},
        {"unknown type", [](bytes& b) { put_u32(b, 48, 9); }, L"Not a valid recording: an item of unknown type 9 at offset 44"},
        {"footer inside the items", [](bytes& b) { put_u32(b, 48, 8); }, L"Not a valid recording: an item of unknown type 8"},
        {"name through the footer", [](bytes& b) { b[78] = 'x'; }, L"Not a valid recording: an insert mouse item: a name without its end"},
    };
    for (const hostile& c : cases) {
        bytes b = small_recording();
        c.change(b);
        sp::recording_reader r = read(b);
        const std::wstring message = message_of([&] { items_of(r); });
        EXPECT_EQ(message.substr(0, std::wstring(c.reason).size()), c.reason) << c.name << ": " << ds::to_narrow(message);
    }
}

TEST(RecordingFile, AKeyFrameThatIsNoFullImageIsRefusedOnSeeking) {
    bytes b = small_recording();
    put_i64(b, 111, 44); // the mpp item
    // Opening accepts the changed entry; the type at its offset is looked at when seeking.
    sp::recording_reader r = read(b);
    EXPECT_EQ(message_of([&] { r.seek_key_frame(0); }), L"Not a valid recording: key frame 0 at offset 44 is not a full image");
    EXPECT_EQ(message_of([&] { r.seek_key_frame(1); }), L"Not a valid recording: no key frame 1");
}

// the file's bytes, counting the reads of them
class counted_source : public sp::recording_source {
public:
    // The counter belongs to the test, since the reader takes over the source and the test still
    // has to read and reset the count.
    counted_source(const bytes& b, std::size_t& reads) : bytes_(sp::memory_source(b.data(), b.size())), reads_(reads) {}
    std::uint64_t size() const override { return bytes_->size(); }
    bool read(std::uint64_t offset, void* out, std::size_t n) override {
        ++reads_;
        return bytes_->read(offset, out, n);
    }

private:
    std::unique_ptr<sp::recording_source> bytes_;
    std::size_t& reads_;
};

// The walk over the items' headers reads the file a block at a time, whatever the items' fields
// and names straddle, and finds what reading the items one by one finds: where it is whole and
// where an item runs into the footer.
TEST(RecordingFile, TheWalkReadsTheFileInBlocksAndFindsWhatTheItemsSay) {
    le f;
    f.u32(0x08154711).u32(1).i64(0).i64(0);
    std::int32_t latest = 0;
    std::size_t last_mpp = 0;
    for (std::uint32_t i = 0; i < 3000; ++i) {
        const std::uint32_t t = (i * 7919) % 5000; // not in order: the latest is not the last
        latest = std::max(latest, static_cast<std::int32_t>(t));
        switch (i % 6) {
        case 0: f.u32(t).u32(7).u32(64).u32(32).u32(2); break;
        case 1:
            last_mpp = f.b.size();
            f.u32(t).u32(3).u32(i % 41).text(std::string(i % 41, 'p'));
            break;
        // Names run up to 296 bytes, so with small blocks one name spans many blocks.
        case 2: f.u32(t).u32(4).u32(0).text(std::string(i % 300, 'n') + "\n").u32(i); break;
        case 3: f.u32(t).u32(5).u32(i); break;
        case 4:
            // i is even here, so the count is 0 or 2 and both an empty and a filled list occur.
            f.u32(t).u32(6).u32(i % 4);
            for (std::uint32_t m = 0; m < i % 4; ++m) f.u32(m).u32(m);
            break;
        default: f.u32(t).u32(2);
        }
    }
    const std::size_t footer = f.b.size();
    f.u32(0).u32(8).i64(0).i64(0).u16(0).u16(0);
    bytes whole = f.b;
    put_i64(whole, 8, static_cast<std::int64_t>(footer));
    bytes cut = whole;
    // The length follows the time and type, 8 bytes in. The last mpp is item 2995, counted from 0,
    // so 2995 whole items come before it.
    put_u32(cut, last_mpp + 8, 0x7FFFFFFF); // the last mpp runs into the footer
    for (const bytes* file : {&whole, &cut}) {
        std::size_t reads = 0;
        sp::recording_reader r(std::make_unique<counted_source>(*file, reads));
        sp::item_times expected;
        sp::recorded_item item;
        try {
            while (r.next(item)) {
                expected.last = item.time;
                // The first item sets latest whatever its time; after that only a later time does.
                if (expected.items++ == 0 || item.time > expected.latest) expected.latest = item.time;
            }
            // Reached when next has returned false; a bad_recording skips it and whole stays
            // false.
            expected.whole = true;
        } catch (const sp::bad_recording&) {
        }
        EXPECT_EQ(expected.items, file == &whole ? 3000u : 2995u);
        EXPECT_EQ(expected.whole, file == &whole);
        if (file == &whole) {
            EXPECT_EQ(expected.latest, latest);
        }
        // Were the two equal, a walk that mixed them up would go unnoticed.
        EXPECT_NE(expected.latest, expected.last);
        // From here on the reader stands at 24, the first item, and each walk has to leave it
        // there.
        r.rewind();
        // Blocks of 1 and 7 bytes are shorter than an item's 8-byte time and type, so even these
        // two fields do not fit in one block.
        for (const std::size_t block : {sp::walk_block_size, std::size_t(1), std::size_t(7), std::size_t(300)}) {
            SCOPED_TRACE(block);
            reads = 0;
            const sp::item_times t = r.walk_item_times(block);
            EXPECT_EQ(t.items, expected.items);
            EXPECT_EQ(t.last, expected.last);
            EXPECT_EQ(t.latest, expected.latest);
            EXPECT_EQ(t.whole, expected.whole);
            EXPECT_EQ(r.position(), 24);
            if (block == sp::walk_block_size) {
                // The bound still holds when up to 256 bytes of each block are read again; the
                // smaller blocks are not held to a number of reads.
                EXPECT_LE(reads, file->size() / (block - 256) + 2) << "of a " << file->size() << "-byte file";
            }
        }
    }
}

TEST(RecordingFile, AMissingFileIsNamed) {
    EXPECT_EQ(message_of([] { sp::file_source(L"no-such-recording.zvtrec"); }), L"Can not open the recording: no-such-recording.zvtrec");
}

} // namespace
