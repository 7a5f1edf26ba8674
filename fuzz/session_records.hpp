#pragma once
// The session packets of a fuzz input for the engine's targets: records of {type, server length,
// client length (14 bits each, little-endian), then those bytes}; a cut record takes what is left.
// Where requests are read, a type byte of 0xE0 or more is a request of the user instead (its
// number the byte less 0xE0, its arguments the server bytes).
// Also the console, silenced once: the machines write a line for most of what they do.
#include <cstdint>
#include <iostream>
#include <streambuf>
#include <vector>

namespace zv_fuzz {

struct session_record {
    bool request = false;
    std::uint8_t type; // the packet type, or the request's number
    std::vector<unsigned char> server, client;
};

// f(record) for each record from `at` on; the type is taken mod 20 (or is `type` when one is given)
template <class F>
void for_each_session_record(const std::uint8_t* data, std::size_t size, std::size_t at, int type, F&& f, bool requests = false) {
    while (at + 5 <= size) {
        session_record r;
        r.request = requests && type < 0 && data[at] >= 0xE0;
        r.type = r.request ? static_cast<std::uint8_t>(data[at] - 0xE0)
                 : type >= 0 ? static_cast<std::uint8_t>(type) : static_cast<std::uint8_t>(data[at] % 20);
        const std::size_t server = data[at + 1] | (data[at + 2] & 0x3F) << 8;
        const std::size_t client = data[at + 3] | (data[at + 4] & 0x3F) << 8;
        at += 5;
        const std::size_t s = std::min(server, size - at);
        r.server.assign(data + at, data + at + s);
        at += s;
        const std::size_t c = std::min(client, size - at);
        r.client.assign(data + at, data + at + c);
        at += c;
        if (r.server.empty() && r.client.empty() && !r.request) r.server.push_back(0);
        if (r.server.size() + r.client.size() > 30000) continue; // more than a packet holds
        f(r);
    }
}

inline void silence_console() {
    struct null_buffer : std::streambuf {
        int overflow(int c) override { return c; }
    };
    static null_buffer quiet;
    static const bool done = [] {
        std::cout.rdbuf(&quiet);
        std::cerr.rdbuf(&quiet);
        std::wcout.rdbuf(nullptr);
        return true;
    }();
    (void)done;
}

} // namespace zv_fuzz
