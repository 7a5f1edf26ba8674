/*
 * Sorts the desktop's windows into application groups and decides from each group's flag and the
 * share switches which windows are shown. pass() walks one window list from bottom to top, has
 * classify() pick a group, looks its key up in table_, and returns the windows in drawing order
 * with their flags. The table outlives the pass, so a flag set by share_app() holds until the
 * group's processes are gone, and changes to the table reach the chooser through callbacks_. A
 * window order that cannot be judged ends the pass with a ds::exception. pass_memory keeps one
 * result for as long as windows, foreground, switches and flags stay the same.
 */
#include "engine/grabber/sharing_rules.hpp"

#include "foundation/exception.hpp"
#include "foundation/logging.hpp"
#include "foundation/strings.hpp"

#include <algorithm>
#include <cwctype>
#include <iostream>

namespace ds::grab {

namespace group_key {
// These strings are the keys under which the groups lie in table_, so share_app() must be given
// exactly the same text. For the fixed groups the key is the display name too; the outlook group
// gets its name from friendly_name_of().
const std::wstring desktop = L"Desktop";
const std::wstring taskbar = L"Taskbar_und_Startmenue";
const std::wstring own = L"zentrova-fenster";
const std::wstring modern_ui = L"modern_ui_window";
const std::wstring critical = L"modern_ui_window_toast_notification_or_other_critical_window";
const std::wstring outlook = L"OUTLOOK_WINDOW";
} // namespace group_key

namespace {

constexpr const char* source_file = "windows\\grabber\\grabber";

// The size check comes first because the start position is an unsigned difference: with a tail
// longer than the text it would wrap round and compare() would throw.
bool ends_with(const std::wstring& s, const std::wstring& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The comparison is case-sensitive, unlike the blacklist and the friendly names, which go through
// equals_ignoring_case().
bool one_of(const std::wstring& s, std::initializer_list<const wchar_t*> names) {
    for (const wchar_t* n : names)
        if (s == n) return true;
    return false;
}

std::string narrow_text(const std::wstring& w) {
    std::string s;
    append_narrow_lossy(s, w);
    return s;
}

struct classified {
    std::wstring key;
    std::wstring display; // empty: the friendly name or the window's text
    group_kind kind = group_kind::plain;
    bool reported = true;
    std::wstring executable; // as the group sees it
};

// The first match wins, so the order is part of the rules: toasts and the task switcher come
// before the modern test, so they stay unshared even when modern windows are shared. worker_seen
// is only ever set here, never cleared, and so tells the caller that a WorkerW lies at or below
// the current window.
classified classify(const window_fact& w, bool modern, const std::wstring& exe, const desktop_context& c,
                    bool& worker_seen) {
    const std::wstring& cls = w.class_name;
    // Fixed groups are not reported: the chooser hears nothing of them through app_added, and
    // their first flag comes from a switch or from their kind instead of new_apps.
    auto fixed = [&](const std::wstring& key, group_kind kind) { return classified{key, key, kind, false, exe}; };
    if (cls == L"ToastParentWindowClass" || cls == L"TaskSwitcherOverlayWnd") return fixed(group_key::critical, group_kind::never);
    if (modern) return fixed(group_key::modern_ui, group_kind::plain);
    if (cls == L"DefaultClass" || exe == L"zentrova.exe") return fixed(group_key::own, group_kind::own);
    if (cls == L"Shell_SecondaryTrayWnd" || cls == L"StartMenuSizingFrame") return fixed(group_key::taskbar, group_kind::taskbar);
    // A handle of 0 stands for "not found" and must not match. The same guard matters more for the
    // tray below: without it, a Button with no parent would count as part of the taskbar when the
    // tray is unknown.
    if (c.program_manager != 0 && w.handle == c.program_manager) return fixed(group_key::desktop, group_kind::desktop);
    if (cls == L"WorkerW") {
        worker_seen = true;
        return fixed(group_key::desktop, group_kind::desktop);
    }
    if ((c.tray != 0 && w.handle == c.tray) || cls == L"DV2ControlHost" || cls == L"Desktop User Picture" ||
        (cls == L"Button" && c.tray != 0 && w.parent == c.tray))
        return fixed(group_key::taskbar, group_kind::taskbar);
    if (exe == L"Tablora.exe") return fixed(L"Tablora", group_kind::always);
    // Several executables share one key here, so a single flag covers them together; wfica32.exe
    // and pnamain.exe both end up in the group Citrix.
    auto named = [&](const wchar_t* key) { return classified{key, key, group_kind::plain, true, exe}; };
    if (one_of(exe, {L"wfica32.exe", L"pnamain.exe", L"wfcrun32.exe"})) return named(L"Citrix");
    if (one_of(exe, {L"Tarvilo Interop.exe", L"Tarvilo.exe"})) return named(L"Tarvilo");
    if (one_of(exe, {L"Snagit32.exe", L"SnagitEditor.exe"})) return named(L"Snagit");
    // The display name stays empty so that the friendly name is looked up by executable. The mail
    // editor case below passes OUTLOOK.EXE as its executable for the same reason: whichever window
    // comes first, the group is called Microsoft Outlook.
    if (exe == L"OUTLOOK.EXE") return classified{group_key::outlook, L"", group_kind::plain, true, exe};
    // Word as the mail editor: its window is titled with the mail's subject, not "... Word"
    if (exe == L"WINWORD.EXE" && !w.title.empty() && !ends_with(w.title, L"Word"))
        return classified{group_key::outlook, L"", group_kind::plain, true, L"OUTLOOK.EXE"};
    return classified{application_key_of_path(w.exe_path), L"", group_kind::plain, true, exe};
}

bool modern_ui_class(const window_fact& w, const std::wstring& exe, windows_family f) {
    const std::wstring& cls = w.class_name;
    if (cls == L"ImmersiveLauncher" || cls == L"ImmersiveBackgroundWindow" || cls == L"MetroGhostWindow") return true;
    if (cls == L"SearchResultsView" && exe == L"explorer.exe") return true;
    if (exe == L"WWAHost.exe" && f != windows_family::before_8) return true;
    if (cls == L"Windows.UI.Core.CoreWindow" && f != windows_family::windows_10) return true;
    return false;
}

// Finds untitled windows and tooltips, which take their flag from a group or an owner instead of
// forming a group. The exclusions are windows that may have no title and still count as ordinary
// ones: those of certain programs, the touch keyboard, and the taskbar and desktop windows
// themselves.
bool is_shell_popup(const window_fact& w, bool modern, const std::wstring& exe, const desktop_context& c) {
    const std::wstring& cls = w.class_name;
    if (exe == L"explorer.exe" && cls == L"NativeHWNDHost" && w.title == L"View Available Networks") return true;
    if (modern) return false;
    if (!(w.title.empty() || one_of(cls, {L"VANUITooltip", L"BatMeterFlyout", L"CiceroUIWndFrame"}))) return false;
    if (one_of(exe, {L"soffice.bin", L"Snagit32.exe", L"Kalmora.exe"})) return false;
    if (one_of(cls, {L"IPTip_Main_Window", L"IPTip_AutoHide_Window", L"WorkerW"})) return false;
    if ((c.tray != 0 && w.handle == c.tray) || cls == L"Shell_TrayWnd") return false;
    if (c.program_manager != 0 && w.handle == c.program_manager) return false;
    return true;
}

// Counts passes in a row: a hit raises one counter up to settle_limit and clears its opposite.
// After three passes with the window and one without, the pair goes from 3 and 0 to 0 and 1.
void count_up(std::int32_t& on, std::int32_t& off) {
    on = std::min(on + 1, sharing_rules::settle_limit);
    off = 0;
}

} // namespace

// Drops the folders between Program Files and the file name, so a program keeps its key across
// versions and both program folders: C:\Program Files (x86)\Foo\bar.exe becomes C:\Program
// Files\bar.exe. The search is case-sensitive, and a path without that folder is its own key.
std::wstring application_key_of_path(const std::wstring& exe_path) {
    static const std::wstring folder = L"\\Program Files";
    const std::size_t at = exe_path.find(folder);
    if (at == std::wstring::npos) return exe_path;
    const std::size_t last = exe_path.rfind(L'\\');
    // A last backslash before the end of the folder name is the one the folder itself starts with,
    // as in C:\Program Files, so there is no file name to keep.
    if (last == std::wstring::npos || last < at + folder.size()) return exe_path;
    return exe_path.substr(0, at) + folder + L"\\" + exe_path.substr(last + 1);
}

std::wstring executable_name_of(const std::wstring& path) {
    const std::size_t last = path.rfind(L'\\');
    return last == std::wstring::npos ? path : path.substr(last + 1);
}

bool equals_ignoring_case(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
    return true;
}

std::optional<std::wstring> friendly_name_of(const std::wstring& executable) {
    static const std::pair<const wchar_t*, const wchar_t*> names[] = {
        {L"explorer.exe", L"Windows Explorer"},
        {L"iexplore.exe", L"Internet Explorer"},
        {L"firefox.exe", L"Mozilla Firefox"},
        {L"outlook.exe", L"Microsoft Outlook"},
        {L"winword.exe", L"Microsoft Word"},
        {L"excel.exe", L"Microsoft Excel"},
        {L"powerpnt.exe", L"Microsoft Powerpoint"},
        {L"pspad.exe", L"PSPad Editor"},
        {L"sidebar.exe", L"Windows Sidebar"},
        {L"Tablora.exe", L"Tablora"},
        {L"Kalmora.exe", L"Corventa Angebotsprogramm"},
        {L"devenv.exe", L"Microsoft Visual Studio :-)"},
        {L"wordpad.exe", L"Wordpad"},
        {L"notepad.exe", L"Editor"},
        {L"TabTip.exe", L"Tablet PC-Eingabebereich"},
        {L"cmd.exe", L"Eingabeaufforderung"},
        {L"gimp-2.0.exe", L"Gimp 2.0"},
        {L"gimp-2.2.exe", L"Gimp 2.2"},
        {L"gimp-2.4.exe", L"Gimp 2.4"},
        {L"gimp-2.6.exe", L"Gimp 2.6"},
        {L"gimp-2.8.exe", L"Gimp 2.8"},
        {L"Safari.exe", L"Safari"},
        {L"opera.exe", L"Opera"},
        {L"ktel32.exe", L"Klicktel"},
        {L"freepdf.exe", L"FreePDF"},
        {L"vmware.exe", L"VMware"},
        {L"filezilla.exe", L"FileZilla"},
        {L"tarvilo.exe", L"Tarvilo"},
    };
    for (const auto& n : names)
        if (equals_ignoring_case(executable, n.first)) return std::wstring(n.second);
    return std::nullopt;
}

// The path field may hold an error text instead of a path. Such a text would otherwise serve as a
// key and throw unrelated processes into one group.
bool is_unreadable_exe_path(const std::wstring& exe_path) {
    return exe_path.empty() || exe_path == L"ERROR: OpenProcess failed" || exe_path == L"ERROR: GetModuleFileNameEx failed";
}

// Compares the bare file name, so an entry applies wherever the program is installed.
bool sharing_rules::blacklisted(const std::wstring& executable) const {
    for (const std::wstring& b : blacklist_)
        if (equals_ignoring_case(b, executable)) return true;
    return false;
}

bool sharing_rules::share_app(const std::wstring& key, bool shared) {
    const auto it = table_.find(key);
    if (it == table_.end()) return false;
    it->second.shared = shared;
    // Counts calls, not real changes: setting a flag to the value it already has also makes
    // results remembered under the old count unusable for recall().
    ++flag_changes_;
    return true;
}

// The four counters form two pairs, worker window seen and not seen, then start screen seen and
// not seen. In each pair one is 0 after a count. The findings are kept so that
// count_repeated_pass() can count them again.
void sharing_rules::count_settle(bool worker_seen, bool start_seen) {
    last_worker_seen_ = worker_seen;
    last_start_seen_ = start_seen;
    if (worker_seen) count_up(settle_[0], settle_[1]);
    else count_up(settle_[1], settle_[0]);
    if (start_seen) count_up(settle_[2], settle_[3]);
    else count_up(settle_[3], settle_[2]);
}

// For a step that takes over an earlier result instead of running pass(): the counters must still
// advance, or the desktop would seem not to settle while nothing changes.
void sharing_rules::count_repeated_pass() { count_settle(last_worker_seen_, last_start_seen_); }

void sharing_rules::set_callbacks(const app_list_callbacks& callbacks) {
    callbacks_ = callbacks;
    if (!callbacks_.app_added) return;
    // The groups found so far are told at once, as app_added otherwise fires only when a group is
    // new. The copy keeps the function alive should a call replace callbacks_.
    const auto added = callbacks_.app_added;
    for (const auto& [key, e] : table_)
        if (e.reported) added(key, e.executable, e.display_name, e.shared);
}

void sharing_rules::list_applications(const std::vector<window_fact>& top_first, const desktop_context& context,
                                      const share_switches& switches) {
    // the desktop settles over the stripes taken in a row: a listing between them is none
    const std::array<std::int32_t, 4> settle = settle_;
    const bool worker = last_worker_seen_, start = last_start_seen_;
    // The result is dropped; what counts are the side effects on the table, the window counts and
    // the callbacks.
    pass(top_first, context, switches);
    settle_ = settle;
    last_worker_seen_ = worker;
    last_start_seen_ = start;
}

// Counts come from the last pass that ran to its end. A group that is still in the table but had
// no counted window in that pass gives nullopt, not 0.
std::optional<std::uint32_t> sharing_rules::window_count(const std::wstring& key) const {
    const auto it = window_counts_.find(key);
    if (it == window_counts_.end()) return std::nullopt;
    return it->second;
}

// A throw leaves the groups entered so far in the table, with their app_added calls made, while
// the settle counters and window counts keep their earlier values. The clean-up at the end is not
// reached either, so an aborted pass removes no group.
pass_result sharing_rules::pass(const std::vector<window_fact>& top_first, const desktop_context& c,
                                const share_switches& s) {
    pass_result r;
    // The marks of the pass before are cleared first; a group still unseen at the end is a
    // candidate for removal.
    for (auto& e : table_) {
        e.second.seen = false;
        e.second.pending_name.clear();
    }
    std::map<std::wstring, std::uint32_t> counts;
    std::set<window_handle> desktop_windows, taskbar_windows;
    std::map<window_handle, bool> entered; // this pass's flags, for popups that follow their owner
    bool worker_seen = false, start_seen = false, modern_found = false, clock_seen = false;
    std::optional<ordered_window> charm_bar;

    // Puts a window into the drawing order. A held charm bar goes in just before the next window
    // that arrives here, even if that one is then left out as layered.
    auto enter = [&](const window_fact& w, bool shared) {
        if (charm_bar) {
            r.ordered.push_back(*charm_bar);
            entered[charm_bar->handle] = charm_bar->shared;
            charm_bar.reset();
        }
        // With transparent windows off, layered ones were filtered out earlier except
        // IPTip_AutoHide_Window. That one still gets its group and count but is kept out of the
        // order here.
        if (w.layered() && !s.transparent) return;
        r.ordered.push_back({w.handle, shared, w.bounds});
        entered[w.handle] = shared;
    };

    // The list is top first, so this runs from the bottom up: later windows cover earlier ones in
    // the result, and an owner, which Windows keeps below its owned windows, has its flag in
    // entered before its popup asks for it.
    for (auto it = top_first.rbegin(); it != top_first.rend(); ++it) {
        const window_fact& w = *it;
        if (!w.visible()) continue;
        // Recorded before the filters, so this list also holds windows that get no group and no
        // place in the order.
        r.visible.push_back({w.handle, w.bounds});
        const std::wstring& cls = w.class_name;

        if (cls != L"IPTip_AutoHide_Window") {
            if (s.transparent && w.title == L"ds_mouse") {
                r.own_windows.push_back(w.handle);
                continue;
            }
            if (!s.transparent && w.layered()) continue;
        }
        if (c.family == windows_family::windows_10 && !w.on_current_desktop) continue;

        const std::wstring exe = executable_name_of(application_key_of_path(w.exe_path));
        if (w.layered() && exe == L"PWMUIAux.EXE" && w.parent == 0) continue;
        if (exe == L"MSASCui.exe" && w.bounds.top < 0) continue;
        if (exe == L"dwm.exe") continue;
        if (c.family == windows_family::windows_10 &&
            (exe == L"WinStore.Mobile.exe" || cls == L"Windows.UI.Core.CoreWindow" ||
             (exe == L"explorer.exe" && cls == L"ApplicationFrameWindow")))
            continue;

        // Once one visible modern window is found, the windows above it count as modern too,
        // whatever their class.
        const bool modern = modern_found || modern_ui_class(w, exe, c.family);
        if (modern) {
            // Without the callback, modern windows are skipped and modern_found stays false, so
            // the windows above them are judged as usual.
            if (!c.modern_ui_visible || !c.modern_ui_visible(w.handle)) continue;
            modern_found = true;
            if (cls == L"ImmersiveLauncher") start_seen = true;
            if (cls == L"ImmersiveDragVisual") throw ds::exception(L"skipping cause ImmersiveDragVisual seen");
            if (cls == L"ImmersiveDropFeedback") throw ds::exception(L"skipping cause ImmersiveDropFeedback seen");
        }
        if (cls == L"EdgeUiInputWndClass" || cls == L"Shell_LightDismissOverlay") continue;
        if (modern && w.title == L"Uhrzeit und Datum") clock_seen = true;
        // The bar bypasses the table and takes the modern_ui switch directly. If the clock was
        // already met further down, it is treated like other windows instead.
        if (w.title == L"Charm Bar" && cls == L"NativeHWNDHost" && !clock_seen) {
            charm_bar = ordered_window{w.handle, s.modern_ui, w.bounds};
            continue;
        }
        if (c.family != windows_family::before_8 && (cls == L"SysShadow" || cls == L"MSO_BORDEREFFECT_WINDOW_CLASS"))
            continue;

        const classified g = classify(w, modern, exe, c, worker_seen);
        if (g.key == group_key::desktop) desktop_windows.insert(w.handle);
        if (g.key == group_key::taskbar) taskbar_windows.insert(w.handle);

        // Before Windows 8, a WorkerW below an ordinary window makes the order unreliable for this
        // pass. Taskbar windows and further WorkerW windows may lie above it.
        if (c.family == windows_family::before_8 && worker_seen && !modern && g.kind != group_kind::taskbar &&
            cls != L"WorkerW") {
            logger::instance().debug_at(source_file, __func__, __LINE__)
                << "!TB && !WorkerW.. --> will throw to skip the part\n";
            throw ds::exception(L"critical window order");
        }
        if (c.family != windows_family::before_8 && (cls == L"TaskListOverlayWnd" || cls == L"TaskListThumbnailWnd"))
            throw ds::exception(L"Mice over Taskbar Thumbnail --> throw to skip this frame");

        // Tests the window's own executable, not the group's: a blacklisted WINWORD.EXE acting as
        // mail editor stays hidden inside a shared Outlook group.
        const bool black = blacklisted(exe);
        // an elevated process whose executable cannot be read: a group of its own, not shared
        const bool unreadable = g.display.empty() && g.key != group_key::outlook && is_unreadable_exe_path(w.exe_path);
        // Process 4120 with an unreadable path gets the key "process 4120". Windows recognised by
        // class or handle have a display name already and keep their group.
        const std::wstring key = unreadable ? L"process " + to_wstring(w.process_id) : g.key;

        // Popups are neither counted nor recorded in a group, and they do not mark it as seen, so
        // a popup alone does not keep a group in the table.
        if (is_shell_popup(w, modern, exe, c)) {
            if (c.shell_popup_seen) c.shell_popup_seen(w.handle);
            const auto known = table_.find(key);
            bool shared;
            if (known == table_.end()) {
                if (g.kind == group_kind::plain) {
                    // the popup of an application that has no group yet follows its owner
                    const window_handle owner = w.owner ? w.owner : w.parent;
                    // An owner that was left out of the order, or that lies above the popup, is
                    // not found, and the popup is then not shared.
                    const auto o = entered.find(owner);
                    shared = owner != 0 && o != entered.end() && o->second;
                } else {
                    shared = s.taskbar;
                }
            } else if (exe != L"explorer.exe") {
                shared = known->second.shared;
            } else if (w.parent != 0 && (w.parent == c.tray || w.parent == c.start_menu)) {
                shared = s.taskbar;
            } else if (w.parent != 0 && w.parent == c.program_manager) {
                shared = s.desktop;
            } else if (one_of(cls, {L"TaskListOverlayWnd", L"TaskListThumbnailWnd", L"VANUITooltip", L"ClockFlyoutWindow"})) {
                // #32768 is the class of Windows menus. It does not say whose menu it is, so the
                // foreground window decides: with the tray in front, the menu follows the taskbar
                // switch.
                shared = s.taskbar;
            } else if (cls == L"#32768" && c.foreground != 0 && (c.foreground == c.tray || c.foreground == c.start_menu)) {
                shared = s.taskbar;
            } else if ((cls == L"#32768" || cls == L"tooltips_class32") && c.foreground != 0 &&
                       c.foreground == c.program_manager) {
                shared = s.desktop;
            } else if (desktop_windows.count(c.foreground)) {
                // The set holds only desktop windows met further down in this same pass.
                shared = s.desktop;
            } else if (taskbar_windows.count(c.foreground)) {
                shared = s.taskbar;
            } else {
                shared = known->second.shared;
            }
            enter(w, shared && !black);
            continue;
        }

        const auto known = table_.find(key);
        if (known == table_.end()) {
            counts[key] = 1;
            application_entry e;
            e.seen = true;
            e.key = key;
            if (!g.display.empty()) {
                e.display_name = g.display;
                // A friendly name is final; only groups named after a window title are renamed
                // later.
                e.friendly = true;
            } else if (auto f = friendly_name_of(g.executable)) {
                e.display_name = *f;
                e.friendly = true;
            } else {
                e.display_name = w.title;
            }
            // Refusals come first, so no switch can share a blacklisted, critical or unreadable
            // group. A taskbar window with its switch on passes the middle tests and ends at the
            // last branch as shared. This sets only the first value: later ordinary windows of the
            // group use the flag in the table.
            bool shared;
            if (black || g.kind == group_kind::never || unreadable) shared = false;
            else if (modern) shared = s.modern_ui;
            else if ((g.kind == group_kind::taskbar && !s.taskbar) || (g.kind == group_kind::desktop && !s.desktop) ||
                     (g.kind == group_kind::own && !s.own))
                shared = false;
            else if (g.kind == group_kind::always) shared = true;
            else if (g.kind == group_kind::plain) shared = s.new_apps;
            else shared = true;
            e.shared = shared;
            e.pending_name = e.display_name;
            e.windows[w.handle] = w.process_id;
            e.executable = g.executable;
            e.reported = g.reported && !black;
            // The entry is stored before app_added is called, so a share_app() from within the
            // callback finds the group.
            table_[key] = e;
            enter(w, shared);
            if (callbacks_.app_added && e.reported) callbacks_.app_added(key, g.executable, e.display_name, shared);
        } else {
            application_entry& e = known->second;
            ++counts[key];
            e.seen = true;
            e.windows[w.handle] = w.process_id;
            // The blacklist is applied again for this window, as share_app() can turn the group's
            // flag on.
            enter(w, e.shared && !black);
            // The last write wins, and the walk goes upwards, so the group takes the title of its
            // topmost counted window.
            if (!e.friendly) e.pending_name = w.title;
        }
    }

    // Reached only by a complete pass, so one that threw does not move the counters.
    count_settle(worker_seen, start_seen);

    window_counts_ = counts;

    for (auto it = table_.begin(); it != table_.end();) {
        application_entry& e = it->second;
        if (e.seen) {
            if (!e.friendly && e.pending_name != e.display_name) {
                std::cout << "renaming App " << narrow_text(e.display_name) << " to " << narrow_text(e.pending_name) << "\n";
                e.display_name = e.pending_name;
                if (callbacks_.app_renamed) callbacks_.app_renamed(e.key, e.display_name);
            }
            ++it;
            continue;
        }
        // A group without a visible window, such as a minimised program, keeps its entry and flag
        // while one of its recorded processes lives. With processes 100 ended and 200 running, it
        // stays. Without a process_alive callback it goes at once.
        bool running = false;
        std::uint32_t last_pid = 0;
        for (const auto& win : e.windows) {
            last_pid = win.second;
            if (c.process_alive && c.process_alive(win.second)) {
                running = true;
                break;
            }
        }
        if (running) {
            ++it;
            continue;
        }
        logger::instance().debug_at(source_file, __func__, __LINE__)
            << last_pid << " (" << e.key << ") is now dead!!\n";
        // Copied because the reference e ends with the erase, and the callback is to run when the
        // group is already out of the table.
        const std::wstring key = e.key;
        it = table_.erase(it);
        if (callbacks_.app_removed) callbacks_.app_removed(key);
    }
    return r;
}

// Compares in steps: a window whose style rules out visibility needs only the same handle and
// style, one that is not visible also the same bounds, and a visible one the rest. A title change
// in a hidden window thus does not force a new pass.
bool same_at_a_glance(const window_fact& a, const window_fact& b) {
    if (a.handle != b.handle || a.style != b.style) return false;
    if (!may_be_visible(a.style)) return true;
    if (a.bounds != b.bounds) return false;
    if (!a.visible()) return true;
    return a.ex_style == b.ex_style && a.title == b.title && a.on_current_desktop == b.on_current_desktop;
}

// A result that is not reusable also retires the one held before, since that belongs to an older
// state of the desktop.
void pass_memory::remember(std::vector<window_fact> top_first, window_handle foreground, const share_switches& switches,
                           std::uint64_t flag_changes, pass_result result, bool reusable) {
    held_ = reusable;
    if (!reusable) return;
    windows_ = std::move(top_first);
    foreground_ = foreground;
    switches_ = switches;
    flag_changes_ = flag_changes;
    result_ = std::move(result);
}

const pass_result* pass_memory::recall(const std::vector<window_fact>& glance, window_handle foreground,
                                       const share_switches& switches, std::uint64_t flag_changes) const {
    if (!held_ || foreground != foreground_ || switches != switches_ || flag_changes != flag_changes_) return nullptr;
    // The lists are compared in order and length, so a mere change of stacking counts: A, B, C
    // against A, C, B fails at the second window. The returned pointer refers to the member and
    // holds until the next remember().
    if (!std::equal(glance.begin(), glance.end(), windows_.begin(), windows_.end(), same_at_a_glance)) return nullptr;
    return &result_;
}

} // namespace ds::grab
