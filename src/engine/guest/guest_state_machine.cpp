#include "engine/guest/guest_state_machine.hpp"

#include "engine/session_reading.hpp"

#include "connection/sessiond_connection.hpp"
#include "engine/multipart.hpp"
#include "engine/picture_frame.hpp"
#include "engine/ppmd.hpp"
#include "engine/rect_encoding.hpp"
#include "engine/stripe_workers.hpp"
#include "foundation/exception.hpp"
#include "foundation/session_statistics.hpp"
#include "foundation/strings.hpp"
#include "protocol/exceptions.hpp"
#include "protocol/packet_types.hpp"
#include "protocol/session_messages.hpp"

#include <boost/format.hpp>

#include <algorithm>
#include <iostream>
#include <limits>

namespace ds::gm {

namespace {
namespace type = packet_type;

std::string narrow(const std::wstring& w) {
    std::string s;
    append_narrow_lossy(s, w);
    return s;
}

std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void debug(const std::wstring& text) { debug_log() << text.c_str(); }

// a process-wide tick: the first idle poll of the process notes it
std::optional<std::uint32_t>& ping_tick() {
    static std::optional<std::uint32_t> tick;
    return tick;
}
} // namespace

void log_transition(const char* from, const char* to) { std::cout << "~~> gm::" << from << " --> " << to << "\n"; }

std::wstring safe_file_name(const std::wstring& offered) {
    std::wstring name = offered;
    const auto slash = name.find_last_of(L"\\/:");
    if (slash != std::wstring::npos) name = name.substr(slash + 1);
    std::wstring clean;
    for (wchar_t c : name) {
        if (c < 0x20 || c == 0x7F) continue;
        if (c == L'<' || c == L'>' || c == L'"' || c == L'|' || c == L'?' || c == L'*') c = L'_';
        clean += c;
    }
    while (!clean.empty() && (clean.back() == L'.' || clean.back() == L' ')) clean.pop_back();
    while (!clean.empty() && clean.front() == L' ') clean.erase(clean.begin());
    // The names Windows gives to devices, with or without an extension. Windows ignores the
    // blanks before the extension ("CON .txt" is CON) and counts the superscript digits one to
    // three among the port numbers.
    std::wstring stem = clean.substr(0, clean.find(L'.'));
    while (!stem.empty() && stem.back() == L' ') stem.pop_back();
    for (auto& c : stem)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    static const wchar_t* const reserved[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    bool is_device = std::find_if(std::begin(reserved), std::end(reserved), [&](const wchar_t* r) { return stem == r; }) !=
                     std::end(reserved);
    const auto port_digit = [](wchar_t c) { return (c >= L'0' && c <= L'9') || c == 0x00B9 || c == 0x00B2 || c == 0x00B3; };
    if (stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) && port_digit(stem[3]))
        is_device = true;
    if (is_device) clean = L"_" + clean;
    if (clean.empty() || clean == L"." || clean == L"..") clean = L"download";
    return clean;
}

guest_state_machine::guest_state_machine(bool allowed, std::function<void()> start, std::function<void()> end,
                                         std::unique_ptr<display_interfaces> display, std::int32_t headless_flag,
                                         const guest_platform& platform)
    : session_(platform.session ? platform.session : connection_session()), switch_view_start(std::move(start)),
      switch_view_end(std::move(end)), display_(std::move(display)), mouse_allowed(allowed), headless(headless_flag),
      recorder_(platform.recorder), input(platform.input) {
    if (!display_) throw ds::exception(L"guest_state_machine: no display!");
    std::cout << "++++ ds::CLIENT_MACHINE::state_machine::state_machine() constructed!!!\n";
}

guest_state_machine::~guest_state_machine() {
    // the states' exit actions use the machine: they run while it is still whole
    try {
        terminate();
    } catch (...) {
    }
    std::cout << "---- ds::guest_state_machine::guest_state_machine() destructed!!!\n";
}

void guest_state_machine::submit(const sc::event_base& ev) {
    if (busy_) {
        post_event(ev);
        return;
    }
    busy_ = true;
    try {
        process_event(ev);
    } catch (...) {
        failure_.capture(std::current_exception());
    }
    busy_ = false;
    if (terminated()) failure_.capture(std::make_exception_ptr(ds::exception(L"guest_state_machine: the machine has ended!")));
}

color_depth::type guest_state_machine::switched_bitdepth() const {
    if (switched_depth == color_depth::none || switched_depth < 0 || switched_depth > color_depth::bits_24)
        throw ds::exception(L"gm::guest_state_machine::switched_bitdepth(): bitdepth is undefined!");
    return static_cast<color_depth::type>(switched_depth);
}

void guest_state_machine::set_show_all_in_switched_view(bool on) {
    std::cout << "void ds::gm::guest_state_machine::set_show_all_in_switched_view: ******** " << on << "\n";
    show_all = on;
}

std::shared_ptr<locked_stream<crypto_ostream>> guest_state_machine::sending() { return session_reading::sending(*session_); }

bool guest_state_machine::packet_in(std::shared_ptr<locked_stream<crypto_istream>>& in) {
    return session_reading::packet_in(*session_, in);
}

void guest_state_machine::release(crypto_istream& in) { session_reading::release(in); }

bool guest_state_machine::parse(crypto_istream& in, const wchar_t* what, const std::function<void()>& read) {
    return session_reading::parse(in, "guest", what, read);
}

session_recorder_link* guest_state_machine::recorder() { return recorder_ ? recorder_() : nullptr; }

bool guest_state_machine::recording() {
    session_recorder_link* r = recorder();
    return r && r->is_recording();
}

// ---- the common dispatch

bool guest_state_machine::common_dispatch(crypto_istream& in) {
    const std::uint8_t t = in.packet_type();
    switch (t) {
    case type::routed: {
        std::uint8_t direction = 0xFF, sub = 0xFF;
        if (!parse(in, L"pointer data", [&] { in.read(&direction, 1); })) return true;
        if (direction != ps::route::server_to_client) {
            in.drop_invalid_packet(L"Invalid direction type! Expected server to guest!");
            return true;
        }
        if (!parse(in, L"pointer data", [&] { in.read(&sub, 1); })) return true;
        const std::uint32_t own = own_user_id();
        switch (sub) {
        case 1: {
            user_mouse m;
            if (!parse(in, L"new pointer", [&] {
                    ps::read_new_mouse(in, m);
                    release(in);
                }))
                return true;
            if (static_cast<std::uint32_t>(m.id) == own) return true;
            display_->insert_mouse(m);
            if (recording()) recorder()->insert_mouse(static_cast<std::uint32_t>(m.id), m.name, m.position);
            return true;
        }
        case 2: {
            std::vector<ps::mouse_entry> mice;
            if (!parse(in, L"pointer list", [&] {
                    ps::read_mice(in, mice);
                    release(in);
                }))
                return true;
            const auto mine = std::find_if(mice.begin(), mice.end(), [&](const ps::mouse_entry& e) { return e.id == own; });
            if (mine != mice.end()) mice.erase(mine);
            display_->update_mice(mice);
            if (recording()) recorder()->mice_changed(mice);
            return true;
        }
        case 3: {
            std::uint32_t id = 0;
            if (!parse(in, L"pointer removed", [&] {
                    get_u32(in, id);
                    release(in);
                }))
                return true;
            if (recording()) recorder()->remove_mouse(id);
            if (id != own) display_->erase_mouse(id);
            return true;
        }
        case 4: {
            std::uint8_t b = 0xFF;
            if (!parse(in, L"mouse permission", [&] {
                    in.read(&b, 1);
                    release(in);
                }))
                return true;
            try {
                mouse_allowed = convert_bool_type(b);
            } catch (const ds::exception& e) {
                // a permission the guest cannot read: it keeps the one it has
                std::cerr << "guest: " << narrow(e.message) << "\n";
                return true;
            }
            notify(callbacks_.pointer_right_cb, "pointer_right_cb", mouse_allowed);
            return true;
        }
        default:
            in.drop_invalid_packet((boost::wformat(L"Invalid generic client data for the guest! Subid was %1%!") % unsigned(sub)).str());
            return true;
        }
    }
    case type::items: {
        std::uint8_t sub = 0xFF;
        if (!parse(in, L"item", [&] { in.read(&sub, 1); })) return true;
        if (sub == 5 || sub == 6 || sub == 8 || sub == 12) handle_items(in, sub);
        else if (in.state() == crypto_istream::complete) in.drop_invalid_packet(L"Invalid server data packet for the guest!");
        else std::cerr << "Invalid packet: Received id: 8, reason: \"Invalid server data packet for the guest!\"\n";
        return true;
    }
    case type::webguest: {
        if (headless != 1) {
            in.drop_invalid_packet(L"Normal guest received a headless packet!");
            return true;
        }
        std::uint8_t sub = 0xFF;
        if (!parse(in, L"web guest", [&] { in.read(&sub, 1); })) return true;
        if (sub == 3) throw proto::headless_client_kicked();
        // no part of the program listens to the other web events
        release(in);
        return true;
    }
    case type::may_draw: {
        std::cout << "handle_guest_may_draw\n";
        release(in);
        display_->start_drawing();
        return true;
    }
    case type::server_request: handle_server_request(in); return true;
    default: return false;
    }
}

void guest_state_machine::handle_server_request(crypto_istream& in) {
    std::uint8_t b = 0xFF;
    if (!parse(in, L"server request", [&] {
            in.read(&b, 1);
            release(in);
        }))
        return;
    switch (b) {
    case 0: throw proto::guest_kicked();
    case 1: throw proto::guest_buffer_full();
    case 2: throw proto::session_ended();
    default:
        std::cerr << "Invalid packet: Received id: 12, reason: \"Invalid server to guest request received: " << unsigned(b) << "!\"\n";
    }
}

// ---- items

void guest_state_machine::handle_items(crypto_istream& in, std::uint8_t sub) {
    const std::uint32_t own = own_user_id();
    switch (sub) {
    case 5: {
        ps::file_offer f;
        if (!parse(in, L"file offered", [&] {
                ps::read_file_offer(in, f);
                release(in);
            }))
            return;
        const std::wstring name = safe_file_name(f.name);
        debug(L"New file for me with name \"" + name + L"\" and id " + std::to_wstring(f.file_id) + L"!");
        if (items.count(f.file_id)) {
            debug(L"Got a new mail with id " + std::to_wstring(f.file_id) + L" which is already in the files list!");
            return;
        }
        items[f.file_id] = {ps::mail_type::file, f.size};
        notify(callbacks_.mail_offered_cb, "mail_offered_cb", ps::mail_type::file, f.file_id, name, f.size,
               f.sender_id == own ? 0u : f.sender_id);
        return;
    }
    case 6: {
        ps::linkpush l;
        if (!parse(in, L"link or clipboard text", [&] {
                ps::read_linkpush(in, l);
                release(in);
            }))
            return;
        bool silent = false;
        try {
            silent = convert_bool_type(l.flag);
        } catch (const ds::exception& e) {
            std::cerr << "guest: dropping a link or clipboard text: " << narrow(e.message) << "\n";
            return;
        }
        if (l.kind != 0 && l.kind != 1) {
            std::cerr << "Invalid packet: Received id: 8, reason: \"Invalid clipboard/linkpush!\"\n";
            return;
        }
        // the text is the participant's own business: its length only
        debug(std::wstring(l.kind == 0 ? L"Clipboard: " : L"Linkpush: ") + std::to_wstring(l.text.size()) + L" characters");
        if (items.count(l.item_id)) {
            debug(L"Got a new mail with id " + std::to_wstring(l.item_id) + L" which is already in the files list!");
            return;
        }
        const auto kind = l.kind == 0 ? ps::mail_type::clipboard : ps::mail_type::link;
        items[l.item_id] = {kind, static_cast<std::uint32_t>(l.text.size())};
        notify(callbacks_.mail_offered_cb, "mail_offered_cb", kind, l.item_id, l.text,
               static_cast<std::uint32_t>(l.text.size()), l.sender_id == own ? 0u : l.sender_id);
        if (!silent) {
            if (kind == ps::mail_type::clipboard) notify(callbacks_.clipboard_received_cb, "clipboard_received_cb", l.text);
            else notify(callbacks_.link_received_cb, "link_received_cb", l.text);
        }
        return;
    }
    case 8: {
        std::uint8_t answer = 0xFF;
        if (!parse(in, L"fetch reply", [&] {
                in.read(&answer, 1);
                release(in);
            }))
            return;
        if (answer > 1) {
            std::cerr << "Invalid packet: Received id: 8, reason: \"Unknown ds::ps::fetch_file_reply!\"\n";
            return;
        }
        notify(callbacks_.fetch_file_answer_cb, "fetch_file_answer_cb", static_cast<ps::fetch_file_answer::type>(answer));
        if (answer == ps::fetch_file_answer::follows) post_event(ev_receive_file());
        return;
    }
    case 12: {
        std::uint32_t id = 0;
        if (!parse(in, L"item removed", [&] {
                get_u32(in, id);
                release(in);
            }))
            return;
        if (!items.erase(id)) {
            debug(L"Host removed a file with id " + std::to_wstring(id) + L" but it is not in the files list!");
            return;
        }
        notify(callbacks_.mail_removed_cb, "mail_removed_cb", id);
        return;
    }
    default: return;
    }
}

void guest_state_machine::fetch_file(std::uint32_t id) {
    if (!items.count(id)) {
        std::cerr << "Request to fetch file with id " << id << " which is not in the files list!\n";
        return;
    }
    auto out = sending();
    if (!out) return;
    log(L"Downloading file from server\n");
    ps::write_fetch_file(**out, id);
    fetching = id;
}

void guest_state_machine::remove_file(std::uint32_t id) {
    if (!items.count(id)) {
        std::cerr << "Request to remove file with id " << id << " which is not in the files list!\n";
        return;
    }
    auto out = sending();
    if (!out) return;
    ps::write_remove_file(**out, id);
    items.erase(id);
    std::cout << "--> datei gel\xc3\xb6scht?\n";
    log(L"Deleted a File, a Link or clipboard content\n");
}

// ---- switch view

bool guest_state_machine::handle_switch_view_request(crypto_istream& in) {
    ps::switch_view_packet p;
    if (!parse(in, L"switch view request", [&] {
            ps::read_switch_view_packet(in, p);
            release(in);
        }))
        return false;
    if (p.sub_id != 1) {
        std::cerr << "Invalid packet: Received id: 6, reason: \"Invalid switch view request for the guest!\"\n";
        return false;
    }
    log(L"Incoming switch-view request\n");
    color_depth::type depth;
    try {
        depth = int_to_color_depth(p.bits);
    } catch (const ds::exception& e) {
        // a request the guest cannot serve is answered, not left open
        std::cerr << "guest: denying a switch view of " << unsigned(p.bits) << " bits: " << narrow(e.message) << "\n";
        auto out = sending();
        if (out) ps::write_switch_view_end(**out);
        return false;
    }
    bool reduced = false;
    if (depth == color_depth::bits_24) {
        depth = color_depth::bits_12;
        reduced = true;
    }
    switched_depth = depth;
    notify(callbacks_.switch_view_request_cb, "switch_view_request_cb", reduced);
    return true;
}

void guest_state_machine::end_switched_view() {
    switched_depth = color_depth::none;
    session_->set_switched_view(false);
    if (switch_view_end) switch_view_end();
    notify(callbacks_.switched_view_ended_cb, "switched_view_ended_cb");
}

// ---- pictures

void guest_state_machine::full_image_announcement(crypto_istream& in) {
    ps::full_image f;
    if (!parse(in, L"full image", [&] {
            ps::read_full_image(in, f);
            release(in);
        }))
        return;
    if (recording()) recorder()->add_full_image(f.width, f.height, f.parts);
    try {
        const image_metrics checked(f.width, f.height, f.parts, 0);
        if (std::uint64_t(f.width) * f.height > picture_frame::max_pixels)
            throw ds::exception(L"a full image of " + std::to_wstring(f.width) + L" x " + std::to_wstring(f.height) +
                                L" pixels is larger than any screen it could show");
        display_->set_image_metrics(f.width, f.height, f.parts);
        image_width = f.width, image_height = f.height, image_parts = f.parts;
    } catch (const ds::exception& e) {
        // no picture has that size: nothing can be drawn until the next full image
        std::cerr << "guest: " << narrow(e.message) << "\n";
        image_width = image_height = image_parts = 0;
    }
    expected_image_number = 0;
    reset_collection();
}

std::uint64_t guest_state_machine::largest_image_packet() const {
    // before a picture was taken, the largest one there could be
    const std::uint64_t parts = image_parts ? image_parts : image_metrics::max_parts;
    const std::uint64_t pixels = image_parts ? std::uint64_t(image_width) * image_height : picture_frame::max_pixels;
    // every stripe at its worst case, PPMd-coded (at most twice its size, and its end), and an
    // entry's head for every index
    const std::uint64_t stripes = 4 * parts + 4 * pixels;
    return 1 + 5 * 256 + 2 * stripes + 64 * parts;
}

void guest_state_machine::reset_collection() {
    collection.reset();
    collection_size = 0;
    collection_grab_size = 0;
}

guest_state_machine::image_outcome guest_state_machine::take_image_packet(crypto_istream& in) {
    std::uint8_t sub = 0xFF;
    if (!parse(in, L"image", [&] { in.read(&sub, 1); })) return image_outcome::dropped;
    if (sub == ps::image_packet_type::full_image) {
        std::cout << "receive_image_state: received full frame\n";
        full_image_announcement(in);
        return image_outcome::full_image;
    }
    if (sub != ps::image_packet_type::image_part) {
        const std::wstring why = (boost::wformat(L"Invalid image packet received! Id was %1%!") % unsigned(sub)).str();
        if (in.state() == crypto_istream::complete) in.drop_invalid_packet(why);
        return image_outcome::dropped;
    }
    ps::image_part h;
    if (!parse(in, L"image part", [&] { ps::read_image_part(in, h); })) return image_outcome::dropped;
    if (h.packet_number < expected_image_number) {
        release(in);
        std::cerr << "Ignoring image packet which I have already received. Expected packet number was: "
                  << expected_image_number << " but got " << h.packet_number << "!\n";
        return image_outcome::more;
    }
    if (h.packet_number > expected_image_number)
        throw ds::exception((boost::wformat(L"Missed an image packet! Excepted %1% but got %2%!") % expected_image_number %
                             h.packet_number)
                                .str());
    ++expected_image_number;
    if (!collection) {
        const std::uint64_t most = largest_image_packet();
        if (h.data_size > most) {
            release(in);
            throw ds::exception((boost::wformat(L"Image packet too large! ppmd compressed size sent was %1%, but the picture needs at most %2% bytes!") %
                                 h.data_size % most)
                                    .str());
        }
        collection = std::make_unique<scoped_buffer>();
        (*collection)->clear();
        collection_size = h.data_size;
        collection_grab_size = h.grab_size;
    }
    if (in.state() == crypto_istream::complete) {
        const std::uint32_t n = in.remaining_client_read();
        // a chunk that goes beyond the announced size is refused before it is stored
        if (std::uint64_t((*collection)->size()) + n > collection_size) {
            const std::wstring why =
                (boost::wformat(L"Too much data for a part image received! ppmd compressed size sent was %1%, but the output buffer's size is already %2%!") %
                 collection_size % (std::uint64_t((*collection)->size()) + n))
                    .str();
            release(in);
            reset_collection();
            throw ds::exception(why);
        }
        if (n > 0) read_append(in, **collection, n);
        release(in);
    }
    if ((*collection)->size() < collection_size) return image_outcome::more;
    if (collection_size == 0) {
        reset_collection();
        throw ds::exception(L"Output buffer is empty in receive_image_state!");
    }
    decode_collection();
    return image_outcome::shown;
}

void guest_state_machine::decode_collection() {
    // the buffers go back to the pool whatever happens here
    std::unique_ptr<scoped_buffer> held = std::move(collection);
    const std::uint32_t grab_size = collection_grab_size;
    reset_collection();
    const byte_buffer& mpp = **held;
    if (recording()) recorder()->add_collected_mpp(mpp.data(), mpp.size());
    session_statistics& st = session_statistics::instance();
    st.add_received(1);

    // The parts are taken apart first, their PPMd streams (independent of each other) decoded
    // side by side, then counted and drawn in order; a malformed packet fails where reading it
    // part by part would have, after the parts before it were drawn.
    struct part {
        std::uint8_t index;
        const unsigned char* data;
        std::uint32_t size;
        std::size_t limit; // 0: a part beyond the image, skipped
        byte_buffer* output;
    };
    std::vector<part> parts;
    std::exception_ptr malformed;
    std::uint64_t malformed_received = 0; // counted before the failure, as the part's size was read
    const unsigned char* p = mpp.data();
    const unsigned char* end = p + mpp.size();
    std::uint8_t index = *p++;
    try {
        while (p < end) {
            if (end - p < 4) throw ds::exception(L"mpp uncompression out of range! Not enough space for the next part size left!");
            const std::uint32_t size = le32(p);
            p += std::min<std::ptrdiff_t>(5, end - p);
            if (std::uint64_t(end - p) < size) {
                malformed_received = std::uint64_t(size) + 4;
                throw ds::exception((boost::wformat(L"mpp uncompression out of range! Not enough space for the next part content left! Part content size excepted was: %1%, but there are only %2% bytes left!") %
                                     size % (end - p))
                                        .str());
            }
            std::size_t limit = 0;
            if (size > 0 && index < image_parts) {
                // the stripe's worst case bounds the output, whatever the sender claims
                const image_metrics m(image_width, image_height, image_parts, index);
                limit = rect_encoding::worst_case_bytes(static_cast<std::size_t>(m.part_cells()));
            }
            parts.push_back(part{index, p, size, limit, nullptr});
            p += size;
            index = static_cast<std::uint8_t>(index + 1);
        }
    } catch (...) {
        malformed = std::current_exception();
    }

    // Decoded in rounds that hold each stripe at most once: however often a packet's indexes
    // wrap, its outputs never take more than the picture's stripes can.
    std::vector<std::unique_ptr<scoped_buffer>> outputs;
    std::vector<std::size_t> decoded;
    std::vector<std::exception_ptr> failures;
    std::vector<decoded_part> shown;
    for (std::size_t first = 0; first < parts.size();) {
        bool taken[256] = {};
        decoded.clear();
        std::size_t last = first;
        for (; last < parts.size(); ++last) {
            part& d = parts[last];
            if (!d.limit) continue;
            if (taken[d.index]) break;
            taken[d.index] = true;
            if (outputs.size() == decoded.size()) outputs.push_back(std::make_unique<scoped_buffer>());
            d.output = outputs[decoded.size()]->get();
            decoded.push_back(last);
        }
        stripe_workers::instance().run(
            decoded.size(),
            [&](std::size_t j) {
                const part& d = parts[decoded[j]];
                // the grab size is the host's hint for the room a part needs
                d.output->clear();
                d.output->reserve(std::min<std::size_t>(grab_size, d.limit));
                ppmd::uncompress(d.data, d.data + d.size, *d.output, d.limit);
            },
            failures);

        std::size_t j = 0;
        std::exception_ptr failed;
        shown.clear();
        for (std::size_t k = first; k < last; ++k) {
            const part& d = parts[k];
            st.add_received(std::uint64_t(d.size) + 4);
            if (d.size == 0) continue;
            if (!d.limit) {
                std::cerr << "guest: part " << unsigned(d.index) << " lies beyond the " << image_parts << " parts: skipped\n";
                continue;
            }
            if (failures[j]) {
                failed = failures[j];
                break;
            }
            ++j;
            shown.push_back(decoded_part{d.index, d.output});
        }
        // the parts before a failed one are drawn, as they would have been one by one
        if (!shown.empty()) display_->draw_image_parts(shown);
        if (failed) std::rethrow_exception(failed);
        first = last;
    }
    if (malformed) {
        if (malformed_received) st.add_received(malformed_received);
        std::rethrow_exception(malformed);
    }
    display_->update_window(true);
}

// ---- the idle poll's steps

void guest_state_machine::ping_step() {
    const auto now = static_cast<std::uint32_t>(now_ms());
    auto& tick = ping_tick();
    if (!tick) {
        tick = now;
        return;
    }
    if (static_cast<std::uint32_t>(now - *tick) <= ping_interval_ms) return;
    tick = now;
    const session_statistics& st = session_statistics::instance();
    log_file ping;
    ping.write(L"(SSL-PING) TX bytes: " + std::to_wstring(st.sent()) + L"   RX bytes: " + std::to_wstring(st.received()) + L"\n");
}

std::uint64_t guest_state_machine::quiet_ms() {
    constexpr std::uint64_t no_work = std::numeric_limits<std::uint64_t>::max();
    if (state_cast<const idle_state*>())
        return mouse_allowed ? static_cast<std::uint64_t>(pointer_timer.remaining()) : no_work;
    if (state_cast<const wait_for_full_image_state*>() || state_cast<const wait_for_switch_view_decision*>() ||
        state_cast<const switched_view_state*>())
        return no_work;
    return 0;
}

void guest_state_machine::pointer_step() {
    if (!mouse_allowed) return;
    if (!pointer_timer.check_restart()) return;
    point here = no_position;
    if (input)
        if (const auto c = input->cursor_position()) here = *c;
    if (here == last_pointer) return;
    last_pointer = here;
    auto out = sending();
    if (!out) return;
    ps::mouse_position m;
    m.position = display_->to_image_point(here);
    m.user_id = static_cast<std::int32_t>(own_user_id());
    ps::write_mouse_position(**out, m);
}

bool guest_state_machine::broker_step() {
    license_stream* broker = session_->broker_stream();
    if (!broker || !broker->receive_packet()) return false;
    std::cout << "DAS DARF NICHT WAHR SEIN!!!\n";
    if (broker->header().id != 8 || !webguest_answer_cb) {
        // nothing in the program asked the broker for a web guest
        std::cerr << "guest: an unexpected broker packet (id " << unsigned(broker->header().id) << ") is dropped\n";
        broker->ignore_rest();
        return true;
    }
    std::uint8_t b = 0;
    broker->read(&b, 1);
    broker->ignore_rest();
    webguest_answer_cb(b);
    return true;
}

void guest_state_machine::send_mouse_action(const mouse_action& a) {
    // the machine keeps to the host's permission, whatever the window does
    if (!mouse_allowed) return;
    auto out = sending();
    if (!out) return;
    ps::mouse_action m;
    m.position = display_->to_image_point(last_pointer);
    m.button = a.button;
    m.data = a.data;
    m.user_id = static_cast<std::int32_t>(own_user_id());
    ps::write_mouse_action(**out, m);
}

void guest_state_machine::send_keyboard_action(const keyboard_action& a) {
    if (!mouse_allowed) return;
    auto out = sending();
    if (!out) return;
    ps::keyboard_action k;
    k.action = a;
    k.user_id = own_user_id();
    ps::write_keyboard_action(**out, k);
    std::cout << "MARK 24: " << a.type << "\n";
}

} // namespace ds::gm
