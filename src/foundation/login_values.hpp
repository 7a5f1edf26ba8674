#pragma once
// What the login accepts before anything reaches the connection manager.
#include <cstdint>
#include <optional>
#include <string>

namespace ds {

// five or six decimal digits, the whole text
bool is_valid_session_number(const std::wstring& text);
// the number of a valid text, else nothing
std::optional<std::int32_t> session_number_of(const std::wstring& text);

// a letter (ASCII or one of ö ä ü Ö Ä Ü ß) or a digit, then at least two of those or blank, full
// stop, comma, underscore or hyphen; matched on the wide text, so other letters fail
bool is_valid_user_name(const std::wstring& name);

} // namespace ds
