/*
 * Takes the text of a port field through length, narrowing, pattern and range, in that order, and
 * answers nothing at the first of them that fails.
 */
#include "gui/rules/proxy_input.hpp"

#include "foundation/exception.hpp"
#include "foundation/strings.hpp"

#include <regex>

namespace ds::gui::dialogs {

std::optional<std::uint16_t> parse_proxy_port(const std::wstring& text) {
    // more than five units cannot match: refused before the pattern sees them
    if (text.empty() || text.size() > 5) return std::nullopt;
    std::string narrow;
    try {
        narrow = to_narrow(text);
    } catch (const ds::exception&) {
        return std::nullopt;
    }
    static const std::regex digits("\\d{1,5}");
    if (!std::regex_match(narrow, digits)) return std::nullopt;
    // No more than five digits reach this, so the conversion cannot overflow: 00080 reads as 80.
    const unsigned long value = std::stoul(narrow);
    if (value < 1 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

} // namespace ds::gui::dialogs
