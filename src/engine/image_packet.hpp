#pragma once
// Decoding one collected multi-part image packet onto a display, as the guest does for a received
// one and the player for a recorded one: parts taken apart, their PPMd streams decoded side by
// side in rounds that hold each stripe at most once, drawn in order.
#include "engine/display_interface.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace ds {

struct image_packet_picture {
    std::uint32_t width = 0, height = 0, parts = 0; // the picture the last full image announced
    std::uint32_t grab_size = 0;                    // the host's hint for the room a part needs (0: none)
};

// How much of the packet was taken in: each part's size and its size field, and for an entry the
// packet cuts, what it announced. Null: nothing counted.
using image_packet_counter = std::function<void(std::uint64_t bytes)>;

// Draws the parts and then updates the window. A packet cut short or a part that cannot be
// decoded throws ds::exception after the parts before it were drawn; nothing is decoded past
// the packet's end. `who` prefixes the console note for a part beyond the picture's parts.
void decode_image_packet(const unsigned char* data, std::size_t size, const image_packet_picture& picture,
                         display_base& display, const image_packet_counter& count, const char* who);

} // namespace ds
