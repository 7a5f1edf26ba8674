/*
 * Drives the session recorder through whole recordings and reads the saved .zvtrec files back, so
 * the checks are on what lands in a file as much as on the recorder's own state. A fixture stands
 * in for the platform: a clock that moves only when a test adds to it, a switchable recording
 * device, a microphone that writes fixed bytes, and a save that runs at once on the calling
 * thread. A typical test starts a recording, adds items while advancing the clock, saves into a
 * folder of its own, then compares the items, times and footer that the reader returns. TEMP and
 * std::cout are redirected for each test, so the redirection has to stand before a recorder is
 * built and be undone afterwards.
 */
#include "foundation/strings.hpp"
#include "qvs/fstream.hpp"
#include "qvs/recording_file.hpp"
#include "recorder/session_recorder.hpp"
#include "support/fake_audio_devices.hpp"
#include "support/helpers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <stdlib.h>
#else
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

namespace fs = std::filesystem;
namespace sp = ds::sp;
using zv_test::message_of;

#ifdef _WIN32
std::wstring wide_of(const fs::path& p) { return p.wstring(); }
#else
// std::filesystem keeps narrow paths here, so the text is converted, while Windows can hand out
// its wide form directly.
std::wstring wide_of(const fs::path& p) { return ds::to_wide(p.string()); }
#endif

using zv_test::get_env;
using zv_test::set_temp;

// encodes nothing: writes what it was told into its file, so the saved audio can be checked
struct fake_microphone : sp::microphone {
    std::shared_ptr<qvs::ofstream> file;
    // Points at the fixture's mic_calls, not at a list of its own, so the order of calls can still
    // be read after the recorder has dropped its microphone.
    std::vector<std::string>* calls;
    fake_microphone(std::shared_ptr<qvs::ofstream> f, std::vector<std::string>* c) : file(std::move(f)), calls(c) {}
    // One start and one finish leave exactly 6 bytes, "OggSff". The audio tests count on this: the
    // number of bytes in a saved file tells how often each of the two was called.
    void start() override { calls->push_back("start"); file->write(4, "OggS"); }
    void pause() override { calls->push_back("pause"); }
    void finish() override { calls->push_back("finish"); file->write(2, "ff"); }
};

// Keeps the reported values in the order they arrive and never clears them, so a test that saves
// twice must look at them before the second save or expect both.
struct progress_log : sp::save_progress {
    std::vector<std::uint64_t> totals, positions, steps;
    int stepped = 0;
    void set_total(std::uint64_t b) override { totals.push_back(b); }
    void set_position(std::uint64_t b) override { positions.push_back(b); }
    void set_step(std::uint64_t b) override { steps.push_back(b); }
    void step() override { ++stepped; }
};

struct Recorder : ::testing::Test {
    fs::path folder;
    std::optional<std::string> old_temp;
    // Milliseconds. Tests add to it to let time pass; nothing else moves it, which is what makes
    // exact item times possible.
    std::uint64_t clock = 100000;
    // Set this before building a recorder: with a device present the recorder already creates its
    // audio file while it is constructed.
    bool device = false;
    std::vector<std::string> mic_calls;
    progress_log progress;
    std::stringstream console;
    std::streambuf* old_cout = nullptr;

    void SetUp() override {
        // The folder carries the test's name, so tests do not meet in one place, and whatever an
        // interrupted run left behind is removed before the empty temp folder is made.
        folder = fs::absolute(std::string("recordertest-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder / "temp");
        // The old value is read before it is replaced. It is an optional because TEMP may not be
        // set at all, and TearDown has to bring back that state too.
        old_temp = get_env("TEMP");
        set_temp((folder / "temp").string());
        old_cout = std::cout.rdbuf(console.rdbuf());
    }
    void TearDown() override {
        // Must happen before the fixture goes away: console is a member, and std::cout would
        // otherwise keep writing into a destroyed buffer.
        std::cout.rdbuf(old_cout);
        set_temp(old_temp);
        // The overload with an error code does not throw, so a file that cannot be deleted does
        // not turn a passed test into a failed one.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    sp::recorder_platform platform() {
        sp::recorder_platform p;
        // The callbacks capture the fixture, not the present values, so a recorder built earlier
        // sees each later change of clock. The fixture therefore has to outlive the recorder,
        // which holds because tests keep theirs as a local variable.
        p.now = [this] { return clock; };
        p.has_recording_device = [this] { return device; };
        p.make_microphone = [this](std::shared_ptr<qvs::ofstream> f) -> std::unique_ptr<sp::microphone> {
            return std::make_unique<fake_microphone>(std::move(f), &mic_calls);
        };
        // Runs the job before returning and with the fixture's progress log, so a test can open
        // the saved file directly after save, without waiting.
        p.run_save = [this](std::uint64_t, const sp::save_job& job) { job(progress); };
        return p;
    }
    std::wstring dest(const std::string& name) const { return wide_of(folder / name); }
    std::size_t temp_files() const {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(folder / "temp")) n += e.is_regular_file() ? 1 : 0;
        return n;
    }
    // Reads from the reader's current position to the end and leaves it there; the footer and the
    // audio can still be asked for afterwards.
    std::vector<sp::recorded_item> items_of(sp::recording_reader& r) {
        std::vector<sp::recorded_item> out;
        sp::recorded_item item;
        while (r.next(item)) out.push_back(item);
        return out;
    }
};

// a multi-part image packet from part `first` on, one entry of `size` bytes per part
std::vector<unsigned char> packet(std::uint8_t first, std::uint32_t parts, std::uint32_t size) {
    // Layout: one byte for the first part, then for each part a 4-byte size with the low byte
    // first, a zero byte and the data, filled with the part's number. The length is 1 + parts * (5
    // + size): packet(3, 1, 10) has 16 bytes, and packet(0, 8, 60000) has 480041.
    std::vector<unsigned char> p{first};
    for (std::uint32_t i = 0; i < parts; ++i) {
        for (int b = 0; b < 4; ++b) p.push_back(static_cast<unsigned char>(size >> (8 * b)));
        p.push_back(0);
        p.insert(p.end(), size, static_cast<unsigned char>(first + i));
    }
    return p;
}

// Walks the limit on collected packet bytes through its cases. Packets that draw the full image
// are not counted, later ones are, and a request needs both enough counted bytes and a full
// interval since the last full image. Each packet's size goes into sent, so the end can show that
// asking for full images never costs a packet.
TEST_F(Recorder, EveryPacketIsKeptAndAFullImageIsAskedForAtMostOncePerInterval) {
    sp::session_recorder rec(platform());
    rec.start_recording();
    EXPECT_TRUE(rec.take_full_frame_request()); // a recording starts with a full image
    // Taking the request clears it, so a second take finds nothing. full_frame_requested, used
    // further down, looks without clearing.
    EXPECT_FALSE(rec.take_full_frame_request());
    std::vector<std::size_t> sent;
    const auto add = [&](const std::vector<unsigned char>& p) {
        rec.add_collected_mpp(p.data(), p.size());
        sent.push_back(p.size());
    };
    const std::uint64_t interval = sp::min_key_frame_interval_ms;
    rec.add_full_image(1920, 1080, 8);
    // the full image's own picture, 900000 bytes: a new key frame would cost as much again
    add(packet(0, 4, 125000));
    // Parts 4 to 7 continue where the packet before stopped at part 3, so both belong to the same
    // picture: 500021 + 400021 bytes that must not count against the limit.
    add(packet(4, 4, 100000));
    clock += interval;
    add(packet(3, 1, 10));
    EXPECT_FALSE(rec.full_frame_requested()) << "what followed the picture is small";
    // a busy screen: past the limit, but only once the interval since the full image is over
    clock += 1000;
    rec.add_full_image(1920, 1080, 8);
    add(packet(0, 8, 1000));
    // Starting again at part 0 means the picture is complete and this is change. The two packets
    // bring 960082 counted bytes, over the limit, yet no time has passed since the full image, so
    // the request has to wait.
    add(packet(0, 8, 60000));
    add(packet(0, 8, 60000));
    EXPECT_FALSE(rec.full_frame_requested());
    // One millisecond short of the interval nothing is asked; at exactly the interval the next
    // packet brings the request. The check is made when a packet is added, which is why a tiny one
    // is sent each time.
    clock += interval - 1;
    add(packet(2, 1, 10));
    EXPECT_FALSE(rec.full_frame_requested());
    clock += 1;
    add(packet(2, 1, 10));
    EXPECT_TRUE(rec.take_full_frame_request());
    EXPECT_NE(console.str().find("RECORDER: max_mpp_length exceeded --> requesting full frame...\n"), std::string::npos);
    // asked once: not again before the full image came
    clock += 5 * interval;
    add(packet(0, 8, 60000));
    EXPECT_FALSE(rec.take_full_frame_request());
    rec.add_full_image(1920, 1080, 8);
    clock += interval;
    // what cannot be read as a packet counts as change, also right after a full image
    add(std::vector<unsigned char>(900000, 0xFF));
    EXPECT_TRUE(rec.take_full_frame_request());
    const auto received = packet(5, 1, 7);
    // A packet that arrives by the other entry point is kept in the same file and in the same
    // order as the collected ones.
    rec.add_mpp_vector(received.data(), received.size());
    sent.push_back(received.size());
    ASSERT_TRUE(rec.save(dest("kept"), false));

    sp::recording_reader r(sp::file_source(dest("kept.zvtrec")));
    std::vector<std::size_t> mpp_sizes;
    for (const auto& item : items_of(r))
        if (item.type == sp::content_type::mpp) mpp_sizes.push_back(item.mpp.size());
    EXPECT_EQ(mpp_sizes, sent);
    // One key frame for each of the three add_full_image calls; requests by themselves leave no
    // entry.
    ASSERT_EQ(r.footer().key_frames.size(), 3u);
    EXPECT_EQ(r.footer().key_frames[0].offset, 24);
}

// A request that was taken but never answered must not be lost. While one is outstanding the
// recorder counts sweeps over the screen and asks again after max_sweeps_without_full_image of
// them.
TEST_F(Recorder, AFullImageThatDoesNotComeIsAskedForAgain) {
    sp::session_recorder rec(platform());
    rec.start_recording();
    const auto add = [&](std::uint8_t first, std::uint32_t parts) {
        const auto p = packet(first, parts, 10);
        rec.add_collected_mpp(p.data(), p.size());
    };
    // the first wish, met
    ASSERT_TRUE(rec.take_full_frame_request());
    rec.add_full_image(640, 480, 4);
    EXPECT_FALSE(rec.take_full_frame_request());

    // taken, and the sweeps go by without it: a sweep is a packet that starts over
    clock += 5 * sp::min_key_frame_interval_ms;
    add(0, 4);
    // The temporary vector lives until the end of the whole statement, so the pointer stays valid
    // during the call.
    rec.add_collected_mpp(std::vector<unsigned char>(900000, 0xFF).data(), 900000); // past the budget
    ASSERT_TRUE(rec.take_full_frame_request());
    for (std::uint32_t sweep = 1; sweep < sp::max_sweeps_without_full_image; ++sweep) {
        add(0, 2);
        add(2, 2); // the same sweep goes on
        EXPECT_FALSE(rec.full_frame_requested()) << "sweep " << sweep;
    }
    // Part 1 lies before the parts 2 and 3 of the last packet, so this starts a new sweep even
    // though it does not begin at 0. The loop made one sweep less than the maximum, and this one
    // reaches it.
    add(1, 1);
    EXPECT_TRUE(rec.take_full_frame_request());
    EXPECT_NE(console.str().find("RECORDER: the full frame did not come --> requesting it again\n"), std::string::npos);
    // once it came, sweeps without another are what a recording is
    rec.add_full_image(640, 480, 4);
    for (std::uint32_t sweep = 0; sweep < 3 * sp::max_sweeps_without_full_image; ++sweep) add(0, 4);
    EXPECT_FALSE(rec.full_frame_requested());
    ASSERT_TRUE(rec.save(dest("asked_again"), false));
    sp::recording_reader r(sp::file_source(dest("asked_again.zvtrec")));
    EXPECT_EQ(r.footer().key_frames.size(), 2u);
}

// add_key_frame hands over the image and its packets together. It answers an outstanding request
// as add_full_image does, and the count of changed bytes begins anew after it.
TEST_F(Recorder, AKeyFrameOfItsOwnIsAFullImageAndItsPacketsAtOneTimeAndMeetsTheWish) {
    sp::session_recorder rec(platform());
    rec.start_recording();
    ASSERT_TRUE(rec.take_full_frame_request());
    clock += 400;
    rec.add_full_image(640, 480, 4);
    const auto first = packet(0, 4, 300000);
    rec.add_collected_mpp(first.data(), first.size());
    clock += 2 * sp::min_key_frame_interval_ms;
    const auto busy = packet(0, 4, 200000);
    // The first packet of 1200021 bytes was the full image's own picture and did not count; this
    // one of 800021 bytes is change, and enough to pass the limit once the interval is over.
    rec.add_collected_mpp(busy.data(), busy.size());
    ASSERT_TRUE(rec.take_full_frame_request()) << "past the budget";
    clock += 300;
    const std::vector<std::vector<unsigned char>> key{packet(0, 4, 20), packet(1, 2, 5)};
    rec.add_key_frame(640, 480, 4, key);
    EXPECT_FALSE(rec.full_frame_requested()) << "the wish is met";
    // what follows the key frame is counted from it: far below the budget, nothing is asked
    clock += 2 * sp::min_key_frame_interval_ms;
    const auto small = packet(2, 1, 1000);
    rec.add_collected_mpp(small.data(), small.size());
    EXPECT_FALSE(rec.full_frame_requested());
    ASSERT_TRUE(rec.save(dest("own_key_frame"), false));

    sp::recording_reader r(sp::file_source(dest("own_key_frame.zvtrec")));
    ASSERT_EQ(r.footer().key_frames.size(), 2u);
    std::vector<sp::recorded_item> pictures;
    for (const auto& item : items_of(r))
        if (item.type == sp::content_type::mpp || item.type == sp::content_type::full_image) pictures.push_back(item);
    // In file order: full image, its picture, the busy packet, then the key frame's image with its
    // two packets, and the small packet last. The key frame thus begins at index 3 and its packets
    // are 4 and 5.
    ASSERT_EQ(pictures.size(), 7u);
    const sp::recorded_item& item = pictures[3];
    EXPECT_EQ(item.type, sp::content_type::full_image);
    EXPECT_EQ(item.offset, r.footer().key_frames[1].offset);
    EXPECT_EQ(item.time, r.footer().key_frames[1].time);
    EXPECT_EQ(item.width, 640u);
    EXPECT_EQ(item.parts, 4u);
    for (std::size_t i = 0; i < key.size(); ++i) {
        EXPECT_EQ(pictures[4 + i].mpp, key[i]);
        EXPECT_EQ(pictures[4 + i].time, item.time) << "packet " << i << " at the key frame's time";
    }
    EXPECT_GT(pictures[6].time, item.time);
}

// a key frame's packets still being coded until the test says they are done (or failed)
struct coded_later : ds::key_frame_packets {
    std::vector<std::vector<unsigned char>> packets{packet(0, 4, 20), packet(1, 2, 5)};
    bool ready = false, fails = false;
    int taken = 0;
    std::vector<std::vector<unsigned char>> take() override {
        // Counts the calls, so a test can tell that adding items does not wait for the coding: the
        // count has to be 0 until the ending is played.
        ++taken;
        ready = true; // the wait is the recorder's own: it codes what is left
        if (fails) throw std::bad_alloc();
        return packets;
    }
    bool done() const override { return ready; }
};

// A key frame can be begun before its packets are coded. Until then the recorder holds back what
// arrives, so the file stays in time order. Each ending settles the pending key frame in another
// way, and the same checks then look at three moments: the key frame's time, 100 ms later and 200
// ms later.
TEST_F(Recorder, AKeyFrameBegunGoesInAtItsMomentOnceCodedAndWhatCameMeanwhileFollowsWithItsOwnTimes) {
    // how the key frame's wait ends, and what the file then holds
    struct ending {
        const char* name;
        std::function<void(sp::session_recorder&, coded_later&)> end;
        bool key_frame, held;   // the key frame's items, what came meanwhile
        std::size_t key_frames; // in the footer
        bool wish;              // a key frame is asked for again
    } endings[] = {
        {"its coding is done", [](sp::session_recorder& r, coded_later& k) { k.ready = true, r.end_key_frame(&k); }, true, true, 2, false},
        {"an item after the coding was done",
         [this](sp::session_recorder& r, coded_later& k) {
             k.ready = true;
             clock += 100;
             r.remove_mouse(9);
         },
         true, true, 2, false},
        // the wish stands for the key frame after the pause
        {"the recording pauses", [](sp::session_recorder& r, coded_later&) { r.pause_recording(); }, true, true, 2, true},
        {"a full image comes, the key frame now",
         [this](sp::session_recorder& r, coded_later&) {
             clock += 100;
             r.add_full_image(640, 480, 4);
         },
         false, true, 2, false},
        {"its coding fails",
         [](sp::session_recorder& r, coded_later& k) {
             k.fails = k.ready = true;
             r.end_key_frame(&k);
         },
         false, true, 1, true},
        // a new recording starts from a full image
        {"the recording is reset", [](sp::session_recorder& r, coded_later&) { r.reset(); }, false, false, 0, true},
    };
    for (const ending& e : endings) {
        SCOPED_TRACE(e.name);
        sp::session_recorder rec(platform());
        const std::uint64_t start = clock;
        // Every round uses a new recorder while the clock runs on from the round before, so times
        // are measured from this round's start.
        rec.start_recording();
        ASSERT_TRUE(rec.take_full_frame_request());
        rec.add_full_image(640, 480, 4);
        const auto first = packet(0, 4, 300000);
        rec.add_collected_mpp(first.data(), first.size());
        clock += 2 * sp::min_key_frame_interval_ms;
        rec.add_collected_mpp(first.data(), first.size());
        ASSERT_TRUE(rec.take_full_frame_request());
        clock += 300;
        // The time at which the key frame begins, not the one at which its coding ends, is what
        // the file must show for its image and both packets.
        const auto key_time = static_cast<std::int64_t>(clock - start);
        const auto k = std::make_shared<coded_later>();
        rec.begin_key_frame(640, 480, 4, k);
        EXPECT_FALSE(rec.full_frame_requested()) << "the wish is met as the key frame begins";
        clock += 100;
        const auto meanwhile = packet(2, 1, 1000);
        rec.add_collected_mpp(meanwhile.data(), meanwhile.size());
        rec.insert_mouse(9, L"Ben", {1, 2});
        clock += 100;
        rec.add_collected_mpp(meanwhile.data(), meanwhile.size());
        EXPECT_TRUE(rec.key_frame_pending());
        EXPECT_EQ(rec.key_frames().size(), 1u) << "not in the file before its coding is done";
        EXPECT_EQ(k->taken, 0);
        e.end(rec, *k);
        EXPECT_FALSE(rec.key_frame_pending());
        EXPECT_EQ(rec.full_frame_requested(), e.wish);
        // Pausing and resetting leave the recorder stopped. It is started again so that the late
        // end_key_frame below meets a running recording in every round.
        if (!rec.is_recording()) rec.start_recording();
        // The key frame is settled by now. A second notice for it must add nothing, which the
        // exact item counts below would reveal.
        rec.end_key_frame(k.get()); // late: nothing more
        // The rounds save to the same name, so overwriting has to be allowed from the second one
        // on.
        ASSERT_TRUE(rec.save(dest("pending"), true));

        sp::recording_reader r(sp::file_source(dest("pending.zvtrec")));
        const std::vector<sp::recorded_item> items = items_of(r);
        const auto at_time = [&](std::int64_t t) {
            std::vector<const sp::recorded_item*> out;
            for (const auto& i : items)
                if (i.time == t && i.type != sp::content_type::timeshift) out.push_back(&i);
            return out;
        };
        const auto at_key = at_time(key_time), first_after = at_time(key_time + 100), second_after = at_time(key_time + 200);
        ASSERT_EQ(r.footer().key_frames.size(), e.key_frames);
        if (e.key_frame) {
            ASSERT_EQ(at_key.size(), 3u);
            EXPECT_EQ(at_key[0]->type, sp::content_type::full_image);
            EXPECT_EQ(at_key[0]->offset, r.footer().key_frames[1].offset);
            EXPECT_EQ(r.footer().key_frames[1].time, key_time);
            EXPECT_EQ(at_key[1]->mpp, k->packets[0]);
            EXPECT_EQ(at_key[2]->mpp, k->packets[1]);
        } else {
            EXPECT_TRUE(at_key.empty());
        }
        if (!e.held) {
            EXPECT_TRUE(first_after.empty() && second_after.empty());
            continue;
        }
        // in the order they came, after the key frame
        ASSERT_EQ(first_after.size(), 2u);
        ASSERT_EQ(second_after.size(), 1u);
        if (!at_key.empty()) {
            EXPECT_LT(at_key.back()->offset, first_after[0]->offset);
        }
        EXPECT_EQ(first_after[0]->mpp, meanwhile);
        EXPECT_EQ(first_after[1]->type, sp::content_type::insert_mouse);
        EXPECT_LT(first_after[1]->offset, second_after[0]->offset);
        EXPECT_EQ(second_after[0]->mpp, meanwhile);
        // Holds only for the round where a full image replaced the pending key frame: the held
        // items carry earlier times, so they must be written before that image.
        if (!e.key_frame && e.key_frames == 2) {
            EXPECT_GT(r.footer().key_frames[1].offset, second_after[0]->offset) << "the full image after what came before it";
        }
    }
}

// Recorded time stands still during a pause. The items lie at 300 and, after the pause at 500, at
// 550; the second pause comes at 1550, and the next item 10 ms after it at 1560. Each pause leaves
// a timeshift item with the time reached, and the save adds the last one at 2560.
TEST_F(Recorder, PauseAndContinueLeaveThePauseOutOfTheTimes) {
    sp::session_recorder rec(platform());
    rec.start_recording();
    clock += 300;
    rec.add_full_image(10, 10, 1);
    clock += 200;
    rec.pause_recording();
    clock += 60000; // paused for a minute
    rec.start_recording();
    clock += 50;
    rec.remove_mouse(4);
    clock += 1000;
    rec.pause_recording();
    clock += 5000;
    rec.start_recording();
    clock += 10;
    rec.remove_mouse(5);
    EXPECT_FALSE(rec.update_duration()); // 1560 ms: still shown as 0
    clock += 1000;
    EXPECT_TRUE(rec.update_duration());
    EXPECT_EQ(rec.shown_duration(), 1000);
    ASSERT_TRUE(rec.save(dest("times"), false));

    sp::recording_reader r(sp::file_source(dest("times.zvtrec")));
    std::vector<std::pair<int, std::int32_t>> seen;
    for (const auto& item : items_of(r)) seen.emplace_back(item.type, item.time);
    const std::vector<std::pair<int, std::int32_t>> expected = {
        {sp::content_type::full_image, 300}, {sp::content_type::timeshift, 500}, {sp::content_type::remove_mouse, 550},
        {sp::content_type::timeshift, 1550}, {sp::content_type::remove_mouse, 1560}, {sp::content_type::timeshift, 2560}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(r.footer().duration, 2560);
    EXPECT_EQ(r.footer().time, 2560);
    // The clock reads 167560 here, giving 165000: the real start at 100000 moved on by the 65000
    // ms of both pauses, so that start plus duration ends at the moment of the save.
    EXPECT_EQ(r.footer().first_timestamp, static_cast<std::int64_t>(clock) - 2560);
}

// The reasons are compared word for word. Note that add_collected_mpp reports itself as add_mpp,
// so the text is not simply the method's name.
TEST_F(Recorder, ItemsOutsideARecordingAreRefusedByName) {
    sp::session_recorder rec(platform());
    const std::vector<ds::ps::mouse_entry> none;
    const std::vector<std::pair<std::function<void()>, std::wstring>> calls = {
        {[&] { rec.add_collected_mpp(nullptr, 0); }, L"add_mpp called"},
        {[&] { rec.add_full_image(1, 1, 1); }, L"add_full_image called"},
        {[&] { rec.add_key_frame(1, 1, 1, {}); }, L"add_key_frame called"},
        {[&] { rec.mice_changed(none); }, L"mice_changed called"},
        {[&] { rec.remove_mouse(1); }, L"remove_mouse called"},
        {[&] { rec.insert_mouse(1, L"a", ds::no_position); }, L"insert_mouse called"},
    };
    for (const auto& c : calls)
        EXPECT_EQ(message_of(c.first), L"SESSION RECORDER: Logic error: Should add content while not recording. Reason: " + c.second);
    EXPECT_EQ(message_of([&] { rec.pause_recording(); }),
              L"SESSION RECORDER: Logic error: Reason: Pause recording called, while still not recording");
    rec.start_recording();
    EXPECT_EQ(message_of([&] { rec.start_recording(); }),
              L"SESSION RECORDER: Logic error: Reason: Start recording called, while still recording");
}

TEST_F(Recorder, ResetKeepsTheParticipantsAndStartsAFreshFile) {
    sp::session_recorder rec(platform());
    rec.start_recording();
    rec.insert_mouse(7, L"Anna", {1, 2});
    rec.mice_changed({{7, {3, 4}, L"Anna"}, {8, {5, 6}, L"Ben"}});
    // Participant 8 was never inserted and is known from mice_changed alone, while 7 is reported
    // three times; the list must still hold each once, in order of first appearance.
    rec.insert_mouse(7, L"Anna", {1, 2}); // joins again: listed once
    rec.add_full_image(10, 10, 1);
    const std::wstring first_file = rec.temp_recording_path();
    EXPECT_TRUE(rec.was_started());
    rec.reset();
    EXPECT_FALSE(rec.is_recording());
    EXPECT_FALSE(rec.was_started());
    EXPECT_TRUE(rec.key_frames().empty());
    EXPECT_EQ(rec.users(), (std::vector<sp::recorded_user>{{7, L"Anna"}, {8, L"Ben"}}));
    // the old file held screen content: it is gone, the new one has another name
    EXPECT_FALSE(qvs::file_exists(first_file));
    EXPECT_NE(rec.temp_recording_path(), first_file);
    EXPECT_EQ(temp_files(), 1u);

    rec.start_recording();
    ASSERT_TRUE(rec.save(dest("after_reset"), false));
    sp::recording_reader r(sp::file_source(dest("after_reset.zvtrec")));
    // The participants come from the list kept across the reset, not from items: this file has no
    // insert_mouse item at all.
    EXPECT_EQ(r.footer().users.size(), 2u);
    EXPECT_EQ(items_of(r).size(), 1u); // the final timeshift alone
}

// The comparison ignores case and needs the dot, so a file called just "zvtrec" still gets the
// extension, and another extension is kept in front of it. Only text is handled here; no file is
// touched.
TEST_F(Recorder, SavePathsGetTheExtensionUnlessTheyHaveIt) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"C:\\x\\Rec", L"C:\\x\\Rec.zvtrec"},
        {L"C:\\x\\REC.ZVTREC", L"C:\\x\\REC.ZVTREC"},
        {L"C:\\x\\a.txt", L"C:\\x\\a.txt.zvtrec"},
        {L"x.zvtrec", L"x.zvtrec"},
        {L"zvtrec", L"zvtrec.zvtrec"},
    };
    for (const auto& c : cases) EXPECT_EQ(sp::session_recorder::recording_path(c.first), c.second) << ds::to_narrow(c.first);
}

TEST_F(Recorder, SavingOverAnExistingFileNeedsPermission) {
    sp::session_recorder rec(platform());
    rec.start_recording();
    rec.add_full_image(10, 10, 1);
    { std::ofstream(folder / "old.zvtrec") << "old"; }
    EXPECT_THROW(rec.save(dest("old"), false), sp::file_exists_exception);
    // Still the 3 bytes of "old": the refusal comes before the existing file is opened for
    // writing.
    EXPECT_EQ(fs::file_size(folder / "old.zvtrec"), 3u);
    ASSERT_TRUE(rec.save(dest("old"), true));
    EXPECT_NO_THROW(sp::recording_reader(sp::file_source(dest("old.zvtrec"))));
}

TEST_F(Recorder, TheAudioFollowsTheFooterAndASecondSaveHoldsBothParts) {
    device = true;
    sp::session_recorder rec(platform());
    EXPECT_TRUE(rec.should_ask_for_microphone());
    rec.start_recording();
    EXPECT_FALSE(rec.should_ask_for_microphone());
    rec.add_full_image(10, 10, 1);
    ASSERT_TRUE(rec.save(dest("one"), false));
    EXPECT_TRUE(rec.was_saved());
    EXPECT_FALSE(rec.should_ask_for_microphone());
    {
        sp::recording_reader r(sp::file_source(dest("one.zvtrec")));
        ASSERT_EQ(r.audio_size(), 6);
        unsigned char audio[16];
        ASSERT_EQ(r.read_audio(0, audio, sizeof audio), 6u);
        EXPECT_EQ(std::string(audio, audio + 6), "OggSff");
    }
    // 6 bytes of audio fit into a single chunk, so one step is announced and one is made. This is
    // checked before the second save, which would add to the same log.
    EXPECT_EQ(progress.steps, (std::vector<std::uint64_t>{sp::audio_copy_chunk}));
    EXPECT_EQ(progress.stepped, 1);

    rec.start_recording(); // continue: items and audio are added to the same files
    rec.add_full_image(10, 10, 1);
    ASSERT_TRUE(rec.save(dest("two"), false));
    sp::recording_reader r(sp::file_source(dest("two.zvtrec")));
    EXPECT_EQ(r.footer().key_frames.size(), 2u);
    unsigned char audio[16];
    ASSERT_EQ(r.read_audio(0, audio, sizeof audio), 12u);
    EXPECT_EQ(std::string(audio, audio + 12), "OggSffOggSff");
    // The save itself pauses and finishes the microphone, as the test never calls pause.
    // Continuing starts it again, and its output goes behind the earlier audio: 6 + 6 = 12 bytes.
    EXPECT_EQ(mic_calls, (std::vector<std::string>{"start", "pause", "finish", "start", "pause", "finish"}));
}

TEST_F(Recorder, WithoutAMicrophoneThereIsNoAudio) {
    sp::session_recorder rec(platform());
    EXPECT_FALSE(rec.should_ask_for_microphone());
    rec.start_recording();
    ASSERT_TRUE(rec.save(dest("silent"), false));
    sp::recording_reader r(sp::file_source(dest("silent.zvtrec")));
    EXPECT_EQ(r.audio_size(), 0);
    // Without audio the place where it would begin is the end of the file, so the footer is the
    // last thing in it.
    EXPECT_EQ(static_cast<std::uint64_t>(r.audio_offset()), fs::file_size(folder / "silent.zvtrec"));
}

// Without a usable folder for temporary files there is no recorder, and the failure says why.
TEST_F(Recorder, WithoutATemporaryFolderTheFailureNamesIt) {
    const std::string missing = (folder / "missing").string();
    for (const std::optional<std::string>& temp : {std::optional<std::string>(missing), std::optional<std::string>()}) {
        SCOPED_TRACE(temp.value_or("(TEMP not set)"));
        set_temp(temp);
        const std::wstring why = message_of([&] { sp::session_recorder rec(platform()); });
        // rfind with position 0 can match only at the very start, which makes this a test for a
        // prefix.
        EXPECT_EQ(why.rfind(L"SESSION RECORDER: ", 0), 0u) << zv_test::narrow(why);
        EXPECT_NE(why.find(L"folder for temporary files (TEMP)"), std::wstring::npos) << zv_test::narrow(why);
        if (temp) {
            EXPECT_NE(why.find(ds::to_wide(missing)), std::wstring::npos) << zv_test::narrow(why);
        }
        // Built a second time because message_of yields just the text; this checks the exception's
        // type.
        EXPECT_THROW(sp::session_recorder rec(platform()), sp::recorder_exception);
    }
    // a recording that could not make its new file does not start
    set_temp((folder / "temp").string());
    sp::session_recorder rec(platform());
    // The recorder already has its file, so the missing folder is first met by reset. After that
    // failure the recorder lives on without a file, and both starting and saving must refuse.
    set_temp(missing);
    EXPECT_THROW(rec.reset(), sp::recorder_exception);
    EXPECT_NE(message_of([&] { rec.start_recording(); }).find(L"no temporary file"), std::wstring::npos);
    EXPECT_FALSE(rec.is_recording());
    EXPECT_THROW(rec.save(dest("none"), false), sp::cant_save_file_exception);
}

TEST_F(Recorder, TheTemporaryFilesGoWithTheRecorder) {
    device = true;
    {
        sp::session_recorder rec(platform());
        // One file for the items and one for the audio. disable_audio deletes the second at once,
        // and the destructor removes what is left.
        EXPECT_EQ(temp_files(), 2u);
        rec.disable_audio();
        EXPECT_EQ(temp_files(), 1u);
        EXPECT_FALSE(rec.has_audio());
    }
    EXPECT_EQ(temp_files(), 0u);
}

TEST_F(Recorder, ADestinationThatCannotBeWrittenRaisesAndLeavesNoFile) {
    sp::session_recorder rec(platform());
    rec.start_recording();
    rec.add_full_image(10, 10, 1);
    // a folder that does not exist cannot take the file
    EXPECT_THROW(rec.save(dest("missing/r"), false), sp::cant_save_file_exception);
    EXPECT_FALSE(rec.was_saved());
    // A failed save leaves the recording as it was, still started and not marked as saved, so the
    // user can choose another destination.
    EXPECT_TRUE(rec.was_started());
    // a destination that is a folder
    fs::create_directories(folder / "dir.zvtrec" / "inside");
    // The name already has the extension, so the path is the folder itself, and overwriting is
    // allowed to get past the check for an existing file. The folder inside keeps it from being
    // empty, so it cannot simply be removed to make room.
    EXPECT_THROW(rec.save(dest("dir.zvtrec"), true), sp::recorder_exception);
    // the temporary files stay: the next try succeeds
    ASSERT_TRUE(rec.save(dest("ok"), false));
    EXPECT_EQ(sp::recording_reader(sp::file_source(dest("ok.zvtrec"))).footer().key_frames.size(), 1u);
}

#ifndef _WIN32
// A disk that fills up: the process may not make files larger than a limit, so the write that
// crosses it fails as a full disk's would.
struct file_size_limit {
    rlimit old{};
    void (*old_handler)(int) = nullptr;
    explicit file_size_limit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old);
        // Going over the limit raises SIGXFSZ, which by default ends the process. It is ignored
        // before the limit is lowered, so that the write returns an error instead.
        old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lower = old;
        // Only the soft limit is lowered. A process without privileges may raise that again up to
        // the hard limit, but could not undo a lowered hard one.
        lower.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~file_size_limit() {
        // The limit goes first and the handler second, so there is no moment with the low limit
        // and the default signal action.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, old_handler);
    }
};

TEST_F(Recorder, AFullDiskRaisesAndLeavesNoHalfFile) {
    device = true;
    sp::session_recorder rec(platform());
    rec.start_recording();
    rec.add_full_image(10, 10, 1);
    // This local vector hides the packet function above within the test.
    const std::vector<unsigned char> packet(5000, 9);
    rec.add_collected_mpp(packet.data(), packet.size());
    rec.pause_recording();
    // Taken after the pause, whose timeshift item also belongs to the file; the limits below are
    // set relative to this size.
    const std::uint64_t items = fs::file_size(fs::path(ds::to_narrow(rec.temp_recording_path())));
    // the disk fills within the copy, within the footer, within the audio
    for (const std::uint64_t room : {items / 2, items + 10, items + 40}) {
        {
            // Counts for each file the process writes, so it is confined to this block and lifted
            // before the folder is examined and the last save is made.
            file_size_limit full(room);
            try {
                rec.save(dest("full"), false);
                ADD_FAILURE() << "saved with room for " << room << " bytes";
            } catch (const sp::cant_save_file_exception& e) {
                EXPECT_NE(e.message.find(L"full.zvtrec"), std::wstring::npos) << ds::to_narrow(e.message);
            }
        }
        EXPECT_FALSE(fs::exists(folder / "full.zvtrec")) << room;
        EXPECT_FALSE(rec.was_saved());
    }
    ASSERT_TRUE(rec.save(dest("full"), false));
    // 12 bytes are one "OggS" from the single start and four times "ff": finish is called for each
    // of the four saves, including the three that failed.
    EXPECT_EQ(sp::recording_reader(sp::file_source(dest("full.zvtrec"))).audio_size(), 12);
}
#endif

TEST_F(Recorder, TheSavedAudioDecodesToWhatWasCapturedUpToTheLastChunk) {
    // the real wave recorder and encoder over a capture device in memory
    auto capture = std::make_shared<zv_test::fake_capture_record>();
    device = true;
    sp::recorder_platform p = platform();
    p.make_microphone = [&](std::shared_ptr<qvs::ofstream> f) {
        return sp::make_wave_microphone(std::move(f), std::make_unique<zv_test::fake_capture_device>(capture));
    };
    sp::session_recorder rec(p);
    rec.start_recording();
    // three seconds of 16-bit stereo at 22050 Hz: 65 chunks of 1024 frames
    constexpr std::size_t chunks = 65;
    std::size_t frame = 0;
    for (std::size_t c = 0; c < chunks; ++c) {
        // The recorder has to hand the device a buffer before there is anything to fill, so each
        // chunk waits for one.
        ASSERT_TRUE(zv_test::wait_until([&] { return capture->held_count() > 0; }));
        std::vector<unsigned char> tone(ds::audio::audio_chunk_bytes);
        // A frame is 4 bytes, the same 16-bit sample for left and right, low byte first. frame
        // runs on across the chunks, so the tone has no jump where one chunk meets the next.
        for (std::size_t i = 0; i < tone.size(); i += 4, ++frame) {
            const auto v = static_cast<std::int16_t>(12000 * std::sin(2 * 3.14159265358979 * 440.0 * frame / 22050.0));
            tone[i] = tone[i + 2] = static_cast<unsigned char>(v & 0xFF);
            tone[i + 1] = tone[i + 3] = static_cast<unsigned char>((v >> 8) & 0xFF);
        }
        ASSERT_TRUE(capture->capture(1, tone.size(), [&](std::size_t i) { return tone[i]; }));
    }
    ASSERT_TRUE(rec.save(dest("voice"), false));

    sp::recording_reader r(sp::file_source(dest("voice.zvtrec")));
    ASSERT_GT(r.audio_size(), 0);
    std::string ogg(static_cast<std::size_t>(r.audio_size()), '\0');
    ASSERT_EQ(r.read_audio(0, reinterpret_cast<unsigned char*>(&ogg[0]), ogg.size()), ogg.size());
    ds::audio::vorbis_reader decoded(std::make_unique<std::istringstream>(ogg));
    std::size_t samples = 0;
    try {
        // The reader reports the end by an exception, which is how this loop ends. A chunk's bytes
        // are divided by 2 bytes per sample and the channel count, so 4096 bytes of stereo are
        // 1024 frames.
        for (;;) samples += static_cast<std::size_t>(decoded.next_chunk().size) / (2 * static_cast<std::size_t>(decoded.channels()));
    } catch (const ds::exception&) {
    }
    // the end of the audio is written at the save, not left in the encoder
    EXPECT_GE(samples, frame * 97 / 100) << samples << " of " << frame;
}

// Two images more than the list may hold: the calls go through without raising, but the list stops
// growing.
TEST_F(Recorder, KeyFramesStopAt65535) {
    sp::session_recorder rec(platform());
    rec.start_recording();
    for (int i = 0; i < 65537; ++i) rec.add_full_image(1, 1, 1);
    EXPECT_EQ(rec.key_frames().size(), 65535u);
}

TEST_F(Recorder, ANameWithLineBreaksStaysOneName) {
    sp::session_recorder rec(platform());
    rec.start_recording();
    rec.insert_mouse(3, L"Eve\r\nx", {0, 0});
    rec.remove_mouse(3);
    ASSERT_TRUE(rec.save(dest("names"), false));
    sp::recording_reader r(sp::file_source(dest("names.zvtrec")));
    const auto items = items_of(r);
    ASSERT_EQ(items.size(), 3u);
    // Both characters of the line break become a space each, hence two spaces. The footer holds
    // the same cleaned name, and keeps the participant although the mouse was removed.
    EXPECT_EQ(items[0].name, L"Eve  x");
    EXPECT_EQ(items[1].type, sp::content_type::remove_mouse);
    EXPECT_EQ(r.footer().users, (std::vector<sp::recorded_user>{{3, L"Eve  x"}}));
}

} // namespace
