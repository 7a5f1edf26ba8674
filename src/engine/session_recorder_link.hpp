#pragma once
// ds::session_recorder_link: the recorder as the host's and the guest's machines feed it (the
// session's pictures, pointers and participants), without the recorder's own headers.
#include "foundation/field_codec.hpp"
#include "foundation/geometry.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ds {

// What the recorder takes from a host session while it records.
class session_recorder_link {
public:
    virtual bool is_recording() const = 0;
    // the recorder wants a full frame (a key frame) next; asking clears the wish
    virtual bool take_full_frame_request() = 0;
    virtual void insert_mouse(std::uint32_t id, const std::wstring& name, point position) = 0;
    virtual void remove_mouse(std::uint32_t id) = 0;
    virtual void mice_changed(const std::vector<ps::mouse_entry>& entries) = 0;
    virtual void add_full_image(std::uint32_t width, std::uint32_t height, std::uint32_t parts) = 0;
    virtual void add_collected_mpp(const unsigned char* data, std::size_t size) = 0;
    // A key frame of the recording alone (the participants get no full image for it): its
    // full-image item, then the packets that rebuild the picture from a new one, at one time.
    virtual void add_key_frame(std::uint32_t width, std::uint32_t height, std::uint32_t parts,
                               const std::vector<std::vector<unsigned char>>& packets) = 0;
    virtual ~session_recorder_link() = default;
};

// No recorder: the default of the engines' platforms (tests, native builds); start-up installs
// the process-wide one.
inline session_recorder_link* no_recorder() { return nullptr; }

} // namespace ds
