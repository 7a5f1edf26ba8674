// The broker and the session-server connections against a server of the fuzzer's: real TLS over a
// BIO pair in memory, the server's certificate strong or weak, pinned or not, its protocol version
// capped, then the server's packets. Nothing but a ds::exception (a refusal, a failed link, a
// malformed answer) leaves process().
// Input: a set-up byte, a run byte, then records. Broker: {id, length (16 bits, little-endian),
// body}, id 0xFF being a logo that the harness deflates (so that its bitmap is reached) and sends
// in logo packets. Session server: the session records of the engine targets.
//   set-up: bit 0 guest, bits 1-2 the server's highest version (1.3, 1.2, 1.1, 1.0), bit 3 a weak
//           server key, bit 4 the client accepts TLS 1.0, bit 5 the broker pin is another's,
//           bits 6-7 session-server pins: none, its SHA-256, its SHA-1, another's
//   run:    bit 0 the session-server connection (else the broker's), bit 1 quit after the
//           records, bit 2 the server closes after sending them
#include "connection/licensed_connection.hpp"
#include "connection/sessiond_connection.hpp"
#include "connection/ssl.hpp"
#include "connection/ssl_bio.hpp"
#include "foundation/config.hpp"
#include "foundation/exception.hpp"
#include "peer/peer_socket.hpp"
#include "protocol/packet_types.hpp"
#include "session_records.hpp"
#include "support/memory_link.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

// the server's end of one link
struct memory_server {
    SSL* ssl = nullptr;
    BIO* end = nullptr;
    std::vector<unsigned char> to_send;
    std::size_t sent = 0;
    bool close_after = false;
    bool closed = false;

    ~memory_server() {
        SSL_free(ssl); // frees its end of the pair
        ERR_clear_error();
    }

    // the handshake, what the client sent dropped, what is to send sent
    void step() {
        if (!SSL_is_init_finished(ssl)) {
            const int r = SSL_do_handshake(ssl);
            ERR_clear_error(); // one error queue for both ends: the client's reading of it stays its own
            if (r != 1) return;
        }
        unsigned char sink[4096];
        while (SSL_read(ssl, sink, sizeof sink) > 0) {
        }
        while (sent < to_send.size()) {
            const int n = SSL_write(ssl, to_send.data() + sent, static_cast<int>(std::min<std::size_t>(to_send.size() - sent, 16384)));
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        if (sent == to_send.size() && close_after && !closed) {
            SSL_shutdown(ssl);
            BIO_shutdown_wr(end);
            closed = true;
        }
        ERR_clear_error();
    }
};

struct identities {
    std::shared_ptr<peer::tls_identity> strong = peer::tls_identity::generate("server.test");
    std::shared_ptr<peer::tls_identity> weak = peer::tls_identity::generate("weak.test", 768);
};

struct run {
    std::vector<std::unique_ptr<memory_server>> servers;
    peer::tls_identity* identity = nullptr;
    int max_version = TLS1_3_VERSION;
    std::vector<unsigned char> to_send;
    bool close_after = false;

    BIO* make(const std::string&, std::uint16_t) {
        BIO *client = nullptr, *server = nullptr;
        if (BIO_new_bio_pair(&client, 1 << 20, &server, 1 << 20) != 1) return nullptr;
        auto s = std::make_unique<memory_server>();
        s->ssl = SSL_new(identity->context());
        s->end = server;
        SSL_set_bio(s->ssl, server, server);
        SSL_set_accept_state(s->ssl);
        SSL_set_max_proto_version(s->ssl, max_version);
        // a link made again (a reconnect) hears the same
        s->to_send = to_send;
        s->close_after = close_after;
        servers.push_back(std::move(s));
        return client;
    }
    void step() {
        for (auto& s : servers) s->step();
    }
};

std::vector<unsigned char> deflated(const std::uint8_t* p, std::size_t n) {
    uLongf size = compressBound(static_cast<uLong>(n));
    std::vector<unsigned char> out(size);
    if (::compress(out.data(), &size, p, static_cast<uLong>(n)) != Z_OK) return {};
    out.resize(size);
    return out;
}

// the broker's packets of the records
std::vector<unsigned char> broker_bytes(const std::uint8_t* data, std::size_t size, std::size_t at) {
    zv_test::memory_link link;
    ds::license_stream out(&link);
    auto packet = [&](std::uint8_t id, const unsigned char* p, std::size_t n) {
        if (n) out.write(p, static_cast<std::uint32_t>(n));
        out.end_packet(id);
    };
    while (at + 3 <= size) {
        const std::uint8_t id = data[at];
        const std::size_t n = std::min<std::size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
        const std::uint8_t* body = data + at + 3;
        at += 3 + n;
        if (id != 0xFF) {
            if (n <= 65532) packet(id, body, n);
            continue;
        }
        const std::vector<unsigned char> logo = deflated(body, n);
        for (std::size_t i = 0; i < logo.size(); i += 65532)
            packet(ds::broker_packet::logo, logo.data() + i, std::min<std::size_t>(logo.size() - i, 65532));
        packet(ds::broker_packet::logo, nullptr, 0);
    }
    return link.outbox;
}

// the session server's packets of the records, encrypted with the session's keys
std::vector<unsigned char> session_bytes(const std::uint8_t* data, std::size_t size, std::size_t at,
                                         const ds::ps::session_key& server_key, const ds::ps::session_key& client_key) {
    zv_test::memory_link link;
    ds::crypto_ostream out(&link);
    out.set_server_key(server_key.data());
    out.set_client_key(client_key.data());
    zv_fuzz::for_each_session_record(data, size, at, -1, [&](const zv_fuzz::session_record& r) {
        if (!r.server.empty()) out.write(r.server.data(), static_cast<std::uint32_t>(r.server.size()));
        if (!r.client.empty()) {
            out.begin_client_part();
            out.write(r.client.data(), static_cast<std::uint32_t>(r.client.size()));
        }
        out.end_packet(r.type);
    });
    return link.outbox;
}

// steps a connection and the server until the connection is done or stands still
template <class Step, class Done> void drive(run& r, Step&& step, Done&& done) {
    for (int i = 0; i < 160 && !done(); ++i) {
        step();
        r.step();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 140000) return 0;
    zv_fuzz::silence_console();
    static const identities ids;
    const std::uint8_t setup = data[0], how = data[1];
    const bool guest = setup & 1;
    static const int versions[] = {TLS1_3_VERSION, TLS1_2_VERSION, TLS1_1_VERSION, TLS1_VERSION};
    peer::tls_identity& identity = setup & 8 ? *ids.weak : *ids.strong;

    run r;
    r.identity = &identity;
    r.max_version = versions[(setup >> 1) & 3];
    r.close_after = how & 4;
    ds::ssl::set_transport_maker([&r](const std::string& host, std::uint16_t port) { return r.make(host, port); });

    auto& c = ds::config::instance();
    c.set_broker_address(ds::server_address("broker.test", 443));
    c.set_enable_reconnect(false);
    c.set_tls_minimum_version(setup & 16 ? ds::ssl::tls1_0 : ds::ssl::tls1_2);
    const peer::bytes sha1 = identity.sha1_fingerprint(), sha256 = identity.sha256_fingerprint();
    const std::vector<unsigned char> other(20, 0x5A);
    c.set_broker_fingerprint(setup & 32 ? other : std::vector<unsigned char>(sha1.begin(), sha1.end()));
    switch (setup >> 6) {
    case 0: c.clear_session_server_fingerprints(); break;
    case 1: c.set_session_server_fingerprints({std::vector<unsigned char>(sha256.begin(), sha256.end())}); break;
    case 2: c.set_session_server_fingerprints({std::vector<unsigned char>(sha1.begin(), sha1.end())}); break;
    default: c.set_session_server_fingerprints({other}); break;
    }

    ds::connection_infos infos;
    infos.client_type = guest ? ds::client_type::guest : ds::client_type::host;
    infos.user_name = L"Hanna";
    infos.password = L"geheim";
    infos.session_id = guest ? 4711 : 0;
    ds::connection_callbacks callbacks;
    callbacks.connection_test_succeeded_cb = [] {};
    callbacks.licensed_connection_established_cb = [] {};
    callbacks.sessiond_connection_authentificated_cb = [] {};
    callbacks.sessiond_reconnect_start_cb = [] {};
    callbacks.sessiond_reconnect_done_cb = [] {};
    callbacks.update_available_cb = [] {};
    callbacks.can_not_connect_cb = [](ds::can_not_connect_type::type, const std::wstring&) {};

    try {
        if (!(how & 1)) {
            r.to_send = broker_bytes(data, size, 2);
            ds::licensed_connection lc(&infos, &callbacks, nullptr, L"LC 1");
            bool failed = false;
            drive(r, [&] {
                try {
                    lc.process();
                } catch (const ds::exception&) {
                    failed = true;
                }
            }, [&] { return failed || lc.has_failed() || lc.state() == ds::licensed_connection::ready; });
            if (lc.state() == ds::licensed_connection::ready && !infos.broker_link_ready) __builtin_trap();
        } else {
            for (int i = 0; i < 32; ++i) infos.session_key[i] = static_cast<unsigned char>(0x21 + i), infos.client_key[i] = static_cast<unsigned char>(0x91 + i);
            infos.token = 0x0BADCAFE;
            infos.broker_link_ready = true;
            infos.session_server_host[2] = "session.test";
            infos.session_server_port[2] = 443;
            r.to_send = session_bytes(data, size, 2, infos.session_key, infos.client_key);
            ds::sessiond_connection sc(&infos, &callbacks, nullptr, L"SC 1");
            bool failed = false;
            auto step = [&] {
                try {
                    sc.process();
                } catch (const ds::exception&) {
                    failed = true;
                }
            };
            // once ready the link reads no more: what follows is the quit's answer
            drive(r, step, [&] { return failed || sc.has_failed() || sc.is_closed() || sc.state() == ds::sessiond_connection::ready; });
            if (sc.state() == ds::sessiond_connection::ready && !infos.session_link_up) __builtin_trap();
            if (how & 2 && !failed) {
                sc.quit();
                drive(r, step, [&] { return failed || sc.has_failed() || sc.is_closed(); });
            }
        }
    } catch (const ds::exception&) {
        // a connection that cannot even start (a pin of the wrong length)
    }
    ds::ssl::set_transport_maker(nullptr);
    ERR_clear_error();
    return 0;
}
