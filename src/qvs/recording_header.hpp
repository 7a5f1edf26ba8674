#pragma once
// The fixed header at offset 0 of a recording file: 24 bytes, every field little-endian on the
// file. While a recording is being made both offsets are 0; saving writes the real values.
#include <cstddef>
#include <cstdint>

namespace ds::sp {

constexpr std::uint32_t recording_magic = 0x08154711;
constexpr std::uint32_t recording_version = 1;
constexpr std::size_t recording_header_size = 24;

struct recording_header {
    std::uint32_t magic = 0;
    std::uint32_t version = 0;
    std::int64_t footer_offset = 0; // of the footer item, from the start of the file
    std::int64_t audio_size = 0;    // Ogg Vorbis bytes after the footer; 0 without audio
};

} // namespace ds::sp
