#pragma once
// Which windows of the desktop the presenter shares. One pass walks the top-level windows from
// the bottom of the z-order to the top and decides for each whether it is drawn shared, drawn
// blacked out, or ignored; it groups windows into applications, keeps one shared flag per group,
// reports new, renamed and vanished groups to the chooser, counts windows per group, and notices
// desktop situations in which a stripe must not be taken (it then throws ds::exception).
#include "engine/grabber/window_facts.hpp"
#include "engine/grabber/app_list_callbacks.hpp"
#include "foundation/share_switches.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ds::grab {

enum class windows_family { before_8, windows_8, windows_10 };

// The fixed keys of the built-in groups.
namespace group_key {
extern const std::wstring desktop;        // "Desktop"
extern const std::wstring taskbar;        // "Taskbar_und_Startmenue"
extern const std::wstring own;            // "zentrova-fenster"
extern const std::wstring modern_ui;      // "modern_ui_window"
extern const std::wstring critical;       // toasts and the task switcher
extern const std::wstring outlook;        // "OUTLOOK_WINDOW"
} // namespace group_key

enum class group_kind { own, desktop, taskbar, never, always, plain };

// "C:\Program Files (x86)\V\App 2\app.exe" -> "C:\Program Files\app.exe"
std::wstring application_key_of_path(const std::wstring& exe_path);
// the text after the last backslash
std::wstring executable_name_of(const std::wstring& path);
// the friendly name of an executable (compared without regard to case), or nothing
std::optional<std::wstring> friendly_name_of(const std::wstring& executable);
bool equals_ignoring_case(const std::wstring& a, const std::wstring& b);
// the texts the Windows layer gives for an executable it could not read (an elevated process)
bool is_unreadable_exe_path(const std::wstring& exe_path);

// What a pass needs to know of the desktop besides the windows.
struct desktop_context {
    windows_family family = windows_family::before_8;
    window_handle foreground = 0;
    window_handle tray = 0;            // "Shell_TrayWnd"
    window_handle start_menu = 0;      // "DV2ControlHost", else "BaseBar"
    window_handle program_manager = 0; // "Progman" / "Program Manager"
    // the cloaked test of a modern-UI window (Windows 8 and 10); may throw ds::exception
    std::function<bool(window_handle)> modern_ui_visible;
    // whether a process still runs
    std::function<bool(std::uint32_t process_id)> process_alive;
    // called for each shell popup (the Windows layer reads its GUI thread there)
    std::function<void(window_handle)> shell_popup_seen;
};

struct ordered_window {
    window_handle handle = 0;
    bool shared = false;
    rect bounds;
};

struct pass_result {
    std::vector<ordered_window> ordered; // to draw, bottom first
    window_snapshot visible;             // every visible window, bottom first
    std::vector<window_handle> own_windows; // pointer windows to hide while capturing
};

struct application_entry {
    bool seen = false;
    std::wstring key;
    std::wstring display_name;
    bool friendly = false; // a fixed name: never renamed after a window's text
    bool shared = false;
    std::map<window_handle, std::uint32_t> windows; // window -> process id
    std::wstring pending_name;                      // this pass's window text
    std::wstring executable;                        // as the chooser was told it
    bool reported = false;                          // the chooser lists it
};

class sharing_rules {
public:
    static constexpr std::int32_t settle_limit = 20000;

    explicit sharing_rules(std::vector<std::wstring> blacklist = {}) : blacklist_(std::move(blacklist)) {}

    // One pass over the windows, top of the z-order first (as the system lists them).
    pass_result pass(const std::vector<window_fact>& top_first, const desktop_context& context,
                     const share_switches& switches);

    // One pass that only brings the application table and the chooser up to date (the chooser is
    // shown while no stripe is taken): it counts no settle pass and draws nothing.
    void list_applications(const std::vector<window_fact>& top_first, const desktop_context& context,
                           const share_switches& switches);

    // a new chooser is told at once of every application it lists, as it is now
    void set_callbacks(const app_list_callbacks& callbacks);
    // sets the flag of a known group; an unknown key changes nothing
    bool share_app(const std::wstring& key, bool shared);
    // the group's window count of the last pass, or nothing
    std::optional<std::uint32_t> window_count(const std::wstring& key) const;

    const std::map<std::wstring, application_entry>& table() const { return table_; }
    const std::map<std::wstring, std::uint32_t>& window_counts() const { return window_counts_; }
    // {worker window seen, not seen, start screen seen, not seen}: passes in a row, up to 20000
    const std::array<std::int32_t, 4>& settle_counters() const { return settle_; }
    // a stripe that takes the last pass again counts as a pass over the same windows
    void count_repeated_pass();
    // goes up whenever the presenter changes a group's flag
    std::uint64_t flag_changes() const { return flag_changes_; }

private:
    bool blacklisted(const std::wstring& executable) const;
    void count_settle(bool worker_seen, bool start_seen);

    std::vector<std::wstring> blacklist_;
    app_list_callbacks callbacks_;
    std::map<std::wstring, application_entry> table_;
    std::map<std::wstring, std::uint32_t> window_counts_;
    std::array<std::int32_t, 4> settle_{0, 0, 0, 0};
    bool last_worker_seen_ = false, last_start_seen_ = false;
    std::uint64_t flag_changes_ = 0;
};

// The last pass of the rules with what it read. Reading every window's facts is what a pass
// costs (each read asks the window system), so a stripe whose windows are as they were takes the
// remembered pass: the same handles in the same order with the same styles, and for the visible
// ones the same rectangles, extended styles, texts and virtual desktop, the same foreground
// window, switches and group flags. What such a glance does not see (processes, owners, the
// modern UI's cloak) is read again by the full pass at the start of every sweep.
class pass_memory {
public:
    // `reusable` false: the pass asked what a glance cannot see again (the modern UI's cloak)
    void remember(std::vector<window_fact> top_first, window_handle foreground, const share_switches& switches,
                  std::uint64_t flag_changes, pass_result result, bool reusable);
    void forget() { held_ = false; }
    // the remembered pass, or nothing when any of it differs
    const pass_result* recall(const std::vector<window_fact>& glance_top_first, window_handle foreground,
                              const share_switches& switches, std::uint64_t flag_changes) const;

private:
    bool held_ = false;
    std::vector<window_fact> windows_;
    window_handle foreground_ = 0;
    share_switches switches_;
    std::uint64_t flag_changes_ = 0;
    pass_result result_;
};

// What a glance compares: handle and style; rectangle when the style may show the window; and
// for a visible window its extended style, text and virtual desktop.
bool same_at_a_glance(const window_fact& a, const window_fact& b);

} // namespace ds::grab
