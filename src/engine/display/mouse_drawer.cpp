/*
 * Keeps the pointers in a map by user id and shows a change by hiding them all, altering the map
 * and drawing them all again. Hiding needs the rectangle a pointer was last drawn in, so it has to
 * come before a move or an erase. Adding only records a name and a position; the drawing that
 * follows gives the entry its real rectangle. Each rectangle restored or drawn is also passed to
 * the invalidate callback.
 */
#include "engine/display/mouse_drawer.hpp"

#include <algorithm>
#include <iostream>

namespace ds {

std::wstring shown_name(const std::wstring& name) {
    if (name.size() <= max_shown_name) return name;
    std::size_t n = max_shown_name;
    // a high surrogate without its low half would show as garbage
    const auto unit = static_cast<std::uint32_t>(name[n - 1]);
    // When the 64th unit is a high surrogate, 63 units are kept.
    if (unit >= 0xD800 && unit <= 0xDBFF) --n;
    return name.substr(0, n);
}

mouse_drawer::mouse_drawer(mouse_painter& painter, std::function<void(const rect&)> invalidate)
    : painter_(painter), invalidate_(std::move(invalidate)) {}

bool mouse_drawer::add(std::uint32_t id, const std::wstring& name, point position) {
    // Callers look the id up first: a known id would be refused here too once the map is full, and
    // emplace would leave its entry as it was.
    if (pointers_.size() >= max_pointers) {
        std::cerr << "Mouse with id " << id << " is dropped: the mouse drawer holds " << max_pointers << " mice already\n";
        return false;
    }
    entry e;
    e.name = shown_name(name);
    e.area = rect(position.x, position.y, position.x, position.y);
    pointers_.emplace(id, std::move(e));
    return true;
}

void mouse_drawer::insert_mouse(const user_mouse& m) {
    const auto id = static_cast<std::uint32_t>(m.id);
    // Looked up before add, after which the id would be found in either case. A known id keeps its
    // old name and position and is merely redrawn.
    const bool known = pointers_.count(id) != 0;
    // one beyond the session's pointers changes nothing: nothing is redrawn for it
    if (!known && !add(id, m.name, m.position)) return;
    hide_mice();
    if (known) std::cerr << "Mouse with id " << id << " is already in the mouse drawer!\n";
    draw_mice();
}

void mouse_drawer::erase_mouse(std::uint32_t id) {
    // The entry holds the only record of what the pointer covers, so the clean picture must go
    // back before the entry is erased.
    hide_mice();
    if (!pointers_.erase(id)) std::cerr << "Tried to erase the user mouse with id " << id << " but it doesn't exist!\n";
    draw_mice();
}

void mouse_drawer::update_mice(const std::vector<ps::mouse_entry>& mice) {
    // All are hidden before any is drawn: pointers may overlap, and restoring one after its
    // neighbour was drawn would wipe out part of the neighbour.
    hide_mice();
    std::size_t n = mice.size();
    if (n > max_update_entries) {
        std::cerr << "A pointer list of " << n << " entries: only the first " << max_update_entries << " are shown\n";
        n = max_update_entries;
    }
    // one pass: unknown ids are added where the list puts them, and everything is drawn once
    for (std::size_t i = 0; i < n; ++i) {
        const ps::mouse_entry& m = mice[i];
        const auto known = pointers_.find(m.id);
        if (known == pointers_.end()) {
            std::cerr << "Cannot update mouse with id " << m.id << " because it is not known to the mouse drawer!\n"
                      << "QVS: TRY TO WORKAROUND MOUSE BUG 2\n";
            add(m.id, m.name, m.position);
            continue;
        }
        rect& a = known->second.area;
        const std::int32_t dx = m.position.x - a.left, dy = m.position.y - a.top;
        // The top-left corner is the pointer's position, and the size moves along with it: an area
        // (10, 20, 60, 50) sent to (15, 18) becomes (15, 18, 65, 48).
        a = rect(a.left + dx, a.top + dy, a.right + dx, a.bottom + dy);
    }
    draw_mice();
}

bool mouse_drawer::intersects(const rect& r) const {
    return std::any_of(pointers_.begin(), pointers_.end(),
                       [&](const auto& p) { return intersection(p.second.area, r).has_value(); });
}

void mouse_drawer::draw(std::uint32_t id, entry& e) {
    const basic_size<std::int32_t> mask = painter_.mask_size();
    const basic_size<std::int32_t> label = painter_.label_size(e.name);
    const std::int32_t x = e.area.left, y = e.area.top;
    // Measured anew at each drawing: a 32 by 32 mask over an 80 by 16 label covers 80 by 48. The
    // stored area must span both, as hide restores exactly this rectangle.
    e.area = rect(x, y, x + std::max(mask.cx, label.cx), y + mask.cy + label.cy);
    painter_.draw(id, rect(x, y, x + mask.cx, y + mask.cy), rect(x, y + mask.cy, e.area.right, e.area.bottom), e.name);
    invalidate_(e.area);
}

void mouse_drawer::hide(entry& e) {
    // a pointer not yet drawn covers nothing
    if (e.area.width() <= 0 || e.area.height() <= 0) return;
    painter_.restore(e.area);
    invalidate_(e.area);
}

void mouse_drawer::hide_mice() {
    for (auto& [id, e] : pointers_) hide(e);
}

void mouse_drawer::draw_mice() {
    for (auto& [id, e] : pointers_) draw(id, e);
}

void mouse_drawer::clear() {
    hide_mice();
    pointers_.clear();
}

} // namespace ds
