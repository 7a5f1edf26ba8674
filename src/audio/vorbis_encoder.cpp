/*
 * Codes the left channel of stereo chunks with libvorbis and hands the resulting Ogg pages to a
 * page_writer. The constructor sets the coder up and writes the headers; after that, encode passes
 * samples to the analysis, drain_blocks turns finished blocks into packets, and write_pages turns
 * packets into pages. One mutex guards the coder state in encode, flush and samples. Pages go out
 * while it is held, so the writer must not call back into the encoder.
 */
#include "audio/vorbis_encoder.hpp"

#include "audio/audio_exception.hpp"
#include "foundation/strings.hpp"
#include "qvs/fstream.hpp"

#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include <cstring>
#include <random>

namespace ds::audio {
namespace {

constexpr long coded_rate = 22050;
constexpr float coded_quality = -0.1f;

} // namespace

struct vorbis_encoder::state {
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    ogg_stream_state stream;
    // Each flag is set once its part is initialised, so a constructor that throws halfway has only
    // those parts cleared.
    bool info_ready = false, comment_ready = false, dsp_ready = false, block_ready = false,
         stream_ready = false;
    bool end_of_stream = false;
    std::uint64_t samples = 0;
    page_writer out;

    // Clears in reverse order of set-up, since the block refers to the dsp state and that to the
    // info.
    ~state() {
        if (stream_ready) ogg_stream_clear(&stream);
        if (block_ready) vorbis_block_clear(&block);
        if (dsp_ready) vorbis_dsp_clear(&dsp);
        if (comment_ready) vorbis_comment_clear(&comment);
        if (info_ready) vorbis_info_clear(&info);
    }

    void write(const ogg_page& page) {
        // The page points into the stream's own memory, so the writer has to use or copy the bytes
        // before it returns.
        out(page.header, static_cast<std::size_t>(page.header_len));
        out(page.body, static_cast<std::size_t>(page.body_len));
        if (ogg_page_eos(&page)) end_of_stream = true;
    }

    // the pages the stream holds complete, or (flushing) everything it holds
    void write_pages(bool flushing) {
        ogg_page page;
        while (!end_of_stream && (flushing ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) != 0)
            write(page);
    }

    void drain_blocks() {
        // Samples too few for a block stay in the dsp state until later chunks complete it.
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            // No packet is asked for here, because the bitrate step below delivers them.
            if (vorbis_analysis(&block, nullptr) != 0) throw wave_out_excpetion(L"vorbis_analysis failed!");
            if (vorbis_bitrate_addblock(&block) != 0) throw wave_out_excpetion(L"vorbis_bitrate_addblock failed!");
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1) {
                if (ogg_stream_packetin(&stream, &packet) != 0) throw wave_out_excpetion(L"ogg_stream_packetin failed!");
                write_pages(false);
            }
        }
    }
};

// The lambda holds its own reference, which keeps the file object alive as long as the encoder.
vorbis_encoder::vorbis_encoder(std::shared_ptr<qvs::ofstream> out)
    : vorbis_encoder(page_writer([out](const unsigned char* bytes, std::size_t n) { out->write(n, bytes); })) {}

vorbis_encoder::vorbis_encoder(page_writer out) : state_(std::make_unique<state>()) {
    state& s = *state_;
    s.out = std::move(out);
    vorbis_info_init(&s.info);
    s.info_ready = true;
    const int set_up = vorbis_encode_init_vbr(&s.info, 1, coded_rate, coded_quality);
    if (set_up != 0)
        throw wave_out_excpetion(L"vorbis_encode_init_vbr failed: " + ds::to_wstring(static_cast<std::int32_t>(set_up)));
    vorbis_comment_init(&s.comment);
    s.comment_ready = true;
    if (vorbis_analysis_init(&s.dsp, &s.info) != 0) throw wave_out_excpetion(L"vorbis_analysis_init failed!");
    s.dsp_ready = true;
    if (vorbis_block_init(&s.dsp, &s.block) != 0) throw wave_out_excpetion(L"vorbis_block_init failed!");
    s.block_ready = true;
    std::random_device random;
    // A random serial number, masked to stay non-negative, tells this logical stream from others.
    if (ogg_stream_init(&s.stream, static_cast<int>(random() & 0x7fffffff)) != 0)
        throw wave_out_excpetion(L"ogg_stream_init failed!");
    s.stream_ready = true;

    ogg_packet header, comment, codebooks;
    if (vorbis_analysis_headerout(&s.dsp, &s.comment, &header, &comment, &codebooks) != 0)
        throw wave_out_excpetion(L"vorbis_analysis_headerout failed!");
    // Vorbis decoders require exactly this order of headers.
    ogg_stream_packetin(&s.stream, &header);
    ogg_stream_packetin(&s.stream, &comment);
    ogg_stream_packetin(&s.stream, &codebooks);
    // the headers on pages of their own, before any sound
    s.write_pages(true);
}

vorbis_encoder::~vorbis_encoder() = default;

float vorbis_encoder::left_sample(const unsigned char* frame) {
    // Little-endian: bytes 00 80 make 0x8000, that is -32768, and so -1.0.
    const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(frame[0] | (frame[1] << 8)));
    return static_cast<float>(value) / 32768.0f;
}

void vorbis_encoder::encode(const audio_data_type& chunk) {
    std::lock_guard<std::mutex> lock(mutex_);
    state& s = *state_;
    if (chunk.size <= 0 || !chunk.data) return;
    const std::size_t bytes = std::min(static_cast<std::size_t>(chunk.size), audio_chunk_bytes);
    // A frame is two 16-bit samples: 4096 bytes give 1024 frames, and an incomplete frame at the
    // end is dropped.
    const int frames = static_cast<int>(bytes / 4);
    // Must return here: vorbis_analysis_wrote takes a count of 0 as the end of the input.
    if (frames == 0) return;
    float** buffer = vorbis_analysis_buffer(&s.dsp, frames);
    for (int i = 0; i < frames; ++i) buffer[0][i] = left_sample(chunk.data.get() + 4 * i);
    if (vorbis_analysis_wrote(&s.dsp, frames) != 0) throw wave_out_excpetion(L"vorbis_analysis_wrote failed!");
    s.samples += static_cast<std::uint64_t>(frames);
    s.drain_blocks();
}

void vorbis_encoder::flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reaches only packets already in the Ogg stream; samples still waiting for a full block stay
    // in the coder.
    state_->write_pages(true);
}

std::uint64_t vorbis_encoder::samples() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->samples;
}

} // namespace ds::audio
