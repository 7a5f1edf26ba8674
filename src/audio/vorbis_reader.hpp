#pragma once
// Decodes an Ogg Vorbis stream into chunks of 16-bit little-endian PCM for the wave player.
#include "audio/audio_data.hpp"

#include <functional>
#include <istream>
#include <memory>
#include <string>

namespace ds::audio {

// where the wave player takes its samples from (the reader, or a test's source)
class chunk_source {
public:
    virtual ~chunk_source() = default;
    virtual int channels() const = 0;
    virtual long rate() const = 0;
    // the next chunk; end_of_vorbisfile_excpetion when nothing is left
    virtual audio_data_type next_chunk() = 0;
    // to this time from the start
    virtual void seek(double seconds) = 0;
};

class vorbis_reader : public chunk_source {
public:
    // A stream that is no Vorbis stream throws ds::exception "ov_open_callbacks failed!". One in
    // which another logical stream may begin after the headers opens unable to seek: it plays
    // through its links, and a seek ends it.
    explicit vorbis_reader(std::unique_ptr<std::istream> in);
    explicit vorbis_reader(const std::wstring& path);
    ~vorbis_reader() override;
    vorbis_reader(const vorbis_reader&) = delete;
    vorbis_reader& operator=(const vorbis_reader&) = delete;

    int channels() const override;
    long rate() const override;
    // audio_chunk_bytes, fewer only at the end. A gap in the stream is skipped a bounded number of times; any
    // other decoding failure ends the data as the end of the stream does.
    audio_data_type next_chunk() override;
    // a position the stream cannot take ends the data
    void seek(double seconds) override;
    void close();

    // how many gaps in a row are skipped before the data is taken as ended
    static constexpr int hole_retries = 32;
    // The count of one read by `read` (ov_read's result): a gap is read past up to hole_retries
    // times; any other failure, like the end, gives 0.
    static long next_count(const std::function<long()>& read);

private:
    struct state;
    std::unique_ptr<state> state_;
};

} // namespace ds::audio
