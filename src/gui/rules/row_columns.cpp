#include "gui/rules/row_columns.hpp"

namespace ds::gui::controls {

row_columns split_row_columns(const std::wstring& text) {
    const std::size_t run = text.find(L"  ");
    if (run == std::wstring::npos) return {text, L""};
    const std::size_t rest = text.find_first_not_of(L' ', run);
    // blanks at the end make no second column
    if (rest == std::wstring::npos) return {text.substr(0, run), L""};
    return {text.substr(0, run), text.substr(rest)};
}

} // namespace ds::gui::controls
