// Every session-server message reader over a packet of peer bytes. The first input byte says how
// many of the rest are the server part; the rest is the client part. Readers only ever throw
// ds::exception, and a reader of a whole message that succeeds leaves no packet held.
#include "protocol/session_messages.hpp"
#include "support/memory_link.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace {

namespace ps = ds::ps;

// One message reader under test: the call that parses a packet from the stream, and whether the
// stream must be back at waiting for a header once that call returns without throwing.
struct reader {
    bool whole; // releases the packet when it succeeds
    std::function<void(ds::crypto_istream&)> read;
};

// Built on the first call and kept for later inputs. Each entry parses into a fresh local, so no
// parsed result carries over from one reader to the next.
const std::vector<reader>& readers() {
    static const std::vector<reader> all = {
        {true, [](auto& s) { ps::connection_reply r; ps::read_connection_reply(s, r); }},
        {true, [](auto& s) { ps::full_image r; ps::read_full_image(s, r); }},
        {false, [](auto& s) { ps::image_part r; ps::read_image_part(s, r); }},
        {true, [](auto& s) { ps::user_joined r; ps::read_user_joined(s, r); }},
        {true, [](auto& s) { ps::switch_view_packet r; ps::read_switch_view_packet(s, r); }},
        {true, [](auto& s) { ps::mouse_position r; ps::read_mouse_position(s, r); }},
        {true, [](auto& s) { ds::user_mouse r; ps::read_new_mouse(s, r); }},
        {true, [](auto& s) {
             // Starts with one entry so that a failed read can be seen to leave the list's size as
             // it was; the entry's content is not compared.
             std::vector<ps::mouse_entry> r(1);
             try {
                 ps::read_mice(s, r);
             } catch (const ds::exception&) {
                 if (r.size() != 1) __builtin_trap();
                 throw;
             }
         }},
        {true, [](auto& s) { ps::mouse_action r; ps::read_mouse_action(s, r); }},
        {true, [](auto& s) { ps::keyboard_action r; ps::read_keyboard_action(s, r); }},
        {true, [](auto& s) { ps::file_send_answer r; ps::read_file_send_answer(s, r); }},
        {true, [](auto& s) { ps::file_offer r; ps::read_file_offer(s, r); }},
        {true, [](auto& s) { ps::linkpush r; ps::read_linkpush(s, r); }},
        {true, [](auto& s) { ps::connection_problem r; ps::read_user_connection_problem(s, r); }},
    };
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 30000) return 0;
    // The server part is capped at what follows the first byte: with size 10, a first byte of 4
    // gives 4 server and 5 client bytes, and 200 gives 9 and 0.
    const std::size_t server = std::min<std::size_t>(data[0], size - 1);
    const std::uint8_t* body = data + 1;
    const std::size_t client = size - 1 - server;

    unsigned char key[32] = {};
    zv_test::memory_link out_link, in_link;
    ds::crypto_ostream out(&out_link);
    ds::crypto_istream in(&in_link);
    // Both ends get the same key for both parts, so that in can take what out makes.
    out.set_server_key(key), out.set_client_key(key), in.set_server_key(key), in.set_client_key(key);

    // All readers get the same bytes in turn over one pair of streams, so each pass must leave in
    // ready for a new packet.
    for (const reader& r : readers()) {
        if (server) out.write(body, static_cast<std::uint32_t>(server));
        if (client) {
            out.begin_client_part();
            out.write(body + server, static_cast<std::uint32_t>(client));
        }
        out.end_packet(7);
        zv_test::carry(out_link, in_link);
        // The framing comes from out and only the body from the input, so a packet that does not
        // arrive is a failure here.
        if (!in.receive_packet()) __builtin_trap();
        bool ok = true;
        try {
            // Anything other than ds::exception leaves the harness uncaught and ends the run.
            r.read(in);
        } catch (const ds::exception&) {
            ok = false;
        }
        if (ok && r.whole && in.state() != ds::crypto_istream::waiting_header) __builtin_trap();
        // A reader that threw or read only a part can leave the packet held; it is dropped here so
        // that the next reader's packet can be received.
        if (in.state() == ds::crypto_istream::complete) in.ignore_rest();
    }
    return 0;
}
