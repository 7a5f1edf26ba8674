// The recorder's and the player's queues and threads over devices in memory.
#include "audio/audio_exception.hpp"
#include "audio/wave_player.hpp"
#include "audio/wave_recorder.hpp"
#include "support/fake_audio_devices.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

using namespace ds::audio;
using zv_test::wait_until;

namespace {

struct recorder_fixture : ::testing::Test {
    std::shared_ptr<zv_test::fake_capture_record> device = std::make_shared<zv_test::fake_capture_record>();
    std::mutex mutex;
    std::vector<audio_data_type> chunks;

    std::unique_ptr<wave_recorder> make(take_back_clock clock = take_back_clock()) {
        return std::make_unique<wave_recorder>(
            [this](const audio_data_type& c) {
                std::lock_guard<std::mutex> lock(mutex);
                chunks.push_back(c);
            },
            std::make_unique<zv_test::fake_capture_device>(device), std::move(clock));
    }
    std::size_t chunk_count() {
        std::lock_guard<std::mutex> lock(mutex);
        return chunks.size();
    }
};

using WaveRecorder = recorder_fixture;

} // namespace

TEST_F(WaveRecorder, HandsEveryFilledBufferOnAndGivesItBack) {
    auto recorder = make();
    recorder->start();
    EXPECT_EQ(device->held_count(), wave_recorder::buffer_count);
    // more than there are buffers: each comes back to the device to be filled again
    for (int k = 0; k < 150; ++k) {
        ASSERT_TRUE(wait_until([&] { return device->held_count() > 0; }));
        ASSERT_TRUE(device->capture(1, 4096));
    }
    ASSERT_TRUE(wait_until([&] { return chunk_count() == 150; }));
    ASSERT_TRUE(wait_until([&] { return device->held_count() == wave_recorder::buffer_count; }));
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& c : chunks) {
        ASSERT_EQ(c.size, 4096);
        EXPECT_EQ(c.data[5], 5);
    }
}

TEST_F(WaveRecorder, WithoutADeviceStartRefuses) {
    device->present = false;
    auto recorder = make();
    try {
        recorder->start();
        FAIL() << "started";
    } catch (const wave_out_excpetion& e) {
        EXPECT_EQ(e.message, L"waveInGetNumDevs() says: No recording device!");
    }
    EXPECT_EQ(device->opens, 0);
}

TEST_F(WaveRecorder, StopPassesOnWhatWasCapturedAndStartGoesOn) {
    auto recorder = make();
    recorder->start();
    recorder->pause();
    recorder->start();
    ASSERT_TRUE(device->capture(20));
    recorder->stop();
    EXPECT_EQ(chunk_count(), 20u);
    recorder->start();
    ASSERT_TRUE(device->capture(5));
    ASSERT_TRUE(wait_until([&] { return chunk_count() == 25; }));
    EXPECT_EQ(device->opens, 1);
    EXPECT_EQ(device->starts, 3);
}

TEST_F(WaveRecorder, ADeviceTheSystemClosedOpensAgain) {
    auto recorder = make();
    recorder->start();
    device->system_close();
    EXPECT_FALSE(recorder->opened());
    recorder->stop();
    // the old buffers came back to the device's reset; a new open hands them out again
    device->held.clear();
    device->prepared.clear();
    recorder->start();
    EXPECT_EQ(device->opens, 2);
}

// Destroyed while the device holds buffers and some wait for the thread: nothing may stay with
// the device once the buffers are gone.
TEST_F(WaveRecorder, DestroyedWhileCapturingLeavesNoBufferWithTheDevice) {
    auto recorder = make();
    recorder->start();
    ASSERT_TRUE(device->capture(30));
    recorder.reset();
    EXPECT_EQ(device->held_count(), 0u);
    EXPECT_EQ(device->prepared_count(), 0u);
    EXPECT_FALSE(device->close_failed);
    EXPECT_EQ(device->closes, 1);
}

// A device that never gives its buffers back after the reset: the recording ends after half a
// second of asking, and the device, which may still fill them and say so, is neither closed on
// them nor left writing into freed memory.
TEST_F(WaveRecorder, ADeviceThatKeepsItsBuffersIsGivenUpAfterHalfASecond) {
    device->keeps_buffers = true;
    zv_test::stepped_clock clock;
    auto recorder = make(clock.clock());
    recorder->start();
    ASSERT_TRUE(device->capture(30));
    ASSERT_TRUE(wait_until([&] { return chunk_count() == 30; }));
    recorder.reset();
    EXPECT_GE(clock.slept_ms, take_back_wait.count());
    EXPECT_LE(clock.slept_ms, take_back_wait.count() + 2);
    EXPECT_EQ(device->closes, 0);
    EXPECT_EQ(device->held_count(), wave_recorder::buffer_count);
    ASSERT_TRUE(device->capture(wave_recorder::buffer_count));
    EXPECT_EQ(chunk_count(), 30u);
}

TEST_F(WaveRecorder, AFailureOfTheEncoderIsRaisedOnceOnTheCaller) {
    std::atomic<int> calls{0};
    wave_recorder recorder(
        [&](const audio_data_type&) {
            ++calls;
            throw ds::exception(L"disk full");
        },
        std::make_unique<zv_test::fake_capture_device>(device));
    recorder.start();
    ASSERT_TRUE(device->capture(3));
    recorder.stop();
    EXPECT_EQ(calls, 1);
    try {
        recorder.rethrow_failure();
        FAIL() << "nothing raised";
    } catch (const ds::exception& e) {
        EXPECT_EQ(e.message, L"disk full");
    }
    EXPECT_NO_THROW(recorder.rethrow_failure());
}

namespace {

struct player_fixture : ::testing::Test {
    std::shared_ptr<zv_test::fake_playback_record> device = std::make_shared<zv_test::fake_playback_record>();

    std::unique_ptr<wave_player> make(std::shared_ptr<chunk_source> source, take_back_clock clock = take_back_clock()) {
        return std::make_unique<wave_player>(std::move(source), std::make_unique<zv_test::fake_playback_device>(device),
                                             std::move(clock));
    }
    // every chunk k of the source arrived whole and in order
    void expect_played(int count) {
        std::lock_guard<std::mutex> lock(device->mutex);
        ASSERT_EQ(device->played.size(), static_cast<std::size_t>(count) * audio_chunk_bytes);
        for (int k = 0; k < count; ++k) EXPECT_EQ(device->played[static_cast<std::size_t>(k) * audio_chunk_bytes], k);
    }
};

using WavePlayer = player_fixture;

} // namespace

TEST_F(WavePlayer, PlaysEveryChunkInOrder) {
    auto player = make(std::make_shared<zv_test::counting_source>(35, 2));
    player->play();
    ASSERT_TRUE(wait_until([&] { return device->write_count() == 35; }));
    ASSERT_TRUE(wait_until([&] { return !player->playing(); }));
    expect_played(35);
    EXPECT_EQ(device->format.channels, 2);
    EXPECT_EQ(device->format.block_align(), 4);
    EXPECT_EQ(device->format.bytes_per_second(), 88200u);
}

TEST_F(WavePlayer, AudioShorterThanItsBuffersIsPlayed) {
    auto player = make(std::make_shared<zv_test::counting_source>(3));
    player->play();
    EXPECT_FALSE(player->playing());
    expect_played(3);
}

TEST_F(WavePlayer, PlaysOnAfterAPause) {
    device->finish_at_once = false;
    auto player = make(std::make_shared<zv_test::counting_source>(25));
    player->play();
    player->pause();
    EXPECT_TRUE(player->paused());
    player->play();
    EXPECT_EQ(device->restarts, 1);
    {
        std::lock_guard<std::mutex> lock(device->mutex);
        for (auto& q : device->queued) q.second = true;
        device->finish_at_once = true;
    }
    ASSERT_TRUE(wait_until([&] { return device->write_count() == 25; }));
    expect_played(25);
}

// a seek lands where it was asked, not on the second below it (the sound ran up to 999 ms ahead)
TEST_F(WavePlayer, SeeksToTheMillisecondAndTakesEveryBufferBackFirst) {
    device->finish_at_once = false;
    auto source = std::make_shared<zv_test::counting_source>(40);
    auto player = make(source);
    player->play();
    player->seek(61.5);
    EXPECT_EQ(source->seeks, std::vector<double>{61.5});
    EXPECT_FALSE(device->close_failed);
    EXPECT_EQ(device->opens, 2);
    EXPECT_TRUE(player->playing());
    player->stop_and_close();
    EXPECT_FALSE(device->close_failed);
    EXPECT_EQ(device->closes, 2);
    EXPECT_TRUE(device->queued.empty());
}

// a device that gives its buffers back a moment after the reset is waited for, not closed on them
TEST_F(WavePlayer, ABufferTheDeviceGivesBackLateAfterTheResetIsWaitedFor) {
    device->finish_at_once = false;
    auto player = make(std::make_shared<zv_test::counting_source>(40));
    player->play();
    device->refusals_after_reset = 5;
    player->stop_and_close();
    EXPECT_FALSE(device->close_failed);
    EXPECT_EQ(device->closes, 1);
    EXPECT_TRUE(device->queued.empty());
}

// A device that never gives its buffers back after the reset: a seek waits half a second in all
// for them, then the device is given up with them (the sound stops), never closed on them nor
// left reading freed memory.
TEST_F(WavePlayer, ASeekOnADeviceThatKeepsItsBuffersGivesThemUpAfterHalfASecond) {
    device->finish_at_once = false;
    zv_test::stepped_clock clock;
    auto player = make(std::make_shared<zv_test::counting_source>(40), clock.clock());
    player->play();
    device->keeps_buffers = true;
    EXPECT_THROW(player->seek(12), wave_out_excpetion);
    EXPECT_GE(clock.slept_ms, take_back_wait.count());
    EXPECT_LE(clock.slept_ms, take_back_wait.count() + 2);
    EXPECT_FALSE(player->playing());
    player.reset();
    EXPECT_EQ(device->closes, 0);
    // buffer k holds chunk k, each byte k
    EXPECT_EQ(device->play_late(), audio_chunk_bytes * (0 + 1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9));
}

TEST_F(WavePlayer, ASourceWithoutChannelsIsRefused) {
    auto player = make(std::make_shared<zv_test::counting_source>(5, 0));
    try {
        player->play();
        FAIL() << "played";
    } catch (const vorbis_player_excpetion& e) {
        EXPECT_EQ(e.message, L"no channels for playing!");
    }
    EXPECT_EQ(device->opens, 0);
}
