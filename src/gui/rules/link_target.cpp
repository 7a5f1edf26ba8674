#include "gui/rules/link_target.hpp"

#include "foundation/strings.hpp"

namespace ds::gui::controls {

namespace {

bool starts_with(const std::wstring& text, const std::wstring& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

std::optional<std::wstring> within_bound(std::wstring target) {
    if (target.size() > max_url_length) return std::nullopt;
    return target;
}

// an "@" before any "/", "?" or "#": the presenter typed a mail address, not a web page's
bool looks_like_mail_address(const std::wstring& typed) {
    // Without a "/", "?" or "#" the search gives npos, the largest value, so any "@" passes.
    // "a@b/c" gives 1 < 3, a mail address; "b/@a" gives 2 < 1, not one.
    const auto at = typed.find(L'@');
    return at != std::wstring::npos && at < typed.find_first_of(L"/?#");
}

} // namespace

std::optional<std::wstring> link_target(const std::wstring& text) {
    if (text.size() > max_url_length) return std::nullopt;
    if (is_url(text)) return text;
    const std::wstring www = L"www.", mailto = L"mailto:";
    if (starts_with(text, www) && is_url(L"http://" + text)) return within_bound(L"http://" + text);
    // "mailto:" once, never a second time in front of it
    if (starts_with(text, mailto)) {
        const std::wstring address = text.substr(mailto.size());
        if (!starts_with(address, mailto) && is_mail_address(address)) return text;
        return std::nullopt;
    }
    if (is_mail_address(text)) return within_bound(mailto + text);
    return std::nullopt;
}

std::optional<std::wstring> outgoing_link_target(const std::wstring& typed) {
    if (typed.size() > max_url_length) return std::nullopt;
    if (starts_with(typed, L"mailto:") || (typed.find(L"://") == std::wstring::npos && looks_like_mail_address(typed)))
        return link_target(typed);
    if (typed.find(L"://") == std::wstring::npos) return link_target(L"http://" + typed);
    return link_target(typed);
}

std::optional<std::wstring> received_link_target(const std::wstring& received) {
    if (received.size() > max_url_length) return std::nullopt;
    if (is_url(received)) return received;
    const std::wstring mailto = L"mailto:";
    // "mailto:" once, never a second time in front of it
    if (starts_with(received, mailto)) {
        const std::wstring address = received.substr(mailto.size());
        if (!starts_with(address, mailto) && is_mail_address(address)) return received;
        return std::nullopt;
    }
    if (is_mail_address(received)) return within_bound(mailto + received);
    return std::nullopt;
}

std::wstring link_host(const std::wstring& target) {
    const std::wstring mailto = L"mailto:";
    if (starts_with(target, mailto)) {
        const auto at = target.find(L'@');
        // Without a "?" the count wraps to a huge number, which substr cuts to the end of the
        // text. "mailto:a@b?c" gives "b".
        return at == std::wstring::npos ? std::wstring() : target.substr(at + 1, target.find(L'?', at) - at - 1);
    }
    const auto scheme = target.find(L"://");
    if (scheme == std::wstring::npos) return {};
    const std::size_t start = scheme + 3;
    std::wstring authority = target.substr(start, target.find_first_of(L"/?#", start) - start);
    // "user@host": the host is what follows the last "@"
    const auto at = authority.rfind(L'@');
    // The user part goes before the port is looked for, as it may hold a colon itself: "u:p@h:80"
    // becomes "h:80", then "h".
    if (at != std::wstring::npos) authority.erase(0, at + 1);
    const auto colon = authority.find(L':');
    if (colon != std::wstring::npos) authority.erase(colon);
    return authority;
}

} // namespace ds::gui::controls
