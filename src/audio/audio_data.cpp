/*
 * Allocates chunk buffers; copies of a chunk share one buffer through its shared_ptr.
 */
#include "audio/audio_data.hpp"

namespace ds::audio {

audio_data_type audio_data_type::make() {
    audio_data_type chunk;
    chunk.data = std::shared_ptr<unsigned char[]>(new unsigned char[audio_chunk_bytes]());
    return chunk;
}

} // namespace ds::audio
