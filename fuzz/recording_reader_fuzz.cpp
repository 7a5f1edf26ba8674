// A recording from outside: header, footer and every item are read within what the file holds,
// and nothing the file claims sizes an allocation beyond it.
#include "foundation/exception.hpp"
#include "qvs/recording_file.hpp"

#include <cstdint>
#include <cstddef>
#include <memory>

namespace {

// the file's bytes, counting what is read of them
class counted_source : public ds::sp::recording_source {
public:
    counted_source(const std::uint8_t* data, std::size_t size, std::size_t& reads)
        : bytes_(ds::sp::memory_source(data, size)), reads_(reads) {}
    std::uint64_t size() const override { return bytes_->size(); }
    bool read(std::uint64_t offset, void* out, std::size_t n) override {
        ++reads_;
        return bytes_->read(offset, out, n);
    }

private:
    std::unique_ptr<ds::sp::recording_source> bytes_;
    std::size_t& reads_;
};

bool same(const ds::sp::item_times& a, const ds::sp::item_times& b) {
    return a.last == b.last && a.latest == b.latest && a.items == b.items && a.whole == b.whole;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        std::size_t reads = 0;
        ds::sp::recording_reader r(std::make_unique<counted_source>(data, size, reads));
        if (r.audio_offset() + r.audio_size() > static_cast<std::int64_t>(size)) __builtin_trap();
        // the walk without bodies, through blocks, reads the items next() reads one field at a
        // time, and leaves the position alone
        reads = 0;
        const ds::sp::item_times walked = r.walk_item_times();
        // a read a block, the blocks overlapping by less than a field
        if (reads > 1 + size / (ds::sp::walk_block_size / 2)) __builtin_trap();
        if (r.position() != static_cast<std::int64_t>(ds::sp::recording_header_size)) __builtin_trap();
        // blocks smaller than the items' fields and names, so that they straddle the blocks' ends
        const ds::sp::item_times small_blocks = r.walk_item_times(1 + size % 300);
        ds::sp::item_times read;
        std::size_t held = 0;
        ds::sp::recorded_item item;
        try {
            while (r.next(item)) {
                held += item.mpp.size() + item.mice.size() * 8 + item.name.size();
                if (held > size || item.offset >= r.header().footer_offset) __builtin_trap();
                read.last = item.time;
                if (read.items == 0 || item.time > read.latest) read.latest = item.time;
                ++read.items;
            }
            read.whole = true;
        } catch (const ds::sp::bad_recording&) {
        }
        if (!same(walked, read) || !same(small_blocks, read)) __builtin_trap();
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
