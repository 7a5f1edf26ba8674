#pragma once
// The process-wide settings pointed at a local broker and session server: their address, their
// certificates' fingerprints, no reconnects.
#include "foundation/config.hpp"
#include "peer/local_server.hpp"

#include <vector>

namespace zv_test {

inline void use_local_server(peer::local_server& server) {
    auto& c = ds::config::instance();
    c.set_enable_reconnect(false);
    c.set_broker_address(ds::server_address("127.0.0.1", server.broker_port()));
    const peer::bytes f = server.identity().sha1_fingerprint();
    c.set_broker_fingerprint(std::vector<unsigned char>(f.begin(), f.end()));
    const peer::bytes pin = server.identity().sha256_fingerprint();
    c.set_session_server_fingerprints({std::vector<unsigned char>(pin.begin(), pin.end())});
}

} // namespace zv_test
