// The audio of a recording file: any bytes open and decode, or are refused, without reading past
// what was given, looping for ever or leaving memory behind; a seek, which the player makes as
// soon as the user asks, lands anywhere or ends the data.
#include "audio/audio_exception.hpp"
#include "audio/vorbis_reader.hpp"

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

namespace {

// at most `most` chunks, each of a size the device takes; false at the end of the data
bool read(ds::audio::vorbis_reader& reader, int most) {
    try {
        for (int chunks = 0; chunks < most; ++chunks) {
            const ds::audio::audio_data_type chunk = reader.next_chunk();
            if (chunk.size <= 0 || chunk.size > static_cast<std::int32_t>(ds::audio::audio_chunk_bytes)) __builtin_trap();
        }
        return true;
    } catch (const ds::audio::end_of_vorbisfile_excpetion&) {
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        ds::audio::vorbis_reader reader(
            std::make_unique<std::istringstream>(std::string(reinterpret_cast<const char*>(data), size)));
        read(reader, 1);
        // into the stream, then to a time the last byte picks (most of them past a short stream's end)
        reader.seek(1);
        read(reader, 2);
        reader.seek(size ? data[size - 1] / 16.0 : 0);
        read(reader, 4096);
    } catch (const ds::exception&) {
    }
    return 0;
}
