// The sound devices through winmm: waveIn with a callback function, waveOut polled, the first
// mixer's speaker mute.
#include "audio/audio_devices.hpp"
#include "audio/audio_exception.hpp"
#include "audio/volume_control.hpp"
#include "foundation/logging.hpp"
#include "foundation/strings.hpp"

#include <windows.h>
#include <mmsystem.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ds::audio {
namespace {

std::wstring code(MMRESULT r) { return ds::to_wstring(static_cast<std::uint32_t>(r)); }

// Derived fields have to agree for PCM: the block is channels times bytes per sample, the byte
// rate is blocks times samples per second. Stereo, 16 bits, 44100 Hz needs 4 and 176400. cbSize is
// 0 because no extra format bytes follow the structure.
WAVEFORMATEX to_wave_format(const wave_format& f) {
    WAVEFORMATEX w{};
    w.wFormatTag = WAVE_FORMAT_PCM;
    w.nChannels = f.channels;
    w.nSamplesPerSec = f.samples_per_second;
    w.wBitsPerSample = f.bits_per_sample;
    w.nBlockAlign = f.block_align();
    w.nAvgBytesPerSec = f.bytes_per_second();
    w.cbSize = 0;
    return w;
}

// The waveOut handle open in this process (one player at a time), for the volume where the
// system takes no device number in place of a handle (Wine), and the volume asked for while none
// was open.
std::mutex open_out_mutex;
// Written by wave_out_device under open_out_mutex when it opens and closes, and read under the
// same lock by volume_control. It is a borrowed copy: the device object owns the handle and closes
// it.
HWAVEOUT open_out = nullptr;
// Two words, one per channel, as waveOutSetVolume takes them. Empty until set_volume is first
// called; after that the value is kept and applied again at every open.
std::optional<DWORD> wanted_volume;

// the header calls of one direction
template <class Handle> struct header_calls {
    // Capture and playback have the same three steps with the same signatures apart from the
    // handle type, so headers can run either direction through these pointers.
    MMRESULT(WINAPI* prepare)(Handle, LPWAVEHDR, UINT);
    MMRESULT(WINAPI* give)(Handle, LPWAVEHDR, UINT);
    MMRESULT(WINAPI* unprepare)(Handle, LPWAVEHDR, UINT);
    const wchar_t* prepare_name;
    const wchar_t* give_name;
};
const header_calls<HWAVEIN> in_calls{waveInPrepareHeader, waveInAddBuffer, waveInUnprepareHeader,
                                     L"waveInPrepareHeader", L"waveInAddBuffer"};
const header_calls<HWAVEOUT> out_calls{waveOutPrepareHeader, waveOutWrite, waveOutUnprepareHeader,
                                       L"waveOutPrepareHeader", L"waveOutWrite"};

// one header per buffer index, each at a fixed address while the device may hold it
class headers {
public:
    // Grows the table up to the index asked for: index 3 on an empty table adds four zeroed
    // headers. The vector holds pointers, so growing it moves those and not the WAVEHDRs, whose
    // addresses winmm keeps while they are queued.
    WAVEHDR& at(std::size_t index) {
        while (headers_.size() <= index) {
            headers_.push_back(std::make_unique<WAVEHDR>());
            std::memset(headers_.back().get(), 0, sizeof(WAVEHDR));
        }
        return *headers_[index];
    }
    bool has(std::size_t index) const { return index < headers_.size(); }

    // prepares the header of buffer `index` and hands it to the device
    template <class Handle>
    void give(Handle handle, const header_calls<Handle>& calls, std::size_t index, unsigned char* bytes, std::size_t size) {
        WAVEHDR& h = at(index);
        // Wipes the flags of the previous round, such as WHDR_DONE, as well as the old lengths.
        // The device must have given the header back before this, because it reads and writes the
        // same memory while the buffer is queued.
        std::memset(&h, 0, sizeof h);
        h.lpData = reinterpret_cast<LPSTR>(bytes);
        h.dwBufferLength = static_cast<DWORD>(size);
        // winmm leaves dwUser alone, so the capture callback can read from it which buffer came
        // back.
        h.dwUser = static_cast<DWORD_PTR>(index);
        MMRESULT r = calls.prepare(handle, &h, sizeof h);
        if (r != MMSYSERR_NOERROR) throw wave_out_excpetion(std::wstring(calls.prepare_name) + L" failed! " + code(r));
        r = calls.give(handle, &h, sizeof h);
        if (r != MMSYSERR_NOERROR) {
            // The buffer was prepared but never queued. Undoing the preparation clears
            // WHDR_PREPARED, so a later take_back finds nothing left to do for this index.
            calls.unprepare(handle, &h, sizeof h);
            throw wave_out_excpetion(std::wstring(calls.give_name) + L" failed! " + code(r));
        }
    }

    // True means the device has no claim on the buffer: it was never used, is already unprepared,
    // or is unprepared now. False means winmm refused, as it does with WAVERR_STILLPLAYING while
    // the buffer is still queued; the header keeps its flag and the call can be repeated.
    template <class Handle> bool take_back(Handle handle, const header_calls<Handle>& calls, std::size_t index) {
        if (!has(index)) return true;
        WAVEHDR& h = at(index);
        if (!(h.dwFlags & WHDR_PREPARED)) return true;
        return calls.unprepare(handle, &h, sizeof h) == MMSYSERR_NOERROR;
    }

private:
    std::vector<std::unique_ptr<WAVEHDR>> headers_;
};

// Capture driven by winmm: queue hands over empty buffers, start begins filling them, and the
// callback reports each one by its index. The object's address is given to winmm at open, so it
// must stay in place until the device is closed.
class wave_in_device : public capture_device {
public:
    bool present() override { return waveInGetNumDevs() != 0; }

    void open(const wave_format& format, capture_events& events) override {
        WAVEFORMATEX w = to_wave_format(format);
        // With WAVE_FORMAT_QUERY nothing is opened, the format is only tested. Just
        // WAVERR_BADFORMAT ends here with its own text; any other failure is left for the real
        // open below to report.
        if (waveInOpen(nullptr, 0, &w, 0, 0, WAVE_FORMAT_QUERY) == WAVERR_BADFORMAT)
            throw wave_out_excpetion(L"waveInOpen(): WAVERR_BADFORMAT");
        // Set before the device opens, since the callback uses it from winmm's thread. The events
        // object is not owned and has to outlive the open device.
        events_ = &events;
        const MMRESULT r = waveInOpen(&handle_, WAVE_MAPPER, &w, reinterpret_cast<DWORD_PTR>(&callback),
                                      reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
        if (r != MMSYSERR_NOERROR) {
            // A null handle makes close return at once after a failed open.
            handle_ = nullptr;
            throw wave_out_excpetion(L"waveInOpen failed! " + code(r));
        }
    }

    void queue(std::size_t index, unsigned char* bytes, std::size_t size) override {
        headers_.give(handle_, in_calls, index, bytes, size);
    }
    bool unprepare(std::size_t index) override { return headers_.take_back(handle_, in_calls, index); }

    void start() override {
        const MMRESULT r = waveInStart(handle_);
        if (r != MMSYSERR_NOERROR) throw wave_out_excpetion(L"waveInStart failed! " + code(r));
    }
    void stop() override {
        const MMRESULT r = waveInStop(handle_);
        if (r != MMSYSERR_NOERROR) throw wave_out_excpetion(L"waveInStop failed! " + code(r));
    }
    // Makes winmm hand back every queued buffer, with whatever was recorded in it, through
    // WIM_DATA. After that the headers can be unprepared.
    void reset() override {
        const MMRESULT r = waveInReset(handle_);
        if (r != MMSYSERR_NOERROR) throw wave_out_excpetion(L"waveInReset failed! " + code(r));
    }
    void close() override {
        if (!handle_) return;
        // winmm refuses to close while buffers are queued, so reset comes first. On failure the
        // handle is kept and close can be tried again.
        const MMRESULT r = waveInClose(handle_);
        if (r != MMSYSERR_NOERROR) throw wave_out_excpetion(L"waveInClose failed! " + code(r));
        handle_ = nullptr;
    }

private:
    // on winmm's thread: only hands the news on (no other wave call is allowed here)
    static void CALLBACK callback(HWAVEIN, UINT message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
        auto* self = reinterpret_cast<wave_in_device*>(instance);
        try {
            if (message == WIM_DATA) {
                const auto* h = reinterpret_cast<const WAVEHDR*>(p1);
                // The recorded length may be smaller than the buffer, for instance when a stop or
                // reset cuts it short.
                self->events_->filled(static_cast<std::size_t>(h->dwUser), h->dwBytesRecorded);
            } else if (message == WIM_CLOSE) {
                self->events_->closed();
            }
        } catch (...) {
            // a queue that cannot grow loses this buffer; the device goes on
        }
    }

    HWAVEIN handle_ = nullptr;
    capture_events* events_ = nullptr;
    headers headers_;
};

// Playback without a callback: write queues a buffer, and the caller polls done to learn when its
// index can be taken back and filled again.
class wave_out_device : public playback_device {
public:
    bool present() override { return waveOutGetNumDevs() != 0; }

    void open(const wave_format& format) override {
        WAVEFORMATEX w = to_wave_format(format);
        const MMRESULT r = waveOutOpen(&handle_, WAVE_MAPPER, &w, 0, 0, CALLBACK_NULL);
        if (r != MMSYSERR_NOERROR) {
            handle_ = nullptr;
            throw wave_out_excpetion(L"waveOutOpen failed! " + code(r));
        }
        std::lock_guard<std::mutex> lock(open_out_mutex);
        open_out = handle_;
        // The result is ignored, so a device that refuses the volume still plays.
        if (wanted_volume) waveOutSetVolume(handle_, *wanted_volume);
    }

    void write(std::size_t index, unsigned char* bytes, std::size_t size) override {
        headers_.give(handle_, out_calls, index, bytes, size);
    }

    // Reads only the header's flags and asks nothing of the device. An index never written, or one
    // already unprepared, counts as done, so a caller can treat fresh and finished buffers alike.
    bool done(std::size_t index) override {
        if (!headers_.has(index)) return true;
        const WAVEHDR& h = headers_.at(index);
        return (h.dwFlags & WHDR_DONE) != 0 || !(h.dwFlags & WHDR_PREPARED);
    }

    bool unprepare(std::size_t index) override { return headers_.take_back(handle_, out_calls, index); }

    void pause() override { check(waveOutPause(handle_), L"waveOutPause"); }
    void restart() override { check(waveOutRestart(handle_), L"waveOutRestart"); }
    void reset() override { check(waveOutReset(handle_), L"waveOutReset"); }
    void close() override {
        if (!handle_) return;
        // Throws while buffers are still queued, leaving both handle_ and open_out as they were;
        // reset returns the buffers first.
        check(waveOutClose(handle_), L"waveOutClose");
        std::lock_guard<std::mutex> lock(open_out_mutex);
        // Only this device's own handle is withdrawn; one published by another device since then
        // stays.
        if (open_out == handle_) open_out = nullptr;
        handle_ = nullptr;
    }

private:
    static void check(MMRESULT r, const wchar_t* what) {
        if (r != MMSYSERR_NOERROR) throw wave_out_excpetion(std::wstring(what) + L" failed! " + code(r));
    }

    HWAVEOUT handle_ = nullptr;
    headers headers_;
};

} // namespace

std::unique_ptr<capture_device> system_capture_device() { return std::make_unique<wave_in_device>(); }
std::unique_ptr<playback_device> system_playback_device() { return std::make_unique<wave_out_device>(); }
bool has_recording_device() { return waveInGetNumDevs() != 0; }
bool has_playback_device() { return waveOutGetNumDevs() != 0; }

struct volume_control::state {
    bool available = false;
    HMIXER mixer = nullptr;
    MIXERLINEW line{};
    MIXERCONTROLW control{};
    MIXERCONTROLDETAILS details{};
    DWORD mute = 0;
};

namespace {

void log_info(const char* text) { logger::instance().info_at(__FILE__, "volume_control", __LINE__) << text; }
void log_error(const char* text) { logger::instance().error_at(__FILE__, "volume_control", __LINE__) << text; }

} // namespace

// Three lookups, each needing the one before: the mixer, its speaker line, that line's mute
// control. A failure is logged and ends the constructor without throwing; available stays false,
// and mute and is_muted then leave the mixer alone.
volume_control::volume_control() : state_(std::make_unique<state>()) {
    state& s = *state_;
    if (mixerOpen(&s.mixer, 0, 0, 0, MIXER_OBJECTF_MIXER) != MMSYSERR_NOERROR) {
        s.mixer = nullptr;
        log_error("Opening audio mixer failed\n");
        return;
    }
    log_info("Opened Audio mixer\n");
    s.line.cbStruct = sizeof s.line;
    s.line.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    if (mixerGetLineInfoW(reinterpret_cast<HMIXEROBJ>(s.mixer), &s.line,
                          MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE) != MMSYSERR_NOERROR) {
        log_error("Getting mixer failed\n");
        return;
    }
    log_info("Got mixer line\n");
    MIXERLINECONTROLSW controls{};
    controls.cbStruct = sizeof controls;
    controls.dwLineID = s.line.dwLineID;
    controls.dwControlType = MIXERCONTROL_CONTROLTYPE_MUTE;
    // Room for exactly one control, written straight into s.control; the ONEBYTYPE query asks for
    // a single control of the given type.
    controls.cControls = 1;
    controls.cbmxctrl = sizeof s.control;
    controls.pamxctrl = &s.control;
    if (mixerGetLineControlsW(reinterpret_cast<HMIXEROBJ>(s.mixer), &controls,
                              MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE) != MMSYSERR_NOERROR) {
        log_error("Getting line control failed\n");
        return;
    }
    log_info("Got line control\n");
    s.details.cbStruct = sizeof s.details;
    s.details.dwControlID = s.control.dwControlID;
    // One channel means a single value applies to the whole line, so one DWORD is enough for the
    // details.
    s.details.cChannels = 1;
    s.details.cMultipleItems = 0;
    s.details.cbDetails = sizeof s.mute;
    s.details.paDetails = &s.mute;
    s.available = true;
}

volume_control::~volume_control() {
    // The mixer can be open even when available is false, if a later lookup failed, so the handle
    // decides here.
    if (state_->mixer) mixerClose(state_->mixer);
}

bool volume_control::available() const { return state_->available; }

// The new value travels through s.mute, which details points at. Without a mute control the call
// does nothing; a refusal by the mixer throws.
void volume_control::mute(bool on) {
    state& s = *state_;
    if (!s.available) return;
    s.mute = on ? 1 : 0;
    if (mixerSetControlDetails(reinterpret_cast<HMIXEROBJ>(s.mixer), &s.details,
                               MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE) != MMSYSERR_NOERROR) {
        log_error("mute failed\n");
        throw ds::exception(L"Could not mute");
    }
    log_info("muted successfully\n");
}

// Asks the mixer each time, which overwrites s.mute, so changes made by other programs are seen.
// Without a mute control the answer is true.
bool volume_control::is_muted() {
    state& s = *state_;
    if (!s.available) return true;
    if (mixerGetControlDetailsW(reinterpret_cast<HMIXEROBJ>(s.mixer), &s.details,
                                MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE) != MMSYSERR_NOERROR) {
        log_error("get mute state failed\n");
        throw ds::exception(L"Could not get mute state");
    }
    return s.mute != 0;
}

// The first device by its number; where the system wants a handle, the one that is open.
bool volume_control::set_volume(int percent) {
    const DWORD v = volume_to_device(percent);
    // The low word is the left channel and the high word the right, so both get the same level:
    // 0x8000 becomes 0x80008000.
    const DWORD both = v | (v << 16);
    std::lock_guard<std::mutex> lock(open_out_mutex);
    // Stored before the attempts, so even when false is returned the next wave_out_device to open
    // takes this volume.
    wanted_volume = both;
    if (waveOutSetVolume(static_cast<HWAVEOUT>(nullptr), both) == MMSYSERR_NOERROR) return true;
    return open_out && waveOutSetVolume(open_out, both) == MMSYSERR_NOERROR;
}

// Reads what the system reports, not wanted_volume. The result is empty when the device number is
// refused and no open handle can answer.
std::optional<int> volume_control::volume() {
    DWORD both = 0;
    std::lock_guard<std::mutex> lock(open_out_mutex);
    if (waveOutGetVolume(static_cast<HWAVEOUT>(nullptr), &both) == MMSYSERR_NOERROR ||
        (open_out && waveOutGetVolume(open_out, &both) == MMSYSERR_NOERROR))
        return volume_from_device(static_cast<std::uint32_t>(both));
    return std::nullopt;
}

} // namespace ds::audio
