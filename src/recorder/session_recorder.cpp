/*
 * Records a session as timed items in a temporary file, with the sound in a second one, and joins
 * both with a footer on saving. Packets and mouse items are stamped with time() and go through
 * put_item, which holds them back while a key frame is still being coded. Growing packet bytes or
 * too many sweeps raise a wish for a full frame, which take_full_frame_request hands out and a
 * full image or key frame fulfils. Saving pauses first and keeps the temporary files, so recording
 * can go on afterwards. One shared instance is made on demand under a mutex.
 */
#include "recorder/session_recorder.hpp"

#include "audio/audio_devices.hpp"
#include "audio/wave_recorder.hpp"
#include "engine/multipart.hpp"
#include "foundation/first_failure.hpp"
#include "foundation/strings.hpp"
#include "foundation/timer.hpp"
#include "qvs/fstream.hpp"

#include <algorithm>
#include <cwctype>
#include <fstream>
#include <iostream>
#include <mutex>

namespace ds::sp {

namespace {

// Swallows every failure of the output, because it is called from the destructor and from catch
// blocks. Building the argument happens in the caller and can still throw there.
void say(const std::string& line) noexcept {
    try {
        std::cout << line;
        std::cout.flush();
    } catch (...) {
    }
}

std::string narrow_of(const std::wstring& text) {
    std::string out;
    append_narrow_lossy(out, text);
    return out;
}

[[noreturn]] void logic_error(const char* reason) {
    throw recorder_exception(L"SESSION RECORDER: Logic error: Reason: " + to_wide(reason));
}

// a new temporary file of the recorder; when none can be made, the failure names the folder
std::shared_ptr<qvs::ofstream> new_temporary_file(const wchar_t* tag, std::wstring& path) {
    // The path is handed out before the file is made, so it is set even when the making fails.
    path = qvs::temp_file_path(tag);
    if (path.empty()) throw recorder_exception(L"SESSION RECORDER: the folder for temporary files (TEMP) is not set");
    try {
        return std::make_shared<qvs::ofstream>(false, path);
    } catch (const ds::exception&) {
        // Only the folder is named: everything before the last slash of either kind, or nothing
        // when the path has none.
        const std::size_t slash = path.find_last_of(L"\\/");
        throw recorder_exception(L"SESSION RECORDER: no file can be made in the folder for temporary files (TEMP) " +
                                 path.substr(0, slash == std::wstring::npos ? 0 : slash));
    }
}

// Guards the two variables below, not the calls made on the instance once it is handed out.
std::mutex instance_mutex;
recorder_platform installed;
// Declared last of the three, so at program end it is destroyed before the mutex and the installed
// platform.
std::unique_ptr<session_recorder> the_instance;

// the microphone through the system's capture device and the Vorbis encoder
class wave_microphone : public microphone {
public:
    wave_microphone(std::shared_ptr<qvs::ofstream> file, std::unique_ptr<audio::capture_device> device)
        : recorder_(std::move(file), std::move(device)) {}
    void start() override {
        // A failure left from an earlier stretch is asked for before the device starts again.
        recorder_.rethrow_failure();
        recorder_.start();
    }
    void pause() override {
        recorder_.pause();
        recorder_.rethrow_failure();
    }
    void finish() override {
        // The failure is asked for after stop and flush, so that one met while writing the last
        // sound still reaches save(), which reports it as cant_save_file_exception.
        recorder_.stop();
        recorder_.flush();
        recorder_.rethrow_failure();
    }

private:
    audio::wave_recorder recorder_;
};

// Stands in when the platform has no run_save, since write_recording needs a progress object to
// call.
class no_progress : public save_progress {
public:
    void set_total(std::uint64_t) override {}
    void set_position(std::uint64_t) override {}
    void set_step(std::uint64_t) override {}
    void step() override {}
};

// exactly n bytes of `from` onto the end of `to`, in chunks of `chunk`, calling each() after each
void copy_bytes(const std::wstring& from, std::uint64_t n, qvs::ofstream& to, std::size_t chunk,
                const std::function<void()>& each) {
    std::filesystem::path name;
    std::ifstream in;
    // A name that cannot be converted leaves the stream closed and ends in the same exception as a
    // file that cannot be opened.
    if (qvs::native_path(from, name)) in.open(name, std::ios::in | std::ios::binary);
    if (!in.is_open()) throw ds::exception(L"Can not open " + from);
    std::vector<char> buffer(chunk);
    std::uint64_t done = 0;
    while (done < n) {
        // The last chunk is only what is left: 150000 bytes in chunks of 65536 go as 65536, 65536
        // and 18928.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, chunk));
        in.read(buffer.data(), static_cast<std::streamsize>(want));
        // A short read is an error and not the end of the copy, because the header and the size
        // check in write_recording count on exactly n bytes.
        if (static_cast<std::size_t>(in.gcount()) != want)
            throw ds::exception(L"Can not read " + from + L": it ended after " + to_wstring(done + static_cast<std::uint64_t>(in.gcount())) +
                                L" of " + to_wstring(n) + L" bytes");
        to.write(want, buffer.data());
        done += want;
        if (each) each();
    }
}

} // namespace

std::unique_ptr<microphone> make_wave_microphone(std::shared_ptr<qvs::ofstream> file,
                                                 std::unique_ptr<audio::capture_device> device) {
    return std::make_unique<wave_microphone>(std::move(file), std::move(device));
}

// Takes effect only before the first instance() call that succeeds; after that the platform passed
// in is dropped without notice.
void session_recorder::install(recorder_platform platform) {
    std::lock_guard<std::mutex> lock(instance_mutex);
    if (!the_instance) installed = std::move(platform);
}

session_recorder* session_recorder::existing() {
    std::lock_guard<std::mutex> lock(instance_mutex);
    return the_instance.get();
}

session_recorder& session_recorder::instance() {
    std::lock_guard<std::mutex> lock(instance_mutex);
    // If the constructor throws, the pointer stays empty and the next call tries again.
    if (!the_instance) the_instance = std::make_unique<session_recorder>(installed);
    return *the_instance;
}

// For callers that can do without recording: any failure is logged and becomes a null pointer.
session_recorder* session_recorder::instance_if_possible() {
    try {
        return &instance();
    } catch (...) {
        say("RECORDER: can not record: " + narrow_of(describe_exception(std::current_exception())) + "\n");
        return nullptr;
    }
}

session_recorder::session_recorder(recorder_platform platform) : platform_(std::move(platform)) {
    // The defaults must be filled in before reset(), which calls both functions. An empty now or
    // run_save is allowed and is checked where it is used.
    if (!platform_.has_recording_device) platform_.has_recording_device = [] { return audio::has_recording_device(); };
    if (!platform_.make_microphone)
        platform_.make_microphone = [](std::shared_ptr<qvs::ofstream> file) { return make_wave_microphone(std::move(file)); };
    reset();
}

// Each step has its own try block, so one failure neither leaves the destructor nor keeps the
// later steps from running. Both temporary files are deleted; what was saved lives on in its
// destination.
session_recorder::~session_recorder() {
    say("DTOR: ds::sp::session_recorder::~session_recorder()\n");
    try {
        if (recording_) pause_recording();
    } catch (...) {
    }
    try {
        discard_audio();
    } catch (...) {
    }
    try {
        if (file_) file_->close();
    } catch (...) {
    }
    std::wstring ignored;
    if (!recording_path_.empty()) qvs::remove_file(recording_path_, ignored);
}

std::uint64_t session_recorder::now() const { return platform_.now ? platform_.now() : ds::now_ms(); }

// Milliseconds since start_, which start_recording moves forward by the length of each pause, so
// pauses take no time in the recording.
std::int32_t session_recorder::time() const {
    return get_time_offset(static_cast<std::uint64_t>(start_), now());
}

void session_recorder::require_recording(const char* what) const {
    if (!recording_)
        throw recorder_exception(L"SESSION RECORDER: Logic error: Should add content while not recording. Reason: " + to_wide(what));
}

void session_recorder::open_recording_file() {
    // the old file holds screen content: it goes, and the new one gets a fresh name
    if (file_) {
        try {
            file_->close();
        } catch (...) {
        }
        std::wstring ignored;
        qvs::remove_file(recording_path_, ignored);
        // Emptied before the new file is tried: if that throws, file_ stays null, which
        // start_recording and save check for.
        file_.reset();
    }
    file_ = new_temporary_file(L"zvtrec", recording_path_);
}

void session_recorder::reset() {
    say("*****************************************************\n"
        "**********      RECORDER --> RESET      *************\n"
        "*****************************************************\n");
    recording_ = false;
    full_frame_requested_ = true;
    saved_ = false;
    started_ = false;
    packet_bytes_ = 0;
    key_picture_open_ = false;
    key_frame_asked_ = false;
    full_frame_taken_ = false;
    // A key frame still being coded is dropped unwritten. A later end_key_frame for it finds no
    // match and does nothing.
    pending_key_frame_.reset();
    // Swapping with an empty string gives the memory back, which clear() need not do.
    std::string().swap(held_);
    discard_audio();
    say("RECORDER: opening file\n");
    open_recording_file();
    say("RECORDER: Writing header\n");
    // This header only takes up the space at the start; write_recording overwrites it with the
    // footer's offset and the audio size.
    recording_header header;
    header.magic = recording_magic;
    header.version = recording_version;
    file_->write(header);
    start_ = static_cast<std::int64_t>(now());
    last_full_image_at_ = now();
    elapsed_ = 0;
    shown_duration_ = 0;
    key_frames_.clear(); // the participants stay listed
    // Without a recording device audio_ and microphone_ stay null, and the recording is saved
    // without sound.
    if (platform_.has_recording_device()) open_audio();
}

void session_recorder::open_audio() {
    audio_ = new_temporary_file(L"zvtogg", audio_path_);
    microphone_ = platform_.make_microphone(audio_);
}

void session_recorder::discard_audio() {
    if (!audio_) return;
    // The microphone shares the audio file and writes to it, so it has to go before the file is
    // closed and deleted.
    microphone_.reset();
    try {
        audio_->close();
    } catch (...) {
    }
    audio_.reset();
    std::wstring ignored;
    qvs::remove_file(audio_path_, ignored);
    audio_path_.clear();
}

void session_recorder::disable_audio() { discard_audio(); }

// True only between a reset and the first start or save: starting sets started_, and saving swaps
// it for saved_.
bool session_recorder::should_ask_for_microphone() const {
    return platform_.has_recording_device() && !started_ && !saved_;
}

void session_recorder::start_recording() {
    if (recording_) logic_error("Start recording called, while still recording");
    // a new recording that could not make its file
    if (!file_) throw recorder_exception(L"SESSION RECORDER: the recording has no temporary file");
    recording_ = true;
    const std::int64_t before = start_;
    // Shifts the zero point so that time goes on where the pause left it. With 5000 ms recorded
    // and the clock at 90000, start_ becomes 85000 and time() gives 5000 again.
    start_ = static_cast<std::int64_t>(now()) - elapsed_;
    say("Done ugly things (pause length was: " + std::to_string(start_ - before) + ")\n;");
    saved_ = false;
    started_ = true;
    if (microphone_) microphone_->start();
}

void session_recorder::pause_recording() {
    if (!recording_) logic_error("Pause recording called, while still not recording");
    // Written before the clock is read, so the key frame and the items held behind it stand ahead
    // of the timeshift. It also lets the timeshift go straight to the file without put_item.
    if (pending_key_frame_) write_pending_key_frame();
    // one reading of the clock: the timeshift's time is the duration the footer gives
    const std::uint64_t at = now();
    elapsed_ = static_cast<std::int64_t>(at) - start_;
    say("RECORDER: writing timeshift\n");
    write_timeshift(*file_, get_time_offset(static_cast<std::uint64_t>(start_), at));
    recording_ = false;
    // Recording after the pause begins with a new wish, and sweeps are no longer counted against a
    // request taken before it.
    full_frame_requested_ = true;
    full_frame_taken_ = false;
    say("Pause pressed: Duration is now: " + std::to_string(elapsed_) + "\n");
    // Comes last because it may throw; by then the file and the flags already describe a paused
    // recording.
    if (microphone_) microphone_->pause();
}

// Hands the wish out once: the caller that gets true has to deliver the picture. From here the
// sweeps are counted, so a picture that does not come is asked for again.
bool session_recorder::take_full_frame_request() {
    const bool requested = full_frame_requested_;
    full_frame_requested_ = false;
    if (requested) {
        full_frame_taken_ = true;
        sweeps_since_taken_ = 0;
    }
    return requested;
}

// A packet that starts at or before the part the last one ended with begins a new sweep.
void session_recorder::count_sweep_without_full_image(const unsigned char* data, std::size_t size) {
    // A packet without parts leaves last as it was and first at -1, which counts as a new sweep
    // below.
    int first = -1, last = last_recorded_index_;
    try {
        mpp_reader reader(data, size);
        for (mpp_part e; reader.next(e);) {
            if (first < 0) first = e.index;
            last = e.index;
        }
    } catch (const ds::exception&) {
        // what cannot be read still took a sweep's place
    }
    // After a packet ending at part 7, one starting at part 8 continues the sweep, while one
    // starting at 3 or 7 begins a new one.
    const bool new_sweep = first < 0 || first <= last_recorded_index_;
    last_recorded_index_ = last;
    if (!full_frame_taken_ || !new_sweep) return;
    if (++sweeps_since_taken_ < max_sweeps_without_full_image) return;
    say("RECORDER: the full frame did not come --> requesting it again\n");
    full_frame_requested_ = true;
    // Cleared so that counting rests until the repeated request is taken, which also sets the
    // count back to zero.
    full_frame_taken_ = false;
}

// True while the packet goes on with the picture the last full image started: its first sweep,
// every part sent anew, which a seek to that key frame replays whatever follows. A packet that
// starts over at a part already sent, or cannot be read, begins what comes after.
bool session_recorder::continues_key_picture(const unsigned char* data, std::size_t size) {
    if (!key_picture_open_) return false;
    // For a full image of 4 parts this is 3. Packets with parts 0, 1 and then 2, 3 both belong to
    // the picture and the second closes it; had the second begun with part 1 again, it would not
    // belong.
    const int last_part = static_cast<int>(key_parts_) - 1;
    int last = key_last_index_;
    try {
        mpp_reader reader(data, size);
        for (mpp_part e; reader.next(e);) {
            if (static_cast<int>(e.index) <= last || last >= last_part) {
                key_picture_open_ = false;
                return false;
            }
            last = e.index;
        }
    } catch (const ds::exception&) {
        // An unreadable packet closes the picture for good; only the next full image opens it
        // again.
        key_picture_open_ = false;
        return false;
    }
    key_last_index_ = last;
    if (last >= last_part) key_picture_open_ = false;
    return true;
}

void session_recorder::add_mpp(const unsigned char* data, std::size_t size, const char* what) {
    require_recording(what);
    // every packet is kept: the replay shows what the participants saw
    put_item(mpp_item(time(), data, static_cast<std::uint32_t>(size)));
    count_sweep_without_full_image(data, size);
    // Packets that complete the key picture are not counted, since they are part of the key frame
    // itself. Otherwise a large picture could use up the limit at once and ask for the next one.
    if (!continues_key_picture(data, size)) packet_bytes_ += size;
    // key_frame_asked_ stays set after the request has been taken, so going over the limit asks
    // only once until a picture arrives.
    if (packet_bytes_ <= max_mpp_bytes || full_frame_requested_ || key_frame_asked_) return;
    const std::uint64_t t = now();
    // The first test covers a clock that went back, where the unsigned difference would wrap to a
    // huge interval.
    if (t < last_full_image_at_ || t - last_full_image_at_ < min_key_frame_interval_ms) return;
    say("RECORDER: max_mpp_length exceeded --> requesting full frame...\n");
    full_frame_requested_ = true;
    key_frame_asked_ = true;
}

void session_recorder::add_collected_mpp(const unsigned char* data, std::size_t size) { add_mpp(data, size, "add_mpp called"); }

// Starts all counting anew, for each way a key frame can come. The part index goes to -1 so that a
// packet starting at part 0 continues the sweep and does not count as a new one.
void session_recorder::meet_key_frame_wish() {
    packet_bytes_ = 0;
    full_frame_requested_ = false;
    key_frame_asked_ = false;
    full_frame_taken_ = false;
    last_recorded_index_ = -1;
    key_picture_open_ = false;
    last_full_image_at_ = now();
}

void session_recorder::write_key_frame_item(std::int32_t t, std::uint32_t width, std::uint32_t height,
                                            std::uint32_t parts) {
    // Taken before the write, so the index points at the full image item itself. The offset stays
    // valid in the saved file, which begins with a copy of this one.
    const std::int64_t offset = static_cast<std::int64_t>(file_->tell());
    write_full_image(*file_, t, width, height, parts);
    // the footer counts them in 16 bits: later full images still play, they are only not indexed
    if (key_frames_.size() < 0xFFFF) key_frames_.push_back({offset, t});
}

// Keeps the file in time order: while the key frame is being coded, items gather in held_, and the
// first item after it is done writes out the key frame, then the held items, then itself.
void session_recorder::put_item(const std::string& bytes) {
    if (pending_key_frame_) {
        if (!pending_key_frame_->done()) {
            held_ += bytes;
            return;
        }
        write_pending_key_frame();
    }
    file_->write(bytes.size(), bytes.data());
}

// Ends the pending key frame, done or not. With drop the key frame is left out, but the held items
// are written all the same.
void session_recorder::write_pending_key_frame(bool drop) {
    // The state is moved out first, so a write that throws does not leave the same key frame
    // pending for a second try.
    const std::shared_ptr<key_frame_packets> k = std::move(pending_key_frame_);
    pending_key_frame_.reset();
    std::string held;
    held.swap(held_);
    std::vector<std::vector<unsigned char>> packets;
    bool coded = !drop;
    if (coded) {
        try {
            packets = k->take();
        } catch (...) {
            // what was held follows the key frame before, and the wish stands again
            say("RECORDER: the key frame could not be coded: " + narrow_of(describe_exception(std::current_exception())) + "\n");
            coded = false;
            // begin_key_frame had already counted the wish as met, so it must be raised again.
            full_frame_requested_ = true;
        }
    }
    if (coded) {
        say("RECORDER: writing key frame\n");
        // Uses the time at which the key frame began. If it began at 4000 and items of 4100 and
        // 4200 were held, the file gets the picture at 4000 and then the two items.
        write_key_frame_item(pending_time_, pending_width_, pending_height_, pending_parts_);
        for (const std::vector<unsigned char>& p : packets)
            write_mpp(*file_, pending_time_, p.data(), static_cast<std::uint32_t>(p.size()));
    }
    if (!held.empty()) file_->write(held.size(), held.data());
}

void session_recorder::add_full_image(std::uint32_t width, std::uint32_t height, std::uint32_t parts) {
    require_recording("add_full_image called");
    // the full image is the key frame now
    if (pending_key_frame_) write_pending_key_frame(true);
    say("RECORDER: writing full image\n");
    // Must run before key_picture_open_ is set below, because it clears that flag.
    meet_key_frame_wish();
    write_key_frame_item(time(), width, height, parts);
    // The picture's parts are still to come through add_mpp. An image without parts has nothing to
    // wait for.
    key_picture_open_ = parts > 0;
    key_parts_ = parts;
    key_last_index_ = -1;
}

void session_recorder::add_key_frame(std::uint32_t width, std::uint32_t height, std::uint32_t parts,
                                     const std::vector<std::vector<unsigned char>>& packets) {
    require_recording("add_key_frame called");
    // Unlike add_full_image, this writes the earlier key frame out instead of dropping it, ahead
    // of the new one.
    if (pending_key_frame_) write_pending_key_frame();
    say("RECORDER: writing key frame\n");
    // one time for all of it: a seek to the key frame finds its picture whole
    const std::int32_t t = time();
    meet_key_frame_wish();
    write_key_frame_item(t, width, height, parts);
    for (const std::vector<unsigned char>& p : packets) write_mpp(*file_, t, p.data(), static_cast<std::uint32_t>(p.size()));
}

void session_recorder::begin_key_frame(std::uint32_t width, std::uint32_t height, std::uint32_t parts,
                                       std::shared_ptr<key_frame_packets> packets) {
    require_recording("begin_key_frame called");
    if (!packets) throw recorder_exception(L"SESSION RECORDER: a key frame without packets");
    if (pending_key_frame_) write_pending_key_frame();
    say("RECORDER: a key frame begins\n");
    // Size and time are kept from this moment, since the item is written only once the packets are
    // taken.
    pending_time_ = time();
    pending_width_ = width;
    pending_height_ = height;
    pending_parts_ = parts;
    pending_key_frame_ = std::move(packets);
    // The wish counts as met already now, so no second key frame is asked for while this one is
    // being coded.
    meet_key_frame_wish();
}

// The pointer is only compared, never followed. A key frame that was already written, dropped or
// replaced is passed over.
void session_recorder::end_key_frame(const key_frame_packets* packets) {
    if (pending_key_frame_ && pending_key_frame_.get() == packets) write_pending_key_frame();
}

void session_recorder::mice_changed(const std::vector<ps::mouse_entry>& entries) {
    require_recording("mice_changed called");
    std::vector<recorded_mouse> mice;
    mice.reserve(entries.size());
    for (const ps::mouse_entry& e : entries) mice.push_back({e.position, e.id});
    put_item(mice_item(time(), mice));
    // The mice items carry ids and positions only, so the names reach the recording through the
    // footer's user list.
    for (const ps::mouse_entry& e : entries) add_user(e.id, e.name);
}

void session_recorder::remove_mouse(std::uint32_t id) {
    require_recording("remove_mouse called");
    say("\n----> removing mouse with id: " + std::to_string(id) + "\n");
    put_item(remove_mouse_item(time(), id));
}

void session_recorder::insert_mouse(std::uint32_t id, const std::wstring& name, point position) {
    require_recording("insert_mouse called");
    put_item(insert_mouse_item(time(), id, name, position));
    say("Adding mouse with (name / id): " + narrow_of(name) + " / " + std::to_string(id) + "\n");
    add_user(id, name);
}

// The first name of an id stays, and later ones are ignored. The list stops at 65535 entries; the
// id is kept as a signed number, so 0xFFFFFFFF is stored as -1.
void session_recorder::add_user(std::uint32_t id, const std::wstring& name) {
    const auto listed = std::find_if(users_.begin(), users_.end(),
                                     [&](const recorded_user& u) { return u.id == static_cast<std::int32_t>(id); });
    if (listed == users_.end() && users_.size() < 0xFFFF) users_.push_back({static_cast<std::int32_t>(id), name});
}

// Returns true only when the shown value changed, so the caller can redraw just then.
bool session_recorder::update_duration() {
    const std::int64_t t = static_cast<std::int64_t>(now()) - start_;
    // The shown time is in whole seconds and runs one second behind: 3500 ms gives (2500 / 1000) *
    // 1000 = 2000, and up to 1999 ms it stays 0.
    const std::int64_t shown = t <= 1000 ? 0 : ((t - 1000) / 1000) * 1000;
    if (shown == shown_duration_) return false;
    shown_duration_ = shown;
    return true;
}

// The ending is compared without regard to case and kept as typed: "talk.ZVTREC" stays, "talk.zvt"
// becomes "talk.zvt.zvtrec".
std::wstring session_recorder::recording_path(const std::wstring& chosen) {
    const std::wstring extension = L".zvtrec";
    if (chosen.size() >= extension.size()) {
        std::wstring tail = chosen.substr(chosen.size() - extension.size());
        for (wchar_t& c : tail) c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
        if (tail == extension) return chosen;
    }
    say("Have to attach \".zvtrec\"\n");
    return chosen + extension;
}

bool session_recorder::save(const std::wstring& chosen, bool overwrite) {
    if (!file_) throw cant_save_file_exception(L"The recording has no temporary file");
    // Pausing writes out a pending key frame and fixes elapsed_, which the footer needs as its
    // duration.
    if (recording_) pause_recording();
    if (microphone_) {
        try {
            microphone_->finish();
        } catch (...) {
            throw cant_save_file_exception(L"The recording's audio failed: " + describe_exception(std::current_exception()));
        }
    }
    const std::wstring destination = recording_path(chosen);
    if (qvs::file_exists(destination)) {
        if (!overwrite) throw file_exists_exception(L"File exists and i dont have the OK to overwrite it.");
        std::wstring reason;
        if (!qvs::remove_file(destination, reason))
            throw cant_delete_dest_file_exception(L"Can not delete dest file. Error message: " + reason);
    }

    save_order order;
    order.recording = file_;
    order.recording_path = recording_path_;
    order.destination = destination;
    order.footer.first_timestamp = start_;
    order.footer.duration = elapsed_;
    order.footer.time = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(elapsed_) & 0xFFFFFFFFu));
    order.footer.key_frames = key_frames_;
    order.footer.users = users_;
    file_->seek(2);
    const std::uint64_t r = file_->tell();
    if (audio_) {
        // Closed before it is measured, as the size on disk decides how many bytes are appended.
        // Each way on from here reopens it.
        audio_->close();
        const std::int64_t a = qvs::file_size(audio_path_);
        if (a < 0) {
            audio_->reopen(true);
            throw cant_save_file_exception(L"Can not measure the audio file " + audio_path_);
        }
        order.audio_path = audio_path_;
        order.audio_size = static_cast<std::uint64_t>(a);
    }

    std::exception_ptr failure;
    // The failure is caught inside the job and thrown again only after run_save has returned and
    // the audio file is open again, so the platform's code never sees the exception.
    const save_job job = [&](save_progress& progress) {
        try {
            write_recording(order, progress);
        } catch (...) {
            failure = std::current_exception();
        }
    };
    if (platform_.run_save) {
        platform_.run_save(order.audio_size + r, job);
    } else {
        no_progress none;
        job(none);
    }
    // a continued recording keeps adding to the same audio file
    if (audio_) audio_->reopen(true);
    if (failure) {
        // Removes what was partly written. saved_ stays false and the temporary files remain, so
        // saving can be tried again.
        std::wstring ignored;
        qvs::remove_file(destination, ignored);
        throw cant_save_file_exception(describe_exception(failure));
    }
    saved_ = true;
    started_ = false;
    return true;
}

// Lays the file out as recording, footer, sound. The header holds the length of the first and the
// last, so a reader can find all three.
void write_recording(const save_order& order, save_progress& progress) {
    qvs::ofstream& recording = *order.recording;
    recording.seek(2);
    const std::uint64_t r = recording.tell();
    recording_header header;
    header.magic = recording_magic;
    header.version = recording_version;
    header.footer_offset = static_cast<std::int64_t>(r);
    header.audio_size = static_cast<std::int64_t>(order.audio_size);
    recording.seek(0);
    recording.write(header);
    // Back to the end after the header, so that items of a continued recording are appended and do
    // not overwrite the first ones.
    recording.seek(2);
    progress.set_total(r + order.audio_size);

    if (!qvs::create_new_file(order.destination)) throw ds::exception(L"Can not create " + order.destination);
    qvs::ofstream out(true, order.destination);
    copy_bytes(order.recording_path, r, out, std::size_t(1) << 16, {});
    // The total leaves out the footer, so after the recording part only the audio moves the
    // progress on.
    progress.set_position(r);

    std::string line = "\n\nWrite header of footer: ";
    line += "\nFirst timestamp:          " + std::to_string(order.footer.first_timestamp);
    line += "\nduration:                 " + std::to_string(order.footer.duration);
    line += "\nfull_frame_count:         " + std::to_string(order.footer.key_frames.size());
    line += "\nUser_count:               " + std::to_string(order.footer.users.size());
    line += "\n\n";
    for (const key_frame& k : order.footer.key_frames)
        line += "Writing keyframe with offset (bytes / time): (" + std::to_string(k.offset) + " / " + std::to_string(k.time) + ")\n";
    for (const recorded_user& u : order.footer.users)
        line += "Writing user entry with id " + std::to_string(u.id) + " and name: \"" + recorded_name(u.name) + "\"\n";
    say(line);
    const std::uint64_t f = write_footer(out, order.footer);

    if (!order.audio_path.empty() && order.audio_size) {
        say("Now appending " + std::to_string(order.audio_size) + " bytes ogg data (audio) to destination file!\n");
        // Each chunk counts as one full step, the shorter last one too: two and a half chunks of
        // sound make three steps.
        progress.set_step(audio_copy_chunk);
        copy_bytes(order.audio_path, order.audio_size, out, audio_copy_chunk, [&] { progress.step(); });
    }
    out.close();
    const std::int64_t written = qvs::file_size(order.destination);
    // With 1000 bytes of recording, 60 of footer and 500 of sound the file must hold 1560. It is
    // closed first so that buffered bytes are counted, and a size that cannot be read fails as
    // well.
    const std::uint64_t expected = r + f + order.audio_size;
    if (written < 0 || static_cast<std::uint64_t>(written) != expected)
        throw ds::exception(L"The saved recording " + order.destination + L" holds " + to_wstring(static_cast<std::int64_t>(written)) +
                            L" bytes instead of " + to_wstring(expected));
}

} // namespace ds::sp
