#pragma once
// The type of every target and proxy address.
#include <cstdint>
#include <string>

namespace ds {

struct server_address {
    server_address() = default;
    server_address(std::string host, std::uint16_t port) : host(std::move(host)), port(port) {}
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const server_address& o) const { return host == o.host && port == o.port; }
};

} // namespace ds
