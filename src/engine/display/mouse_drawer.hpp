#pragma once
// The other participants' pointers over a display's picture, each with its user's name beneath.
// A painter does the drawing on two pictures: a clean source and the target that shows the
// pointers. Hiding a pointer copies the clean picture back over its rectangle, so no background
// is saved. Every change reports the rectangle it touched (image coordinates) to the display.
#include "foundation/field_codec.hpp"
#include "foundation/geometry.hpp"
#include "protocol/session_messages.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ds {

class mouse_painter {
public:
    virtual basic_size<std::int32_t> mask_size() = 0;
    // the label of a name in the label font; an empty name is one line high
    virtual basic_size<std::int32_t> label_size(const std::wstring& name) = 0;
    // the pointer image of the user into `pointer`, the name into `label`
    virtual void draw(std::uint32_t user_id, const rect& pointer, const rect& label, const std::wstring& name) = 0;
    // the clean picture back over r
    virtual void restore(const rect& r) = 0;
    virtual ~mouse_painter() = default;
};

// A peer's name as the screen shows it: at most max_shown_name units, never half a surrogate pair.
constexpr std::size_t max_shown_name = 64;
std::wstring shown_name(const std::wstring& name);

class mouse_drawer {
public:
    // The pointers one session can have: its participants, the presenter among them. A new
    // pointer beyond them (inserted or named in a list) is dropped, so no peer makes every
    // update redraw more than that.
    static constexpr std::size_t max_pointers = 256;
    // one pointer list names at most this many pointers; the rest of a longer one is dropped
    static constexpr std::size_t max_update_entries = max_pointers;

    struct entry {
        std::wstring name; // as shown
        rect area;         // the pointer and its label; empty at the position until drawn
    };

    mouse_drawer(mouse_painter& painter, std::function<void(const rect&)> invalidate);

    void insert_mouse(const user_mouse& m);
    void erase_mouse(std::uint32_t id);
    void update_mice(const std::vector<ps::mouse_entry>& mice);
    bool intersects(const rect& r) const;
    void hide_mice();
    void draw_mice();
    void clear();

    const std::map<std::uint32_t, entry>& pointers() const { return pointers_; }

private:
    // false when the drawer holds max_pointers already
    bool add(std::uint32_t id, const std::wstring& name, point position);
    void draw(std::uint32_t id, entry& e);
    void hide(entry& e);

    mouse_painter& painter_;
    std::function<void(const rect&)> invalidate_;
    std::map<std::uint32_t, entry> pointers_;
};

} // namespace ds
