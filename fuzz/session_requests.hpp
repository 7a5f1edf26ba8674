#pragma once
// The user's requests in the engine's fuzz inputs (session_records.hpp): numbers 0-15 go to the
// client's host (the presenter's, or the temporary one of a switched view), 16-31 to its guest.
// A request that names no id takes the one the session showed last (the user who joined, the
// file the host sent, the item offered), so that granting the pointer, switching the view or
// fetching a file does not wait for the fuzzer to guess a number.
#include "engine/client.hpp"
#include "engine/guest/guest_state_machine.hpp"
#include "session_records.hpp"
#include "support/memory_session.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace zv_fuzz {

// what the session showed the user last
struct session_seen {
    std::uint32_t user = 0;
    std::uint32_t file = 0;
    std::uint32_t item = 0;
};

// A file of some bytes, an empty one, and one that is not there: made once, removed at exit.
inline std::wstring offered_path(std::uint8_t pick) {
    struct files {
        std::string full, empty;
        files() {
            char a[] = "/tmp/zv_fuzz_offerXXXXXX", b[] = "/tmp/zv_fuzz_emptyXXXXXX";
            const int fa = mkstemp(a), fb = mkstemp(b);
            const std::vector<char> bytes(3000, 'z');
            if (fa >= 0) {
                if (write(fa, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::perror("offered file");
                close(fa);
                full = a;
            }
            if (fb >= 0) close(fb), empty = b;
        }
        ~files() {
            std::remove(full.c_str());
            std::remove(empty.c_str());
        }
    };
    static const files made;
    const std::string p = pick % 3 == 0 ? made.full : pick % 3 == 1 ? made.empty : std::string("/tmp/zv_fuzz_none/x");
    return std::wstring(p.begin(), p.end());
}

inline std::uint32_t u32_at(const std::vector<unsigned char>& a, std::size_t at, std::uint32_t otherwise) {
    if (a.size() < at + 4) return otherwise;
    return a[at] | a[at + 1] << 8 | a[at + 2] << 16 | std::uint32_t(a[at + 3]) << 24;
}
inline std::uint8_t byte_at(const std::vector<unsigned char>& a, std::size_t at) { return a.size() > at ? a[at] : 0; }
inline std::wstring text_of(const std::vector<unsigned char>& a, std::size_t at) {
    return a.size() > at ? std::wstring(a.begin() + static_cast<std::ptrdiff_t>(at), a.end()) : std::wstring(L"http://a.b");
}

inline void host_request(ds::host& h, std::uint8_t number, const std::vector<unsigned char>& a, const session_seen& seen,
                         zv_test::memory_session& session) {
    const std::int32_t recipient = a.size() > 1 ? static_cast<std::int8_t>(a[1]) : -1;
    switch (number) {
    case 0: h.allow_mouse(u32_at(a, 1, seen.user), !(byte_at(a, 0) & 1)); break;
    case 1: h.start_switchview(u32_at(a, 0, seen.user)); break;
    case 2: h.end_switchview(); break;
    case 3: h.send_file(offered_path(byte_at(a, 0)), recipient); break;
    case 4: h.cancel_file(); break;
    case 5: h.remove_file(u32_at(a, 0, seen.file)); break;
    case 6: h.pause_unpause(byte_at(a, 0) & 1); break;
    case 7: h.kick_user(u32_at(a, 0, seen.user)); break;
    case 8: h.clipboard(text_of(a, 2), recipient); break;
    case 9: h.linkpush(text_of(a, 2), recipient); break;
    case 10: h.open_close(byte_at(a, 0) & 1); break;
    case 11: h.allow_web_guests(byte_at(a, 0) & 1); break;
    case 12: h.on_sessiond_reconnect_done(); break;
    case 13: {
        static const ds::color_depth::type depths[] = {ds::color_depth::bits_4, ds::color_depth::bits_8, ds::color_depth::bits_12,
                                                       ds::color_depth::bits_16, ds::color_depth::bits_24};
        h.set_color_depth(depths[byte_at(a, 0) % 5]);
        break;
    }
    case 14: session.up = !(byte_at(a, 0) & 1); break; // the link drops (or comes back)
    default: break;
    }
}

inline void guest_request(ds::guest& g, std::uint8_t number, const std::vector<unsigned char>& a, const session_seen& seen,
                          zv_test::memory_session& session) {
    switch (number) {
    case 0: g.decide_on_switchview(static_cast<ds::decide_on_switchview_dialog_result::type>(byte_at(a, 0) % 4)); break;
    case 1: g.end_switchview(); break;
    case 2: g.fetch_file(u32_at(a, 0, seen.item)); break;
    case 3: g.remove_file(u32_at(a, 0, seen.item)); break;
    case 4: g.abort_fetch_file(); break;
    case 5: {
        ds::mouse_action m;
        m.button = byte_at(a, 0) % 9;
        m.data = u32_at(a, 1, 0);
        g.send_mouse_action(m);
        break;
    }
    case 6: {
        ds::keyboard_action k;
        k.type = byte_at(a, 0) % 4;
        k.virtual_key = byte_at(a, 1);
        k.key_data = u32_at(a, 2, 0);
        g.send_keyboard_action(k);
        break;
    }
    case 7: // the broker answers (a web guest's, or what nothing asked for)
        session.deliver_broker(byte_at(a, 0), a.size() > 1 ? std::vector<unsigned char>(a.begin() + 1, a.end())
                                                           : std::vector<unsigned char>());
        break;
    default: break;
    }
}

inline void request(ds::client& c, const session_record& r, const session_seen& seen, zv_test::memory_session& session) {
    if (r.type < 16) {
        if (ds::host* h = c.get_host()) host_request(*h, r.type, r.server, seen, session);
    } else if (ds::guest* g = c.get_guest()) {
        guest_request(*g, static_cast<std::uint8_t>(r.type - 16), r.server, seen, session);
    }
}

} // namespace zv_fuzz
