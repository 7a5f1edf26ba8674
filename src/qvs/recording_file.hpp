#pragma once
// A recording file: the header, timed items back to back, the footer (key frames, participants)
// and the Ogg Vorbis audio after it. Every integer is little-endian. The writer appends items to
// a qvs::ofstream; the reader takes a file (or bytes) from outside and trusts none of it.
#include "foundation/exception.hpp"
#include "foundation/geometry.hpp"
#include "qvs/recording_header.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvs {
class ofstream;
}

namespace ds::sp {

namespace content_type {
enum type : std::int32_t {
    timeshift = 2,
    mpp = 3,
    insert_mouse = 4,
    remove_mouse = 5,
    mice = 6,
    full_image = 7,
    footer = 8,
};
}

constexpr std::size_t item_header_size = 8;              // time, type
constexpr std::size_t full_image_item_size = item_header_size + 12;
constexpr std::size_t footer_fixed_size = item_header_size + 20; // up to the two counts
constexpr std::size_t key_frame_entry_size = 12;
// a name longer than this is not one a session could have carried
constexpr std::size_t max_recorded_name = 65536;

struct key_frame {
    std::int64_t offset = 0; // of the full-image item
    std::int32_t time = 0;
    friend bool operator==(const key_frame& a, const key_frame& b) { return a.offset == b.offset && a.time == b.time; }
};

struct recorded_user {
    std::int32_t id = 0;
    std::wstring name;
    friend bool operator==(const recorded_user& a, const recorded_user& b) { return a.id == b.id && a.name == b.name; }
};

struct recorded_mouse {
    point position = no_position;
    std::uint32_t id = 0;
    friend bool operator==(const recorded_mouse& a, const recorded_mouse& b) {
        return a.position == b.position && a.id == b.id;
    }
};

struct recording_footer {
    std::int32_t time = 0; // the duration's low 32 bits
    std::int64_t first_timestamp = 0;
    std::int64_t duration = 0;
    std::vector<key_frame> key_frames; // at most 65535
    std::vector<recorded_user> users;  // at most 65535
};

// x in the low half, y in the high half
std::uint32_t pack_position(point p);
point unpack_position(std::uint32_t v);

// The name as the file holds it, without its "\n": narrow through the locale (what the code page
// cannot hold as the conversion gives it), CR and LF as blanks so they cannot end it early.
std::string recorded_name(const std::wstring& name);

// ---- writing: each call appends one item (header and body)

void write_item_header(qvs::ofstream& out, std::int32_t time, content_type::type type);
void write_timeshift(qvs::ofstream& out, std::int32_t time);
void write_mpp(qvs::ofstream& out, std::int32_t time, const unsigned char* data, std::uint32_t size);
void write_insert_mouse(qvs::ofstream& out, std::int32_t time, std::uint32_t id, const std::wstring& name, point position);
void write_remove_mouse(qvs::ofstream& out, std::int32_t time, std::uint32_t id);
void write_mice(qvs::ofstream& out, std::int32_t time, const std::vector<recorded_mouse>& mice);
void write_full_image(qvs::ofstream& out, std::int32_t time, std::uint32_t width, std::uint32_t height, std::uint32_t parts);
// the footer item; key frames and users beyond 65535 are left out. Returns its size in bytes.
std::uint64_t write_footer(qvs::ofstream& out, const recording_footer& footer);
// the same items as bytes, for a writer that holds them a while
std::string mpp_item(std::int32_t time, const unsigned char* data, std::uint32_t size);
std::string insert_mouse_item(std::int32_t time, std::uint32_t id, const std::wstring& name, point position);
std::string remove_mouse_item(std::int32_t time, std::uint32_t id);
std::string mice_item(std::int32_t time, const std::vector<recorded_mouse>& mice);

// ---- reading

// a file that is not a recording, or one whose bytes contradict themselves
class bad_recording : public ds::exception {
public:
    using ds::exception::exception;
};

// where the reader's bytes come from
class recording_source {
public:
    virtual ~recording_source() = default;
    virtual std::uint64_t size() const = 0;
    // exactly n bytes at offset, or false
    virtual bool read(std::uint64_t offset, void* out, std::size_t n) = 0;
};

std::unique_ptr<recording_source> memory_source(const unsigned char* data, std::size_t size); // copies
// throws bad_recording when the file cannot be opened
std::unique_ptr<recording_source> file_source(const std::wstring& path);

struct recorded_item {
    std::int64_t offset = 0; // where the item starts
    std::int32_t time = 0;
    content_type::type type = content_type::timeshift;
    std::vector<unsigned char> mpp;                           // mpp
    std::uint32_t width = 0, height = 0, parts = 0;           // full image
    std::uint32_t user_id = 0;                                // insert / remove mouse
    point position = no_position;                             // insert mouse
    std::wstring name;                                        // insert mouse
    std::vector<recorded_mouse> mice;                         // mice
};

// What the items say of the recording's time, read from the first item without their bodies.
struct item_times {
    std::int32_t last = 0;   // the last item's time read, 0 when none was
    std::int32_t latest = 0; // the latest time of the items read, 0 when none was
    std::size_t items = 0;   // how many were read
    bool whole = false;      // the walk reached the footer
};

// The walk reads the items' headers through blocks of this size.
constexpr std::size_t walk_block_size = 16 * 1024;

class recording_reader {
public:
    // Reads and checks header and footer; the items are read one by one later. Throws bad_recording.
    explicit recording_reader(std::unique_ptr<recording_source> source);

    const recording_header& header() const { return header_; }
    // its key frames leave out those whose offset lies outside the items
    const recording_footer& footer() const { return footer_; }
    std::size_t dropped_key_frames() const { return dropped_key_frames_; }
    std::int64_t audio_offset() const { return audio_offset_; }
    std::int64_t audio_size() const { return header_.audio_size; }
    // up to n audio bytes from `from` (within the audio); how many were read
    std::size_t read_audio(std::int64_t from, unsigned char* out, std::size_t n);

    // The item at the current position, moving past it; false at the footer. Throws bad_recording
    // for an item that does not fit before the footer or has an unknown type.
    bool next(recorded_item& item);
    // The items' times from the first item to the footer; an item that cannot be read ends the
    // walk where it stands. Each item moves it on by 8 bytes at least, so the file bounds it.
    // The headers are read through blocks of `block` bytes (tests: small ones). The reader's
    // position stays where it was.
    item_times walk_item_times(std::size_t block = walk_block_size);
    std::int64_t position() const { return position_; }
    // to the full image of key frame `index`; throws when there is none there
    void seek_key_frame(std::size_t index);
    // back to the first item
    void rewind() { position_ = static_cast<std::int64_t>(recording_header_size); }

private:
    bool read_item(recorded_item& item, bool bodies);
    bool read_at(std::int64_t offset, void* out, std::size_t n);
    std::uint32_t u32_at(std::int64_t offset, const char* what);
    std::wstring name_at(std::int64_t& offset, std::int64_t end, const char* what);
    void read_footer();

    std::unique_ptr<recording_source> source_;
    recording_source* reading_ = nullptr; // source_, or the walk's blocks over it
    recording_header header_;
    recording_footer footer_;
    std::int64_t audio_offset_ = 0;
    std::size_t dropped_key_frames_ = 0;
    std::int64_t position_ = static_cast<std::int64_t>(recording_header_size);
};

} // namespace ds::sp
