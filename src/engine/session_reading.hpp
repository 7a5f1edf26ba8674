#pragma once
// What both session machines do alike with the session link: take the next packet, take the
// sending stream (and say so when there is none), and read a packet's fields so that a malformed
// packet is logged and released instead of leaving a reaction. GUI thread only.
#include "engine/session_access.hpp"

#include <functional>
#include <memory>

namespace ds::session_reading {

// true when a whole packet is held in `in`
bool packet_in(session_access& link, std::shared_ptr<locked_stream<crypto_istream>>& in);
// empty, with the error console told, when the session link is down
std::shared_ptr<locked_stream<crypto_ostream>> sending(session_access& link);
// skips what is left of the held packet
void release(crypto_istream& in);
// Runs read; a read that fails is a malformed packet: logged under `who`, released, false. A
// refusal passes.
bool parse(crypto_istream& in, const char* who, const wchar_t* what, const std::function<void()>& read);

} // namespace ds::session_reading
