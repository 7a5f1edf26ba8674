#pragma once
// A broker for the client's tests: u16 length (header included), u8 id, body; no encryption of its
// own (TLS, when the peer has an identity, carries it).
//
//   peer::broker_peer broker({identity});
//   broker.start([&](peer::broker_peer& b) {
//       auto l = b.accept();
//       l.serve_hello();                                               // 6 in, 6 out
//       const auto req = peer::parse_guest_connect(l.expect_broker(peer::broker_id::guest_connect));
//       l.send_broker(peer::broker_id::guest_answer, peer::guest_answer(answer));
//       l.send_logo(zlib_bytes, 1000);                                 // 4 ... 4, then an empty 4
//       l.wait_closed();
//   });
#include "peer/peer_core.hpp"

#include <optional>
#include <set>

namespace peer {

namespace broker_id {
constexpr std::uint8_t host_connect = 0, guest_connect = 1, host_answer = 2, guest_answer = 3, logo = 4,
                       log_line = 5, hello = 6, webguest_request = 7, webguest_answer = 8;
}

struct broker_packet {
    std::uint8_t id = 0;
    bytes body;
};

// ---- what a client sends ----

struct host_connect_request { // 0
    std::uint32_t version = 0;
    std::string text;
    std::wstring password;
};
host_connect_request parse_host_connect(const bytes& body);

struct guest_connect_request { // 1
    std::uint32_t version = 0;
    std::uint32_t session_id = 0;
    std::wstring password;
    std::uint8_t last = 0xFF; // sent as 0
};
guest_connect_request parse_guest_connect(const bytes& body);

std::wstring parse_log_line(const bytes& body); // 5

// ---- what the broker sends ----

// the fields of a successful answer; max_viewers goes to a host only, the four texts to a guest only
struct broker_answer {
    std::uint32_t minor_version = 0;
    std::string hostname[3] = {"127.0.0.1", "127.0.0.1", "127.0.0.1"};
    std::uint16_t port[3] = {0, 0, 0};
    std::uint32_t session_id = 0;
    std::uint32_t token = 0;
    std::uint32_t flags = 0;
    std::uint32_t max_viewers = 0;
    std::wstring title, text, link, mail;
    key session_pw{};
    key client_pw{};
};
bytes host_answer(const broker_answer& a);  // 2 with answer 0
bytes guest_answer(const broker_answer& a); // 3 with answer 0
bytes refusal(std::uint8_t answer);         // 2 or 3 with a non-zero answer: one byte

class broker_link : public link {
public:
    // the next packet but the ignored ones
    broker_packet next_broker(milliseconds timeout = milliseconds(0));
    // the body of the next packet, which must have this id
    bytes expect_broker(std::uint8_t id, milliseconds timeout = milliseconds(0));
    std::optional<broker_packet> try_broker(milliseconds timeout);

    void send_broker(std::uint8_t id, const bytes& body = {});
    // the logo as id-4 chunks of at most chunk bytes, then the empty id 4 that ends it
    void send_logo(const bytes& zlib_data, std::size_t chunk);
    // expects the empty hello 6 and answers it with body
    void serve_hello(const bytes& body = {});

    // ids skipped by next_broker and expect_broker (none by default; log lines 5 are a candidate)
    void ignore_ids(std::set<std::uint8_t> ids) { ignored_ = std::move(ids); }
    std::uint32_t ignored_count() const { return ignored_count_; }
    std::uint32_t received() const { return received_; }

private:
    friend class broker_peer;
    broker_link(std::shared_ptr<context> ctx, std::unique_ptr<transport> t, std::string name)
        : link(std::move(ctx), std::move(t), std::move(name)) {}
    std::optional<broker_packet> receive(milliseconds timeout, bool quiet);
    std::optional<broker_packet> next_wanted(std::optional<std::uint8_t> id, milliseconds timeout, bool quiet);

    std::set<std::uint8_t> ignored_;
    std::uint32_t ignored_count_ = 0;
    std::uint32_t received_ = 0;
};

class broker_peer : public basic_peer {
public:
    explicit broker_peer(const peer_options& options = {});
    ~broker_peer() override { halt(); }
    void start(std::function<void(broker_peer&)> script);

    broker_link accept(milliseconds timeout = milliseconds(0));
    std::optional<broker_link> try_accept(milliseconds timeout);
};

} // namespace peer
