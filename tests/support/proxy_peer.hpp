#pragma once
// A real HTTP proxy (tests/support/proxy_peer.sh) for one test: started in the constructor on a
// free loopback port, stopped by its pid in the destructor. Native builds only: the script runs
// Linux programs.
#ifndef _WIN32
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include <unistd.h>

#ifndef ZV_PROXY_PEER_SCRIPT
#error "ZV_PROXY_PEER_SCRIPT names the proxy script"
#endif

namespace zv_test {

// One proxy of proxy_peer.sh, started for the test and stopped with it.
class proxy_peer {
public:
    explicit proxy_peer(const std::string& kind) {
        char dir[] = "/tmp/zv-proxy-state-XXXXXX";
        if (!::mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
        state_ = dir;
        const std::string command =
            "timeout -k 5 60 bash '" ZV_PROXY_PEER_SCRIPT "' start " + kind + " '" + state_ + "' >/dev/null";
        if (std::system(command.c_str()) == 0) std::ifstream(state_ + "/port") >> port_;
    }
    ~proxy_peer() {
        const std::string command = "timeout -k 5 30 bash '" ZV_PROXY_PEER_SCRIPT "' stop '" + state_ + "'";
        if (std::system(command.c_str()) != 0) std::cerr << "proxy_peer: stop failed\n";
        ::rmdir(state_.c_str());
    }
    std::uint16_t port() const { return port_; }

private:
    std::string state_;
    std::uint16_t port_ = 0;
};

} // namespace zv_test
#endif
