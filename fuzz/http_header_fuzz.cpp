// The tunnel's reading of proxy answers: the input, split at 0xFE bytes, is the proxy's answer
// to each request in turn, arriving a few bytes per polling turn (the first byte says how many).
// Whatever the proxy sends, the tunnel opens or throws a ds::exception; it never crashes.
#include "connection/http.hpp"
#include "connection/proxy_auth.hpp"
#include "support/memory_socket.hpp"

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

namespace {

class echo_ntlm : public ds::ntlm_context {
public:
    std::vector<unsigned char> type1_token() override { return {'T', '1'}; }
    std::vector<unsigned char> type3_token(const std::vector<unsigned char>& challenge) override { return challenge; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 70000) return 0;
    static const bool quiet = [] {
        std::cout.setstate(std::ios::failbit); // the tunnel logs every answer
        return true;
    }();
    (void)quiet;
    static zv_test::memory_socket sock; // costly to make; each input leaves it online and empty
    const std::size_t piece = 1 + data[0] % 64;
    std::vector<std::string> answers(1);
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0xFE) answers.emplace_back();
        else answers.back() += static_cast<char>(data[i]);
    }

    // the parser on its own, as the tunnel uses it
    try {
        const ds::proxy_answer a = ds::parse_proxy_answer(answers[0]);
        (void)ds::ntlm_challenge(a);
        (void)ds::body_length(a);
    } catch (const ds::exception&) {
    }

    ds::socket_stream stream(&sock);
    std::size_t next = 0, seen = 0;
    int idle = 0;
    std::string pending;
    try {
        ds::http h(stream, {"target.test", 443}, {"proxy.test", 3128}, {L"DOM\\user", L"pw"}, L"fuzz",
                   std::make_unique<echo_ntlm>());
        for (int step = 0; step < 20000 && !h.is_ready(); ++step) {
            h.process();
            sock.pump();
            // one answer per request the tunnel sent
            for (; seen < sock.outbox.size(); ++seen)
                if (seen >= 3 && sock.outbox[seen] == '\n' && sock.outbox[seen - 1] == '\r' &&
                    sock.outbox[seen - 2] == '\n' && sock.outbox[seen - 3] == '\r' && next < answers.size())
                    pending += answers[next++];
            if (pending.empty()) {
                if (++idle > 10) break; // waits for bytes that will not come
                continue;
            }
            idle = 0;
            const std::size_t n = std::min(piece, pending.size());
            sock.feed(std::vector<unsigned char>(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n)));
            pending.erase(0, n);
        }
    } catch (const ds::exception&) {
    }
    sock.disconnect();
    sock.outbox.clear();
    sock.inbox.clear();
    sock.taken = 0;
    sock.connect("memory", 1);
    sock.process();
    return 0;
}
