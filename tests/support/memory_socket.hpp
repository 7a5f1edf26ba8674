#pragma once
// A socket over two byte buffers, for tests and fuzzing of the layers above the socket: what the
// socket sends lands in `outbox`, what is put into `inbox` arrives with its next process().
#include "connection/socket.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zv_test {

class memory_socket : public ds::socket {
public:
    memory_socket() : ds::socket(L"memory socket") { connect("memory", 1), process(); }
    ~memory_socket() override = default;

    void create() override {}
    void start_connect(const std::string&, std::uint16_t) override {}
    bool connect_done() override { return true; }
    bool wait(std::int32_t, std::uint32_t) override { return true; }
    std::uint32_t send(const void* data, std::uint32_t count) override {
        const auto* p = static_cast<const unsigned char*>(data);
        outbox.insert(outbox.end(), p, p + count);
        return count;
    }
    std::uint32_t recv(void* buffer, std::uint32_t size) override {
        const std::uint32_t n = std::min<std::uint32_t>(size, static_cast<std::uint32_t>(inbox.size() - taken));
        if (n) std::memcpy(buffer, inbox.data() + taken, n);
        taken += n;
        if (taken == inbox.size()) inbox.clear(), taken = 0;
        return n;
    }
    void close() override {}

    // everything pending goes out, everything in the inbox comes in (as far as the ring holds)
    void pump() {
        for (int i = 0; i < 64 && (!send_buffer().empty() || taken < inbox.size()); ++i) process();
        process();
    }
    void feed(const std::vector<unsigned char>& bytes) { inbox.insert(inbox.end(), bytes.begin(), bytes.end()); }

    std::vector<unsigned char> outbox;
    std::vector<unsigned char> inbox;
    std::size_t taken = 0;
};

// moves what `from` has sent into what `to` receives
inline void carry(memory_socket& from, memory_socket& to) {
    from.pump();
    to.feed(from.outbox);
    from.outbox.clear();
    to.pump();
}

} // namespace zv_test
