#pragma once
// For the proxy tunnel's tests over real sockets: a TLS echo target behind the proxy, and a
// client that drives a plain ds::ssl::socket, its stream and ds::http the way the TLS connection
// does, then switches to TLS and sends bytes through the tunnel.
#include "connection/http.hpp"
#include "connection/socket_stream.hpp"
#include "connection/ssl_socket.hpp"
#include "foundation/timer.hpp"
#include "peer/peer_socket.hpp"
#include "protocol/exceptions.hpp"
#include "connection/exceptions.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zv_test {

constexpr std::uint64_t tunnel_patience_ms = 20000;

inline const peer::tls_identity& target_identity() {
    static const auto id = peer::tls_identity::generate("target.test");
    return *id;
}

// Accepts one TLS link on loopback and echoes what arrives until the client closes.
class tls_echo {
public:
    tls_echo() {
        thread_ = std::thread([this] {
            try {
                run();
            } catch (...) {
                note("echo: exception");
            }
        });
    }
    ~tls_echo() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::uint16_t port() const { return listener_.port(); }
    std::size_t echoed() const { return echoed_; }
    std::string report() {
        std::lock_guard<std::mutex> lock(m_);
        return notes_;
    }

private:
    void note(const std::string& s) {
        std::lock_guard<std::mutex> lock(m_);
        notes_ += s + "\n";
    }
    void run() {
        const auto end = peer::steady::now() + peer::milliseconds(tunnel_patience_ms);
        peer::tcp_socket s;
        if (listener_.accept(s, end, stop_) != peer::io::ok) return note("echo: nobody connected");
        std::string error;
        auto t = peer::transport::tls_accept(std::move(s), target_identity().context(), end, stop_, error);
        if (!t) return note("echo: handshake failed: " + error);
        while (!stop_ && peer::steady::now() < end) {
            std::uint8_t b[1];
            const peer::io r = t->read_exact(b, 1, peer::steady::now() + peer::milliseconds(20), stop_, error);
            if (r == peer::io::timeout) continue;
            if (r != peer::io::ok) return;
            if (t->write_all(b, 1, end, stop_, error) != peer::io::ok) return note("echo: write: " + error);
            ++echoed_;
        }
    }

    peer::listener listener_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> echoed_{0};
    std::mutex m_;
    std::string notes_;
    std::thread thread_;
};

// Inside a catch block: the kind and text of the ds::exception being handled.
inline void name_failure(std::string& failure, std::wstring& message) {
    try {
        throw;
    } catch (const ds::socket_disconnect& e) {
        failure = "socket_disconnect", message = e.message;
    } catch (const ds::socket_exception& e) {
        failure = "socket_exception", message = e.message;
    } catch (const ds::unhandled_http_header& e) {
        failure = "unhandled_http_header", message = e.message;
    } catch (const ds::invalid_http_header& e) {
        failure = "invalid_http_header", message = e.message;
    } catch (const ds::http_exception& e) {
        failure = "http_exception", message = e.message;
    } catch (const ds::exception& e) {
        failure = "ds::exception", message = e.message;
    }
}

struct tunnel_result {
    bool ready = false;
    bool echoed = false;           // the payload came back through the tunnel, over TLS
    std::string failure;           // "http_exception", "socket_disconnect", "timeout", ...
    std::wstring message;
    std::int32_t auth_type = -1;
    std::int32_t status = 0;
    std::int32_t ntlm_state = -1;
    std::vector<std::int32_t> states;
};

// ntlm: null for the platform's context
inline tunnel_result run_tunnel(std::uint16_t proxy_port, std::uint16_t target_port, const ds::proxy_credentials& who,
                                std::unique_ptr<ds::ntlm_context> ntlm = nullptr) {
    tunnel_result r;
    const ds::server_address proxy("127.0.0.1", proxy_port);
    ds::ssl::socket sock(proxy, false, L"tunnel test");
    ds::socket_stream stream(&sock);
    std::unique_ptr<ds::http> h;
    const std::uint64_t end = ds::now_ms() + tunnel_patience_ms;
    try {
        const ds::server_address target("127.0.0.1", target_port);
        h = ntlm ? std::make_unique<ds::http>(stream, target, proxy, who, L"tunnel test", std::move(ntlm))
                 : std::make_unique<ds::http>(stream, target, proxy, who, L"tunnel test");
        r.states.push_back(h->state());
        while (!h->is_ready() && ds::now_ms() < end) {
            h->process();
            if (h->state() != r.states.back()) r.states.push_back(h->state());
            if (h->is_ready()) break;
            sock.process();
            // the proxy and the target share the machine's cores with this loop
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        r.ready = h->is_ready();
        if (!r.ready) r.failure = "timeout";
        if (r.ready) {
            // TLS to the target through the tunnel
            sock.use_encryption();
            const std::string payload = "through the tunnel and back";
            stream.write(payload.data(), static_cast<std::uint32_t>(payload.size()));
            while (stream.available() < payload.size() && ds::now_ms() < end) {
                sock.process();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (stream.available() >= payload.size()) {
                std::string back(payload.size(), '\0');
                stream.read(&back[0], static_cast<std::uint32_t>(back.size()));
                r.echoed = back == payload;
            }
        }
    } catch (const ds::exception&) {
        name_failure(r.failure, r.message);
    }
    if (h) {
        r.auth_type = h->auth_type();
        r.status = h->status();
        r.ntlm_state = h->ntlm_exchange_state();
    }
    return r;
}

// NTLM messages framed by the test itself (no cryptography): enough for a proxy whose helper
// accepts any user, so that the tunnel's type-1/type-3 exchange is checked against a real proxy
// where no security interface exists.
class framing_ntlm_context : public ds::ntlm_context {
public:
    explicit framing_ntlm_context(std::string user, std::string domain = "ZVDOMAIN")
        : user_(std::move(user)), domain_(std::move(domain)) {}
    std::vector<unsigned char> type1_token() override {
        std::vector<unsigned char> m = signature(1);
        put32(m, 0x00008207); // unicode, OEM, request target, NTLM, always sign
        m.resize(32, 0);      // empty domain and workstation
        return m;
    }
    std::vector<unsigned char> type3_token(const std::vector<unsigned char>& challenge) override {
        *seen_challenge = challenge;
        const std::string ws = "ZVHOST";
        const std::vector<unsigned char> lm(24, 0x11), nt(24, 0x22);
        std::vector<unsigned char> m = signature(3);
        std::uint32_t at = 64;
        const auto field = [&](std::size_t n) {
            put16(m, static_cast<std::uint16_t>(n)), put16(m, static_cast<std::uint16_t>(n)), put32(m, at);
            at += static_cast<std::uint32_t>(n);
        };
        field(lm.size()), field(nt.size()), field(domain_.size()), field(user_.size()), field(ws.size()), field(0);
        put32(m, 0x00000202); // OEM, NTLM
        m.insert(m.end(), lm.begin(), lm.end());
        m.insert(m.end(), nt.begin(), nt.end());
        m.insert(m.end(), domain_.begin(), domain_.end());
        m.insert(m.end(), user_.begin(), user_.end());
        m.insert(m.end(), ws.begin(), ws.end());
        return m;
    }
    std::shared_ptr<std::vector<unsigned char>> seen_challenge = std::make_shared<std::vector<unsigned char>>();

private:
    static std::vector<unsigned char> signature(std::uint32_t type) {
        std::vector<unsigned char> m = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
        put32(m, type);
        return m;
    }
    static void put16(std::vector<unsigned char>& m, std::uint16_t v) {
        m.push_back(static_cast<unsigned char>(v)), m.push_back(static_cast<unsigned char>(v >> 8));
    }
    static void put32(std::vector<unsigned char>& m, std::uint32_t v) {
        put16(m, static_cast<std::uint16_t>(v)), put16(m, static_cast<std::uint16_t>(v >> 16));
    }
    std::string user_, domain_;
};

} // namespace zv_test
