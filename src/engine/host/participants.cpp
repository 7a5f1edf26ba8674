// The participants on the host: the user list with its display names, the pointer rights,
// the participants' input replayed on the presenter's desktop, and every pointer kept in step.
#include "engine/host/host_state_machine.hpp"

#include "foundation/exception.hpp"
#include "foundation/strings.hpp"
#include "protocol/packet_types.hpp"
#include "protocol/session_messages.hpp"

#include <iostream>
#include <limits>

namespace ds::hm {

namespace {
// The two packet types handle_user_event() takes; for other types it returns false.
constexpr std::uint8_t users_type = packet_type::users, problem_type = packet_type::connection_problem;

} // namespace

// Returns true once the packet's type belongs here, even when it is malformed, names an unknown
// user or carries an unknown status, so false tells the caller that the type was not for this
// handler and nothing was read from the packet here.
bool host_state_machine::handle_user_event(crypto_istream& in) {
    if (in.packet_type() == problem_type) {
        ps::connection_problem p;
        bool valid_status = true;
        if (!parse(in, L"user connection problem", [&] {
                ps::read_user_connection_problem(in, p);
                release(in);
            }))
            return true;
        const auto user = users.find(p.user_id);
        if (user == users.end()) {
            std::cerr << "client (user connection problem): user " << p.user_id << " is not in the user list!\n";
            return true;
        }
        using st = ps::connection_problem::status_type;
        // Doubles as the range check: a status outside the three known values leaves the name
        // null, and then neither the log nor the callback sees it.
        const wchar_t* status = p.status == st::green    ? L"green"
                                : p.status == st::yellow ? L"yellow"
                                : p.status == st::red    ? L"red"
                                                         : nullptr;
        valid_status = status != nullptr;
        if (!valid_status) {
            // the server's value: a status the host does not know is no reason to end the session
            std::cerr << "host: Invalid user_connection_problem::status_type! (" << unsigned(p.status) << ")\n";
            return true;
        }
        log(L"Changing status of user " + std::to_wstring(p.user_id) + L" (" + user->second.name + L") to '" + status + L"'.\n");
        notify(callbacks_.user_status_changed, "user_status_changed", p.user_id, static_cast<std::uint8_t>(p.status));
        return true;
    }
    if (in.packet_type() != users_type) return false;
    std::uint8_t sub = 0xFF;
    if (!parse(in, L"user event", [&] { in.read(&sub, 1); })) return true;
    // The sub byte is consumed by now. A join leaves the rest of its packet to user_joined(),
    // while a leave has just the id, read here so that user_left() needs no stream.
    if (sub == ps::users_sub::user_joined) {
        user_joined(in);
    } else if (sub == ps::users_sub::user_left) {
        std::uint32_t id = 0;
        if (!parse(in, L"user left", [&] {
                get_u32(in, id);
                release(in);
            }))
            return true;
        user_left(id);
    } else {
        in.drop_invalid_packet(L"Invalid user packet!");
    }
    return true;
}

// Adds a participant: charge the join budget, read the packet, refuse a duplicate id, send the
// newcomer the pointers, number the name, store the entry, then tell the callback. A duplicate is
// refused before anything is sent, so the stored entry keeps its name and rights.
void host_state_machine::user_joined(crypto_istream& in) {
    const std::uint32_t own = own_user_id();
    if (own != 0) {
        // a temporary host takes a bounded number of joins
        if (join_budget < 0) {
            release(in);
            return;
        }
        // The test comes before the decrement, so a budget of 1 lets two joins through (1 to 0, 0
        // to -1) and the third is released unread. A join that later fails to parse or repeats an
        // id has been charged as well.
        --join_budget;
    }
    ps::user_joined j;
    if (!parse(in, L"user joined", [&] {
            ps::read_user_joined(in, j);
            release(in);
        }))
        return;
    if (users.count(j.user_id)) {
        std::cerr << "client (user add): user is already in the user list!";
        return;
    }
    // Runs before the newcomer enters the user list, so the loop over users in there does not send
    // him a pointer of his own.
    send_initial_mice(j.user_id);
    // Ends one above the highest count stored under the same name, in whatever order the list is
    // walked: with counts 1 and 3 present, the new user gets 4. A gap left by someone who went is
    // not filled, so no two present users share both name and count.
    std::uint32_t n = 1;
    for (const auto& [id, u] : users) {
        std::cout << "NAME_COUNT IS: " << n;
        if (u.name == j.name && u.name_count >= n) n = u.name_count + 1;
    }
    if (n >= 2) std::cout << "NAME_COUNT IS NOW: " << n;
    user_info info;
    info.name = j.name;
    // the presenter of the session; a temporary host grants nobody the pointer by itself
    info.mouse_allowed = j.user_id == 0 && own == 0;
    info.name_count = n;
    // The reference is to the stored entry, whose name_count is already set; display_name() works
    // from that entry.
    const auto& stored = users.emplace(j.user_id, info).first->second;
    notify(callbacks_.user_joined, "user_joined", j.user_id, display_name(stored), j.value);
    if (j.user_id != 0) log(L"User with id " + std::to_wstring(j.user_id) + L" (" + j.name + L") joined\n");
}

// The order matters: the callback and the log run while the entry still exists, and the iterator
// is not used after the erase. Held keys and buttons are let go first, as no later packet of this
// user would pass the checks in inject() to release them. remove_mouse() needs just the id, so it
// can come last.
void host_state_machine::user_left(std::uint32_t id) {
    const auto user = users.find(id);
    if (user == users.end()) {
        std::cerr << "client (user remove): user " << id << " is not in the user list!\n";
        return;
    }
    notify(callbacks_.user_left, "user_left", id);
    log(L"User with id " + std::to_wstring(id) + L" (" + user->second.name + L") has left");
    release_inputs(id);
    held.erase(id);
    users.erase(user);
    remove_mouse(id);
}

// Tells one receiver about the pointers that exist: the presenter's first, then those of the users
// who may show theirs.
void host_state_machine::send_initial_mice(std::uint32_t receiver) {
    std::cout << "\n\n\n***** sending initial mice!!\n\n\n";
    const std::uint32_t own = own_user_id();
    std::cout << "\n\n***client_id is: " << own << "\n\n";
    std::optional<point> cursor = input ? input->cursor_position() : std::nullopt;
    point here = no_position;
    if (cursor) here = in_picture(*cursor);
    const std::wstring own_name = own_user_name();
    // emplace() keeps a position already known and takes the current one just for a first entry.
    // Overwriting it would make pointer_step() find no change, and the guests already present
    // would miss that move.
    const point own_position = previous_pointers.emplace(own, here).first->second;
    if (recording()) recorder()->insert_mouse(own, own_name, own_position);
    auto out = sending();
    if (!out) return;
    ps::new_mouse m;
    m.id = static_cast<std::int32_t>(own);
    m.name = own_name;
    m.position = own_position;
    m.receiver = receiver;
    ps::write_new_mouse(**out, m);
    for (const auto& [id, u] : users) {
        // The switched user's pointer is included even without the mouse right.
        if (!u.mouse_allowed && id != switched_user) continue;
        const auto known = previous_pointers.find(id);
        // A user who may show his pointer but has not moved it yet is announced without a
        // position.
        const point position = known == previous_pointers.end() ? no_position : known->second;
        if (recording()) recorder()->insert_mouse(id, u.name, position);
        ps::new_mouse e;
        e.id = static_cast<std::int32_t>(id);
        e.name = u.name;
        e.position = position;
        e.receiver = receiver;
        ps::write_new_mouse(**out, e);
    }
}

// Withdrawing the right clears the flag, releases what the user holds down and removes his
// pointer. Granting it creates no pointer here: with none in previous_pointers, his next position
// packet goes through new_mouse().
void host_state_machine::allow_mouse(std::uint32_t id, bool allowed) {
    const auto user = users.find(id);
    if (user == users.end()) {
        std::cerr << "User " << id << " not found (cannot allow/disallow him sending his/her mouse)!\n";
        return;
    }
    user->second.mouse_allowed = allowed;
    if (!allowed) {
        release_inputs(id);
        // the guests may hold his pointer without a position from the host (the initial
        // pointers of a later join): it goes for all of them
        remove_mouse(id);
    }
    log(std::wstring(allowed ? L"Allowing" : L"Disallowing") + L" user (id=" + std::to_wstring(id) + L", name=\"" +
        user->second.name + L"\") to show the mouse!\n");
    auto out = sending();
    if (out) ps::write_allow_mouse(**out, id, allowed);
}

// ---- type 7: pointers and input of the participants

void host_state_machine::handle_routed(crypto_istream& in) {
    // Both bytes start at 0xFF and are read in separate steps, so a packet with the wrong
    // direction is dropped before its sub type is looked at.
    std::uint8_t direction = 0xFF, sub = 0xFF;
    if (!parse(in, L"routed", [&] { in.read(&direction, 1); })) return;
    if (direction != ps::route::server_to_client) {
        in.drop_invalid_packet(L"Invalid direction type! Expected server to host!");
        return;
    }
    if (!parse(in, L"routed", [&] { in.read(&sub, 1); })) return;
    const std::uint32_t own = own_user_id();
    switch (sub) {
    case ps::routed_sub::mouse_position: {
        ps::mouse_position p;
        if (!parse(in, L"mouse position", [&] {
                ps::read_mouse_position(in, p);
                release(in);
            }))
            return;
        const auto id = static_cast<std::uint32_t>(p.user_id);
        const auto user = users.find(id);
        // The presenter's own id is refused because his pointer is taken from the local cursor in
        // pointer_step().
        if (user == users.end() || id == own) {
            std::cerr << "User with id '" << id << "' does not exist but I got a mouse packet from him/her!\n";
            return;
        }
        if (!user->second.mouse_allowed) {
            std::cerr << "User with id '" << id << "' sent me a mouse packet but I didn't allow him/her to do so!\n";
            return;
        }
        // A known pointer just queues its new position for the next pointer_step(); the first
        // position of a pointer goes out at once through new_mouse(), so the guests hear of it
        // before any move.
        if (previous_pointers.count(id)) {
            update_mouse(id, p.position, user->second.name);
        } else {
            user->second.mouse_position = p.position;
            new_mouse(id, display_name(user->second), p.position);
        }
        return;
    }
    case ps::routed_sub::mouse_action: {
        ps::mouse_action a;
        if (!parse(in, L"mouse action", [&] {
                ps::read_mouse_action(in, a);
                release(in);
            }))
            return;
        std::cout << "got mouse_action!!\n";
        // The id is passed on as the packet gives it; inject() checks it against the user list and
        // the mouse right.
        inject(static_cast<std::uint32_t>(a.user_id), a);
        return;
    }
    case ps::routed_sub::keyboard_action: {
        ps::keyboard_action a;
        if (!parse(in, L"keyboard action", [&] {
                ps::read_keyboard_action(in, a);
                release(in);
            }))
            return;
        std::cout << "got keyboard_action!!\n";
        inject(a.user_id, a);
        return;
    }
    default: in.drop_invalid_packet(L"Invalid generic client packet to host (expected a mouse packet)!");
    }
}

void host_state_machine::inject(std::uint32_t id, const ps::mouse_action& a) {
    // the sender writes its own id: the presenter's ids are no participant's to claim
    const auto user = users.find(id);
    if (id == 0 || id == own_user_id() || user == users.end() || !user->second.mouse_allowed || !input) return;
    input_sink::mouse_kind kind;
    // The wheel delta is the signed upper half of data: 0xFF880000 gives 0xFF88, which is -120.
    const auto wheel_delta = static_cast<std::int16_t>(a.data >> 16);
    // The cases that do not return all set kind, so it is never read unset below.
    switch (a.button) {
    case mouse_action::L_BTN_UP: std::cout << "L_BTN_UP", kind = input_sink::left_up; break;
    case mouse_action::L_BTN_DOWN: std::cout << "L_BTN_DOWN", kind = input_sink::left_down; break;
    case mouse_action::M_BTN_UP: std::cout << "M_BTN_UP", kind = input_sink::middle_up; break;
    case mouse_action::M_BTN_DOWN: std::cout << "M_BTN_DOWN", kind = input_sink::middle_down; break;
    case mouse_action::R_BTN_UP: std::cout << "R_BTN_UP", kind = input_sink::right_up; break;
    case mouse_action::R_BTN_DOWN: std::cout << "R_BTN_DOWN", kind = input_sink::right_down; break;
    case mouse_action::WHEEL: std::cout << "WHEEL " << wheel_delta, kind = input_sink::wheel; break;
    case mouse_action::invalid: std::cout << "Invalid mouse button.."; return;
    default: std::cout << "unknown Mouse Button type"; return;
    }
    // Creates the entry on first use, even for an action that is then dropped, since the entry
    // also remembers that the user pointed outside.
    held_input& h = held[id];
    const std::optional<point> screen = on_screen(a.position);
    switch (kind) {
    case input_sink::left_up:
    case input_sink::middle_up:
    case input_sink::right_up:
        // only the release of his own press, which comes wherever he lets go: beside the
        // picture the button goes up where the pointer is
        if (!h.buttons.erase(kind + 1)) return; // each down follows its up in the enum
        if (screen) input->move_to(*screen);
        input->mouse(kind, 0);
        return;
    default: break;
    }
    if (!screen) {
        // nothing acts on what is not shared; told once until he points at the picture again
        if (!h.outside) std::cerr << "User with id '" << id << "' acted outside the shared picture; dropped until he points at it\n";
        h.outside = true;
        return;
    }
    h.outside = false;
    // The press is noted so that release_inputs() can undo it if the user leaves or loses the
    // right. A wheel step has no release, so it is not kept.
    if (kind != input_sink::wheel) h.buttons.insert(kind);
    // The move comes first because mouse() takes no position and acts where the pointer is.
    input->move_to(*screen);
    input->mouse(kind, kind == input_sink::wheel ? wheel_delta : 0);
}

// Picture to desktop coordinates, or nothing when the point cannot be used. With an area starting
// at left -1920, top 0 and 1920 wide, picture point (100, 50) becomes (-1820, 50), while x = 1920
// is already outside.
std::optional<point> host_state_machine::on_screen(point picture) const {
    // the participant's picture is the capture area: his point must lie on it
    const rect area = grabber_->capture_area();
    if (picture == no_position || picture.x < 0 || picture.y < 0 || picture.x >= area.width() || picture.y >= area.height())
        return std::nullopt;
    const std::int32_t x = area.left + picture.x, y = area.top + picture.y;
    constexpr std::int32_t low = std::numeric_limits<short>::min(), high = std::numeric_limits<short>::max();
    // The sum is made in 32 bits but a point holds shorts: left 32000 plus 1000 gives 33000, which
    // would wrap to -32536 and send the pointer to the far side.
    if (x < low || x > high || y < low || y > high) return std::nullopt;
    return point{static_cast<short>(x), static_cast<short>(y)};
}

// The reverse of on_screen(), without its bounds check: a cursor left of or above the shared area
// gives negative coordinates.
point host_state_machine::in_picture(point screen) const {
    const rect area = grabber_->capture_area();
    return point{static_cast<short>(screen.x - area.left), static_cast<short>(screen.y - area.top)};
}

void host_state_machine::inject(std::uint32_t id, const ps::keyboard_action& a) {
    const auto user = users.find(id);
    if (id == 0 || id == own_user_id() || user == users.end() || !user->second.mouse_allowed || !input) return;
    // key_data is laid out like the lParam of a Windows key message: bits 16 to 23 hold the scan
    // code and bit 24 the extended flag. 0x011D0001 gives scan 0x1D, extended, which is the right
    // Ctrl key.
    const auto vk = static_cast<std::uint8_t>(a.action.virtual_key & 0xFF);
    const auto scan = static_cast<std::uint8_t>((a.action.key_data >> 16) & 0xFF);
    const bool extended = (a.action.key_data >> 24) & 1;
    if (extended) std::cout << "IS X\n";
    switch (a.action.type) {
    case keyboard_action::KEY_DOWN:
        std::cout << "KEY_DOWN";
        // Noted as the full triple, so the matching up must carry the same key, scan code and
        // extended flag to clear it. An auto-repeated down carries the same triple again.
        held[id].keys.insert({vk, scan, extended});
        input->key(vk, scan, extended, false);
        return;
    case keyboard_action::KEY_UP:
        std::cout << "KEY_UP";
        held[id].keys.erase({vk, scan, extended});
        input->key(vk, scan, extended, true);
        return;
    case keyboard_action::invalid: std::cout << "Invalid keyboard event.."; return;
    default: std::cout << "unknown keyboard event"; return;
    }
}

// Lifts every key and button the user still holds on the presenter's desktop, where they would
// otherwise stay pressed.
void host_state_machine::release_inputs(std::uint32_t id) {
    const auto h = held.find(id);
    if (h == held.end()) return;
    // Taken out of the map before anything is replayed, so the entry goes even when there is no
    // input to replay on; release_all_inputs() relies on that to come to an end.
    held_input keys = std::move(h->second);
    held.erase(h);
    if (!input) return;
    for (const auto& [vk, scan, extended] : keys.keys) input->key(vk, scan, extended, true);
    // The entries are the down kinds, and each up stands one before its down in the enum. The
    // pointer is not moved for it.
    for (int b : keys.buttons) input->mouse(static_cast<input_sink::mouse_kind>(b - 1), 0);
}

void host_state_machine::release_all_inputs() {
    while (!held.empty()) release_inputs(held.begin()->first);
}

// ---- pointers

void host_state_machine::new_mouse(std::uint32_t id, const std::wstring& name, point position) {
    std::cout << "\n\n\n***** new_mouse called!!\n\n\n";
    // The presenter sees his real cursor, so no extra pointer is drawn for him.
    if (id != own_user_id()) pointer_display->create(id, name, position);
    // An entry already there keeps its old position; the recorder and the guests are told the new
    // one all the same.
    if (!previous_pointers.emplace(id, position).second) std::cerr << "new_mouse(): previous_mice already has this mouse!\n";
    // Comes before the connection is asked for, so the recording gets the pointer even when
    // nothing can be sent.
    if (recording()) recorder()->insert_mouse(id, name, position);
    auto out = sending();
    if (!out) return;
    ps::new_mouse m;
    m.id = static_cast<std::int32_t>(id);
    m.name = name;
    m.position = position;
    m.receiver = 0;
    ps::write_new_mouse(**out, m);
}

void host_state_machine::remove_mouse(std::uint32_t id) {
    if (recording()) recorder()->remove_mouse(id);
    pointer_display->remove(id);
    if (!previous_pointers.erase(id)) std::cerr << "Could not remove mouse with id " << id << " from the previous_mice map!\n";
    // A move still queued for this pointer goes too, or the next pointer_step() would send and
    // record a position for a pointer that was just removed.
    for (auto it = pointer_changes.begin(); it != pointer_changes.end();)
        it = it->id == id ? pointer_changes.erase(it) : it + 1;
    auto out = sending();
    if (out) ps::write_remove_mouse(**out, id);
}

// Queues a move for pointer_step(), at most one entry per pointer: three moves between two steps
// go out as one, with the last position.
void host_state_machine::update_mouse(std::uint32_t id, point position, const std::wstring& name) {
    const auto known = previous_pointers.find(id);
    if (known == previous_pointers.end()) {
        // A pointer seen for the first time just gets its starting position here, with nothing
        // queued; announcing it is left to new_mouse() and send_initial_mice().
        previous_pointers.emplace(id, position);
        return;
    }
    if (known->second == position) return;
    known->second = position;
    for (auto& e : pointer_changes)
        if (e.id == id) {
            // Moving away and back within one step still leaves an entry, now holding the old
            // position again.
            e.position = position;
            return;
        }
    pointer_changes.emplace_back(id, position, name);
}

// When the timer allows, adds the presenter's own move to the queue and hands the whole batch to
// the guests, the recorder and the local display.
void host_state_machine::pointer_step() {
    if (!pointer_timer.check_restart()) return;
    const std::uint32_t own = own_user_id();
    // Stays in force without an input or a readable cursor, so the guests are told that the
    // presenter's pointer has no position.
    point here = no_position;
    if (input)
        if (const auto c = input->cursor_position()) here = in_picture(*c);
    update_mouse(own, here, own_user_name());
    if (pointer_changes.empty()) return;
    // During a pause the moves are neither sent nor recorded, yet the presenter's display still
    // follows them. The queue is emptied below either way, so no backlog goes out when the session
    // resumes.
    if (!paused) {
        auto out = sending();
        if (out) ps::write_mice(**out, pointer_changes);
        if (recording()) recorder()->mice_changed(pointer_changes);
    }
    for (const auto& e : pointer_changes)
        if (e.id != own) pointer_display->move(e.id, e.position);
    pointer_changes.clear();
}

} // namespace ds::hm
