/*
 * Measures the participants' pointer bitmap on the first call and hands out the stored size
 * afterwards.
 */
#include "windows/display/pointer_art.hpp"

namespace ds::pointer_art {

basic_size<std::int32_t> image_size() {
    static const basic_size<std::int32_t> size = [] {
        const auto b = cached_bitmap(participant_id);
        return basic_size<std::int32_t>{b->width(), b->height()};
    }();
    return size;
}

} // namespace ds::pointer_art
