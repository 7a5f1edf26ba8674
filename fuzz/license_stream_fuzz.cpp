// Broker packets from the network, in pieces, with the reads a message reader makes.
#include "protocol/license_stream.hpp"
#include "support/memory_link.hpp"

#include <cstdint>
#include <iostream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static const bool quiet = [] {
        std::cout.setstate(std::ios::failbit); // the stream reports every body it skips
        return true;
    }();
    (void)quiet;
    // the first half drives the reads, the rest is the wire
    const std::size_t ops = size / 4;
    std::size_t op = 0;
    const auto next = [&]() -> std::uint8_t { return op < ops ? data[op++] : 0; };
    zv_test::memory_link link;
    ds::license_stream stream(&link);
    std::size_t fed = ops;
    try {
        for (int step = 0; step < 512; ++step) {
            if (fed < size) {
                const std::size_t piece = std::min<std::size_t>(size - fed, 1 + next() * 8);
                link.feed(std::vector<unsigned char>(data + fed, data + fed + piece));
                fed += piece;
                link.pump();
            }
            if (!stream.receive_packet()) {
                if (fed >= size) break;
                continue;
            }
            unsigned char buf[256];
            switch (next() % 5) {
            case 0: stream.read(buf, next()); break;
            case 1: stream.consume(next()); break;
            case 2: stream.release_if_empty(); break;
            case 3: stream.expect(next() % 10); break;
            default: stream.ignore_rest(); break;
            }
        }
    } catch (const ds::exception&) {
    }
    return 0;
}
