#pragma once
// What one grab step of the host's grabber answers.
#include <cstdint>

namespace ds {

// One grab step's answer.
struct grab_result {
    static constexpr std::uint32_t nothing = 999999;

    bool full_image = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t part = nothing;
    std::uint32_t parts = 0;
    std::uint32_t size = 0; // the stripe's rect-encoded bytes, at `coded`
    bool frame_flag = false;
    std::uint8_t change_mask = 0;
    // the `size` bytes (null when there are none), in the grabber's own buffer: valid until its
    // next step, so whoever keeps them copies them
    const unsigned char* coded = nullptr;

    // the result that ends a frame: the end-of-frame marker follows its packets
    bool ends_frame() const { return frame_flag && parts > 0 && part == parts - 1; }
};

} // namespace ds
