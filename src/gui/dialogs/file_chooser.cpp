/*
 * Fills the Windows structure for the common open and save dialogs and hands back the chosen path.
 * One template serves both, its tag selecting the call at compile time, and the functions at the
 * end wrap it as callables for windows.
 */
#include "gui/dialogs/file_chooser.hpp"

#include <commdlg.h>

#include <algorithm>
#include <type_traits>
#include <vector>

namespace ds::gui::system {

template <class Tag> bool file_chooser<Tag>::show(window* owner) {
    // The path is written over the initial name in this buffer. A short name gets 1024 characters,
    // one of 2000 gets 2001 with its null.
    std::vector<wchar_t> buffer(std::max<std::size_t>(initial_.size() + 1, 1024), L'\0');
    std::copy(initial_.begin(), initial_.end(), buffer.begin());
    // a filter is pairs of texts, each ended by a null, and one more null at the end
    std::wstring filter = filter_;
    if (!filter.empty()) filter.append(2, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = OPENFILENAME_SIZE_VERSION_400W;
    ofn.hwndOwner = owner ? owner->hwnd() : nullptr;
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    ofn.lpstrFilter = filter.empty() ? nullptr : filter.c_str();
    ofn.Flags = OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
    BOOL chosen = FALSE;
    if constexpr (std::is_same_v<Tag, save_tag>) {
        ofn.Flags |= OFN_OVERWRITEPROMPT;
        chosen = GetSaveFileNameW(&ofn);
    } else {
        ofn.Flags |= OFN_FILEMUSTEXIST;
        chosen = GetOpenFileNameW(&ofn);
    }
    if (!chosen) return false;
    buffer.back() = L'\0';
    result_ = buffer.data();
    return true;
}

// The template's body is visible only here, so both variants have to be instantiated for other
// sources to link.
template class file_chooser<open_tag>;
template class file_chooser<save_tag>;

namespace {

template <class Tag> path_chooser system_chooser() {
    return [](window& owner, const std::wstring& initial) -> std::optional<std::wstring> {
        // Each call makes a new chooser, so no earlier path carries over.
        file_chooser<Tag> chooser(initial);
        if (!chooser.show(&owner)) return std::nullopt;
        return chooser.path();
    };
}

} // namespace

path_chooser system_open_chooser() { return system_chooser<open_tag>(); }
path_chooser system_save_chooser() { return system_chooser<save_tag>(); }

} // namespace ds::gui::system
