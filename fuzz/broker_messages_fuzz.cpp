// The broker's answer readers over a body of peer bytes, through a broker stream. Readers only
// ever throw ds::exception; a successful read leaves no packet held.
#include "protocol/broker_messages.hpp"
#include "support/memory_link.hpp"

#include <cstdint>
#include <iostream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65532) return 0;
    static const bool quiet = [] {
        std::cout.setstate(std::ios::failbit); // the stream reports every byte it passes over
        return true;
    }();
    (void)quiet;
    zv_test::memory_link broker_link, client_link;
    ds::license_stream broker(&broker_link), client(&client_link);
    for (int id = 2; id <= 3; ++id) {
        if (size) broker.write(data, static_cast<std::uint32_t>(size));
        broker.end_packet(static_cast<std::uint8_t>(id));
        zv_test::carry(broker_link, client_link);
        if (!client.receive_packet()) __builtin_trap();
        bool ok = true;
        try {
            if (id == 2) {
                ds::ps::host_answer r;
                ds::ps::read_host_answer(client, r);
            } else {
                ds::ps::guest_answer r;
                ds::ps::read_guest_answer(client, r);
            }
        } catch (const ds::exception&) {
            ok = false;
        }
        if (ok && client.state() != ds::license_stream::waiting_header) __builtin_trap();
        if (client.state() == ds::license_stream::complete) client.ignore_rest();
    }
    return 0;
}
