#pragma once
// The proxy dialog's check of its port field: one to five decimal digits naming a port of
// 1 to 65535; anything else is refused.
#include <cstdint>
#include <optional>
#include <string>

namespace ds::gui::dialogs {

std::optional<std::uint16_t> parse_proxy_port(const std::wstring& text);

} // namespace ds::gui::dialogs
