#pragma once
// A session link over memory for the engine's fuzz targets and benchmarks: the engine's streams
// on one memory socket, a server's on another, carried across by hand. No network, no threads.
#include "engine/session_access.hpp"
#include "protocol/license_stream.hpp"
#include "support/memory_link.hpp"

#include <memory>
#include <vector>

namespace zv_test {

class memory_session : public ds::session_access {
public:
    memory_session() { restart(); }

    // a new link: fresh streams (counters from 0), nothing in flight
    void restart() {
        for (auto* side : {&client_side, &server_side, &broker_side}) {
            side->outbox.clear();
            side->inbox.clear();
            side->taken = 0;
        }
        client_in = std::make_shared<ds::crypto_istream>(&client_side);
        client_out = std::make_shared<ds::crypto_ostream>(&client_side);
        server_in = std::make_shared<ds::crypto_istream>(&server_side);
        server_out = std::make_shared<ds::crypto_ostream>(&server_side);
        unsigned char server_key[32], client_key[32];
        for (int i = 0; i < 32; ++i) server_key[i] = static_cast<unsigned char>(0x21 + i), client_key[i] = static_cast<unsigned char>(0x91 + i);
        for (auto* s : {client_in.get(), server_in.get()}) s->set_server_key(server_key), s->set_client_key(client_key);
        for (auto* s : {client_out.get(), server_out.get()}) s->set_server_key(server_key), s->set_client_key(client_key);
        broker_in = std::make_unique<ds::license_stream>(&broker_side);
        broker_up = false;
        up = true;
        switched = false;
        own_id = 0;
        reconnect_done.clear();
    }

    // a packet from the server to the engine
    void deliver(std::uint8_t type, const std::vector<unsigned char>& server, const std::vector<unsigned char>& client = {}) {
        if (!server.empty()) server_out->write(server.data(), static_cast<std::uint32_t>(server.size()));
        if (!client.empty()) {
            server_out->begin_client_part();
            server_out->write(client.data(), static_cast<std::uint32_t>(client.size()));
        }
        server_out->end_packet(type);
        carry(server_side, client_side);
    }
    // a packet from the broker; from now on the engine has a broker link to read
    void deliver_broker(std::uint8_t id, const std::vector<unsigned char>& body) {
        memory_link wire;
        ds::license_stream out(&wire);
        if (!body.empty()) out.write(body.data(), static_cast<std::uint32_t>(body.size()));
        out.end_packet(id);
        broker_side.feed(wire.outbox);
        broker_up = true;
    }
    // what the engine sent, to the server's reader
    void collect() { carry(client_side, server_side); }
    // drops what the engine sent
    void discard() { client_side.outbox.clear(); }
    // one packet the engine sent, read by the server side; false when none is complete
    bool next_sent() { return server_in->receive_packet(); }

    bool is_broker_link_ready() override { return true; }
    bool is_session_link_up() override { return up; }
    bool is_logo_received() override { return true; }
    ds::license_stream* broker_stream() override { return broker_up ? broker_in.get() : nullptr; }
    std::shared_ptr<ds::locked_stream<ds::crypto_ostream>> sending() override {
        return up ? std::make_shared<ds::locked_stream<ds::crypto_ostream>>(client_out) : nullptr;
    }
    std::shared_ptr<ds::locked_stream<ds::crypto_istream>> receiving() override {
        return up ? std::make_shared<ds::locked_stream<ds::crypto_istream>>(client_in) : nullptr;
    }
    std::size_t send_backlog() override { return 0; }
    ds::client_type::type client_type() override { return own_id == 0 ? ds::client_type::host : ds::client_type::guest; }
    std::uint32_t own_user_id() override { return own_id; }
    std::wstring user_name() override { return L"Hanna"; }
    std::uint32_t session_id() override { return 4711; }
    std::uint32_t flags() override { return 0; }
    std::uint32_t max_viewers() override { return 25; }
    void set_switched_view(bool on) override { switched = on; }
    void set_reconnect_done_callback(boost::function<void()> cb) override { reconnect_done = std::move(cb); }

    bool up = true;
    bool switched = false;
    std::uint32_t own_id = 0;
    boost::function<void()> reconnect_done;
    memory_link client_side, server_side;
    bool broker_up = false;
    memory_link broker_side;
    std::unique_ptr<ds::license_stream> broker_in;
    std::shared_ptr<ds::crypto_istream> client_in;
    std::shared_ptr<ds::crypto_ostream> client_out;
    std::shared_ptr<ds::crypto_istream> server_in;
    std::shared_ptr<ds::crypto_ostream> server_out;
};

} // namespace zv_test
