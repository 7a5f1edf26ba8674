/*
 * Exercises a session player from opening a file to closing it, by feeding it recordings held in
 * memory and checking what reaches a fake platform. A builder writes the items, footer and sound
 * byte by byte, and the fixture's open hands those bytes to the player through a source callback.
 * The tests then step process() by hand while a shared fake clock decides when items fall due, so
 * hours of recording time pass without real waiting. Results are read from the fake's screen,
 * panel, title and logs. The last test plays two recordings from disk and compares hashes of their
 * pictures.
 */
#include "engine/display/mouse_drawer.hpp"
#include "foundation/logging.hpp"
#include "foundation/timer.hpp"
#include "qvs/fstream.hpp"
#include "qvs/recording_file.hpp"
#include "recorder/player/session_player.hpp"
#include "recorder/recorder_exception.hpp"
#include "support/fake_player_platform.hpp"
#include "support/helpers.hpp"
#include "support/mpp_builder.hpp"
#include "support/stripe_source.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace sp = ds::sp;
using bytes = std::vector<unsigned char>;

using zv_test::fake_now;
using zv_test::fake_platform;

using zv_test::set_temp;

// Reads the shared fake_now, so time in the tests stands still until something changes that
// variable.
std::uint64_t fake_clock() { return fake_now; }

// A recording built item by item in memory; the key frames are its full images.
class recording_builder {
public:
    // Sets aside the 24 header bytes first, so b_.size() is already the file offset of the next
    // item and the first item lies at 24. The header's content is put in by finish.
    recording_builder() { b_.resize(24); }

    // Writes an item of type 7, 20 bytes long: time, type, width, height and parts, four bytes
    // each. With `key` set, its offset is noted before the item is written, so the footer's entry
    // points at the item's time field.
    recording_builder& full_image(std::int32_t t, std::uint32_t w, std::uint32_t h, std::uint32_t parts, bool key = true) {
        if (key) key_frames_.push_back({static_cast<std::int64_t>(b_.size()), t});
        head(t, 7).u32(w).u32(h).u32(parts);
        return *this;
    }
    // The size written is that of the packet as given. A packet cut short by a test therefore
    // still leaves the next item where the player looks for it.
    recording_builder& mpp(std::int32_t t, const bytes& packet) {
        head(t, 3).u32(static_cast<std::uint32_t>(packet.size()));
        b_.insert(b_.end(), packet.begin(), packet.end());
        return *this;
    }
    recording_builder& timeshift(std::int32_t t) { return head(t, 2); }
    // The name has no length in front; it ends with a line feed, and the id follows right after
    // it. A name with a line feed inside would shift everything behind it.
    recording_builder& insert_mouse(std::int32_t t, std::uint32_t id, const std::string& name) {
        head(t, 4).u32(0x00200010);
        b_.insert(b_.end(), name.begin(), name.end());
        b_.push_back('\n');
        return u32(id);
    }
    recording_builder& remove_mouse(std::int32_t t, std::uint32_t id) { return head(t, 5).u32(id); }
    // Writes the ids in the order given and without checks, so a list may hold doubles or ids that
    // the footer's users lack.
    recording_builder& mice(std::int32_t t, const std::vector<std::uint32_t>& ids) {
        head(t, 6).u32(static_cast<std::uint32_t>(ids.size()));
        for (std::uint32_t id : ids) u32(0x00050004).u32(id);
        return *this;
    }
    // Writes only a time and a type, with no body, for types the builder has no method for.
    recording_builder& item(std::int32_t t, std::int32_t type) { return head(t, type); }
    recording_builder& user(std::int32_t id, const std::string& name) {
        users_.push_back({id, name});
        return *this;
    }
    // Adds an entry to the footer's key frame table without writing an item. The offset is taken
    // as it is, so a test can point it at the wrong item, into the header or below zero.
    recording_builder& key_frame(std::int64_t offset, std::int32_t t) {
        key_frames_.push_back({offset, t});
        return *this;
    }
    // The file offset at which the next item will start.
    std::size_t size() const { return b_.size(); }

    // Appends the footer, the tables and the sound, then fills the header in on a copy. The footer
    // goes into the builder's own bytes, so a builder can be finished only once; a second call
    // would add a second footer behind the first.
    bytes finish(std::int64_t duration, const bytes& audio = {}) {
        const std::int64_t footer = static_cast<std::int64_t>(b_.size());
        // The footer's item time holds only the low 32 bits of the duration, while its body holds
        // all 64. For 2^40 the time is thus 0 and the body still says 2^40.
        head(static_cast<std::int32_t>(duration), 8).i64(5000).i64(duration);
        // Both counts are 16 bits wide, so a table of more than 65535 entries would be written
        // with a wrong count.
        u16(static_cast<std::uint32_t>(key_frames_.size())).u16(static_cast<std::uint32_t>(users_.size()));
        for (const auto& k : key_frames_) i64(k.first).u32(static_cast<std::uint32_t>(k.second));
        for (const auto& u : users_) {
            u32(static_cast<std::uint32_t>(u.first));
            b_.insert(b_.end(), u.second.begin(), u.second.end());
            b_.push_back('\n');
        }
        b_.insert(b_.end(), audio.begin(), audio.end());
        bytes out = b_;
        put_at(out, 0, {0x11, 0x47, 0x15, 0x08, 1, 0, 0, 0});
        // Bytes 8 to 15 take the footer's offset and 16 to 23 the sound's size, lowest byte first.
        // The cast to unsigned comes before the shift so that the shift works on plain bits.
        for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<unsigned char>(static_cast<std::uint64_t>(footer) >> (8 * i));
        for (int i = 0; i < 8; ++i) out[16 + i] = static_cast<unsigned char>(static_cast<std::uint64_t>(audio.size()) >> (8 * i));
        return out;
    }

private:
    static void put_at(bytes& b, std::size_t at, const bytes& v) { std::copy(v.begin(), v.end(), b.begin() + static_cast<std::ptrdiff_t>(at)); }
    recording_builder& u16(std::uint32_t v) {
        b_.push_back(static_cast<unsigned char>(v));
        b_.push_back(static_cast<unsigned char>(v >> 8));
        return *this;
    }
    // Low half first, and low byte first within each half, which makes the number little-endian:
    // 0x00050004 becomes 04 00 05 00.
    recording_builder& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    recording_builder& i64(std::int64_t v) {
        return u32(static_cast<std::uint32_t>(v)).u32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32));
    }
    // Starts an item with its time and type. A negative time keeps its bits, so -400 is written as
    // 0xFFFFFE70.
    recording_builder& head(std::int32_t t, std::int32_t type) { return u32(static_cast<std::uint32_t>(t)).u32(static_cast<std::uint32_t>(type)); }

    bytes b_;
    std::vector<std::pair<std::int64_t, std::int32_t>> key_frames_;
    std::vector<std::pair<std::int32_t, std::string>> users_;
};

constexpr std::uint32_t W = 64, H = 32;

std::vector<std::uint32_t> picture(std::uint32_t n) { return zv_test::synthetic_frame(W, H, n); }

// the mpp that draws picture n whole on a picture of `parts` stripes
bytes whole(std::uint32_t n, std::uint32_t parts) {
    // A new builder for each call, so the packet does not build on a picture made by an earlier
    // call.
    zv_test::mpp_builder b(W, H, parts, ds::color_depth::bits_24);
    return b.frame_mpp(picture(n), true);
}

// Owns the fake platform, the player and the bytes of the open file, and replaces the process-wide
// clock and TEMP while a test runs. Both are put back in TearDown, so no test leaves them changed
// for the next.
class SessionPlayer : public ::testing::Test {
protected:
    void SetUp() override {
        previous_clock_ = ds::set_clock(fake_clock);
        // The random number keeps test processes running side by side out of each other's
        // directories.
        temp_ = fs::temp_directory_path() / ("zv_player_test_" + std::to_string(std::random_device()()));
        fs::create_directories(temp_);
        old_temp_ = zv_test::get_env("TEMP");
        set_temp(temp_.string());
    }
    void TearDown() override {
        // The player goes first, while the fake clock and the test's directory are still there for
        // its destructor, which deletes its copy of the sound.
        player_.reset();
        ds::set_clock(previous_clock_);
        set_temp(old_temp_);
        // With an error code, remove_all reports a directory it can't delete instead of throwing,
        // so leftovers don't fail the test.
        std::error_code ignored;
        fs::remove_all(temp_, ignored);
    }

    // Keeps the bytes in file_, because the argument is often a temporary that ends with the call.
    // The callback ignores the path and hands out whatever file_ holds when it is called. If the
    // constructor throws, player_ stays as it was.
    sp::session_player& open(const bytes& file, bool open_mode = false) {
        file_ = file;
        player_ = std::make_unique<sp::session_player>(*platform_, L"C:\\recordings\\talk.zvtrec", open_mode,
                                                       [this](const std::wstring&) { return sp::memory_source(file_.data(), file_.size()); });
        return *player_;
    }

    // steps the player until `done`, at most `limit` steps; the fake clock moves only by its sleeps
    bool step_until(const std::function<bool()>& done, int limit = 2000000) {
        // The condition is checked before each step, so one that already holds costs no step. When
        // process() returns false the loop ends at once, and the condition gets one last check.
        for (int i = 0; i < limit; ++i) {
            if (done()) return true;
            if (!player_->process()) return done();
        }
        return done();
    }
    // runs the player to recording time `t` (its position), handling what falls due by then
    void play_to(std::int64_t t) {
        // ASSERT_TRUE leaves only this helper when it fails; the calling test goes on after a
        // failed play_to.
        ASSERT_TRUE(step_until([&] { return player_->position() >= t; })) << "position " << player_->position();
    }

    // full images at 0 (2 parts), 60000 (4 parts) and 120000 (8 parts), each followed by a
    // picture, with pictures between them; the footer at 150000
    static bytes three_key_frames() {
        // The three full images differ in their number of parts, so screen.metrics tells which key
        // frame a seek started from: 2, 4 or 8.
        recording_builder r;
        r.full_image(0, W, H, 2).mpp(0, whole(1, 2)).mpp(30000, whole(2, 2));
        r.full_image(60000, W, H, 4).mpp(60000, whole(3, 4)).mpp(90000, whole(4, 4));
        r.full_image(120000, W, H, 8).mpp(120000, whole(5, 8)).mpp(125000, whole(6, 8));
        return r.finish(150000);
    }

    // Declared before player_ and so destroyed after it, since the player works on this object.
    std::unique_ptr<fake_platform> platform_ = std::make_unique<fake_platform>();
    std::unique_ptr<sp::session_player> player_;
    bytes file_;
    ds::clock_function previous_clock_ = nullptr;
    fs::path temp_;
    std::optional<std::string> old_temp_;
};

TEST_F(SessionPlayer, LoadsTheFooterAndStartsPlaying) {
    recording_builder r;
    r.full_image(0, W, H, 2).mpp(0, whole(1, 2)).user(7, "Anna");
    sp::session_player& p = open(r.finish(4000));
    EXPECT_TRUE(p.loaded());
    EXPECT_TRUE(p.playing());
    EXPECT_EQ(p.duration(), 4000);
    EXPECT_EQ(platform_->duration, 4000);
    EXPECT_FALSE(platform_->open_mode);
    ASSERT_EQ(p.users().size(), 1u);
    EXPECT_EQ(p.users()[0].name, L"Anna");
    EXPECT_FALSE(p.has_audio()); // no sound recorded
    ASSERT_TRUE(step_until([&] { return platform_->screen.shows(picture(1)); }));
    // At 1300 ms one whole second has passed, so the title must show 00:00:01, with the part of a
    // second dropped.
    play_to(1300);
    EXPECT_EQ(platform_->title, L"Zentrova 3.4.6 Session Player 00:00:01  (talk.zvtrec)");
}

TEST_F(SessionPlayer, ANonRecordingIsRefusedClearly) {
    // 200 bytes are more than the 24 of the header, so it is the content that gets refused, not a
    // lack of bytes.
    bytes junk(200, 'x');
    EXPECT_THROW(open(junk), sp::recorder_exception);
    const std::wstring why = zv_test::message_of([&] { open(junk); });
    EXPECT_NE(why.find(L"This is no valid Zentrova recording!"), std::wstring::npos) << zv_test::narrow(why);
    // the window and the panel outlive the refused player: they hold nothing of it
    EXPECT_FALSE(platform_->close);
    EXPECT_FALSE(platform_->panel.button_pressed);
}

TEST_F(SessionPlayer, OpenModeLoadsTheChosenFileOrShowsItBroken) {
    const bytes good = three_key_frames();
    // In open mode the constructor doesn't throw on these ten zero bytes. They are read only when
    // the platform's load callback runs, and then the failure goes to the platform's list of
    // broken files.
    sp::session_player& p = open(bytes(10, 0), true);
    EXPECT_FALSE(p.loaded());
    EXPECT_TRUE(platform_->open_mode);
    EXPECT_TRUE(p.process()); // waits for a file
    platform_->load(L"broken.zvtrec");
    EXPECT_EQ(platform_->broken.size(), 1u);
    EXPECT_TRUE(platform_->open_mode);
    // The change of bytes is what makes the second load succeed; the name passed to load doesn't
    // choose the content.
    file_ = good;
    platform_->load(L"good.zvtrec");
    EXPECT_TRUE(p.loaded());
    EXPECT_FALSE(platform_->open_mode);
}

// seeking: from the last key frame at or before the target, everything up to the target is shown
// at once; also at and past the last key frame
TEST_F(SessionPlayer, SeekStartsAtTheLastKeyFrameAtOrBeforeTheTargetAndShowsTheTargetAtOnce) {
    struct row {
        std::int64_t target;
        std::vector<std::uint32_t> full_images; // the key frames read after the seek, by their parts
        std::uint32_t shown;                    // the picture at the target
    };
    // Target 90000 starts from the full image at 60000 with 4 parts and ends on picture 4. Target
    // 130000 starts from 120000 and shows picture 6 of 125000. Target 120000 is itself a key
    // frame, and 30000 goes back to the one at 0.
    for (const row& r : {row{90000, {4}, 4}, row{130000, {8}, 6}, row{120000, {8}, 5}, row{30000, {2}, 2}}) {
        SCOPED_TRACE(r.target);
        open(three_key_frames());
        play_to(5000);
        // Forgets the full image read while playing to 5000, so that the list compared below holds
        // only what the seek read.
        platform_->screen.metrics.clear();
        const std::uint64_t before = fake_now;
        platform_->panel.seek(r.target);
        ASSERT_TRUE(step_until([&] { return !player_->seek_pending() && platform_->screen.shows(picture(r.shown)); }, 100));
        // The clock moves only when the player sleeps, so an unchanged clock proves that the items
        // between key frame and target were handled without waiting.
        EXPECT_EQ(fake_now, before) << "the items up to the target waited";
        EXPECT_EQ(platform_->screen.metrics, r.full_images);
        EXPECT_TRUE(platform_->drawing_);
        // normal timing resumes at the target
        player_->process();
        EXPECT_GE(player_->position(), r.target - 1);
        player_.reset();
    }
}

TEST_F(SessionPlayer, AfterTheFooterTheRecordingStandsPausedAtItsStartAndPlayShowsItAgain) {
    open(three_key_frames());
    ASSERT_TRUE(step_until([&] { return !player_->playing(); }));
    EXPECT_TRUE(platform_->screen.shows(picture(6)));
    // One toggle means that the panel was told once to change over to Play.
    EXPECT_EQ(platform_->calls, (std::vector<std::string>{"toggle"}));
    // The way back to the start is a seek that stays pending through the pause. The last picture
    // therefore remains on screen until Play is pressed.
    EXPECT_TRUE(player_->seek_pending());
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(player_->process()); // stays paused
    EXPECT_FALSE(player_->playing());

    platform_->screen.metrics.clear();
    platform_->panel_toggle_play_pause(); // the user presses Play
    EXPECT_TRUE(player_->playing());
    ASSERT_TRUE(step_until([&] { return platform_->screen.shows(picture(1)); }, 100));
    // A single full image of 2 parts was read after Play: the one at 0, and none of the later key
    // frames.
    EXPECT_EQ(platform_->screen.metrics, (std::vector<std::uint32_t>{2}));
    EXPECT_LE(player_->position(), 1);
    play_to(31000);
    EXPECT_TRUE(platform_->screen.shows(picture(2)));
}

TEST_F(SessionPlayer, AMiceItemLeavesOutUsersTheFooterDoesNotName) {
    recording_builder r;
    // User 9 is missing from the footer, so the list 7, 9, 8 reaches the screen as 7 and 8, in the
    // order of the file.
    r.full_image(0, W, H, 2).mice(10, {7, 9, 8}).user(7, "Anna").user(8, "Ben");
    open(r.finish(1000));
    play_to(20);
    EXPECT_EQ(platform_->screen.log, (std::vector<std::string>{"mice 7 8"}));
}

// a list of more entries than the display shows, each naming a user with a long name: the
// display gets the pointers it shows, not a copy of the name for every entry of the file
TEST_F(SessionPlayer, APointerListBeyondWhatTheDisplayShowsIsCutBeforeItIsHandedOn) {
    std::vector<std::uint32_t> ids(2000, 7);
    ids[0] = 9; // named by no user: left out, not counted
    recording_builder r;
    r.full_image(0, W, H, 2).mice(10, ids).user(7, std::string(600, 'A'));
    open(r.finish(1000));
    play_to(20);
    std::string expected = "mice";
    // The 9 in front must not use up a place. If it did, the list would come out one entry short.
    for (std::size_t i = 0; i < ds::mouse_drawer::max_update_entries; ++i) expected += " 7";
    EXPECT_EQ(platform_->screen.log, (std::vector<std::string>{expected}));
}

// the footer's own time lies far beyond the recording's end: the end comes at the duration
TEST_F(SessionPlayer, AFooterTimedAfterTheRecordingsEndEndsItAtItsDuration) {
    recording_builder r;
    r.full_image(0, W, H, 2).mpp(0, whole(1, 2));
    bytes file = r.finish(1000);
    std::size_t footer = 0;
    // The low four bytes of the header's offset are enough to find the footer in a file this
    // small.
    for (int i = 0; i < 4; ++i) footer |= std::size_t(file[8 + i]) << (8 * i);
    // A footer begins with its item time, so these four bytes change only that. The duration of
    // 1000 in its body stays, while the item itself would fall due after some 24.8 days.
    for (int i = 0; i < 4; ++i) file[footer + i] = static_cast<unsigned char>(0x7FFFFFFFu >> (8 * i));
    open(file);
    ASSERT_TRUE(step_until([&] { return !player_->playing(); }, 100000)) << "position " << player_->position();
    EXPECT_EQ(platform_->calls, (std::vector<std::string>{"toggle"}));
    EXPECT_TRUE(player_->stop_reason().empty()) << zv_test::narrow(player_->stop_reason());
    EXPECT_TRUE(player_->seek_pending()); // rewound to the start, as at every end
}

TEST_F(SessionPlayer, PointersComeAndGoAndATimeshiftRemovesThemAll) {
    recording_builder r;
    // Ben goes by his own remove item at 30, so Anna is the one still there when the timeshift at
    // 40 clears the pointers.
    r.full_image(0, W, H, 2).insert_mouse(10, 7, "Anna").insert_mouse(20, 8, "Ben").remove_mouse(30, 8).timeshift(40);
    r.user(7, "Anna").user(8, "Ben");
    open(r.finish(1000));
    play_to(50);
    EXPECT_EQ(platform_->screen.log, (std::vector<std::string>{"insert 7", "insert 8", "erase 8", "remove all"}));
}

TEST_F(SessionPlayer, AnItemFallsDueAtItsTimeAndAPauseDelaysIt) {
    recording_builder r;
    r.full_image(0, W, H, 2).mpp(0, whole(1, 2)).mpp(5000, whole(2, 2));
    open(r.finish(10000));
    play_to(3000);
    EXPECT_TRUE(platform_->screen.shows(picture(1)));
    platform_->panel.button_pressed(sp::player_controls::pause);
    // Far more steps than the rest of the wait would need, so a pause that let recording time run
    // on would show picture 2 here.
    for (int i = 0; i < 10000; ++i) player_->process();
    EXPECT_TRUE(platform_->screen.shows(picture(1)));
    platform_->panel.button_pressed(sp::player_controls::play);
    const std::uint64_t resumed = fake_now;
    ASSERT_TRUE(step_until([&] { return platform_->screen.shows(picture(2)); }));
    // Play was paused at about 3000 and the picture is due at 5000, which leaves about 2000 ms
    // after the pause. The bounds allow 100 ms either way.
    EXPECT_GE(fake_now - resumed, 1900u) << "the picture of 5000 came early after the pause";
    EXPECT_LE(fake_now - resumed, 2100u);
}

TEST_F(SessionPlayer, TheSoundIsCopiedPlayedSoughtToTheMillisecondAndDeleted) {
    const bytes sound = {'O', 'g', 'g', 'S', 1, 2, 3, 4, 5, 6, 7, 8, 9};
    recording_builder r;
    r.full_image(0, W, H, 2).mpp(0, whole(1, 2)).full_image(60000, W, H, 2).mpp(60000, whole(2, 2)).mpp(95000, whole(3, 2));
    open(r.finish(100000, sound));
    ASSERT_TRUE(player_->has_audio());
    EXPECT_EQ(platform_->audio_bytes, std::string(sound.begin(), sound.end()));
    EXPECT_NE(platform_->audio_path.find(L"zvt_ogg_play"), std::wstring::npos);
    EXPECT_EQ(platform_->audio_log, (std::vector<std::string>{"play"}));
    platform_->panel.seek(90500);
    ASSERT_TRUE(step_until([&] { return !player_->seek_pending(); }, 100));
    // The sound is set to the target itself, 90500 ms or 90.5 seconds, although the pictures start
    // from the key frame at 60000.
    EXPECT_EQ(platform_->audio_log, (std::vector<std::string>{"play", "pause", "seek 90.500000"}));
    const std::wstring path = platform_->audio_path;
    EXPECT_TRUE(qvs::file_exists(path));
    // The copy lives as long as the player; destroying the player deletes it.
    player_.reset();
    EXPECT_FALSE(qvs::file_exists(path));
}

TEST_F(SessionPlayer, WithoutAPlaybackDeviceTheSoundIsLeftOut) {
    // Has to be set before open, because the player decides about the sound while it loads the
    // file.
    platform_->devices = 0;
    recording_builder r;
    r.full_image(0, W, H, 2);
    open(r.finish(1000, bytes(100, 1)));
    EXPECT_FALSE(player_->has_audio());
    EXPECT_TRUE(platform_->audio_path.empty());
}

TEST_F(SessionPlayer, ButtonsZoomFullScreenScrollAndClose) {
    open(three_key_frames());
    platform_->panel.button_pressed(sp::player_controls::zoom);
    // Each press changes to the other draw mode: the first gives 0, the second 1.
    platform_->panel.button_pressed(sp::player_controls::zoom);
    platform_->panel.button_pressed(sp::player_controls::fullscreen);
    EXPECT_EQ(platform_->calls, (std::vector<std::string>{"draw mode 0", "draw mode 1", "full screen"}));
    // 7 is not the value of a button, and the player answers it with an exception instead of
    // ignoring it.
    EXPECT_THROW(platform_->panel.button_pressed(static_cast<sp::player_controls::type>(7)), sp::recorder_exception);

    platform_->panel.begin_scroll();
    // No step has been taken yet and the full image at 0 is due at once, so the count would rise
    // in the loop if scrolling didn't hold play back.
    const int before = platform_->screen.metrics_set;
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(player_->process());
    EXPECT_EQ(platform_->screen.metrics_set, before) << "the picture moved on while scrolling";
    platform_->panel.end_scroll();
    EXPECT_FALSE(player_->scrolling());

    // Closing asks first. A refused question leaves process() returning true; after an accepted
    // one it returns false, which tells the caller to stop stepping.
    platform_->answer_quit = false;
    platform_->close();
    EXPECT_TRUE(player_->process());
    platform_->answer_quit = true;
    platform_->close();
    EXPECT_FALSE(player_->process());
}

// ---- what a hostile or broken file does

TEST_F(SessionPlayer, AnUnknownItemStopsPlayingWithThePictureKeptAndASeekBackPlaysOn) {
    recording_builder r;
    r.full_image(0, W, H, 2).mpp(0, whole(1, 2)).item(1000, 99).mpp(2000, whole(2, 2));
    open(r.finish(3000));
    ASSERT_TRUE(step_until([&] { return !player_->playing(); }));
    EXPECT_NE(player_->stop_reason().find(L"unknown type 99"), std::wstring::npos) << zv_test::narrow(player_->stop_reason());
    EXPECT_TRUE(platform_->screen.shows(picture(1)));
    EXPECT_EQ(platform_->calls, (std::vector<std::string>{"toggle"})); // the panel shows Play
    // A stop at an item that can't be read is not the end of the player: process() still returns
    // true, so the user can seek.
    EXPECT_TRUE(player_->process());

    platform_->panel.seek(0);
    platform_->panel_toggle_play_pause();
    platform_->screen.metrics.clear();
    // A full image read again shows that play restarted from the start, ahead of the unknown item
    // at 1000 that had stopped it.
    ASSERT_TRUE(step_until([&] { return !platform_->screen.metrics.empty(); }, 100));
    EXPECT_TRUE(player_->playing());
}

TEST_F(SessionPlayer, AKeyFrameThatLeadsToNoFullImageIsLeftOut) {
    recording_builder r;
    r.full_image(0, W, H, 2).mpp(0, whole(1, 2));
    // Taken before the packet is added, so this is the offset of the packet's item, and the key
    // frame entry made with it points at a picture instead of a full image.
    const std::size_t mpp_at = r.size();
    r.mpp(60000, whole(2, 2)).key_frame(static_cast<std::int64_t>(mpp_at), 60000).full_image(120000, W, H, 2);
    open(r.finish(130000));
    ASSERT_EQ(player_->key_frames().size(), 2u);
    EXPECT_EQ(player_->key_frames()[0].time, 0);
    EXPECT_EQ(player_->key_frames()[1].time, 120000);
    // With the entry at 60000 dropped, the last key frame before 70000 is the one at 0. The seek
    // runs from there through both pictures and ends on picture 2.
    platform_->panel.seek(70000);
    ASSERT_TRUE(step_until([&] { return !player_->seek_pending(); }, 100));
    EXPECT_TRUE(platform_->screen.shows(picture(2)));
}

TEST_F(SessionPlayer, KeyFramesOutsideTheItemsAreLeftOutAndTheFilePlays) {
    recording_builder r;
    r.full_image(0, W, H, 2).mpp(0, whole(1, 2)).mpp(60000, whole(2, 2));
    // Offset 8 lies inside the header and -1 before the file. With four key frames and no users
    // the footer takes 28 + 4 * 12 = 76 bytes, so 100 past the items is beyond the end of the
    // file.
    r.key_frame(8, 30000).key_frame(static_cast<std::int64_t>(r.size()) + 100, 40000).key_frame(-1, 50000);
    open(r.finish(90000));
    ASSERT_EQ(player_->key_frames().size(), 1u);
    platform_->panel.seek(70000);
    ASSERT_TRUE(step_until([&] { return !player_->seek_pending(); }, 100));
    EXPECT_TRUE(platform_->screen.shows(picture(2)));
}

TEST_F(SessionPlayer, APictureBeforeTheFirstFullImageIsSkipped) {
    recording_builder r;
    r.mpp(0, whole(1, 2)).full_image(10, W, H, 2).mpp(20, whole(2, 2));
    open(r.finish(1000));
    play_to(30);
    // Two parts drawn are those of the picture at 20. Had the one at 0 been drawn as well, there
    // would be four.
    EXPECT_EQ(platform_->screen.parts_drawn, (std::vector<std::uint8_t>{0, 1}));
    EXPECT_TRUE(platform_->screen.shows(picture(2)));
}

TEST_F(SessionPlayer, APartCutByThePacketsEndIsNotDrawnAndPlayGoesOn) {
    bytes cut = whole(1, 2);
    cut.resize(cut.size() - 3); // the second part's size now exceeds the bytes left
    recording_builder r;
    r.full_image(0, W, H, 2).mpp(0, cut).mpp(100, whole(2, 2));
    open(r.finish(1000));
    // Stops between the two pictures, so only the cut packet has been handled: part 0 is complete
    // and drawn, part 1 is not.
    play_to(50);
    EXPECT_EQ(platform_->screen.parts_drawn, (std::vector<std::uint8_t>{0}));
    play_to(150);
    EXPECT_TRUE(platform_->screen.shows(picture(2)));
}

// every cut of a file, and files whose numbers lie: a clear refusal or a bounded play, never a
// crash or a hang
TEST_F(SessionPlayer, HostileFilesEndClearlyAndNeverHang) {
    const bytes good = [] {
        recording_builder r;
        // pictures of unchanged stripes: no decoding, so the many files stay quick
        const bytes unchanged = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        r.full_image(0, W, H, 2).mpp(0, unchanged).insert_mouse(5, 7, "Anna").mice(6, {7}).full_image(10, W, H, 2);
        r.mpp(10, unchanged).remove_mouse(12, 7).timeshift(13).user(7, "Anna");
        return r.finish(20, bytes(30, 'a'));
    }();
    // Takes the file by value and returns the changed copy, so each case starts from the same good
    // file.
    auto set32 = [](bytes b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
        return b;
    };
    std::vector<std::pair<std::string, bytes>> files;
    // Runs from the empty file to one byte short of the whole.
    for (std::size_t n = 0; n < good.size(); ++n) files.push_back({"cut at " + std::to_string(n), bytes(good.begin(), good.begin() + n)});
    // The values are both ends of the number range, offsets inside the header, the first item at
    // 24 and one byte past it. Offsets 32 and 40 are the first full image's width and parts; its
    // 20 bytes end at 44, where the first packet's item starts, with its size at 52.
    for (std::uint32_t v : {0u, 1u, 24u, 25u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        files.push_back({"footer offset " + std::to_string(v), set32(good, 8, v)});
        files.push_back({"footer offset high " + std::to_string(v), set32(good, 12, v)});
        files.push_back({"audio size " + std::to_string(v), set32(good, 16, v)});
        files.push_back({"audio size high " + std::to_string(v), set32(good, 20, v)});
        files.push_back({"full image width " + std::to_string(v), set32(good, 32, v)});
        files.push_back({"full image parts " + std::to_string(v), set32(good, 40, v)});
        files.push_back({"mpp size " + std::to_string(v), set32(good, 52, v)});
    }
    // Walks over items, footer and sound in steps of four. The first packet has 11 bytes and ends
    // at 67, so from there on the overwritten words straddle the fields and spoil two neighbours
    // at a time.
    for (std::size_t at = 24; at + 4 <= good.size(); at += 4) {
        files.push_back({"0xFFFFFFFF at " + std::to_string(at), set32(good, at, 0xFFFFFFFFu)});
        files.push_back({"0x80000000 at " + std::to_string(at), set32(good, at, 0x80000000u)});
    }
    for (const auto& [name, file] : files) {
        SCOPED_TRACE(name);
        platform_ = std::make_unique<fake_platform>();
        // Only a recorder_exception counts as a refusal. An exception of another type leaves the
        // test body and is reported as a failure.
        try {
            open(file);
        } catch (const sp::recorder_exception& e) {
            EXPECT_FALSE(e.message.empty());
            continue;
        }
        // plays to its end (paused at the start again) or stops where it cannot read on
        bool ended = step_until([&] { return !player_->playing(); }, 1000000);
        EXPECT_TRUE(ended);
        // A second round from the start, since a stop or an end must not leave the player in a
        // state from which it can't play again.
        platform_->panel.seek(0);
        platform_->panel_toggle_play_pause();
        ended = step_until([&] { return !player_->playing(); }, 1000000);
        EXPECT_TRUE(ended);
        // The next round replaces the platform this player works on, so the player has to go
        // first.
        player_.reset();
    }
}

TEST_F(SessionPlayer, ADurationOfNoneOrLessPlaysWithoutFault) {
    for (std::int64_t d : {std::int64_t(0), std::int64_t(-5), std::int64_t(1) << 40}) {
        SCOPED_TRACE(d);
        recording_builder r;
        r.full_image(0, W, H, 2).mpp(0, whole(1, 2)).mpp(30, whole(2, 2));
        open(r.finish(d));
        ASSERT_TRUE(step_until([&] { return platform_->screen.shows(picture(2)); }));
        platform_->panel.seek(10);
        // With a duration of 0 or -5 the recording may already have ended with the picture at 30,
        // and the pending seek needs a playing player. While it plays, a toggle would pause it
        // instead.
        if (!player_->playing()) platform_->panel_toggle_play_pause();
        ASSERT_TRUE(step_until([&] { return !player_->seek_pending(); }, 100));
        player_.reset();
    }
}

// A file without a duration ends with its latest item, as one with a duration ends with it, also
// when a pause's mark timed at the start comes last: the footer's own time, however far off or
// below zero, neither keeps the player waiting nor puts the position before the start, and the
// items fall due at their own times.
TEST_F(SessionPlayer, ARecordingWithoutADurationEndsWithItsLatestItem) {
    const auto with_footer_time = [](bytes file, std::uint32_t t) {
        std::size_t footer = 0;
        for (int i = 0; i < 4; ++i) footer |= std::size_t(file[8 + i]) << (8 * i);
        for (int i = 0; i < 4; ++i) file[footer + i] = static_cast<unsigned char>(t >> (8 * i));
        return file;
    };
    // 2000 is the control case: a stated duration equal to the latest item's time must give the
    // same results as none. Read as signed numbers, the footer times are the largest, -1 and the
    // smallest.
    for (const std::int64_t d : {std::int64_t(0), std::int64_t(-5), INT64_MIN, std::int64_t(2000)})
        for (const std::uint32_t footer_time : {0x7FFFFFFFu, 0xFFFFFFFFu, 0x80000000u})
        for (const bool mark_last : {false, true}) {
            // Leaves four rounds for each duration, three footer times without the mark and one
            // with it, so 16 in all.
            if (mark_last && footer_time != 0x7FFFFFFFu) continue; // the mark with each duration once
            SCOPED_TRACE(std::to_string(d) + " " + std::to_string(footer_time) + (mark_last ? " timeshift at 0 last" : ""));
            recording_builder r;
            r.full_image(0, W, H, 2).mpp(0, whole(1, 2)).mpp(1000, whole(2, 2)).mpp(2000, whole(3, 2));
            // The mark is last in the file but timed at 0, so a player that took the last item's
            // time as the end would find 0 instead of 2000.
            if (mark_last) r.timeshift(0);
            platform_ = std::make_unique<fake_platform>();
            open(with_footer_time(r.finish(d), footer_time));
            EXPECT_EQ(player_->duration(), 2000);
            EXPECT_EQ(platform_->duration, 2000) << "the panel's slider has no length";
            const std::uint64_t start = fake_now;
            ASSERT_TRUE(step_until([&] { return platform_->screen.shows(picture(3)); }, 10000));
            // Items are timed from the start, not from one another: picture 3 comes at 2000, not
            // after 1000 + 2000.
            EXPECT_LE(fake_now - start, 2050u) << "the items waited for each other";
            ASSERT_TRUE(step_until([&] { return !player_->playing(); }, 10000)) << "position " << player_->position();
            EXPECT_LE(fake_now - start, 2100u);
            EXPECT_TRUE(player_->stop_reason().empty()) << zv_test::narrow(player_->stop_reason());
            EXPECT_EQ(platform_->calls, (std::vector<std::string>{"toggle"}));
            EXPECT_GE(player_->position(), 0);
            for (const std::int64_t shown : platform_->positions) EXPECT_GE(shown, 0);
            player_.reset();
        }
}

// In a file without a duration the slider seeks as in any other, and play goes on from the
// target at the items' own times.
TEST_F(SessionPlayer, TheSliderSeeksInARecordingWithoutADuration) {
    recording_builder r;
    r.full_image(0, W, H, 2).mpp(0, whole(1, 2)).full_image(60000, W, H, 2).mpp(60000, whole(2, 2)).mpp(90000, whole(3, 2));
    open(r.finish(0));
    EXPECT_EQ(platform_->duration, 90000);
    play_to(1000);
    platform_->panel.seek(70000);
    // The target 70000 starts from the key frame at 60000, so picture 2 is the one to be shown.
    ASSERT_TRUE(step_until([&] { return !player_->seek_pending(); }, 100));
    EXPECT_TRUE(platform_->screen.shows(picture(2)));
    const std::uint64_t from = fake_now;
    ASSERT_TRUE(step_until([&] { return platform_->screen.shows(picture(3)); }, 100000));
    // From the target at 70000 to the item at 90000 are 20000 ms, with 100 ms allowed either way.
    EXPECT_GE(fake_now - from, 19900u);
    EXPECT_LE(fake_now - from, 20100u) << "the item after the target waited from the start";
}

// A long recording without a duration, of more than 2^20 items: its end is found past them, so a
// seek reaches its last key frame and it plays to its end, from there and from its start.
TEST_F(SessionPlayer, ARecordingOfMoreThanTwoToTheTwentyItemsWithoutADurationPlaysToItsEnd) {
    const std::size_t many = (std::size_t(1) << 20) + 16;
    recording_builder r;
    r.full_image(0, W, H, 2).mpp(0, whole(1, 2));
    // Spreads the marks evenly over the times 1 to 1000 without ever going back, so all of them
    // lie before the key frame at 2000.
    for (std::size_t i = 0; i < many; ++i) r.timeshift(static_cast<std::int32_t>(1 + i * 1000 / many));
    r.full_image(2000, W, H, 4).mpp(2000, whole(2, 4)).mpp(3000, whole(3, 4));
    // a line or two logged for each of the many items
    std::ostream nowhere(nullptr);
    logger::instance().set_sink(&nowhere);
    // Puts the log back also when a failed ASSERT leaves the test early. It is declared after
    // `nowhere` and so destroyed before it, which keeps the logger from holding a stream that is
    // gone.
    struct restore_log {
        ~restore_log() { logger::instance().set_sink(&std::cout); }
    } restore;
    open(r.finish(0));
    EXPECT_EQ(player_->duration(), 3000);
    EXPECT_EQ(platform_->duration, 3000);

    platform_->panel.seek(2500);
    ASSERT_TRUE(step_until([&] { return !player_->seek_pending(); }, 100));
    EXPECT_TRUE(platform_->screen.shows(picture(2)));
    // The list needs no clearing first, as loading the file draws no full image. One entry of 4
    // parts means that the seek began at 2000 and didn't pass through the marks.
    EXPECT_EQ(platform_->screen.metrics, (std::vector<std::uint32_t>{4})) << "the seek began before the last key frame";
    ASSERT_TRUE(step_until([&] { return !player_->playing(); }, 100000));
    EXPECT_TRUE(platform_->screen.shows(picture(3)));
    EXPECT_TRUE(player_->stop_reason().empty()) << zv_test::narrow(player_->stop_reason());

    // the footer rewound it: Play goes through every item to the end
    platform_->panel_toggle_play_pause();
    // More than a million items are handled one after another, hence a limit above the usual two
    // million steps.
    ASSERT_TRUE(step_until([&] {
        platform_->screen.log.clear(); // the pointers removed at each pause's mark
        return !player_->playing();
    }, 8000000));
    EXPECT_TRUE(platform_->screen.shows(picture(3)));
    EXPECT_TRUE(player_->stop_reason().empty()) << zv_test::narrow(player_->stop_reason());
    // The first end, the press of Play and the second end.
    EXPECT_EQ(platform_->calls, (std::vector<std::string>{"toggle", "toggle", "toggle"}));
}

// An item timed after the footer's duration is one the recording cannot have: playing stops there
// clearly instead of waiting for it. Without a duration the latest item is the end, however far
// off: the player waits for it, and a seek reaches it and plays on to the end. One timed before
// the start is due at the start.
TEST_F(SessionPlayer, AnItemAfterTheDurationStopsPlayingAndWithoutOneTheLatestItemIsTheEnd) {
    const auto file = [](std::int64_t duration) {
        recording_builder r;
        // The item at 0x7FFFFFFF stands before the one at 1000. With a duration of 1000 play stops
        // at the former and never gets to picture 3; without one, picture 3 is long overdue when
        // its turn comes and is the last to be drawn.
        r.full_image(-400, W, H, 2).mpp(-300, whole(1, 2)).mpp(0x7FFFFFFF, whole(2, 2)).mpp(1000, whole(3, 2));
        return r.finish(duration);
    };
    open(file(1000));
    ASSERT_TRUE(step_until([&] { return !player_->playing(); }, 10000)) << "position " << player_->position();
    EXPECT_NE(player_->stop_reason().find(L"after the recording's end at 1000 ms"), std::wstring::npos)
        << zv_test::narrow(player_->stop_reason());
    EXPECT_TRUE(platform_->screen.shows(picture(1)));
    EXPECT_GE(player_->position(), 0);
    for (const std::int64_t shown : platform_->positions) EXPECT_GE(shown, 0);

    platform_ = std::make_unique<fake_platform>();
    open(file(0));
    EXPECT_EQ(player_->duration(), 0x7FFFFFFF);
    // False is the right answer here: after 10000 steps the player is still waiting for the far
    // item and has not stopped.
    EXPECT_FALSE(step_until([&] { return !player_->playing(); }, 10000)) << zv_test::narrow(player_->stop_reason());
    EXPECT_TRUE(platform_->screen.shows(picture(1)));
    // Ten milliseconds before the far item, so the wait that is left is short enough to reach the
    // end within the step limit.
    platform_->panel.seek(0x7FFFFFFF - 10);
    ASSERT_TRUE(step_until([&] { return !player_->playing(); }, 10000)) << "position " << player_->position();
    EXPECT_TRUE(platform_->screen.shows(picture(3)));
    EXPECT_TRUE(player_->stop_reason().empty()) << zv_test::narrow(player_->stop_reason());
    EXPECT_GE(player_->position(), 0);
    for (const std::int64_t shown : platform_->positions) EXPECT_GE(shown, 0);
}

// ---- recordings the program made (their facts in tests/data/recordings/recordings.txt)

bytes recording_file(const std::string& name) { return zv_test::read_whole_file(std::string(ZV_RECORDINGS_DIR) + "/" + name); }

// FNV-1a 64 over each pixel's 4 bytes, 0x00RRGGBB little-endian, rows from the top
std::string picture_hash(const std::vector<std::uint32_t>& pixels) {
    std::uint64_t h = 14695981039346656037ull;
    // Takes each pixel's lowest byte first by shifting, so the hash doesn't depend on the byte
    // order of the machine. The product wraps at 64 bits, as the hash requires.
    for (std::uint32_t p : pixels)
        for (int i = 0; i < 4; ++i) {
            h ^= (p >> (8 * i)) & 0xFF;
            h *= 1099511628211ull;
        }
    // 16 hexadecimal digits and the closing zero; smaller hashes are padded with zeros to the same
    // length.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

TEST_F(SessionPlayer, ARecordingOfTheProgramShowsWhatTheParticipantSaw) {
    struct row {
        std::string file;
        std::size_t audio;
        std::vector<std::string> pictures; // after each image packet
    };
    const row rows[] = {
        {"pattern_without_audio.zvtrec", 0,
         {"880eb14d778d1305", "acf0b9b332105245", "81d86fd85ad30085", "38ca2f62ca7fc385", "4c594149e449e8c5",
          "d3dc0d5923e26085", "7bed1ae412097045"}},
        {"pattern_with_audio.zvtrec", 5578,
         {"880eb14d778d1305", "acf0b9b332105245", "81d86fd85ad30085", "fb80c0a5a95d7e45", "4c594149e449e8c5",
          "d3dc0d5923e26085", "7bed1ae412097045", "2c67a9574e324aa5", "d086efa759ab64a5"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        const bytes file = recording_file(r.file);
        // An empty result is taken as a missing file, so the test says so here instead of failing
        // later with a refused recording.
        ASSERT_FALSE(file.empty()) << "missing " << ZV_RECORDINGS_DIR << "/" << r.file;
        platform_ = std::make_unique<fake_platform>();
        open(file);
        EXPECT_EQ(player_->has_audio(), r.audio != 0);
        EXPECT_EQ(platform_->audio_bytes.size(), r.audio);
        std::vector<std::string> seen;
        int updates = 0;
        // The condition runs before each step and once more after the last, so it doubles as an
        // observer: when the count of forced updates has changed, it hashes the screen before
        // looking whether play has ended. Two updates within one step would give only one hash.
        ASSERT_TRUE(step_until([&] {
            if (platform_->screen.forced_updates != updates) {
                updates = platform_->screen.forced_updates;
                seen.push_back(picture_hash(platform_->screen.pixels()));
            }
            return !player_->playing();
        }));
        EXPECT_EQ(seen, r.pictures);
        // Both recordings hold two full images of 8 parts each.
        EXPECT_EQ(platform_->screen.metrics, (std::vector<std::uint32_t>{8, 8}));
        player_.reset();
    }
}

} // namespace
