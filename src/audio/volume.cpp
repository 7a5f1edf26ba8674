/*
 * Converts volume between percent and a 16-bit device level, cutting fractions off both ways.
 */
#include "audio/volume_control.hpp"

namespace ds::audio {

std::uint16_t volume_to_device(int percent) {
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    // 50 gives 32767 (from 32767.5), which volume_from_device reads back as 49.
    return static_cast<std::uint16_t>(static_cast<double>(percent) * 655.35);
}

int volume_from_device(std::uint32_t both_channels) {
    const std::uint32_t left = both_channels & 0xffffu, right = both_channels >> 16;
    return static_cast<int>((left > right ? left : right) * 100u / 65535u);
}

} // namespace ds::audio
