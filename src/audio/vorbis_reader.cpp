#include "audio/vorbis_reader.hpp"

#include "audio/audio_exception.hpp"
#include "foundation/strings.hpp"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ds::audio {
namespace {

std::size_t read_callback(void* ptr, std::size_t size, std::size_t count, void* source) {
    auto& in = *static_cast<std::istream*>(source);
    if (size == 0 || count == 0) return 0;
    in.read(static_cast<char*>(ptr), static_cast<std::streamsize>(size * count));
    return static_cast<std::size_t>(in.gcount()) / size;
}

int seek_callback(void* source, ogg_int64_t offset, int origin) {
    auto& in = *static_cast<std::istream*>(source);
    std::ios::seekdir dir;
    switch (origin) {
    case SEEK_SET: dir = std::ios::beg; break;
    case SEEK_CUR: dir = std::ios::cur; break;
    case SEEK_END: dir = std::ios::end; break;
    default: return -1;
    }
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset), dir);
    return in.fail() ? -1 : 0;
}

int close_callback(void*) { return 0; }

long tell_callback(void* source) {
    auto& in = *static_cast<std::istream*>(source);
    return static_cast<long>(in.tellg());
}

// Where the last page that begins before `end` starts, as the library's framer finds the pages
// walking from the start of the stream (skipping what is no page).
std::streamoff last_page_before(std::istream& in, std::streamoff end) {
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    ogg_page page;
    std::streamoff at = 0, last = 0;
    while (at < end) {
        const long n = ogg_sync_pageseek(&sync, &page);
        if (n < 0) {
            at -= n;
        } else if (n > 0) {
            last = at;
            at += n;
        } else {
            char* buffer = ogg_sync_buffer(&sync, 4096);
            in.read(buffer, 4096);
            if (in.gcount() <= 0) break;
            ogg_sync_wrote(&sync, static_cast<long>(in.gcount()));
        }
    }
    ogg_sync_clear(&sync);
    return last;
}

// Whether a whole page with a good checksum that begins a logical stream starts at `at`.
bool first_page_at(std::istream& in, std::streamoff at) {
    constexpr long largest_page = 27 + 255 + 255 * 255;
    in.clear();
    if (!in.seekg(at)) return false;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, largest_page);
    in.read(buffer, largest_page);
    ogg_sync_wrote(&sync, static_cast<long>(in.gcount()));
    ogg_page page;
    const bool found = ogg_sync_pageseek(&sync, &page) > 0 && ogg_page_bos(&page);
    ogg_sync_clear(&sync);
    return found;
}

// Whether the first page of another logical stream may start after the stream's headers, which
// the library read up to `headers_end`: a good page with the first-page flag anywhere after the
// start of the last header page (on a seek the library finds a page at any byte, even inside
// another one). True as well when the stream cannot be read again.
bool another_link_may_begin(std::istream& in, std::streamoff headers_end) {
    in.clear();
    if (!in.seekg(0)) return true;
    const std::streamoff from = last_page_before(in, headers_end) + 1;
    in.clear();
    if (!in.seekg(from)) return true;
    static constexpr char capture[] = {'O', 'g', 'g', 'S'};
    constexpr std::size_t flags = 5, header = flags + 1; // where the flags stand, and the bytes looked at
    std::string window;
    std::streamoff window_at = from, read_to = from;
    std::vector<char> chunk(65536);
    for (;;) {
        in.clear();
        in.seekg(read_to);
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) return false;
        read_to += static_cast<std::streamoff>(got);
        window.append(chunk.data(), got);
        std::size_t at = window.find(capture, 0, sizeof capture);
        for (; at != std::string::npos && at + header <= window.size(); at = window.find(capture, at + 1, sizeof capture))
            if ((static_cast<unsigned char>(window[at + flags]) & 0x02) && first_page_at(in, window_at + static_cast<std::streamoff>(at)))
                return true;
        // a header cut at the chunk's end is looked at again with the next one
        const std::size_t keep = at != std::string::npos ? at : window.size() - std::min(window.size(), sizeof capture - 1);
        window.erase(0, keep);
        window_at += static_cast<std::streamoff>(keep);
    }
}

std::unique_ptr<std::istream> open_file(const std::wstring& path) {
    auto in = std::make_unique<std::ifstream>();
#ifdef _WIN32
    in->open(std::filesystem::path(path), std::ios::in | std::ios::binary);
#else
    try {
        in->open(std::filesystem::path(ds::to_narrow(path)), std::ios::in | std::ios::binary);
    } catch (const ds::exception&) {
        // a name no narrow file can have
    }
#endif
    if (!in->is_open()) throw vorbis_player_excpetion(L"Failed to open " + path);
    return in;
}

} // namespace

struct vorbis_reader::state {
    std::unique_ptr<std::istream> in;
    OggVorbis_File file;
    bool open = false;
    bool ended = false; // the data ended, or a seek failed: nothing more is read
    int channels = 0;
    long rate = 0;

    ~state() {
        if (open) ov_clear(&file);
    }
};

vorbis_reader::vorbis_reader(const std::wstring& path) : vorbis_reader(open_file(path)) {}

vorbis_reader::vorbis_reader(std::unique_ptr<std::istream> in) : state_(std::make_unique<state>()) {
    state& s = *state_;
    s.in = std::move(in);
    if (!s.in) throw ds::exception(L"ov_open_callbacks failed!");
    // libvorbisfile 1.3.7 loses memory when its seekable open fails in a link after the first
    // (_bisect_forward_serialno returns without freeing what _fetch_headers gathered for it), and
    // it looks for links only at a page that begins another logical stream. So the headers are
    // read without seeking first, which passes every stream the seekable open takes; where
    // another link may begin the stream stays so, and any other one is opened again seekable.
    const ov_callbacks unseekable{read_callback, nullptr, close_callback, nullptr};
    std::memset(&s.file, 0, sizeof s.file);
    if (ov_open_callbacks(s.in.get(), &s.file, nullptr, 0, unseekable) < 0) throw ds::exception(L"ov_open_callbacks failed!");
    s.open = true;
    s.in->clear();
    const std::streampos read_to = s.in->tellg();
    if (read_to != std::streampos(-1) && !another_link_may_begin(*s.in, ov_raw_tell(&s.file))) {
        ov_clear(&s.file);
        s.open = false;
        s.in->clear();
        s.in->seekg(0);
        const ov_callbacks seekable{read_callback, seek_callback, close_callback, tell_callback};
        if (ov_open_callbacks(s.in.get(), &s.file, nullptr, 0, seekable) < 0) throw ds::exception(L"ov_open_callbacks failed!");
        s.open = true;
    } else if (read_to != std::streampos(-1)) {
        // the library reads on from where it stood
        s.in->clear();
        s.in->seekg(read_to);
    }
    ov_comment(&s.file, -1);
    if (const vorbis_info* info = ov_info(&s.file, -1)) {
        s.channels = info->channels;
        s.rate = info->rate;
    }
}

vorbis_reader::~vorbis_reader() = default;

int vorbis_reader::channels() const { return state_->channels; }
long vorbis_reader::rate() const { return state_->rate; }

long vorbis_reader::next_count(const std::function<long()>& read) {
    for (int holes = 0;; ++holes) {
        const long n = read();
        if (n >= 0) return n;
        // a gap is passed over; anything else (a broken link, a bad stream) would fail the same
        // way again
        if (n != OV_HOLE || holes >= hole_retries) return 0;
    }
}

audio_data_type vorbis_reader::next_chunk() {
    state& s = *state_;
    if (s.open && !s.ended) {
        audio_data_type chunk = audio_data_type::make();
        // one read gives at most a decoded packet: the chunk takes as many as fit
        std::size_t filled = 0;
        while (filled < audio_chunk_bytes) {
            const long n = next_count([&] {
                int link = 0;
                return ov_read(&s.file, reinterpret_cast<char*>(chunk.data.get() + filled),
                               static_cast<int>(audio_chunk_bytes - filled), 0, 2, 1, &link);
            });
            if (n <= 0) {
                s.ended = true;
                break;
            }
            filled += static_cast<std::size_t>(n);
        }
        if (filled > 0) {
            chunk.size = static_cast<std::int32_t>(filled);
            return chunk;
        }
    }
    throw end_of_vorbisfile_excpetion();
}

void vorbis_reader::seek(double seconds) {
    state& s = *state_;
    if (!s.open) return;
    // a stream that cannot be positioned has nothing more to play
    s.ended = ov_time_seek(&s.file, seconds > 0 ? seconds : 0.0) != 0;
}

void vorbis_reader::close() {
    state& s = *state_;
    if (s.open) ov_clear(&s.file);
    s.open = false;
    s.in.reset();
}

} // namespace ds::audio
