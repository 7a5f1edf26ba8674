// Loopback TLS throughput of 32 KiB writes: through the polled TLS socket (send buffer out,
// receive ring in) beside a plain blocking OpenSSL client moving the same bytes to and from the
// same in-tree TLS peer thread.
#include "connection/socket_stream.hpp"
#include "connection/ssl_socket.hpp"
#include "protocol/crypto_stream.hpp"
#include "peer/peer_socket.hpp"

#include <benchmark/benchmark.h>

#include <openssl/ssl.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// Times 32 KiB transfers over loopback TLS against a peer thread that either drops what it reads
// or writes without pause. Each benchmark starts the peer, connects to its port and finishes the
// handshake before the timed loop. The polled socket moves data only when process() is called, so
// those loops call it until the send buffer is empty or enough input has come; the OpenSSL client
// simply blocks. Locals are destroyed in reverse order, so the client side goes before the peer
// thread is stopped and joined.
constexpr std::size_t chunk = 32768;

const peer::tls_identity& identity() {
    // Generated once, on the first call, and kept for the whole run, so the later links reuse it.
    static const auto id = peer::tls_identity::generate("bench.test");
    return *id;
}

// One TLS link on its own thread: a sink reads and drops, a source writes until the link ends.
class peer_thread {
public:
    explicit peer_thread(bool source) {
        // Started in the constructor's body, when listener_ and stop_ already exist. The lambda
        // holds this, so the object must stay in place until the join; source is copied because
        // the parameter is gone once the constructor returns.
        thread_ = std::thread([this, source] {
            // An exception leaving a thread's function would end the whole program; caught here,
            // it only ends the link.
            try {
                peer::tcp_socket s;
                if (listener_.accept(s, later(), stop_) != peer::io::ok) return;
                std::string error;
                auto t = peer::transport::tls_accept(std::move(s), identity().context(), later(), stop_, error);
                if (!t) return;
                std::vector<std::uint8_t> buffer(chunk, 0x5A);
                while (!stop_) {
                    const peer::io r = source ? t->write_all(buffer.data(), chunk, later(), stop_, error)
                                              : t->read_exact(buffer.data(), chunk, later(), stop_, error);
                    if (r != peer::io::ok) break;
                }
                t->close(false);
            } catch (...) {
            }
        });
    }
    ~peer_thread() {
        // Set before the join, since a source would otherwise go on writing. The loop tests it
        // between chunks and the blocking calls are given it as well.
        stop_ = true;
        thread_.join();
    }
    std::uint16_t port() const { return listener_.port(); }

private:
    // Worked out anew at each call, so the 30 s bound one operation and not the whole link.
    static peer::steady::time_point later() { return peer::steady::now() + peer::milliseconds(30000); }
    peer::listener listener_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::unique_ptr<ds::ssl::socket> open_socket(std::uint16_t port, benchmark::State& state) {
    auto s = std::make_unique<ds::ssl::socket>(ds::server_address("127.0.0.1", port), true, L"bench");
    try {
        // Nothing connects by itself: process() is called over and over until the link is up or 10
        // s have passed. A failed socket is still returned, but the error set below keeps the
        // caller's timed loop from running.
        const auto end = peer::steady::now() + peer::milliseconds(10000);
        while (!s->is_online() && peer::steady::now() < end) s->process();
    } catch (const ds::exception&) {
    }
    if (!s->is_online()) state.SkipWithError("no TLS link");
    return s;
}

// Declared first in a benchmark, so it is destroyed last and the logger still has a sink while the
// socket and peer go. The destructor body points the logger back at std::cout before the sink
// member dies.
struct quiet_log {
    std::ostringstream sink;
    quiet_log() { logger::instance().set_sink(&sink); }
    ~quiet_log() { logger::instance().set_sink(&std::cout); }
};

void BM_tls_socket_send_32k(benchmark::State& state) {
    quiet_log quiet;
    peer_thread sink(false);
    auto s = open_socket(sink.port(), state);
    const std::vector<unsigned char> payload(chunk, 0x5A);
    try {
        for (auto _ : state) {
            // An iteration ends when the send buffer is empty; nothing here waits for the peer to
            // have read the data.
            s->append_send(payload.data(), chunk);
            while (!s->send_buffer().empty()) s->process();
        }
    } catch (const ds::exception&) {
        state.SkipWithError("the link failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * chunk);
}
// Without UseRealTime the throughput is taken over this thread's processor time, so neither the
// peer thread's work nor time spent blocked counts.
BENCHMARK(BM_tls_socket_send_32k);

void BM_tls_socket_receive_32k(benchmark::State& state) {
    quiet_log quiet;
    peer_thread source(true);
    auto s = open_socket(source.port(), state);
    // Works on a raw pointer, so s must outlive it; declared later, it is destroyed first.
    ds::socket_stream stream(s.get());
    std::vector<unsigned char> into(chunk);
    try {
        for (auto _ : state) {
            while (stream.available() < chunk) s->process();
            stream.read(into.data(), chunk);
            benchmark::DoNotOptimize(into.data());
        }
    } catch (const ds::exception&) {
        state.SkipWithError("the link failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * chunk);
}
BENCHMARK(BM_tls_socket_receive_32k);

// The session stream as the host sends images: 32 KiB packets framed, digested and encrypted,
// then through TLS to the peer. Counted as 32 KiB a packet, like the plain copy below.
void BM_session_stream_send_32k(benchmark::State& state) {
    quiet_log quiet;
    peer_thread sink(false);
    auto s = open_socket(sink.port(), state);
    ds::socket_stream on_socket(s.get());
    ds::crypto_ostream out(&on_socket);
    unsigned char key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i * 5 + 1);
    // The sink drops the bytes without decrypting them, so the peer needs no matching keys.
    out.set_server_key(key);
    out.set_client_key(key);
    const std::vector<unsigned char> payload(chunk, 0x5A);
    const unsigned char sub_id = 1;
    try {
        for (auto _ : state) {
            out.write(&sub_id, 1);
            out.begin_client_part();
            // Fills the room left in the packet; that must not exceed the 32768 bytes payload
            // holds.
            out.write(payload.data(), out.remaining_write());
            out.end_packet(4);
            while (!s->send_buffer().empty()) s->process();
        }
    } catch (const ds::exception&) {
        state.SkipWithError("the link failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * chunk);
}
BENCHMARK(BM_session_stream_send_32k);

// the plain copy: a blocking OpenSSL client on the same loopback
struct raw_client {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = nullptr;
    peer::tcp_socket sock;
    explicit raw_client(std::uint16_t port) : sock(peer::connect_loopback(port)) {
        ssl = SSL_new(ctx);
        // SSL_set_fd leaves the descriptor's ownership with sock, which is destroyed only after
        // the destructor below has freed the SSL object.
        SSL_set_fd(ssl, static_cast<int>(sock.handle()));
    }
    ~raw_client() {
        SSL_free(ssl);
        SSL_CTX_free(ctx);
    }
};

void BM_tls_raw_copy_send_32k(benchmark::State& state) {
    peer_thread sink(false);
    raw_client c(sink.port());
    if (SSL_connect(c.ssl) != 1) state.SkipWithError("SSL_connect failed");
    const std::vector<unsigned char> payload(chunk, 0x5A);
    for (auto _ : state)
        if (SSL_write(c.ssl, payload.data(), chunk) != static_cast<int>(chunk)) state.SkipWithError("SSL_write failed");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * chunk);
}
BENCHMARK(BM_tls_raw_copy_send_32k);

void BM_tls_raw_copy_receive_32k(benchmark::State& state) {
    peer_thread source(true);
    raw_client c(source.port());
    if (SSL_connect(c.ssl) != 1) state.SkipWithError("SSL_connect failed");
    std::vector<unsigned char> into(chunk);
    for (auto _ : state) {
        std::size_t got = 0;
        while (got < chunk) {
            // One SSL_read returns at most one TLS record, 16384 bytes, so a chunk takes at least
            // two: got goes 0, 16384, 32768.
            const int r = SSL_read(c.ssl, into.data() + got, static_cast<int>(chunk - got));
            if (r <= 0) {
                state.SkipWithError("SSL_read failed");
                break;
            }
            got += static_cast<std::size_t>(r);
        }
        benchmark::DoNotOptimize(into.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * chunk);
}
BENCHMARK(BM_tls_raw_copy_receive_32k);

} // namespace
