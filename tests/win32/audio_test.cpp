// Capture and playback through winmm (under Wine: the harness's null sound device).
#include "audio/audio_exception.hpp"
#include "audio/vorbis_encoder.hpp"
#include "audio/vorbis_reader.hpp"
#include "audio/volume_control.hpp"
#include "audio/wave_player.hpp"
#include "audio/wave_recorder.hpp"
#include "qvs/fstream.hpp"
#include "support/fake_audio_devices.hpp"

#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>

using namespace ds::audio;
using zv_test::wait_until;

namespace {

// what became of the headers the system device was given, kept after the device is gone
struct header_record {
    // Guards the set of prepared indexes, which the device wrappers change while a test may be
    // asking for the count. The lock is taken inside each helper that touches the set, so callers
    // need none of their own.
    std::mutex mutex;
    std::set<std::size_t> prepared;
    int close_failures = 0, closes = 0;
    std::size_t prepared_count() {
        std::lock_guard<std::mutex> lock(mutex);
        return prepared.size();
    }
    // The wrappers call this after the system device has accepted the buffer, so a throwing queue
    // or write leaves no entry. Giving the same index again before it is taken back adds nothing,
    // because the set holds an index once.
    void given(std::size_t index) {
        std::lock_guard<std::mutex> lock(mutex);
        prepared.insert(index);
    }
    // Erases the index just when the device reports success and passes the answer through
    // unchanged. A header the device still holds therefore stays in the set and shows up later in
    // expect_all_taken_back.
    bool taken_back(std::size_t index, bool ok) {
        std::lock_guard<std::mutex> lock(mutex);
        if (ok) prepared.erase(index);
        return ok;
    }
    // Counts the attempt before making it, and rethrows a failure so that the owner of the device
    // sees what it would have seen without the wrapper.
    template <class Device> void close(Device& d) {
        ++closes;
        try {
            d.close();
        } catch (...) {
            ++close_failures;
            throw;
        }
    }
};

class tracked_capture : public capture_device {
public:
    // The record is shared because this wrapper goes with its recorder, while the test reads the
    // record afterwards.
    explicit tracked_capture(std::shared_ptr<header_record> r) : r_(std::move(r)), d_(system_capture_device()) {}
    bool present() override { return d_->present(); }
    void open(const wave_format& f, capture_events& e) override { d_->open(f, e); }
    void queue(std::size_t index, unsigned char* bytes, std::size_t size) override {
        d_->queue(index, bytes, size);
        r_->given(index);
    }
    bool unprepare(std::size_t index) override { return r_->taken_back(index, d_->unprepare(index)); }
    void start() override { d_->start(); }
    void stop() override { d_->stop(); }
    void reset() override { d_->reset(); }
    void close() override { r_->close(*d_); }

private:
    std::shared_ptr<header_record> r_;
    std::unique_ptr<capture_device> d_;
};

class tracked_playback : public playback_device {
public:
    explicit tracked_playback(std::shared_ptr<header_record> r) : r_(std::move(r)), d_(system_playback_device()) {}
    bool present() override { return d_->present(); }
    void open(const wave_format& f) override { d_->open(f); }
    void write(std::size_t index, unsigned char* bytes, std::size_t size) override {
        d_->write(index, bytes, size);
        r_->given(index);
        // Counts bytes handed to the device, not bytes already heard.
        played += static_cast<int>(size);
    }
    bool done(std::size_t index) override { return d_->done(index); }
    bool unprepare(std::size_t index) override { return r_->taken_back(index, d_->unprepare(index)); }
    void pause() override { d_->pause(); }
    void restart() override { d_->restart(); }
    void reset() override { d_->reset(); }
    void close() override { r_->close(*d_); }
    std::atomic<int> played{0};

private:
    std::shared_ptr<header_record> r_;
    std::unique_ptr<playback_device> d_;
};

struct captured {
    std::mutex mutex;
    std::vector<std::int32_t> sizes;
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return sizes.size();
    }
    // a recorder on the system's device whose headers `headers` follows
    std::unique_ptr<wave_recorder> recorder(std::shared_ptr<header_record> headers) {
        // The callback keeps a pointer to this object, so a captured has to outlive the recorder
        // made from it. The tests declare it before the recorder for that reason.
        return std::make_unique<wave_recorder>(
            [this](const audio_data_type& c) {
                std::lock_guard<std::mutex> lock(mutex);
                sizes.push_back(c.size);
            },
            std::make_unique<tracked_capture>(std::move(headers)));
    }
};

// the device closed once, cleanly, with every header taken back
void expect_all_taken_back(header_record& headers) {
    EXPECT_EQ(headers.prepared_count(), 0u);
    EXPECT_EQ(headers.closes, 1);
    EXPECT_EQ(headers.close_failures, 0);
}

// Encodes a sine tone in whole chunks of 1024 frames, so the length is rounded up: 1.5 s asks for
// 33075 frames and gets 33 chunks, 33792 frames. The chunks reach the encoder one after another,
// and the result is what its callback appended.
std::string tone_stream(double seconds) {
    std::string out;
    vorbis_encoder encoder([&](const unsigned char* b, std::size_t n) { out.append(reinterpret_cast<const char*>(b), n); });
    const std::size_t frames = static_cast<std::size_t>(seconds * 22050);
    for (std::size_t done = 0; done < frames; done += 1024) {
        audio_data_type chunk = audio_data_type::make();
        for (std::size_t i = 0; i < 1024; ++i) {
            // The phase runs on across chunks because done is part of the angle. A step of 0.125
            // radians a frame at 22050 Hz is a tone of about 439 Hz, and the peak of 8000 stays
            // well within 16 bits.
            const auto v = static_cast<std::int16_t>(8000 * std::sin(double(done + i) * 0.125));
            // A frame takes four bytes and the sample goes low byte first into the first two,
            // which is why 1024 frames make a chunk of 4096 bytes.
            chunk.data[4 * i] = static_cast<unsigned char>(v & 0xff);
            chunk.data[4 * i + 1] = static_cast<unsigned char>((v >> 8) & 0xff);
        }
        chunk.size = 4096;
        encoder.encode(chunk);
    }
    // The flush has to come after the last chunk and before the return, since the encoder's
    // callback appends to out by reference.
    encoder.flush();
    return out;
}

} // namespace

TEST(WaveDevices, TheTestMachineHasASoundDevice) {
    EXPECT_TRUE(has_recording_device());
    EXPECT_TRUE(has_playback_device());
}

TEST(WaveDevices, CapturesFullBuffersAndTakesThemAllBack) {
    auto headers = std::make_shared<header_record>();
    captured got;
    {
        // The recorder lives in an inner block so that its destructor has run before the headers
        // are checked below.
        auto recorder = got.recorder(headers);
        recorder->start();
        EXPECT_TRUE(recorder->opened());
        ASSERT_TRUE(wait_until([&] { return got.count() >= 8; }));
        recorder->stop();
        {
            std::lock_guard<std::mutex> lock(got.mutex);
            // The last buffer is left out of the check, because stopping may hand over one that is
            // only partly filled.
            for (std::size_t i = 0; i + 1 < got.sizes.size(); ++i) EXPECT_EQ(got.sizes[i], 4096) << i;
        }
        // a second start after the stop captures again on the same device
        const std::size_t before = got.count();
        recorder->start();
        ASSERT_TRUE(wait_until([&] { return got.count() >= before + 4; }));
        recorder->stop();
    }
    expect_all_taken_back(*headers);
}

// Destroyed in the middle of capturing: every header is taken back before the device closes and
// the buffers go.
TEST(WaveDevices, ARecorderDestroyedWhileCapturingLeavesNoBufferQueued) {
    for (int round = 0; round < 3; ++round) {
        auto headers = std::make_shared<header_record>();
        captured got;
        {
            auto recorder = got.recorder(headers);
            recorder->start();
            ASSERT_TRUE(wait_until([&] { return got.count() >= 2; }));
            // Confirms that the recorder is destroyed with a deep queue outstanding. Without this
            // the round could pass with hardly any headers left to take back.
            EXPECT_GT(headers->prepared_count(), 90u);
        }
        // Adds the round number to failures reported from inside the helper, whose own lines would
        // not tell the rounds apart.
        SCOPED_TRACE(round);
        expect_all_taken_back(*headers);
    }
}

TEST(WaveDevices, PlaysAStreamToItsEnd) {
    auto headers = std::make_shared<header_record>();
    auto device = std::make_unique<tracked_playback>(headers);
    // A plain pointer to look at the wrapper after the player has taken ownership. It is valid as
    // long as the player lives.
    tracked_playback* seen = device.get();
    auto reader = std::make_shared<vorbis_reader>(std::make_unique<std::istringstream>(tone_stream(1.5)));
    wave_player player(reader, std::move(device));
    player.play();
    EXPECT_TRUE(player.playing());
    ASSERT_TRUE(wait_until([&] { return !player.playing(); }));
    // 1.5 s of mono 22050 Hz are 66150 bytes
    EXPECT_GE(seen->played, 2 * 22050 * 14 / 10);
    // The lower bound above is 1.4 s, 2 * 22050 * 14 / 10 = 61740 bytes, so a little of the tail
    // may be missing.
    EXPECT_LE(seen->played, 66150);
    player.rethrow_failure();
    // The player is still in scope when the headers are checked, so the device must be closed
    // explicitly first.
    player.stop_and_close();
    expect_all_taken_back(*headers);
}

TEST(WaveDevices, AFilePlayerPausesAndSeeks) {
    const std::wstring path = qvs::temp_file_path(L"zvt_ogg_play");
    ASSERT_FALSE(path.empty());
    {
        qvs::ofstream file(false, path);
        const std::string bytes = tone_stream(3);
        file.write(bytes.size(), bytes.data());
        file.close();
    }
    {
        // The block ends the player, and with it its use of the file, before the file is deleted
        // below.
        audio_file_player player(path);
        player.play();
        player.pause();
        player.seek(1.5);
        player.play();
        player.rethrow_failure();
    }
    EXPECT_NE(DeleteFileW(path.c_str()), 0);
}

TEST(VolumeControl, SetsAndReadsTheWaveOutVolume) {
    volume_control volume;
    auto player_device = system_playback_device();
    wave_format mono;
    mono.channels = 1;
    player_device->open(mono);
    ASSERT_TRUE(volume.set_volume(50));
    // Setting 50 reads back as 49 because the volume is held in 16 bits and both conversions
    // truncate: 65535 * 50 / 100 = 32767, and 32767 * 100 / 65535 = 49. At 100 the round trip is
    // exact.
    EXPECT_EQ(volume.volume(), std::optional<int>(49));
    ASSERT_TRUE(volume.set_volume(100));
    EXPECT_EQ(volume.volume(), std::optional<int>(100));
    player_device->close();
    if (volume.available()) {
        volume.mute(true);
        EXPECT_TRUE(volume.is_muted());
        volume.mute(false);
        EXPECT_FALSE(volume.is_muted());
    } else {
        // without the speakers' line: muting is harmless and the sound counts as muted
        EXPECT_NO_THROW(volume.mute(false));
        EXPECT_TRUE(volume.is_muted());
    }
}

// A system that reports no volume gives none rather than a number made of nothing.
TEST(VolumeControl, WithoutAVolumeReportsNone) {
    DWORD both = 0;
    // The case needs a system where asking without an open device fails. Where the call succeeds
    // there is a volume to report, so the test is skipped.
    if (waveOutGetVolume(nullptr, &both) == MMSYSERR_NOERROR) GTEST_SKIP() << "the first device reports its volume by number";
    volume_control volume;
    EXPECT_EQ(volume.volume(), std::nullopt);
}
