#pragma once
// A link over memory for the packet streams' tests, fuzz targets and benches: what a stream
// writes lands in `outbox`, what is put into the link with feed() is what it reads. No socket.
#include "protocol/byte_stream.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zv_test {

class memory_link : public ds::byte_link {
public:
    void write(const void* data, std::uint32_t count) override {
        const auto* p = static_cast<const unsigned char*>(data);
        outbox.insert(outbox.end(), p, p + count);
    }
    void read(void* data, std::uint32_t count) override {
        if (count > available())
            throw ds::exception(L"memory_link: read of " + std::to_wstring(count) + L" bytes, but only " +
                                std::to_wstring(available()) + L" are there!");
        if (count) std::memcpy(data, inbox.data() + taken, count);
        taken += count;
        if (taken == inbox.size()) inbox.clear(), taken = 0;
    }
    std::uint32_t available() const override { return static_cast<std::uint32_t>(inbox.size() - taken); }
    void skip(std::uint32_t n) override {
        if (n > available()) throw ds::exception(L"memory_link: skip beyond what is there!");
        taken += n;
        if (taken == inbox.size()) inbox.clear(), taken = 0;
    }
    void feed(const std::vector<unsigned char>& bytes) { inbox.insert(inbox.end(), bytes.begin(), bytes.end()); }
    // a socket would send and receive here; over memory everything is there at once
    void pump() {}

    std::vector<unsigned char> outbox;
    std::vector<unsigned char> inbox;
    std::size_t taken = 0;
};

// moves what `from` has written into what `to` reads
inline void carry(memory_link& from, memory_link& to) {
    to.feed(from.outbox);
    from.outbox.clear();
}

} // namespace zv_test
