/*
 * Turns a recording's items into byte strings and appends them to a stream, and reads such a file
 * back with every offset, size and count checked before it is used. The reader's constructor takes
 * the header, then the footer it points to, and the end of the footer gives the start of the
 * audio. After that the items are read one by one from position_, which moves only when an item
 * was read whole. Reads go through reading_, which is the source itself or, during the walk over
 * the item times, a block buffer laid over it. Whatever does not fit is thrown as bad_recording.
 */
#include "qvs/recording_file.hpp"

#include "foundation/strings.hpp"
#include "qvs/fstream.hpp"
#include "qvs/little_endian.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>

namespace ds::sp {

namespace {

using qvs::get_le;

// Appends to a growing item; the sizeof(T) bytes written follow from the argument's type, so a
// caller must pass exactly the width the file format has for that field.
template <class T> void put_le(std::string& out, T value) {
    unsigned char bytes[sizeof(T)];
    qvs::put_le(bytes, value);
    out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// Two 4-byte fields, the 8 bytes of item_header_size that read_item takes before it looks at a
// body.
std::string item_header(std::int32_t time, content_type::type type) {
    std::string out;
    put_le(out, time);
    put_le(out, static_cast<std::int32_t>(type));
    return out;
}

// one write per item, so an item is either in the file whole or the write failed
void put(qvs::ofstream& out, const std::string& bytes) { out.write(bytes.size(), bytes.data()); }

// Never returns, so the code after a failed check can rely on the check having held.
[[noreturn]] void refuse(const std::string& why) { throw bad_recording(L"Not a valid recording: " + ds::to_wide(why)); }

std::string number(std::int64_t v) { return std::to_string(v); }

class memory_bytes : public recording_source {
public:
    memory_bytes(const unsigned char* data, std::size_t size) : bytes_(data, data + size) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool read(std::uint64_t offset, void* out, std::size_t n) override {
        // Compares n with what is left, since offset + n could wrap. With 10 bytes held, offset 8
        // and n 4 fail as 4 > 2; offset 10 with n 0 still succeeds.
        if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
        // An empty vector may have a null data pointer, which memcpy must not be given even for no
        // bytes.
        if (n) std::memcpy(out, bytes_.data() + offset, n);
        return true;
    }

private:
    std::vector<unsigned char> bytes_;
};

class file_bytes : public recording_source {
public:
    explicit file_bytes(const std::wstring& path) {
        std::filesystem::path name;
        if (qvs::native_path(path, name)) in_.open(name, std::ios::in | std::ios::binary);
        if (!in_.is_open()) throw bad_recording(L"Can not open the recording: " + path);
        in_.seekg(0, std::ios::end);
        // tellg gives -1 on failure. That has to be caught while the value is signed: as an
        // unsigned size it would let every offset through.
        const std::streamoff end = in_.tellg();
        if (end < 0) throw bad_recording(L"Can not open the recording: " + path);
        size_ = static_cast<std::uint64_t>(end);
    }
    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t offset, void* out, std::size_t n) override {
        if (offset > size_ || n > size_ - offset) return false;
        // A read that came up short leaves the stream's fail bit set, and seekg does nothing while
        // it is set. Without this one failed read would make all later ones fail.
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
        in_.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
        // The count decides and not the stream's state: a file that has become shorter since it
        // was opened gives fewer bytes than asked, and that is a failure here.
        return static_cast<std::size_t>(in_.gcount()) == n;
    }

private:
    std::ifstream in_;
    std::uint64_t size_ = 0;
};

// Reads served from one block of the file, filled from the first byte asked for that it does not
// hold: a walk over many small items reads the file once a block instead of once a field.
class block_reads : public recording_source {
public:
    // Keeps a reference only, so the file below must outlive this object. A block size of 0
    // becomes 1, which keeps the buffer from being empty.
    block_reads(recording_source& file, std::size_t block) : file_(file), block_(std::max<std::size_t>(block, 1)) {}
    std::uint64_t size() const override { return file_.size(); }
    bool read(std::uint64_t offset, void* out, std::size_t n) override {
        const std::uint64_t size = file_.size();
        if (offset > size || n > size - offset) return false;
        // A miss is a request that starts before the block, starts past its end or reaches past
        // its end; the first two tests keep the subtractions from wrapping. With from_ 100 and
        // held_ 50, 8 bytes at 140 are served from the block, while 20 bytes at 140 refill it from
        // 140 on.
        if (offset < from_ || offset - from_ > held_ || n > held_ - (offset - from_)) {
            // A request larger than the whole block goes straight to the file and leaves the block
            // as it is.
            if (n > block_.size()) return file_.read(offset, out, n);
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(block_.size(), size - offset));
            // Emptied before the read, which may overwrite part of the block and then fail: bytes
            // of two places must not be served as one block.
            held_ = 0;
            if (!file_.read(offset, block_.data(), take)) return false;
            from_ = offset;
            held_ = take;
        }
        if (n) std::memcpy(out, block_.data() + (offset - from_), n);
        return true;
    }

private:
    recording_source& file_;
    std::vector<unsigned char> block_;
    std::uint64_t from_ = 0;
    std::size_t held_ = 0;
};

} // namespace

// Each half goes through uint16_t first. A negative x widened directly would spread its sign bits
// over y: x -1 and y 2 must give 0x0002FFFF.
std::uint32_t pack_position(point p) {
    return static_cast<std::uint32_t>(static_cast<std::uint16_t>(p.x)) |
           (static_cast<std::uint32_t>(static_cast<std::uint16_t>(p.y)) << 16);
}

// The way back: 0x0002FFFF gives 0xFFFF, which as a short is -1, for x and 2 for y.
point unpack_position(std::uint32_t v) {
    return point{static_cast<short>(static_cast<std::uint16_t>(v & 0xFFFFu)),
                 static_cast<short>(static_cast<std::uint16_t>(v >> 16))};
}

std::string recorded_name(const std::wstring& name) {
    std::string out;
    ds::append_narrow_lossy(out, name);
    std::replace(out.begin(), out.end(), '\r', ' ');
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

// Writes no body. Of the types read_item accepts, timeshift is the one that is complete like this;
// after any other the reader would take the following bytes for the body.
void write_item_header(qvs::ofstream& out, std::int32_t time, content_type::type type) {
    put(out, item_header(time, type));
}

void write_timeshift(qvs::ofstream& out, std::int32_t time) { write_item_header(out, time, content_type::timeshift); }

// The size stands before the packet so the reader can pass over it unread. With size 0 the data
// pointer is not touched and may be null.
std::string mpp_item(std::int32_t time, const unsigned char* data, std::uint32_t size) {
    std::string bytes = item_header(time, content_type::mpp);
    put_le(bytes, size);
    if (size) bytes.append(reinterpret_cast<const char*>(data), size);
    return bytes;
}

// The name has no length field, so the id behind it is found only by way of the "\n". For the name
// "Ann" the item takes 8 + 4 + 3 + 1 + 4 = 20 bytes.
std::string insert_mouse_item(std::int32_t time, std::uint32_t id, const std::wstring& name, point position) {
    std::string bytes = item_header(time, content_type::insert_mouse);
    put_le(bytes, pack_position(position));
    bytes += recorded_name(name);
    bytes += '\n';
    put_le(bytes, id);
    return bytes;
}

std::string remove_mouse_item(std::int32_t time, std::uint32_t id) {
    std::string bytes = item_header(time, content_type::remove_mouse);
    put_le(bytes, id);
    return bytes;
}

// Each entry takes 8 bytes, position and id, and the reader multiplies the count by that: two mice
// make 8 + 4 + 16 = 28 bytes.
std::string mice_item(std::int32_t time, const std::vector<recorded_mouse>& mice) {
    std::string bytes = item_header(time, content_type::mice);
    put_le(bytes, static_cast<std::uint32_t>(mice.size()));
    for (const recorded_mouse& m : mice) {
        put_le(bytes, pack_position(m.position));
        put_le(bytes, m.id);
    }
    return bytes;
}

void write_mpp(qvs::ofstream& out, std::int32_t time, const unsigned char* data, std::uint32_t size) {
    put(out, mpp_item(time, data, size));
}

void write_insert_mouse(qvs::ofstream& out, std::int32_t time, std::uint32_t id, const std::wstring& name, point position) {
    put(out, insert_mouse_item(time, id, name, position));
}

void write_remove_mouse(qvs::ofstream& out, std::int32_t time, std::uint32_t id) { put(out, remove_mouse_item(time, id)); }

void write_mice(qvs::ofstream& out, std::int32_t time, const std::vector<recorded_mouse>& mice) {
    put(out, mice_item(time, mice));
}

// Its length must stay equal to full_image_item_size (8 + 12 = 20), from which read_footer works
// out the last offset a key frame can have.
void write_full_image(qvs::ofstream& out, std::int32_t time, std::uint32_t width, std::uint32_t height, std::uint32_t parts) {
    std::string bytes = item_header(time, content_type::full_image);
    put_le(bytes, width);
    put_le(bytes, height);
    put_le(bytes, parts);
    put(out, bytes);
}

std::uint64_t write_footer(qvs::ofstream& out, const recording_footer& footer) {
    // The counts are stored in 16 bits. The lists are cut before the counts are written, so count
    // and entries agree; 65536 users stored uncut would read back as a count of 0.
    constexpr std::size_t most = 0xFFFF;
    const std::size_t frames = std::min(footer.key_frames.size(), most);
    const std::size_t users = std::min(footer.users.size(), most);
    std::string bytes = item_header(footer.time, content_type::footer);
    put_le(bytes, footer.first_timestamp);
    put_le(bytes, footer.duration);
    put_le(bytes, static_cast<std::uint16_t>(frames));
    put_le(bytes, static_cast<std::uint16_t>(users));
    for (std::size_t i = 0; i < frames; ++i) {
        put_le(bytes, footer.key_frames[i].offset);
        put_le(bytes, footer.key_frames[i].time);
    }
    for (std::size_t i = 0; i < users; ++i) {
        put_le(bytes, footer.users[i].id);
        bytes += recorded_name(footer.users[i].name);
        bytes += '\n';
    }
    put(out, bytes);
    // The reader expects the audio directly behind these bytes.
    return bytes.size();
}

// ---- reading

std::unique_ptr<recording_source> memory_source(const unsigned char* data, std::size_t size) {
    return std::make_unique<memory_bytes>(data, size);
}

std::unique_ptr<recording_source> file_source(const std::wstring& path) { return std::make_unique<file_bytes>(path); }

// The order matters: the header's offsets are checked before read_footer follows them, and the
// audio size can be checked only after it, since the end of the footer is where the audio starts.
// A throw from here leaves no reader behind.
recording_reader::recording_reader(std::unique_ptr<recording_source> source) : source_(std::move(source)) {
    if (!source_) refuse("no file");
    // read_at goes through this pointer, so it is set before the first read.
    reading_ = source_.get();
    const std::uint64_t size = source_->size();
    // Offsets are signed from here on. A larger size would turn negative in the cast to `end`
    // below and upset every comparison with it.
    if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) refuse("the file is too large");
    unsigned char bytes[recording_header_size];
    if (!read_at(0, bytes, sizeof bytes)) refuse("the file is shorter than a recording's header");
    header_.magic = get_le<std::uint32_t>(bytes);
    header_.version = get_le<std::uint32_t>(bytes + 4);
    header_.footer_offset = get_le<std::int64_t>(bytes + 8);
    header_.audio_size = get_le<std::int64_t>(bytes + 16);
    if (header_.magic != recording_magic) refuse("the file does not start with a recording's mark");
    const auto end = static_cast<std::int64_t>(size);
    // The footer starts behind the 24-byte header and leaves room for its own 28 fixed bytes: in a
    // file of 100 bytes the offsets 24 to 72 pass. For a file too short for both, no offset does.
    if (header_.footer_offset < static_cast<std::int64_t>(recording_header_size) ||
        header_.footer_offset > end - static_cast<std::int64_t>(footer_fixed_size))
        refuse("footer offset " + number(header_.footer_offset) + " outside the file of " + number(end) + " bytes");
    if (header_.audio_size < 0) refuse("negative audio size " + number(header_.audio_size));
    read_footer();
    // Subtracted and not added, so a huge size from the file cannot overflow. The audio offset is
    // never past `end`, as the footer was read in full before it.
    if (header_.audio_size > end - audio_offset_)
        refuse("audio of " + number(header_.audio_size) + " bytes beyond the end of the file");
}

// A negative offset fails here; the cast would make a huge position of it.
bool recording_reader::read_at(std::int64_t offset, void* out, std::size_t n) {
    return offset >= 0 && reading_->read(static_cast<std::uint64_t>(offset), out, n);
}

std::uint32_t recording_reader::u32_at(std::int64_t offset, const char* what) {
    unsigned char bytes[4];
    if (!read_at(offset, bytes, sizeof bytes)) refuse(std::string(what) + " beyond the end of the file");
    return get_le<std::uint32_t>(bytes);
}

// a name up to its "\n", which must come before `end`
std::wstring recording_reader::name_at(std::int64_t& offset, std::int64_t end, const char* what) {
    // Collects the name chunk by chunk and leaves `offset` just behind the "\n". A name of 300
    // bytes takes 256 from the first chunk and 44 from the second, and the offset ends up 301
    // further on.
    std::string bytes;
    unsigned char chunk[256];
    for (;;) {
        const std::int64_t left = end - offset;
        if (left <= 0) refuse(std::string(what) + ": a name without its end");
        // Capped at `end`, so the search for the "\n" does not cross into what follows: the footer
        // for an item's name, the end of the file for a user's.
        const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(left, sizeof chunk));
        if (!read_at(offset, chunk, n)) refuse(std::string(what) + ": a name beyond the end of the file");
        const unsigned char* stop = static_cast<const unsigned char*>(std::memchr(chunk, '\n', n));
        const std::size_t take = stop ? static_cast<std::size_t>(stop - chunk) : n;
        // Checked before the bytes are added, so a name without an end costs no more than
        // max_recorded_name bytes of memory.
        if (bytes.size() + take > max_recorded_name) refuse(std::string(what) + ": a name too long");
        bytes.append(reinterpret_cast<const char*>(chunk), take);
        offset += static_cast<std::int64_t>(take);
        if (stop) {
            offset += 1;
            return ds::to_wide(bytes);
        }
    }
}

void recording_reader::read_footer() {
    const std::int64_t end = static_cast<std::int64_t>(source_->size());
    std::int64_t at = header_.footer_offset;
    unsigned char fixed[footer_fixed_size];
    if (!read_at(at, fixed, sizeof fixed)) refuse("the footer beyond the end of the file");
    // The type is the second field of an item's header, behind the 4 bytes of time.
    if (get_le<std::int32_t>(fixed + 4) != content_type::footer)
        refuse("no footer at offset " + number(header_.footer_offset));
    footer_.time = get_le<std::int32_t>(fixed);
    footer_.first_timestamp = get_le<std::int64_t>(fixed + 8);
    footer_.duration = get_le<std::int64_t>(fixed + 16);
    const std::size_t frames = get_le<std::uint16_t>(fixed + 24);
    const std::size_t users = get_le<std::uint16_t>(fixed + 26);
    at += static_cast<std::int64_t>(sizeof fixed);
    // At most 65535 entries of 12 bytes, so the product cannot overflow. Checking it first means
    // memory is reserved only for entries the file has room for.
    if (static_cast<std::int64_t>(frames * key_frame_entry_size) > end - at)
        refuse(number(static_cast<std::int64_t>(frames)) + " key frames beyond the end of the file");
    footer_.key_frames.reserve(frames);
    // The last place where a whole full-image item fits before the footer: with the footer at 1000
    // that is 980.
    const std::int64_t last_full_image = header_.footer_offset - static_cast<std::int64_t>(full_image_item_size);
    for (std::size_t i = 0; i < frames; ++i) {
        unsigned char entry[key_frame_entry_size];
        if (!read_at(at, entry, sizeof entry)) refuse("a key frame beyond the end of the file");
        // Moved on before the entry is judged, so one that is dropped does not shift those after
        // it.
        at += static_cast<std::int64_t>(sizeof entry);
        key_frame k{get_le<std::int64_t>(entry), get_le<std::int32_t>(entry + 8)};
        // an entry that leads nowhere costs only the seeks to it: the rest of the file still plays
        if (k.offset < static_cast<std::int64_t>(recording_header_size) || k.offset > last_full_image) {
            ++dropped_key_frames_;
            continue;
        }
        footer_.key_frames.push_back(k);
    }
    // User entries vary in length, so their count cannot be checked against the file beforehand.
    // Each one takes at least 5 bytes, and the first that runs past the end is refused.
    for (std::size_t i = 0; i < users; ++i) {
        recorded_user u;
        u.id = static_cast<std::int32_t>(u32_at(at, "a user entry"));
        at += 4;
        u.name = name_at(at, end, "a user entry");
        footer_.users.push_back(std::move(u));
    }
    audio_offset_ = at;
}

// Asking outside the audio gives 0, and at its end less than n: of 100 audio bytes, 64 asked for
// from 90 on give 10. A failed read within the audio throws.
std::size_t recording_reader::read_audio(std::int64_t from, unsigned char* out, std::size_t n) {
    if (from < 0 || from >= header_.audio_size) return 0;
    const std::size_t take = static_cast<std::size_t>(std::min<std::int64_t>(header_.audio_size - from, static_cast<std::int64_t>(n)));
    if (!read_at(audio_offset_ + from, out, take)) refuse("the audio beyond the end of the file");
    return take;
}

bool recording_reader::next(recorded_item& item) { return read_item(item, true); }

item_times recording_reader::walk_item_times(std::size_t block) {
    item_times t;
    block_reads blocks(*source_, block);
    // Puts source and position back however the walk is left, by an exception too. It is declared
    // after `blocks` and so destroyed before it, and reading_ never points to a block buffer that
    // is gone.
    struct restore {
        recording_reader& r;
        std::int64_t position;
        ~restore() {
            r.reading_ = r.source_.get();
            r.position_ = position;
        }
    } kept{*this, position_};
    reading_ = &blocks;
    rewind();
    try {
        recorded_item item;
        while (read_item(item, false)) {
            t.last = item.time;
            // The first item's time is taken as it is; compared with the initial 0, a recording
            // with only negative times would report 0.
            if (t.items == 0 || item.time > t.latest) t.latest = item.time;
            ++t.items;
        }
        // Reached only when read_item returned false at the footer; a refused item jumps past it.
        t.whole = true;
    } catch (const bad_recording&) {
        // playing stops at that item too: the walk ends there
    }
    return t;
}

// Without bodies an mpp item's packet and a mice item's entries are only checked to fit and
// passed over, so the walk over a long recording reads little more than the item headers.
bool recording_reader::read_item(recorded_item& item, bool bodies) {
    // Works on the local `at` and stores position_ only at the very end. An item that is refused
    // leaves the position at its start, so another call meets the same item again.
    const std::int64_t footer = header_.footer_offset;
    if (position_ >= footer) return false;
    std::int64_t at = position_;
    auto body_left = [&] { return footer - at; };
    unsigned char head[item_header_size];
    if (footer - at < static_cast<std::int64_t>(item_header_size) || !read_at(at, head, sizeof head))
        refuse("an item at offset " + number(at) + " runs into the footer");
    // Callers may pass the same object again and again; fields of the item before must not show up
    // in this one.
    item = recorded_item();
    item.offset = at;
    item.time = get_le<std::int32_t>(head);
    const std::int32_t type = get_le<std::int32_t>(head + 4);
    at += static_cast<std::int64_t>(item_header_size);
    // Measures against the footer and not the end of the file. u32_at alone would read on into the
    // footer and take its bytes for the item's.
    auto need = [&](std::int64_t n, const char* what) {
        if (n > body_left()) refuse(std::string(what) + " at offset " + number(item.offset) + " runs into the footer");
    };
    switch (type) {
    case content_type::timeshift: break;
    case content_type::mpp: {
        need(4, "an mpp item");
        const std::uint32_t size = u32_at(at, "an mpp item");
        at += 4;
        need(static_cast<std::int64_t>(size), "an mpp item's packet");
        if (!bodies) {
            at += static_cast<std::int64_t>(size);
            break;
        }
        // The size comes from the file, but the check above has already held it to the bytes left
        // before the footer.
        item.mpp.resize(size);
        if (size && !read_at(at, item.mpp.data(), size)) refuse("an mpp item beyond the end of the file");
        at += static_cast<std::int64_t>(size);
        break;
    }
    case content_type::insert_mouse:
        need(4, "an insert mouse item");
        item.position = unpack_position(u32_at(at, "an insert mouse item"));
        at += 4;
        item.name = name_at(at, footer, "an insert mouse item");
        need(4, "an insert mouse item");
        item.user_id = u32_at(at, "an insert mouse item");
        at += 4;
        break;
    case content_type::remove_mouse:
        need(4, "a remove mouse item");
        item.user_id = u32_at(at, "a remove mouse item");
        at += 4;
        break;
    case content_type::mice: {
        need(4, "a mice item");
        const std::uint32_t count = u32_at(at, "a mice item");
        at += 4;
        // compared as bytes left, so a count from the file never sizes an allocation by itself
        if (static_cast<std::uint64_t>(count) > static_cast<std::uint64_t>(body_left()) / 8)
            refuse("a mice item of " + number(count) + " entries at offset " + number(item.offset) +
                   " runs into the footer");
        if (!bodies) {
            at += static_cast<std::int64_t>(count) * 8;
            break;
        }
        std::vector<unsigned char> bytes(static_cast<std::size_t>(count) * 8);
        if (count && !read_at(at, bytes.data(), bytes.size())) refuse("a mice item beyond the end of the file");
        at += static_cast<std::int64_t>(bytes.size());
        item.mice.reserve(count);
        // Entry 2 has its position at byte 16 and its id at byte 20.
        for (std::size_t i = 0; i < count; ++i)
            item.mice.push_back({unpack_position(get_le<std::uint32_t>(&bytes[i * 8])), get_le<std::uint32_t>(&bytes[i * 8 + 4])});
        break;
    }
    case content_type::full_image:
        // One check covers the three fields read below.
        need(12, "a full image item");
        item.width = u32_at(at, "a full image item");
        item.height = u32_at(at + 4, "a full image item");
        item.parts = u32_at(at + 8, "a full image item");
        at += 12;
        break;
    default:
        // An item's header holds no length, so an unknown type cannot be skipped: where the next
        // item begins is not known.
        refuse("an item of unknown type " + number(type) + " at offset " + number(item.offset));
    }
    item.type = static_cast<content_type::type>(type);
    position_ = at;
    return true;
}

// The index counts the entries that read_footer kept, not those in the file. Only the type behind
// the item's time is read, and the position changes only when it is a full image.
void recording_reader::seek_key_frame(std::size_t index) {
    if (index >= footer_.key_frames.size())
        refuse("no key frame " + number(static_cast<std::int64_t>(index)));
    const std::int64_t offset = footer_.key_frames[index].offset;
    unsigned char head[item_header_size];
    if (!read_at(offset + 4, head, 4) || get_le<std::int32_t>(head) != content_type::full_image)
        refuse("key frame " + number(static_cast<std::int64_t>(index)) + " at offset " + number(offset) +
               " is not a full image");
    position_ = offset;
}

} // namespace ds::sp
