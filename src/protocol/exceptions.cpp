#include "protocol/exceptions.hpp"

#include "foundation/texts.hpp"

namespace ds::proto {

namespace {
std::wstring text(int entry) { return ds::texts::protocol_error_text(entry); }
} // namespace

no_session_server_available::no_session_server_available() : protocol_exception(text(2), 0) {}
session_unavailable::session_unavailable() : protocol_exception(text(3), 8) {}
session_full::session_full() : protocol_exception(text(4), 1) {}
session_closed::session_closed() : protocol_exception(text(5), 9) {}
wrong_password::wrong_password() : protocol_exception(text(6), 8) {}
no_brute_force::no_brute_force() : protocol_exception(text(7), 2) {}
invalid_certificate::invalid_certificate() : protocol_exception(text(8), 0) {}
version_too_low::version_too_low() : protocol_exception(text(9), 0) {}
disconnected::disconnected(const std::wstring& reason) : protocol_exception(text(10) + reason, 0) {}
guest_kicked::guest_kicked() : protocol_exception(text(11), 4) {}
guest_buffer_full::guest_buffer_full() : protocol_exception(text(12), 5) {}
session_ended::session_ended() : protocol_exception(text(13), 3) {}
headless_client_kicked::headless_client_kicked() : protocol_exception(L"Webusers no longer allowed", 6) {}
headless_client_not_allowed::headless_client_not_allowed() : protocol_exception(L"Headless client not allowed", 7) {}

} // namespace ds::proto
