// A recording from outside: header, footer and every item are read within what the file holds,
// and nothing the file claims sizes an allocation beyond it.
#include "foundation/exception.hpp"
#include "qvs/recording_file.hpp"

#include <cstdint>
#include <cstddef>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        ds::sp::recording_reader r(ds::sp::memory_source(data, size));
        if (r.audio_offset() + r.audio_size() > static_cast<std::int64_t>(size)) __builtin_trap();
        // the walk without bodies reads the items next() reads, and leaves the position alone
        const ds::sp::item_times walked = r.walk_item_times(static_cast<std::size_t>(-1));
        if (r.position() != static_cast<std::int64_t>(ds::sp::recording_header_size)) __builtin_trap();
        ds::sp::item_times read;
        std::size_t held = 0;
        ds::sp::recorded_item item;
        try {
            while (r.next(item)) {
                held += item.mpp.size() + item.mice.size() * 8 + item.name.size();
                if (held > size || item.offset >= r.header().footer_offset) __builtin_trap();
                read.last = item.time;
                ++read.items;
            }
            read.whole = true;
        } catch (const ds::sp::bad_recording&) {
        }
        if (walked.last != read.last || walked.items != read.items || walked.whole != read.whole) __builtin_trap();
        if (read.items > 1 && r.walk_item_times(read.items - 1).items != read.items - 1) __builtin_trap();
        for (std::size_t i = 0; i < r.footer().key_frames.size(); ++i) {
            try {
                r.seek_key_frame(i);
                if (!r.next(item) || item.type != ds::sp::content_type::full_image) __builtin_trap();
            } catch (const ds::sp::bad_recording&) {
            }
        }
        unsigned char chunk[64];
        for (std::int64_t at = 0; at < r.audio_size(); at += 64)
            if (r.read_audio(at, chunk, sizeof chunk) == 0) __builtin_trap();
    } catch (const ds::exception&) {
    }
    return 0;
}
