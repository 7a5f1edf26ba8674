#pragma once
// The pointer artwork in the program's resources: the mask, the presenter's pointer and every
// other participant's, loaded once and shared.
#include "foundation/geometry.hpp"
#include "windows/gdi.hpp"

#include <cstdint>
#include <memory>

namespace ds::pointer_art {

constexpr int participant_id = 115;
constexpr int mask_id = 116;
constexpr int presenter_id = 201;

// the size of the participants' pointer image (115), read once; the presenter's pointer windows
// are as large
basic_size<std::int32_t> image_size();

inline std::shared_ptr<bitmap> mask() { return cached_bitmap(mask_id); }
// user id 0 is the presenter
inline std::shared_ptr<bitmap> image_of(std::uint32_t user_id) {
    return cached_bitmap(user_id == 0 ? presenter_id : participant_id);
}

} // namespace ds::pointer_art
