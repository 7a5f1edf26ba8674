#pragma once
// A combo box whose rows carry a key of the caller's: the keys follow their rows when a sorted
// insertion or a removal moves them. Made with CBS_OWNERDRAWFIXED | CBS_HASSTRINGS it draws
// each row's two columns (see row_columns) apart: the second whole at the right edge, the first
// shortened with an ellipsis where the box is too narrow for both.
#include "windows/gdi.hpp"
#include "windows/window.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace ds::gui::controls {

class ComboBox : public window {
public:
    // the key of a row that has none
    static constexpr std::uint32_t no_key = 9999;

    ComboBox(int x, int y, int width, int height, window* parent, DWORD extra_style, bool group,
             std::function<void(bool, bool)> changed);

    int add(const std::wstring& text);
    int add(const std::wstring& text, std::uint32_t key);
    std::uint32_t key_of(int index) const;
    void remove_by_key(std::uint32_t key);
    int selection(); // throws "No item selected!"
    void select(int index);
    int count();

private:
    message_result draw_row(const DRAWITEMSTRUCT& item);
    std::wstring row_text(UINT index);

    std::map<std::uint32_t, std::uint32_t> keys_;
    font font_;
    std::function<void(bool, bool)> changed_;
};

} // namespace ds::gui::controls
