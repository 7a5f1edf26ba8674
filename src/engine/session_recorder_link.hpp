#pragma once
// ds::session_recorder_link: the recorder as the host's and the guest's machines feed it (the
// session's pictures, pointers and participants), without the recorder's own headers.
#include "foundation/field_codec.hpp"
#include "foundation/geometry.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ds {

// The packets of a key frame whose picture was fixed when it began, coded meanwhile.
class key_frame_packets {
public:
    virtual ~key_frame_packets() = default;
    // the packets, waiting for their coding when it is still going on; throws when it failed
    virtual std::vector<std::vector<unsigned char>> take() = 0;
    // the coding is done: take returns at once
    virtual bool done() const = 0;
};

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
    // The same for a key frame of this moment whose packets are still being coded: what comes
    // meanwhile waits with its own times, and goes into the recording after the key frame. It is
    // written once `end_key_frame` tells its coding is done, or once it is needed (the recording
    // pauses, or an item comes after the coding was done); a full image drops it.
    virtual void begin_key_frame(std::uint32_t width, std::uint32_t height, std::uint32_t parts,
                                 std::shared_ptr<key_frame_packets> packets) = 0;
    // the coding of `packets` is done (nothing when that key frame is written or dropped already)
    virtual void end_key_frame(const key_frame_packets* packets) = 0;
    virtual ~session_recorder_link() = default;
};

// No recorder: the default of the engines' platforms (tests, native builds); start-up installs
// the process-wide one.
inline session_recorder_link* no_recorder() { return nullptr; }

} // namespace ds
