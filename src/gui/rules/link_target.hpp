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

// What the presenter sends for a typed link: a text without a scheme whose "@" comes before any
// "/", "?" or "#" as a mail address ("mailto:" in front, refused unless it is a plain address),
// another text without a scheme with "http://" in front, then the link check.
std::optional<std::wstring> outgoing_link_target(const std::wstring& typed);

// What a participant may open of a received link: an http or https address as it stands, a
// plain mail address (with or without "mailto:") as "mailto:"; nothing without a scheme. A mail
// link with a "?" part (headers, a body, an attachment) or a "#" part is refused rather than cut
// to its address: the prompt offers exactly what arrived.
std::optional<std::wstring> received_link_target(const std::wstring& received);

// The host a checked target opens (no user part, no port), or the mail address's domain.
std::wstring link_host(const std::wstring& target);

} // namespace ds::gui::controls
