#pragma once
// A received picture's one route, the guest's for a packet off the wire and the player's for a
// recorded one: the multi-part image packet taken apart, each part's PPMd stream decoded and its
// rect encoding applied to the display's picture in one job on the stripe workers (side by side,
// in rounds that hold each stripe at most once), and the display handed the rows that changed.
#include "engine/display_interface.hpp"
#include "engine/picture_frame.hpp"
#include "foundation/buffer_pool.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ds {

struct image_packet_picture {
    std::uint32_t width = 0, height = 0, parts = 0; // the picture the last full image announced
    std::uint32_t grab_size = 0;                    // the host's hint for the room a part needs (0: none)
};

// A full image: the display's picture takes its size (cleared), and the packets after it are
// decoded with what this gives. A size no picture can have leaves the display as it was and
// gives no parts, so nothing is drawn until the next full image; `why` then says why.
image_packet_picture take_full_image(display_base& display, std::uint32_t width, std::uint32_t height,
                                     std::uint32_t parts, std::wstring& why);

// How much of the packet was taken in: each part's size and its size field, and for an entry the
// packet cuts, what it announced. Null: nothing counted.
using image_packet_counter = std::function<void(std::uint64_t bytes)>;

// Decodes the parts into the display's picture, shows the stripes that changed and then updates
// the window. A packet cut short throws ds::exception after the parts before it were shown;
// nothing is decoded past the packet's end. `who` prefixes the console note for a part beyond
// the picture's parts.
void decode_image_packet(const unsigned char* data, std::size_t size, const image_packet_picture& picture,
                         display_base& display, const image_packet_counter& count, const char* who);

// One part's PPMd stream, for the stripe of `index`: decoded to at most `limit` bytes, the
// stripe's worst case whatever the sender claims.
struct coded_part {
    std::uint8_t index;
    const unsigned char* data;
    std::size_t size;
    std::size_t limit;
};

// What became of a coded part: its stream's bytes (the stripe's rect encoding), apply_part's
// answer and error text, and what its job threw (the system refused the calling thread memory).
struct decoded_part {
    std::unique_ptr<scoped_buffer> encoding;
    bool applied = false;
    std::wstring error;
    std::exception_ptr failure;
};

// Each part's stream decoded and applied to the frame in one job on the stripe workers: side by
// side when the indexes are all distinct, else in turn as given. `reserve` is the room a
// stream's output is given at once (0: none). results[i] is parts[i]'s; its buffer is held
// until the next call. GUI thread (the buffers come from its pool).
void decode_parts(picture_frame& frame, const std::vector<coded_part>& parts, std::size_t reserve,
                  std::vector<decoded_part>& results);

} // namespace ds
