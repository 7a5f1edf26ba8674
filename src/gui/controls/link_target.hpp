#pragma once
// What a link label may open for its text, which can come from a peer (the session's links and
// mail address): a web address as it stands, a "www." address with "http://" in front, or a mail
// address as "mailto:"; anything else opens nothing, so that no text reaches the shell as a file.
#include <optional>
#include <string>

namespace ds::gui::controls {

// ^(https?|ftp)://[^\s"<>]+$, ^www\.[^\s"<>]+$ and ^[^\s@]+@[^\s@]+\.[^\s@]+$ ("\s" as in
// ECMAScript); texts longer than max_url_length open nothing.
std::optional<std::wstring> link_target(const std::wstring& text);

// ECMAScript's \s
bool is_link_space(wchar_t c);

} // namespace ds::gui::controls
