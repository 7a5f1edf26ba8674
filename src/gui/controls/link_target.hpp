#pragma once
// What a link label may open for its text, which can come from a peer (the session's links and
// mail address): a web address as it stands, a "www." address with "http://" in front, or a mail
// address as "mailto:"; anything else opens nothing, so that no text reaches the shell as a file
// or with units the shell would read as its own syntax.
#include <optional>
#include <string>

namespace ds::gui::controls {

// ds::is_url of the text or of "http://" and a "www." text; ds::is_mail_address of the text
// (with "mailto:" put in front) or of what follows a "mailto:"; never longer than max_url_length.
std::optional<std::wstring> link_target(const std::wstring& text);

} // namespace ds::gui::controls
