#pragma once
// Records what a participant sees: the engines hand over every multi-part image packet, full-image
// announcement and pointer change while recording is on, and they go as timed items into a
// temporary recording file; the microphone goes into a temporary Ogg file beside it. Saving
// copies both into one recording file. The clock, the microphone and the thread that saves come
// from a platform, so that the logic runs natively.
#include "engine/session_recorder_link.hpp"
#include "qvs/recording_file.hpp"
#include "recorder/recorder_exception.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvs {
class ofstream;
}

namespace ds::audio {
class capture_device;
}

namespace ds::sp {

// The microphone as the recorder drives it (the wave recorder and Vorbis encoder; tests their own):
// captures and encodes into the file it was made on.
class microphone {
public:
    virtual ~microphone() = default;
    virtual void start() = 0;
    virtual void pause() = 0;
    // pauses and waits until everything captured is in the file, which then ends with a whole
    // page but not with the stream's end, so that a continued recording adds to it
    virtual void finish() = 0;
};

// the wave recorder on `device` (the system's when none) encoding into `file`
std::unique_ptr<microphone> make_wave_microphone(std::shared_ptr<qvs::ofstream> file,
                                                 std::unique_ptr<audio::capture_device> device = nullptr);

// what the save reports to the waiting dialog
class save_progress {
public:
    virtual ~save_progress() = default;
    virtual void set_total(std::uint64_t bytes) = 0;
    virtual void set_position(std::uint64_t bytes) = 0;
    virtual void set_step(std::uint64_t bytes) = 0;
    virtual void step() = 0;
};

using save_job = std::function<void(save_progress&)>;

struct recorder_platform {
    // ms; ds::now_ms when empty
    std::function<std::uint64_t()> now;
    // the system's capture device and wave recorder when empty
    std::function<bool()> has_recording_device;
    std::function<std::unique_ptr<microphone>(std::shared_ptr<qvs::ofstream> file)> make_microphone;
    // Runs the job (which never throws) and returns once it ended: on Windows on a thread of its
    // own behind the waiting dialog; on the calling thread when empty.
    std::function<void(std::uint64_t total, const save_job& job)> run_save;
};

// A seek replays from the key frame before its target: once this many image bytes followed the
// key frame's own picture, the recorder asks for a new one, so that a seek stays short.
constexpr std::uint32_t max_mpp_bytes = 800000;
// A full image costs every participant the whole picture again (megabytes for a detailed screen):
// the recorder asks for one at most this often (3 a minute). A seek then replays at most about
// this much of a busy screen.
constexpr std::uint64_t min_key_frame_interval_ms = 20000;
// The host answers a full-frame wish with a full image at its next grab step; when this many
// sweeps went by after the wish was taken and none came, the recorder wishes again.
constexpr std::uint32_t max_sweeps_without_full_image = 3;
constexpr std::size_t audio_copy_chunk = 10000;

class session_recorder : public session_recorder_link {
public:
    // the process-wide recorder, made on first use with the installed platform
    static session_recorder& instance();
    // before the first instance(); later ones are ignored
    static void install(recorder_platform platform);
    // the instance when it exists or can be made, else nullptr (the failure on the console)
    static session_recorder* instance_if_possible();
    // the instance when it was made, else nullptr
    static session_recorder* existing();

    explicit session_recorder(recorder_platform platform);
    ~session_recorder() override;
    session_recorder(const session_recorder&) = delete;
    session_recorder& operator=(const session_recorder&) = delete;

    void reset();
    void start_recording();
    void pause_recording();

    // session_recorder_link
    bool is_recording() const override { return recording_; }
    bool take_full_frame_request() override;
    void insert_mouse(std::uint32_t id, const std::wstring& name, point position) override;
    void remove_mouse(std::uint32_t id) override;
    void mice_changed(const std::vector<ps::mouse_entry>& entries) override;
    void add_full_image(std::uint32_t width, std::uint32_t height, std::uint32_t parts) override;
    void add_collected_mpp(const unsigned char* data, std::size_t size) override;
    void add_key_frame(std::uint32_t width, std::uint32_t height, std::uint32_t parts,
                       const std::vector<std::vector<unsigned char>>& packets) override;
    void begin_key_frame(std::uint32_t width, std::uint32_t height, std::uint32_t parts,
                         std::shared_ptr<key_frame_packets> packets) override;
    void end_key_frame(const key_frame_packets* packets) override;
    // a key frame begun and not written yet
    bool key_frame_pending() const { return pending_key_frame_ != nullptr; }
    void add_mpp_vector(const unsigned char* data, std::size_t size) { add_mpp(data, size, "add_mpp called"); }

    bool full_frame_requested() const { return full_frame_requested_; }
    bool was_started() const { return started_; }
    bool was_saved() const { return saved_; }
    bool should_ask_for_microphone() const;
    bool has_audio() const { return audio_ != nullptr; }
    void disable_audio();

    // for the recording bar: true when the shown duration (whole seconds, the first one left out)
    // changed since the last call
    bool update_duration();
    std::int64_t shown_duration() const { return shown_duration_; }

    // Writes the recording to `destination` (".zvtrec" appended unless it ends so). Throws
    // file_exists_exception, cant_delete_dest_file_exception or cant_save_file_exception; after a
    // failure no file is left at the destination and the temporary files stay for another try.
    bool save(const std::wstring& destination, bool overwrite);
    static std::wstring recording_path(const std::wstring& chosen);

    const std::vector<key_frame>& key_frames() const { return key_frames_; }
    const std::vector<recorded_user>& users() const { return users_; }
    std::wstring temp_recording_path() const { return recording_path_; }
    std::wstring temp_audio_path() const { return audio_path_; }

private:
    std::uint64_t now() const;
    std::int32_t time() const;
    void require_recording(const char* what) const;
    void add_mpp(const unsigned char* data, std::size_t size, const char* what);
    bool continues_key_picture(const unsigned char* data, std::size_t size);
    // counts the sweeps while a taken wish waits for its full image; wishes again after too many
    void count_sweep_without_full_image(const unsigned char* data, std::size_t size);
    void add_user(std::uint32_t id, const std::wstring& name);
    // the wish for a key frame is met: what follows counts from here
    void meet_key_frame_wish();
    // the full-image item of a key frame, indexed
    void write_key_frame_item(std::int32_t time, std::uint32_t width, std::uint32_t height, std::uint32_t parts);
    // into the file, or held while a key frame is on its way
    void put_item(const std::string& bytes);
    // the key frame on its way goes into the file (once its coding is done), then what was held;
    // without it (`drop`, or its coding failed) only what was held
    void write_pending_key_frame(bool drop = false);
    void open_recording_file();
    void open_audio();
    void discard_audio();

    recorder_platform platform_;
    std::shared_ptr<qvs::ofstream> file_;
    std::wstring recording_path_;
    std::shared_ptr<qvs::ofstream> audio_;
    std::wstring audio_path_;
    std::unique_ptr<microphone> microphone_;

    bool recording_ = false;
    bool full_frame_requested_ = true;
    bool saved_ = false;
    bool started_ = false;
    // image bytes since the last full image's own picture was complete
    std::uint64_t packet_bytes_ = 0;
    // the first sweep after a full image: its parts so far, the last index it reached
    bool key_picture_open_ = false;
    std::uint32_t key_parts_ = 0;
    int key_last_index_ = -1;
    std::uint64_t last_full_image_at_ = 0;
    // asked for a full image for the bytes, and it has not come yet
    bool key_frame_asked_ = false;
    // the host took the wish; the sweeps recorded since, and the last part index recorded
    bool full_frame_taken_ = false;
    std::uint32_t sweeps_since_taken_ = 0;
    int last_recorded_index_ = -1;
    std::int64_t start_ = 0;
    std::int64_t elapsed_ = 0;
    std::int64_t shown_duration_ = 0;
    std::vector<key_frame> key_frames_;
    std::vector<recorded_user> users_;
    // the key frame begun and not written yet: its packets, its time and size, and the items
    // that came since, as they go into the file after it
    std::shared_ptr<key_frame_packets> pending_key_frame_;
    std::int32_t pending_time_ = 0;
    std::uint32_t pending_width_ = 0, pending_height_ = 0, pending_parts_ = 0;
    std::string held_;
};

// the whole save after the checks, on the save thread; throws what failed
struct save_order {
    std::shared_ptr<qvs::ofstream> recording;
    std::wstring recording_path;
    std::wstring audio_path; // empty: no audio
    std::uint64_t audio_size = 0;
    std::wstring destination;
    recording_footer footer;
};
void write_recording(const save_order& order, save_progress& progress);

} // namespace ds::sp
