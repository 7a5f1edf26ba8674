#pragma once
// The system's open and save file dialogs, for the transfer windows and the recording's save.
#include "windows/window.hpp"

#include <functional>
#include <optional>
#include <string>

namespace ds::gui::system {

struct open_tag {};
struct save_tag {};

template <class Tag> class file_chooser {
public:
    explicit file_chooser(std::wstring initial_name = {}) : initial_(std::move(initial_name)) {}

    // Runs the dialog owned by `owner`; true with the chosen path kept, false (the path as it
    // was) when the user cancelled or the dialog failed. The save dialog asks before it
    // overwrites, and neither changes the process's current folder.
    bool show(window* owner);
    std::wstring path() const { return result_; }
    const std::wstring& initial_name() const { return initial_; }
    void set_filter(std::wstring filter) { filter_ = std::move(filter); }

private:
    std::wstring result_;
    std::wstring initial_;
    std::wstring filter_;
};

using open_file_chooser = file_chooser<open_tag>;
using save_file_chooser = file_chooser<save_tag>;

// What a window asks for a path: the owner and the initial name, the path or nothing. The
// windows use the system's dialogs unless a test hands them its own.
using path_chooser = std::function<std::optional<std::wstring>(window& owner, const std::wstring& initial_name)>;
path_chooser system_open_chooser();
path_chooser system_save_chooser();

} // namespace ds::gui::system
