/*
 * Reads packets from the session link on behalf of the machines. A caller takes a packet with
 * packet_in, reads its fields inside parse, and gives up what is left with release, which parse
 * calls itself when a read fails.
 */
#include "engine/session_reading.hpp"

#include "foundation/exception.hpp"
#include "foundation/strings.hpp"
#include "protocol/exceptions.hpp"

#include <iostream>

namespace ds::session_reading {

bool packet_in(session_access& link, std::shared_ptr<locked_stream<crypto_istream>>& in) {
    in = link.receiving();
    // `in` is replaced even when the answer is false, so a set pointer alone does not mean that a
    // packet is held.
    return in && (*in)->receive_packet();
}

std::shared_ptr<locked_stream<crypto_ostream>> sending(session_access& link) {
    auto s = link.sending();
    if (!s) std::cerr << "ERR: KAWUSCH <-- THIS COULD KILL ME!\n";
    return s;
}

void release(crypto_istream& in) {
    if (in.state() != crypto_istream::complete) return;
    try {
        in.ignore_rest();
    } catch (const ds::exception&) {
        in.skip_packet();
    }
}

bool parse(crypto_istream& in, const char* who, const wchar_t* what, const std::function<void()>& read) {
    try {
        read();
        return true;
    } catch (const proto::protocol_exception&) {
        // Caught ahead of ds::exception so that a refusal reaches the caller instead of being
        // logged as a malformed packet; the packet is not released on this path.
        throw;
    } catch (const ds::exception& e) {
        std::string text, name;
        append_narrow_lossy(text, e.message);
        append_narrow_lossy(name, what);
        std::cerr << who << ": dropping a malformed packet (" << name << "): " << text << "\n";
        release(in);
        return false;
    }
}

} // namespace ds::session_reading
