/*
 * Wraps a standard combo box and keeps a map from row index to the caller's key beside it. The
 * control decides where a row lands, so add() and remove_by_key() change the control first and
 * then renumber the map to match. In owner-draw mode draw_row() fetches the text back from the
 * control through row_text() and splits it into two columns. The control holds the texts and the
 * selection, the map just the keys.
 */
#include "gui/controls/combo_box.hpp"

#include "foundation/exception.hpp"
#include "gui/rules/row_columns.hpp"

#include <algorithm>
#include <vector>

namespace ds::gui::controls {

ComboBox::ComboBox(int x, int y, int width, int height, window* parent, DWORD extra_style, bool group,
                   std::function<void(bool, bool)> changed)
    : window(L"", L"COMBOBOX", extra_style | (group ? 0x50230000 : 0x50210000), parent, 0, x, y, width, height),
      changed_(std::move(changed)) {
    window::set_font(font_);
    set_message_handler(WM_COMMAND, [this](window&, WPARAM, LPARAM) -> message_result {
        set_alpha(254);
        if (changed_) {
            const int chosen = selection();
            const auto changed = changed_;
            // The two flags say "not row 1" and "not row 0": row 0 gives (true, false), row 1
            // gives (false, true), and a later row gives (true, true).
            changed(chosen != 1, chosen != 0);
        }
        return {0, false};
    });
    if (extra_style & CBS_OWNERDRAWFIXED)
        set_message_handler(WM_DRAWITEM, [this](window&, WPARAM, LPARAM lparam) -> message_result {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
            if (!item) return {0, false};
            return draw_row(*item);
        });
}

std::wstring ComboBox::row_text(UINT index) {
    const LRESULT length = send_message(CB_GETLBTEXTLEN, index, 0);
    if (length == CB_ERR || length < 0) return L"";
    // One more than the length, since CB_GETLBTEXT also writes the terminating null.
    std::vector<wchar_t> text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT got = send_message(CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
    if (got == CB_ERR || got < 0) return L"";
    return std::wstring(text.data(), static_cast<std::size_t>(std::min(got, length)));
}

message_result ComboBox::draw_row(const DRAWITEMSTRUCT& item) {
    constexpr long margin = 2; // inside the row, at either end
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    const bool disabled = (item.itemState & ODS_DISABLED) != 0;
    const rect area = to_rect(item.rcItem);
    fill_rect(item.hDC, area, GetSysColorBrush(disabled ? COLOR_BTNFACE : selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    // Windows passes -1 when there is no row to draw, as with an empty box; the background and
    // focus are still painted then.
    if (item.itemID != static_cast<UINT>(-1)) {
        const COLORREF colour = GetSysColor(disabled ? COLOR_GRAYTEXT : selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
        const row_columns columns = split_row_columns(row_text(item.itemID));
        rect inner(area.left + margin, area.top, area.right - margin, area.bottom);
        if (!columns.right.empty() && inner.right > inner.left) {
            const long right_width = font_.text_size(item.hDC, columns.right, DT_SINGLELINE | DT_NOPREFIX).cx;
            // one blank apart at the least, as the text's own run would be at its shortest
            const long gap = font_.text_size(item.hDC, L"x x", DT_SINGLELINE | DT_NOPREFIX).cx -
                             font_.text_size(item.hDC, L"xx", DT_SINGLELINE | DT_NOPREFIX).cx;
            font_.draw_text(item.hDC, inner, columns.right, font_alignment_h::right, font_alignment_v::centre, colour,
                            true, DT_NOPREFIX);
            // The right column is drawn first and its space taken from the left one: with 196
            // pixels inside, a right text of 50 and a gap of 4, the left text gets 142 and is
            // shortened to fit.
            inner.right -= right_width + gap;
        }
        if (!columns.left.empty() && inner.right > inner.left)
            font_.draw_text(item.hDC, inner, columns.left, font_alignment_h::left, font_alignment_v::centre, colour,
                            true, DT_NOPREFIX | DT_END_ELLIPSIS);
    }
    if ((item.itemState & ODS_FOCUS) && !(item.itemState & ODS_NOFOCUSRECT)) DrawFocusRect(item.hDC, &item.rcItem);
    return {TRUE, true};
}

int ComboBox::add(const std::wstring& text) {
    const LRESULT index = send_message(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    if (index == CB_ERRSPACE) throw ds::exception(L"ComboBox::add: not enough space left!");
    if (index == CB_ERR) throw ds::exception(L"ComboBox::add failed!");
    const auto at = static_cast<std::uint32_t>(index);
    // A new map is built, as shifting in place could overwrite a neighbour's key. With keys 5 and
    // 7 at rows 0 and 1, an insertion at row 1 leaves 5 at 0, moves 7 to 2 and puts 0 at 1, which
    // the overload with a key then replaces.
    std::map<std::uint32_t, std::uint32_t> moved;
    for (const auto& [i, key] : keys_) moved[i >= at ? i + 1 : i] = key;
    moved[at] = 0;
    keys_ = std::move(moved);
    return static_cast<int>(index);
}

int ComboBox::add(const std::wstring& text, std::uint32_t key) {
    const int index = add(text);
    keys_[static_cast<std::uint32_t>(index)] = key;
    return index;
}

// An index outside the map gives no_key; so does -1, which turns into the largest unsigned value.
std::uint32_t ComboBox::key_of(int index) const {
    const auto found = keys_.find(static_cast<std::uint32_t>(index));
    return found == keys_.end() ? no_key : found->second;
}

// Removes the first row in index order that has the key, and throws if none has. Removing key 7
// from 5, 7, 9 leaves 5 at row 0 and 9 at row 1.
void ComboBox::remove_by_key(std::uint32_t key) {
    for (const auto& [index, k] : keys_) {
        if (k != key) continue;
        const std::uint32_t at = index;
        if (send_message(CB_DELETESTRING, at, 0) == CB_ERR) throw ds::exception(L"ComboBox_DeleteString() failed!");
        std::map<std::uint32_t, std::uint32_t> moved;
        for (const auto& [i, kept] : keys_)
            if (i != at) moved[i > at ? i - 1 : i] = kept;
        keys_ = std::move(moved);
        // Returning at once is required: the map being iterated has just been replaced.
        return;
    }
    throw ds::exception(L"ComboBox_remove_by_key() failed!");
}

int ComboBox::selection() {
    const LRESULT chosen = send_message(CB_GETCURSEL, 0, 0);
    if (chosen == CB_ERR) throw ds::exception(L"No item selected!");
    return static_cast<int>(chosen);
}

// CB_SETCURSEL returns CB_ERR for -1 even though it clears the selection as asked, so that case is
// not an error. Windows sends no change notification for this message, so changed_ is not called
// from here.
void ComboBox::select(int index) {
    if (send_message(CB_SETCURSEL, static_cast<WPARAM>(index), 0) == CB_ERR && index != -1)
        throw ds::exception(L"ComboBox_SetCurSel() failed!");
}

int ComboBox::count() { return static_cast<int>(send_message(CB_GETCOUNT, 0, 0)); }

} // namespace ds::gui::controls
