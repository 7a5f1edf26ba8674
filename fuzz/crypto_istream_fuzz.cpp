// Session-server packets as a peer could frame them: the input is plain headers and bodies, which
// the harness encrypts as the wire does (and, when asked, gives a right digest), so the reader's
// checks and its reads are reached rather than stopped by random ciphertext.
#include "protocol/crypto_stream.hpp"
#include "support/memory_link.hpp"

#include <cstdint>
#include <cstring>
#include <iostream>

namespace {
// The encryptors below and the reader get these same two keys; changing them on one side alone
// would leave the reader nothing but noise to parse.
const unsigned char server_key[32] = {1, 2, 3};
const unsigned char client_key[32] = {4, 5, 6};

struct input {
    const std::uint8_t* p;
    std::size_t n;
    // Yields 0 once the input is used up, so the choices made further down need no length check of
    // their own.
    std::uint8_t byte() {
        if (!n) return 0;
        --n;
        return *p++;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        std::cerr.setstate(std::ios::failbit); // the reader reports every bad packet
        return true;
    }();
    (void)quiet;
    input in{data, size};
    zv_test::memory_link link;
    ds::crypto_istream reader(&link);
    reader.set_server_key(server_key);
    reader.set_client_key(client_key);
    ds::aes_cbc server(ds::aes_cbc::mode_encrypt), client(ds::aes_cbc::mode_encrypt);
    server.set_key(static_cast<const unsigned char*>(server_key));
    client.set_key(static_cast<const unsigned char*>(client_key));
    ds::sha1_digest sha1;

    std::vector<unsigned char> wire;
    // 33 is one flag byte plus a 32-byte header; the body may be empty. What is left after the
    // last packet steers the reads below.
    for (int packet = 0; packet < 8 && in.n >= 33; ++packet) {
        const std::uint8_t flags = in.byte();
        unsigned char header[32];
        std::memcpy(header, in.p, 32);
        in.p += 32, in.n -= 32;
        if (flags & 1) { // a consistent id, so the body is reached
            header[23] = header[24] = header[25] = 0;
            header[26] = static_cast<unsigned char>(packet);
        }
        // The big-endian length is cut to the input left, then down to whole 16-byte AES blocks:
        // 00 35 is 53, which gives 48 when 100 bytes are left. The header still says 53, so the
        // reader also meets lengths that do not fit the body.
        const std::size_t length = std::min<std::size_t>(std::size_t(header[0]) << 8 | header[1], in.n) / 16 * 16;
        const std::size_t end_server = std::size_t(header[27]) << 8 | header[28];
        // The header may put the end of the server part beyond the body; the cap keeps the
        // pointers below inside it.
        const std::size_t split = std::min(length, ds::padded_size(end_server));
        std::vector<unsigned char> body(in.p, in.p + length);
        in.p += length, in.n -= length;
        // Taken over the plain server part and put in header bytes 3 to 22, so it must come before
        // either is encrypted in place.
        if (flags & 2) {
            unsigned char digest[20];
            sha1.compute(body.data(), split, digest);
            std::memcpy(header + 3, digest, 20);
        }
        server.encrypt(header, header + 32);
        if (split) server.encrypt(body.data(), body.data() + split);
        if (split < length) client.encrypt(body.data() + split, body.data() + length);
        wire.insert(wire.end(), header, header + 32);
        wire.insert(wire.end(), body.begin(), body.end());
    }
    std::size_t fed = 0;
    try {
        for (int step = 0; step < 256; ++step) {
            if (fed < wire.size()) { // arrives in pieces
                // 1 to 1021 bytes, so a header or body can be split anywhere; with the input used
                // up it is one byte a step.
                const std::size_t piece = std::min<std::size_t>(wire.size() - fed, 1 + in.byte() * 4);
                link.feed(std::vector<unsigned char>(wire.begin() + fed, wire.begin() + fed + piece));
                fed += piece;
                link.pump();
            }
            if (!reader.receive_packet()) {
                // With the whole wire fed, an incomplete packet can never complete.
                if (fed >= wire.size()) break;
                continue;
            }
            unsigned char buf[300];
            switch (in.byte() % 5) {
            // At most 256 bytes, which buf holds.
            case 0: reader.read(buf, 1 + in.byte()); break;
            case 1: reader.ignore_rest(); break;
            case 2: reader.expect(in.byte() % 20, L"fuzz"); break;
            case 3: (void)reader.remaining_client_read(); break;
            default: reader.read(buf, 1 + in.byte() % 16); break;
            }
        }
    } catch (const ds::exception&) {
    }
    return 0;
}
