/*
 * Plays a recording in small steps: process() is called over and over until it returns false. One
 * step reads the next item and sets due_ to the wait until its time, later steps wait, and the
 * step that finds due_ expired handles the item and asks for the next. clock_ counts down the
 * whole recording, and every wait is measured against it. A seek moves the reader back, switches
 * drawing off and lets the items before the target through without waiting. The panel's callbacks
 * change the same state between steps, so the code relies on running on one thread.
 */
#include "recorder/player/session_player.hpp"

#include "engine/display/mouse_drawer.hpp"
#include "engine/image_packet.hpp"
#include "foundation/logging.hpp"
#include "foundation/strings.hpp"
#include "qvs/fstream.hpp"
#include "recorder/recorder_exception.hpp"

#include <algorithm>

namespace ds::sp {

namespace {

const char* const log_file = "recorder\\player";

// Macros, so that __func__ and __LINE__ are those of the place that logs.
#define PLAYER_LOG logger::instance().debug_at(log_file, __func__, __LINE__)
#define PLAYER_ERROR logger::instance().error_at(log_file, __func__, __LINE__)

constexpr std::size_t audio_copy_chunk = 64 * 1024;

// The part after the last slash of either kind; a path without one comes back whole.
std::wstring file_name_of(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The timers and format_duration are given unsigned values: -1 cast directly would become an
// enormous one.
std::uint64_t not_negative(std::int64_t v) { return v > 0 ? static_cast<std::uint64_t>(v) : 0; }

} // namespace

// Without open mode a file that is refused makes the constructor throw. In open mode nothing is
// read until the panel calls load, which shows the error instead. The callbacks hold `this`, so
// they must not be called once the player is gone.
session_player::session_player(player_platform& platform, std::wstring path, bool open_mode, recording_opener open)
    : platform_(platform), path_(std::move(path)), open_(open ? std::move(open) : recording_opener(file_source)) {
    // a file that is no recording is refused before the platform holds any callback into the player
    if (!open_mode) open_reader();
    platform_.install_close_handler([this] { on_wm_close(); });
    platform_.display().start_drawing();
    player_callbacks callbacks;
    callbacks.button_pressed = [this](player_controls::type t) { on_player_button_pressed(t); };
    callbacks.seek = [this](std::int64_t ms) { on_player_seek(ms); };
    callbacks.begin_scroll = [this] { on_player_begin_scroll(); };
    callbacks.scroll = [this](long dx, long dy) {
        platform_.display().scroll(static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy));
    };
    callbacks.end_scroll = [this] { on_player_end_scroll(); };
    callbacks.is_playing = [this] { return playing_; };
    platform_.create_panel(std::move(callbacks));
    if (open_mode) {
        platform_.panel_set_open_mode(true, [this](const std::wstring& chosen) { load(chosen); });
    } else {
        platform_.panel_set_open_mode(false, nullptr);
        // Comes after create_panel, as loading sets the panel's duration.
        load_file();
    }
}

session_player::~session_player() { drop_audio(); }

// The sound object goes first, since it plays from the file deleted next. Clearing the path makes
// a second call do nothing, and several callers depend on that.
void session_player::drop_audio() {
    audio_.reset();
    if (!audio_path_.empty()) {
        std::wstring ignored;
        qvs::remove_file(audio_path_, ignored);
        audio_path_.clear();
    }
}

// When the file is refused, open_reader has already set not_loaded_, so process() idles and the
// panel stays in open mode for another choice.
void session_player::load(const std::wstring& path) {
    try {
        path_ = path;
        open_reader();
        load_file();
        platform_.panel_set_open_mode(false, nullptr);
    } catch (const recorder_exception& e) {
        PLAYER_ERROR << e.message << "\n";
        platform_.show_broken_file(e.message);
    }
}

void session_player::open_reader() {
    // a file loaded before goes whole: its sound, its picture's state, its place
    drop_audio();
    reader_.reset();
    // Set before the file is opened: if that fails there is no reader, and this flag keeps
    // process() from using one.
    not_loaded_ = true;
    file_name_.clear();
    try {
        reader_ = std::make_unique<recording_reader>(open_(path_));
    } catch (const bad_recording& e) {
        // load catches recorder_exception, so the reader's own exception is turned into that type
        // here.
        throw recorder_exception(L"This is no valid Zentrova recording! " + e.message);
    }
}

void session_player::load_file() {
    const recording_header& h = reader_->header();
    PLAYER_LOG << " read header (footer_pos is: " << h.footer_offset << "  version is: " << h.version << "\n";

    const recording_footer& f = reader_->footer();
    first_timestamp_ = f.first_timestamp;
    duration_ = f.duration;
    if (duration_ <= 0) {
        // Without a duration the items say where the recording ends: the latest time of any of
        // them (a pause's mark may come last, timed before them). The end rules below then hold
        // as for any recording, and the slider has a length to seek in.
        const item_times t = reader_->walk_item_times();
        // The latest time can be negative when every item's is; the recording then has a duration
        // of 0.
        duration_ = std::max<std::int32_t>(t.latest, 0);
        PLAYER_ERROR << "no duration in the footer (" << f.duration << "): the recording ends with its items at "
                     << duration_ << " ms (" << static_cast<std::uint64_t>(t.items) << " items"
                     << (t.whole ? "" : ", the walk stopped before the footer") << ")\n";
    }
    PLAYER_LOG << "\n\nRead header of footer: " << "\nFirst timestamp: " << first_timestamp_ << "\nduration: " << f.duration
               << "\nfull_frame_count: " << static_cast<std::uint32_t>(f.key_frames.size())
               << "\nUser_count: " << static_cast<std::uint32_t>(f.users.size()) << "\n\n";
    key_frames_.clear();
    if (reader_->dropped_key_frames())
        PLAYER_ERROR << "key frames left out, their offsets outside the items: "
                     << static_cast<std::uint64_t>(reader_->dropped_key_frames()) << "\n";
    for (std::size_t i = 0; i < f.key_frames.size(); ++i) {
        const key_frame& k = f.key_frames[i];
        PLAYER_LOG << "FULL FRAME WITH OFFSET: " << k.offset << " AND TIME: " << k.time << "\n";
        // a seek to an entry that leads nowhere would end the player: such entries are left out
        try {
            // The reader's footer was checked for offsets only. This also looks at the item there,
            // and it moves the reader's position with each entry.
            reader_->seek_key_frame(i);
            key_frames_.push_back(k);
        } catch (const bad_recording& e) {
            PLAYER_ERROR << "key frame left out: " << e.message << "\n";
        }
    }
    // user_names_ keeps pointers to the names in users_. Whoever changes users_ must rebuild the
    // map with it, as here, or the pointers are left dangling.
    users_ = f.users;
    user_names_.clear();
    for (const recorded_user& u : users_) {
        PLAYER_LOG << "USER ENTRY WITH ID: " << u.id << " AND NAME: " << u.name << "\n";
        // The footer's ids are signed and those of the pointers unsigned; the same cast on both
        // sides makes them meet, -1 as 0xFFFFFFFF.
        user_names_.emplace(static_cast<std::uint32_t>(u.id), &u.name);
    }

    if (reader_->audio_size() != 0 && platform_.playback_device_count() != 0) copy_audio();

    // The key frame checks above have moved the reader; playing starts at the first item.
    reader_->rewind();
    read_next_ = true;
    seek_pending_ = false;
    playing_ = true;
    picture_ = {};
    // An empty item has time 0 and due_ has nothing left, so the position shown is 0 until the
    // first item is read.
    item_ = recorded_item();
    position_ = shown_position_ = 0;
    due_ = ds::timer(0);
    platform_.panel_set_duration(duration_);
    PLAYER_LOG << "setting adjustment_timer to " << duration_ << "..\n";
    // Set after the sound was copied, which can take a while for a long recording; that time must
    // not count as played.
    clock_ = ds::timer(not_negative(duration_));
    not_loaded_ = false;
}

// The platform plays sound from a file of its own, so the audio part is copied out in chunks.
// Whatever fails here costs the sound only.
void session_player::copy_audio() {
    const std::wstring path = qvs::temp_file_path(L"zvt_ogg_play");
    if (path.empty()) {
        PLAYER_ERROR << "no temporary file for the sound: playing without it\n";
        return;
    }
    // Noted before anything is written, so drop_audio also removes a copy that was left half done.
    audio_path_ = path;
    PLAYER_LOG << "Now copying " << reader_->audio_size() << " bytes to temp file \"" << path << "\"\n";
    try {
        {
            qvs::ofstream out(false, path);
            std::vector<unsigned char> chunk(audio_copy_chunk);
            for (std::int64_t at = 0; at < reader_->audio_size();) {
                const std::size_t n = reader_->read_audio(at, chunk.data(), chunk.size());
                // Nothing read means no progress, and without this the loop would not end.
                if (n == 0) break;
                out.write(n, chunk.data());
                at += static_cast<std::int64_t>(n);
            }
            // Closed before create_audio opens the same path, so that it finds all the bytes
            // there.
            out.close();
        }
        audio_ = platform_.create_audio(path);
        if (audio_) audio_->play();
    } catch (const ds::exception& e) {
        // the picture plays on without its sound
        PLAYER_ERROR << "the sound cannot be played: " << e.message << "\n";
        drop_audio();
    }
    // create_audio may also return null without throwing; the copy is then of no use and is
    // deleted. After the catch above this finds nothing left to do.
    if (!audio_) drop_audio();
}

// Playing time so far: with a duration of 10000 and 7500 remaining it is 2500.
std::int64_t session_player::elapsed() const { return duration_ - clock_.remaining(); }

// A step either reads an item or handles one: reading clears read_next_, handling sets it again.
// The order of the checks counts, too: quitting works without a file, and the panel gets its step
// while playback is paused, so that Play can be pressed.
bool session_player::process() {
    // Checked first, so closing the window also ends a player that has no file loaded.
    if (quit_) return false;
    if (not_loaded_) {
        platform_.sleep_ms(1);
        return true;
    }
    platform_.panel_step();
    if (audio_) {
        try {
            audio_->rethrow_failure();
        } catch (const ds::exception& e) {
            PLAYER_ERROR << "the sound failed and is left out: " << e.message << "\n";
            drop_audio();
        }
    }
    // Neither items nor the slider move while the user scrolls or drags. The timers are not paused
    // for it, so items that fell due in the meantime follow without a wait.
    if (scrolling_ || platform_.panel_dragging_position()) return true;
    if (!playing_) {
        platform_.sleep_ms(1);
        return true;
    }
    // The item's time less the wait still ahead: an item at 5000 with 200 ms to go gives 4800.
    position_ = std::int64_t(item_.time) - due_.remaining();
    if (title_timer_.check_restart()) update_title();
    if (read_next_) {
        if (!read_content()) {
            PLAYER_ERROR << "ERR: read_content returned false!\n";
            playing_ = false;
            return false;
        }
        // an item that could not be read is read again when playing goes on
        if (!stop_reason_.empty()) return true;
        read_next_ = false;
        return true;
    }
    if (slider_timer_.check_restart()) {
        // Small steps back are not shown, so the slider does not twitch. With 5000 shown, 4500 is
        // passed over, while 5001 and 3900 are both set.
        if (!(position_ <= shown_position_ && position_ >= shown_position_ - 1000)) {
            platform_.panel_set_position(position_);
            shown_position_ = position_;
        }
    }
    if (!due_.expired()) {
        platform_.sleep_ms(1);
        return true;
    }
    read_next_ = true;
    handle_item();
    return true;
}

// The name is worked out once per file; open_reader clears it, so the next file gets its own.
void session_player::update_title() {
    if (file_name_.empty()) file_name_ = file_name_of(path_);
    platform_.set_title(std::wstring(title_prefix) + L" " + format_duration(not_negative(position_)) + L"  (" + file_name_ + L")");
}

void session_player::stop_at_bad_item(const std::wstring& why) {
    PLAYER_ERROR << "PLAYER: ERR: " << why << " (playing stops here)\n";
    // process() looks at this after reading: while it is set, read_next_ stays true and no item is
    // handled.
    stop_reason_ = why;
    // what was read so far stays on the screen, also in the middle of a seek
    platform_.display().start_drawing();
    platform_.display().update_window(true);
    // as the pause button does, so the panel shows Play
    if (playing_) platform_.panel_toggle_play_pause();
    // The panel's toggle may already have come back through the button callback and cleared
    // playing_. Only if it has not is the pause done here, so it happens once either way.
    if (playing_) on_player_button_pressed(player_controls::pause);
}

bool session_player::read_content() {
    stop_reason_.clear();
    // A local, so that item_, from which the position is worked out, keeps its last good value
    // when reading stops.
    recorded_item next;
    try {
        if (!reader_->next(next)) {
            // the footer: its time is the duration's low half
            next = recorded_item();
            next.offset = reader_->header().footer_offset;
            next.time = reader_->footer().time;
            next.type = content_type::footer;
            // the end is due at the recording's end at the latest, whatever the field says
            if (next.time > duration_) next.time = static_cast<std::int32_t>(duration_);
        }
    } catch (const bad_recording& e) {
        stop_at_bad_item(e.message);
        return true;
    }
    // no time lies before the recording's start
    if (next.time < 0) next.time = 0;
    if (next.type != content_type::footer && next.time > duration_) {
        // a time the recording cannot have: waiting for it would stand still for days
        stop_at_bad_item(L"an item at offset " + std::to_wstring(next.offset) + L" timed at " + std::to_wstring(next.time) +
                         L" ms, after the recording's end at " + std::to_wstring(duration_) + L" ms");
        return true;
    }
    item_ = std::move(next);
    if (seek_pending_) {
        PLAYER_LOG << " SEEK " << item_.time << " < " << seek_target_ << "\n";
        // Items before the target fall due at once, so handle_item rebuilds the picture without
        // waiting and with drawing off. For a target of 5000, items at 3000 and 4200 pass like
        // this, and one at 5100 ends the seek and waits 100 ms.
        if (item_.time < seek_target_) {
            PLAYER_LOG << "seeking..\n";
            due_ = ds::timer(0);
            return true;
        }
        // Has to come before the wait is worked out below, as elapsed() reads this clock.
        clock_.set_remaining(not_negative(duration_ - seek_target_));
        seek_pending_ = false;
        platform_.display().start_drawing();
        if (audio_) audio_->seek(static_cast<double>(seek_target_) / 1000.0);
    }
    // Measured against the clock and not the item before, so time lost in drawing does not add up.
    // An item already late gets a wait of 0.
    due_ = ds::timer(not_negative(std::int64_t(item_.time) - elapsed()));
    return true;
}

void session_player::handle_item() {
    // Faults inside an item are logged here and playback goes on; those in an item's framing were
    // met earlier, in read_content.
    display_base& d = platform_.display();
    switch (item_.type) {
    case content_type::timeshift:
        PLAYER_LOG << "PLAYER: Ignoring next timestamp!\n";
        platform_.remove_all_pointers();
        break;
    case content_type::mpp:
        process_mpp();
        break;
    case content_type::insert_mouse: {
        PLAYER_LOG << "PLAYER: got add_mouse packet\n";
        PLAYER_LOG << "  got new mouse from " << item_.name << " (" << std::int32_t(item_.position.x) << "/"
                   << std::int32_t(item_.position.y) << ") with userid " << item_.user_id << "\n";
        user_mouse m;
        m.id = static_cast<std::int32_t>(item_.user_id);
        m.name = item_.name;
        m.position = item_.position;
        d.insert_mouse(m);
        break;
    }
    case content_type::remove_mouse:
        PLAYER_LOG << "PLAYER: got remove_mouse packet\n";
        d.erase_mouse(item_.user_id);
        break;
    case content_type::mice: {
        // The display shows the first pointers of a list only, and each entry holds its user's
        // name: a file's list of many entries with a long name is not copied out whole.
        std::vector<ps::mouse_entry> mice;
        std::size_t left_out = 0;
        for (const recorded_mouse& m : item_.mice) {
            const auto user = user_names_.find(m.id);
            // An id that the footer does not name has no name to show. Such a pointer is passed
            // over and not counted as left out.
            if (user == user_names_.end()) continue;
            if (mice.size() < mouse_drawer::max_update_entries) mice.emplace_back(m.id, m.position, *user->second);
            else ++left_out;
        }
        if (left_out)
            PLAYER_ERROR << "a pointer list of more than " << static_cast<std::uint64_t>(mouse_drawer::max_update_entries)
                         << " entries: " << static_cast<std::uint64_t>(left_out) << " left out\n";
        d.update_mice(mice);
        break;
    }
    case content_type::full_image: {
        PLAYER_LOG << "PLAYER: got full_image\n";
        std::wstring why;
        // Later packets are decoded against this picture, so each full image replaces it.
        picture_ = take_full_image(d, item_.width, item_.height, item_.parts, why);
        if (!why.empty()) PLAYER_ERROR << "PLAYER: ERR: " << why << "\n";
        break;
    }
    case content_type::footer:
        PLAYER_LOG << "PLAYER: Read footer --> this is the end!\n";
        // The end does not close the player: the panel is toggled as by its button and the place
        // goes back to 0, from where Play starts again.
        platform_.panel_toggle_play_pause();
        on_player_seek(0);
        break;
    default:
        PLAYER_ERROR << "PLAYER: ERR: got invalid content type (" << std::int32_t(item_.type) << ")\n";
    }
}

void session_player::process_mpp() {
    if (picture_.parts == 0) {
        // before the first full image the picture's size is not known
        PLAYER_ERROR << "PLAYER: an image packet before the first full image: skipped\n";
        return;
    }
    // A faulty packet is caught here, so it costs its own part of the picture and not the rest of
    // the recording.
    try {
        decode_image_packet(item_.mpp.data(), item_.mpp.size(), picture_, platform_.display(), nullptr, "player");
    } catch (const ds::exception& e) {
        // what the packet held up to the fault is drawn, nothing past it
        PLAYER_ERROR << "UGLY\n\n!!!\n" << e.message << "\n";
        platform_.display().update_window(true);
    }
}

// Only prepares the seek; read_content completes it at the first item not before the target, where
// sound and drawing come back. While paused, process() reads nothing, so the seek goes on when
// Play is pressed.
void session_player::on_player_seek(std::int64_t t) {
    PLAYER_LOG << "have to seek to timestamp " << t << "\n";
    seek_target_ = t;
    seek_pending_ = true;
    if (audio_) audio_->pause();
    platform_.clear_drawing();
    // Without a file there is nothing to move; load_file clears the pending seek.
    if (!reader_) return;
    read_next_ = true;
    if (key_frames_.empty()) {
        // no key frame: the items are read from the first one up to the target
        PLAYER_LOG << "THIS SHOULD NOT HAPPEN\n";
        reader_->rewind();
        return;
    }
    // the last key frame at or before the target: the one before the first later one, or the
    // last of all; a target before the first starts at the first
    std::size_t stop = 0;
    bool later = false;
    for (std::size_t i = 0; i < key_frames_.size() && !later; ++i) {
        stop = i;
        PLAYER_LOG << "FULL FRAME ENTRY: " << key_frames_[i].offset << " AND TIME: " << key_frames_[i].time << "\n";
        later = key_frames_[i].time > t;
    }
    // Relies on times in rising order. With key frames at 0, 4000 and 8000, a target of 5000 stops
    // at index 2 as the first later one and gives 1, while 9000 finds none later and gives 2.
    const std::size_t i = later && stop > 0 ? stop - 1 : stop;
    PLAYER_LOG << "will seek to " << key_frames_[i].time << " and not to: " << key_frames_[stop].time << "\n";
    try {
        reader_->seek_key_frame(i);
    } catch (const bad_recording& e) {
        PLAYER_ERROR << e.message << "\n";
        // From the first item the target is reached as well, with more items to replay.
        reader_->rewind();
    }
}

void session_player::on_player_button_pressed(player_controls::type type) {
    PLAYER_LOG << " PLAYER: Button pressed detected. Button is: ";
    switch (type) {
    case player_controls::play:
        PLAYER_LOG << "Play\n";
        // Both timers stop and go on together; if only one did, the waiting item would come too
        // early or too late. The checks make a second press of the same button harmless.
        if (clock_.paused()) clock_.resume();
        if (due_.paused()) due_.resume();
        playing_ = true;
        if (audio_) audio_->play();
        break;
    case player_controls::pause:
        PLAYER_LOG << "Pause\n";
        if (!clock_.paused()) clock_.pause();
        // the item waiting falls due as late as it would have without the pause
        if (!due_.paused()) due_.pause();
        playing_ = false;
        if (audio_) audio_->pause();
        break;
    case player_controls::fullscreen:
        PLAYER_LOG << "Fullscreen\n";
        platform_.toggle_full_screen();
        after_window_change();
        break;
    case player_controls::zoom:
        PLAYER_LOG << "Zoom\n";
        zoom_ = zoom_ ? 0 : 1;
        platform_.display().set_draw_mode(zoom_);
        after_window_change();
        break;
    default:
        PLAYER_LOG << "UNKNOWN!\n";
        throw recorder_exception(L"SESSION_PLAYER: Unknown content type!\n");
    }
}

// During a seek drawing is off, and a window that changed size would stay unpainted. Drawing is
// switched on for one update and off again, so the seek's own steps stay hidden.
void session_player::after_window_change() {
    if (platform_.drawing()) return;
    platform_.display().start_drawing();
    platform_.display().update_window(true);
    platform_.clear_drawing();
}

void session_player::on_player_begin_scroll() {
    platform_.display().enable_scrollphase(true);
    PLAYER_LOG << "session_player::on_begin_scroll() called\n";
    // Holds process() back until on_player_end_scroll clears it, so a begin without its end would
    // stop playback.
    scrolling_ = true;
}

void session_player::on_player_end_scroll() {
    platform_.display().enable_scrollphase(false);
    PLAYER_LOG << "session_player::on_end_scroll() called\n";
    scrolling_ = false;
}

// Runs inside the platform's message handling, so it only sets flags; the next process() returns
// false and its caller ends the player. Any answer but Yes changes nothing.
void session_player::on_wm_close() {
    PLAYER_LOG << "Window closed --> Stop playing\n\n\n\n\n\n\n";
    if (platform_.ask_quit()) {
        playing_ = false;
        quit_ = true;
    }
}

} // namespace ds::sp
