// The audio of a recording file: any bytes open and decode to the end, or are refused, without
// reading past what was given or looping for ever.
#include "audio/audio_exception.hpp"
#include "audio/vorbis_reader.hpp"

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        ds::audio::vorbis_reader reader(
            std::make_unique<std::istringstream>(std::string(reinterpret_cast<const char*>(data), size)));
        // a decoder never makes more than a bounded amount from a bounded input
        for (int chunks = 0; chunks < 4096; ++chunks) {
            const ds::audio::audio_data_type chunk = reader.next_chunk();
            if (chunk.size <= 0 || chunk.size > static_cast<std::int32_t>(ds::audio::audio_chunk_bytes)) __builtin_trap();
        }
        reader.seek(1);
        reader.next_chunk();
    } catch (const ds::exception&) {
    }
    return 0;
}
