#include "gui/controls/link_target.hpp"

#include "foundation/strings.hpp"

namespace ds::gui::controls {

namespace {

bool starts_with(const std::wstring& text, const std::wstring& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

std::optional<std::wstring> within_bound(std::wstring target) {
    if (target.size() > max_url_length) return std::nullopt;
    return target;
}

} // namespace

std::optional<std::wstring> link_target(const std::wstring& text) {
    if (text.size() > max_url_length) return std::nullopt;
    if (is_url(text)) return text;
    const std::wstring www = L"www.", mailto = L"mailto:";
    if (starts_with(text, www) && is_url(L"http://" + text)) return within_bound(L"http://" + text);
    // "mailto:" once, never a second time in front of it
    if (starts_with(text, mailto)) {
        if (is_mail_address(text.substr(mailto.size()))) return text;
        return std::nullopt;
    }
    if (is_mail_address(text)) return within_bound(mailto + text);
    return std::nullopt;
}

} // namespace ds::gui::controls
