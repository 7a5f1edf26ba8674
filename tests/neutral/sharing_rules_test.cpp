// The window-sharing rules over lists of window facts: keys and groups, the classification
// table, shell popups, the chooser's callbacks over several passes, settling, and the windows a
// stripe must not be taken with.
#include "engine/grabber/grab_core.hpp"
#include "engine/grabber/sharing_rules.hpp"
#include "support/helpers.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <set>

namespace {

using namespace ds::grab;
using zv_test::message_of;
using zv_test::narrow;

constexpr std::uint32_t shown = window_style::visible;

// Builds a window that passes for an ordinary visible application; tests then alter single fields
// such as owner, parent or ex_style. The default process 100 is in the fixture's running set, so
// its group is not swept away as that of an ended process.
window_fact app(window_handle h, const std::wstring& exe_path, const std::wstring& title, std::uint32_t pid = 100,
                const std::wstring& cls = L"AppWindow") {
    window_fact f;
    f.handle = h;
    f.style = shown;
    f.bounds = ds::rect(10, 10, 200, 150);
    f.class_name = cls;
    f.title = title;
    f.exe_path = exe_path;
    f.process_id = pid;
    return f;
}

// Writes each callback down as one line of text, in the order of arrival, so a test can check both
// what was reported and how often. The callbacks hold a pointer to this object, so it must stay
// where it is for as long as the rules may call them.
struct chooser {
    std::vector<std::string> log;
    ds::app_list_callbacks callbacks() {
        ds::app_list_callbacks c;
        c.app_added = [this](const std::wstring& key, const std::wstring& exe, const std::wstring& name, bool shared) {
            // The suffix appears only for a shared application, so an expected line without it
            // also asserts that the application was reported as not shared.
            log.push_back("add " + narrow(key) + " | " + narrow(exe) + " | " + narrow(name) + (shared ? " | shared" : ""));
        };
        c.app_removed = [this](const std::wstring& key) { log.push_back("remove " + narrow(key)); };
        c.app_renamed = [this](const std::wstring& key, const std::wstring& name) {
            log.push_back("rename " + narrow(key) + " | " + narrow(name));
        };
        return c;
    }
};

// The rules together with all that a pass needs from outside. Context and switches are plain
// members that persist from pass to pass, so a test changes one between two passes and sees the
// effect of that alone. The lambdas capture this object's address, so a fixture must not be copied
// or moved.
struct rules_fixture {
    sharing_rules rules;
    chooser ch;
    desktop_context context;
    share_switches switches;
    // The processes that count as alive. Erasing a number plays the end of that process; the next
    // pass then finds it gone.
    std::set<std::uint32_t> running{100, 200, 300, 77};

    explicit rules_fixture(std::vector<std::wstring> blacklist = {}) : rules(std::move(blacklist)) {
        rules.set_callbacks(ch.callbacks());
        context.process_alive = [this](std::uint32_t pid) { return running.count(pid) > 0; };
        context.modern_ui_visible = [](window_handle) { return true; };
        // The handles that mark the taskbar and the program manager. Tests that want those windows
        // must use the same numbers, 0x50 and 0x60.
        context.tray = 0x50;
        context.program_manager = 0x60;
    }
    // the windows bottom first, as a test reads easiest; the rules take them top first
    pass_result pass(std::vector<window_fact> bottom_first) {
        // The list is taken by value, so reversing it leaves the caller's windows alone. {tray,
        // folder} reaches the rules as {folder, tray}: the folder lies on top.
        std::reverse(bottom_first.begin(), bottom_first.end());
        return rules.pass(bottom_first, context, switches);
    }
    // Tells three outcomes apart: true is drawn and shared, false is drawn but not shared, and
    // nothing means that the pass left the window out of its ordered list.
    static std::optional<bool> flag_of(const pass_result& r, window_handle h) {
        for (const auto& o : r.ordered)
            if (o.handle == h) return o.shared;
        return std::nullopt;
    }
};

TEST(SharingRules, ApplicationKeysAndExecutableNames) {
    // Below a Program Files folder the key drops the subfolders and the " (x86)", so an
    // application keeps its key when its version folder changes. Only a folder of exactly that
    // name counts: "Program Files.exe" and "Program Filesx" keep their whole path.
    struct row {
        const wchar_t* path;
        const wchar_t* key;
        const wchar_t* exe;
    } rows[] = {
        {L"C:\\Program Files (x86)\\V\\App 2\\app.exe", L"C:\\Program Files\\app.exe", L"app.exe"},
        {L"C:\\Program Files\\app.exe", L"C:\\Program Files\\app.exe", L"app.exe"},
        {L"C:\\Tools\\Program Files.exe", L"C:\\Tools\\Program Files.exe", L"Program Files.exe"},
        {L"D:\\Program Filesx", L"D:\\Program Filesx", L"Program Filesx"},
        {L"Z:\\opt\\x.exe", L"Z:\\opt\\x.exe", L"x.exe"},
        {L"plain.exe", L"plain.exe", L"plain.exe"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(application_key_of_path(r.path), r.key) << narrow(r.path);
        // The name is taken from the key, not from the path, so shortening the key must leave the
        // file name intact.
        EXPECT_EQ(executable_name_of(application_key_of_path(r.path)), r.exe) << narrow(r.path);
    }
    // The lookup ignores case, and an unknown program gives nothing rather than its own file name,
    // which leaves the choice of another name to the caller.
    EXPECT_EQ(friendly_name_of(L"NOTEPAD.EXE"), std::optional<std::wstring>(L"Editor"));
    EXPECT_EQ(friendly_name_of(L"gimp-2.8.exe"), std::optional<std::wstring>(L"Gimp 2.8"));
    EXPECT_EQ(friendly_name_of(L"unknown.exe"), std::nullopt);
}

// One new window of each kind in a first pass: the group it lands in, whether the chooser hears
// of it, and how it is drawn.
TEST(SharingRules, ClassificationTable) {
    struct row {
        const char* what;
        window_fact w;
        share_switches s;
        const char* added; // the chooser's line, or "" when it is not told
        std::optional<bool> shared; // nothing: not drawn at all
        // An empty key means that the window must not create a group at all.
        const wchar_t* key;
    };
    // Three settings of the switches. With new_apps alone, a row shows that sharing new
    // applications does not spill over to the taskbar, the desktop or our own windows, each of
    // which has its own switch.
    share_switches none, all;
    all.desktop = all.taskbar = all.new_apps = all.own = all.transparent = all.modern_ui = true;
    share_switches new_apps;
    new_apps.new_apps = true;
    window_fact tray = app(0x50, L"C:\\Windows\\explorer.exe", L"", 100, L"Shell_TrayWnd");
    window_fact start_button = app(0x51, L"C:\\Windows\\explorer.exe", L"Start", 100, L"Button");
    // The button is tied to the taskbar by its parent handle, the same 0x50 that the context names
    // as the tray.
    start_button.parent = 0x50;
    window_fact progman = app(0x60, L"C:\\Windows\\explorer.exe", L"Program Manager", 100, L"Progman");
    window_fact layered = app(0x70, L"C:\\x\\glass.exe", L"Glass");
    layered.ex_style = window_style::layered;
    window_fact hidden = app(0x71, L"C:\\x\\hidden.exe", L"Hidden");
    hidden.style = 0;
    window_fact minimised = app(0x72, L"C:\\x\\mini.exe", L"Mini");
    // The visible bit is missing here and the rectangle is empty. Minimised together with a
    // caption is enough for the window to count as visible all the same.
    minimised.style = window_style::minimized | window_style::caption;
    minimised.bounds = ds::rect(-32000, -32000, -32000, -32000);
    // The same executable as in the "Word with a document" row: only the title differs, and it
    // moves the window to the Outlook group, so sharing Word does not share mail.
    window_fact word_mail = app(0x80, L"C:\\Program Files (x86)\\Office\\WINWORD.EXE", L"AW: Angebot - Nachricht (HTML)");
    // Three kinds of row carry the special rules. Tablora, the taskbar, the desktop, the toast and
    // our own windows have groups the chooser is not told of. A window left out of drawing makes
    // no group. A path that starts with "ERROR:" cannot name the application, so the process
    // number becomes the key.
    const row rows[] = {
        {"Word as the mail editor", word_mail, none, "add OUTLOOK_WINDOW | OUTLOOK.EXE | Microsoft Outlook", false, L"OUTLOOK_WINDOW"},
        {"Word with a document", app(0x81, L"C:\\Program Files (x86)\\Office\\WINWORD.EXE", L"Dok1 - Word"), none,
         "add C:\\Program Files\\WINWORD.EXE | WINWORD.EXE | Microsoft Word", false, L"C:\\Program Files\\WINWORD.EXE"},
        {"Word, long title", app(0x82, L"C:\\Office\\WINWORD.EXE", L"Dok2 - Microsoft Word"), new_apps,
         "add C:\\Office\\WINWORD.EXE | WINWORD.EXE | Microsoft Word | shared", true, L"C:\\Office\\WINWORD.EXE"},
        {"Outlook", app(0x83, L"C:\\Office\\OUTLOOK.EXE", L"Posteingang"), none,
         "add OUTLOOK_WINDOW | OUTLOOK.EXE | Microsoft Outlook", false, L"OUTLOOK_WINDOW"},
        {"Citrix", app(0x84, L"C:\\Citrix\\wfica32.exe", L"Sitzung"), new_apps, "add Citrix | wfica32.exe | Citrix | shared",
         true, L"Citrix"},
        {"Tablora is always shared", app(0x85, L"C:\\T\\Tablora.exe", L"Tafel"), none, "", true, L"Tablora"},
        {"a new application, share new apps off", app(0x86, L"C:\\x\\tool.exe", L"Werkzeug"), none,
         "add C:\\x\\tool.exe | tool.exe | Werkzeug", false, L"C:\\x\\tool.exe"},
        {"a new application, share new apps on", app(0x87, L"C:\\x\\tool.exe", L"Werkzeug"), new_apps,
         "add C:\\x\\tool.exe | tool.exe | Werkzeug | shared", true, L"C:\\x\\tool.exe"},
        {"friendly name, any case", app(0x88, L"C:\\Windows\\NOTEPAD.EXE", L"x.txt - Editor"), none,
         "add C:\\Windows\\NOTEPAD.EXE | NOTEPAD.EXE | Editor", false, L"C:\\Windows\\NOTEPAD.EXE"},
        {"own window, switch off", app(0x89, L"C:\\x\\zv.exe", L"Zentrova", 100, L"DefaultClass"), new_apps, "", false,
         L"zentrova-fenster"},
        {"own window, switch on", app(0x8A, L"C:\\x\\zentrova.exe", L"Zentrova"), all, "", true, L"zentrova-fenster"},
        {"taskbar, switch off", tray, new_apps, "", false, L"Taskbar_und_Startmenue"},
        {"taskbar, switch on", tray, all, "", true, L"Taskbar_und_Startmenue"},
        {"start button", start_button, all, "", true, L"Taskbar_und_Startmenue"},
        {"desktop", progman, new_apps, "", false, L"Desktop"},
        {"toast: never, whatever the switches", app(0x8B, L"C:\\x\\toast.exe", L"Neu", 100, L"ToastParentWindowClass"), all, "",
         false, L"modern_ui_window_toast_notification_or_other_critical_window"},
        {"dwm is ignored", app(0x8C, L"C:\\Windows\\dwm.exe", L"DWM"), all, "", std::nullopt, L""},
        {"layered, transparent windows not shared: ignored", layered, new_apps, "", std::nullopt, L""},
        {"layered, transparent windows shared", layered, all, "add C:\\x\\glass.exe | glass.exe | Glass | shared", true,
         L"C:\\x\\glass.exe"},
        {"not visible", hidden, all, "", std::nullopt, L""},
        {"minimised with a caption is visible", minimised, new_apps, "add C:\\x\\mini.exe | mini.exe | Mini | shared", true,
         L"C:\\x\\mini.exe"},
        {"an elevated process: its own group, not shared", app(0x8D, L"ERROR: OpenProcess failed", L"Admin", 77), new_apps,
         "add process 77 | ERROR: OpenProcess failed | Admin", false, L"process 77"},
    };
    for (const row& r : rows) {
        // Each row needs rules without memory. The two tool.exe rows use one key but expect
        // different flags, and a group left over from the first would decide the second.
        rules_fixture f;
        f.switches = r.s;
        const pass_result p = f.pass({r.w});
        EXPECT_EQ(rules_fixture::flag_of(p, r.w.handle), r.shared) << r.what;
        // Tests the first character, so "" takes the branch that demands silence from the chooser.
        if (*r.added) {
            ASSERT_EQ(f.ch.log.size(), 1u) << r.what;
            EXPECT_EQ(f.ch.log[0], r.added) << r.what;
        } else {
            // The log is looked at again inside the message because log[0] must not be read when
            // the log is empty, which is the passing case.
            EXPECT_TRUE(f.ch.log.empty()) << r.what << ": " << (f.ch.log.empty() ? "" : f.ch.log[0]);
        }
        // When no key is expected the whole table must be empty, which also catches a group made
        // under some unexpected key.
        if (*r.key) EXPECT_TRUE(f.rules.table().count(r.key)) << r.what;
        else EXPECT_TRUE(f.rules.table().empty()) << r.what;
    }
}

// Both paths are error texts, not names. Were the text used as the key, or all such windows put
// together, one click of the presenter could share a program he did not mean; the process number
// keeps them apart.
TEST(SharingRules, TwoElevatedProcessesDoNotShareOneGroup) {
    rules_fixture f;
    f.pass({app(1, L"ERROR: OpenProcess failed", L"A", 77), app(2, L"ERROR: GetModuleFileNameEx failed", L"B", 300)});
    EXPECT_TRUE(f.rules.table().count(L"process 77"));
    EXPECT_TRUE(f.rules.table().count(L"process 300"));
    // Sharing goes by key, so the choice made here is still in force when the same windows are
    // passed in again.
    f.rules.share_app(L"process 77", true);
    const pass_result p = f.pass({app(1, L"ERROR: OpenProcess failed", L"A", 77), app(2, L"ERROR: GetModuleFileNameEx failed", L"B", 300)});
    EXPECT_EQ(rules_fixture::flag_of(p, 1), true);
    EXPECT_EQ(rules_fixture::flag_of(p, 2), false) << "sharing one elevated process shares no other";
}

TEST(SharingRules, ABlacklistedProgramIsNeverSharedNorOffered) {
    rules_fixture f({L"KeePass.exe"});
    // With this switch on any other new application would be shared at once, so the false flags
    // below can only come from the blacklist. The list entry and the path differ in case, and
    // still match.
    f.switches.new_apps = true;
    const window_fact keepass = app(1, L"C:\\Tools\\keepass.exe", L"Datenbank.kdbx - KeePass");
    window_fact popup = app(2, L"C:\\Tools\\keepass.exe", L"");
    // The popup has no title and belongs to the blacklisted window; it must not slip through by
    // way of its owner.
    popup.owner = 1;
    pass_result p = f.pass({keepass, popup});
    EXPECT_EQ(rules_fixture::flag_of(p, 1), false);
    EXPECT_EQ(rules_fixture::flag_of(p, 2), false);
    EXPECT_TRUE(f.ch.log.empty());
    // even a request for its key does not share it
    f.rules.share_app(L"C:\\Tools\\keepass.exe", true);
    // Passed again because a wrongly set flag would only show in the pass after the request.
    p = f.pass({keepass, popup});
    EXPECT_EQ(rules_fixture::flag_of(p, 1), false);
    EXPECT_EQ(rules_fixture::flag_of(p, 2), false);
    EXPECT_TRUE(f.ch.log.empty());
}

TEST(SharingRules, ShareNewAppsOffKeepsANewApplicationBlackUntilThePresenterSharesIt) {
    rules_fixture f;
    const window_fact w = app(1, L"C:\\x\\tool.exe", L"Werkzeug");
    EXPECT_EQ(rules_fixture::flag_of(f.pass({w}), 1), false);
    // share_app returns true only when the key has a group. For an unknown key it returns false
    // and makes no group, so the table still has one entry at the end.
    EXPECT_TRUE(f.rules.share_app(L"C:\\x\\tool.exe", true));
    EXPECT_EQ(rules_fixture::flag_of(f.pass({w}), 1), true);
    EXPECT_FALSE(f.rules.share_app(L"C:\\x\\other.exe", true)) << "an unknown key changes nothing";
    EXPECT_EQ(f.rules.table().size(), 1u);
}

TEST(SharingRules, AddFiresOnceOverThreePassesAndCountsFollowTheWindows) {
    rules_fixture f;
    const window_fact a = app(1, L"C:\\x\\tool.exe", L"Eins");
    const window_fact b = app(2, L"C:\\x\\tool.exe", L"Eins");
    f.pass({a});
    // The second window has the same path and so the same key: it raises the count of the existing
    // group and is not announced.
    f.pass({a, b});
    f.pass({a, b});
    ASSERT_EQ(f.ch.log.size(), 1u);
    EXPECT_EQ(f.ch.log[0], "add C:\\x\\tool.exe | tool.exe | Eins");
    EXPECT_EQ(f.rules.window_count(L"C:\\x\\tool.exe"), std::optional<std::uint32_t>(2));
    // The count is taken from the windows of the latest pass, so it goes down as well as up.
    f.pass({a});
    EXPECT_EQ(f.rules.window_count(L"C:\\x\\tool.exe"), std::optional<std::uint32_t>(1));
}

// A group lives as long as its process, not its window. That keeps the presenter's choice for an
// application that closes one window and opens another.
TEST(SharingRules, RemoveFiresOnceWhenTheProcessExitsNotWhenOnlyItsWindowCloses) {
    rules_fixture f;
    f.pass({app(1, L"C:\\x\\tool.exe", L"Eins", 200)});
    f.pass({});
    EXPECT_EQ(f.ch.log.size(), 1u) << "the window closed, its process runs: the group stays";
    EXPECT_TRUE(f.rules.table().count(L"C:\\x\\tool.exe"));
    // Without a window there is no count at all, rather than a count of zero.
    EXPECT_EQ(f.rules.window_count(L"C:\\x\\tool.exe"), std::nullopt);
    f.running.erase(200);
    f.pass({});
    // The second empty pass would show a removal reported twice.
    f.pass({});
    ASSERT_EQ(f.ch.log.size(), 2u);
    EXPECT_EQ(f.ch.log[1], "remove C:\\x\\tool.exe");
    EXPECT_TRUE(f.rules.table().empty());
}

// Three lines are expected: two additions and one rename. The third pass repeats the titles of the
// second and must add nothing, and Notepad's title changes are ignored because its name comes from
// the table of friendly names.
TEST(SharingRules, ATitleThatChangesRenamesTheGroupOnceAFriendlyNameNever) {
    rules_fixture f;
    f.pass({app(1, L"C:\\x\\tool.exe", L"Eins"), app(2, L"C:\\Windows\\notepad.exe", L"a.txt - Editor")});
    f.pass({app(1, L"C:\\x\\tool.exe", L"Zwei"), app(2, L"C:\\Windows\\notepad.exe", L"b.txt - Editor")});
    f.pass({app(1, L"C:\\x\\tool.exe", L"Zwei"), app(2, L"C:\\Windows\\notepad.exe", L"b.txt - Editor")});
    ASSERT_EQ(f.ch.log.size(), 3u);
    EXPECT_EQ(f.ch.log[2], "rename C:\\x\\tool.exe | Zwei");
}

TEST(SharingRules, AnUntitledPopupFollowsItsOwnerWhenItsApplicationHasNoGroup) {
    rules_fixture f;
    f.switches.taskbar = true; // would have shared every such popup
    window_fact owner = app(1, L"C:\\x\\editor.exe", L"Editor X", 200);
    window_fact owned = app(2, L"C:\\x\\helper.exe", L"", 300);
    // The owner belongs to another program. As helper.exe has no group of its own, the popup takes
    // over the flag of editor.exe.
    owned.owner = 1;
    window_fact stray = app(3, L"C:\\x\\stray.exe", L"", 300);
    f.rules.pass({owner}, f.context, f.switches);
    // The owner's group must exist before it can be shared, hence the pass before this line.
    f.rules.share_app(L"C:\\x\\editor.exe", true);
    pass_result p = f.pass({owner, owned, stray});
    EXPECT_EQ(rules_fixture::flag_of(p, 2), true) << "owner shared";
    EXPECT_EQ(rules_fixture::flag_of(p, 3), false) << "no owner: not shared, whatever the taskbar switch";
    // Taking the share back must reach the popup in the next pass; it keeps no flag of its own.
    f.rules.share_app(L"C:\\x\\editor.exe", false);
    p = f.pass({owner, owned});
    EXPECT_EQ(rules_fixture::flag_of(p, 2), false);
    EXPECT_EQ(f.rules.table().count(L"C:\\x\\helper.exe"), 0u) << "a popup makes no group";
}

// The taskbar, folder windows and many popups all belong to explorer.exe, so the path cannot tell
// whose popup it is. Parent and foreground window decide instead, and what is left over follows
// the explorer group.
TEST(SharingRules, ShellPopupsOfTheShellFollowTheSwitchOfWhatTheyBelongTo) {
    rules_fixture f;
    f.switches.taskbar = true;
    f.switches.desktop = false;
    window_fact tray = app(0x50, L"C:\\Windows\\explorer.exe", L"", 100, L"Shell_TrayWnd");
    window_fact folder = app(0x90, L"C:\\Windows\\explorer.exe", L"Dokumente", 100, L"CabinetWClass");
    window_fact tray_popup = app(0x91, L"C:\\Windows\\explorer.exe", L"", 100, L"Popup");
    tray_popup.parent = 0x50;
    window_fact menu = app(0x92, L"C:\\Windows\\explorer.exe", L"", 100, L"#32768");
    window_fact other = app(0x93, L"C:\\Windows\\explorer.exe", L"", 100, L"Popup");
    // This first pass makes the groups of the taskbar and of explorer. New applications are not
    // shared here, so the explorer group starts out unshared.
    f.pass({tray, folder});
    f.context.foreground = 0x50;
    pass_result p = f.pass({tray, folder, tray_popup, menu, other});
    EXPECT_EQ(rules_fixture::flag_of(p, 0x91), true) << "child of the taskbar";
    EXPECT_EQ(rules_fixture::flag_of(p, 0x92), true) << "a menu while the taskbar is in front";
    EXPECT_EQ(rules_fixture::flag_of(p, 0x93), true) << "the taskbar is in front";
    // Only the foreground window changes, from the taskbar to the folder, and the same popup 0x93
    // turns from shared to not shared.
    f.context.foreground = 0x90;
    p = f.pass({tray, folder, other});
    EXPECT_EQ(rules_fixture::flag_of(p, 0x93), false) << "the explorer group's own flag";
}

// A layered window of our own with the title "ds_mouse" is reported in own_windows and kept out of
// the ordered list, so it is not drawn as an application window.
TEST(SharingRules, PointerWindowsAreOwnWindowsOnlyWhileTransparentWindowsAreShared) {
    rules_fixture f;
    window_fact pointer = app(5, L"C:\\x\\zentrova.exe", L"ds_mouse", 100, L"DefaultClass");
    pointer.ex_style = window_style::layered;
    f.switches.transparent = true;
    pass_result p = f.pass({pointer});
    EXPECT_EQ(p.own_windows, std::vector<window_handle>{5});
    EXPECT_TRUE(p.ordered.empty());
    f.switches.transparent = false;
    p = f.pass({pointer});
    EXPECT_TRUE(p.own_windows.empty());
    EXPECT_TRUE(p.ordered.empty());
    // Even an ignored window stays in the list of visible ones, so leaving it out of the drawing
    // does not hide it from whoever compares those lists.
    EXPECT_EQ(p.visible.size(), 1u);
}

// The counters checked here: index 0 counts passes in a row with the worker window, index 1 passes
// in a row without it. Each drops to zero when the other case comes up, and drawing starts with
// the fifteenth pass in a row.
TEST(SharingRules, SettlePassesAfterConstructionAndAfterTheWorkerWindowAppears) {
    rules_fixture f;
    const window_fact w = app(1, L"C:\\x\\tool.exe", L"Eins");
    // The same snapshot is given three times, so no window seems to move and the counters alone
    // decide.
    window_snapshot same{{1, w.bounds}};
    for (int n = 1; n <= 14; ++n) {
        f.pass({w});
        EXPECT_EQ(settle_check(f.rules.settle_counters(), same, same, same), settle_decision::skip) << "pass " << n;
    }
    f.pass({w});
    EXPECT_EQ(settle_check(f.rules.settle_counters(), same, same, same), settle_decision::draw);
    EXPECT_EQ(f.rules.settle_counters()[1], 15);
    // the worker window: settles again, then every stripe while it shows waits first
    window_fact worker = app(2, L"C:\\Windows\\explorer.exe", L"", 100, L"WorkerW");
    for (int n = 1; n <= 14; ++n) f.pass({worker});
    // Fourteen passes with the worker window are one short of the fifteen needed, so the stripe is
    // still skipped.
    EXPECT_EQ(f.rules.settle_counters()[0], 14);
    EXPECT_EQ(settle_check(f.rules.settle_counters(), same, same, same), settle_decision::skip);
    // From the fifteenth pass on, each one must ask for the wait, not just the first.
    for (int n = 15; n <= 17; ++n) {
        f.pass({worker});
        EXPECT_EQ(settle_check(f.rules.settle_counters(), same, same, same), settle_decision::wait_then_draw) << n;
    }
    // gone again: the desktop settles anew, without the wait
    f.pass({w});
    EXPECT_EQ(f.rules.settle_counters()[0], 0);
    EXPECT_EQ(settle_check(f.rules.settle_counters(), same, same, same), settle_decision::skip);
    // Starts at 2 because the pass above was already the first without the worker window; fourteen
    // more make fifteen.
    for (int n = 2; n <= 15; ++n) f.pass({w});
    EXPECT_EQ(settle_check(f.rules.settle_counters(), same, same, same), settle_decision::draw);
    // a window above the worker window before Windows 8: the stripe is skipped
    EXPECT_EQ(message_of([&] { f.pass({worker, w}); }), L"critical window order");
    // The counter stops at settle_limit instead of growing with every pass, so a long session
    // cannot overflow it.
    for (int n = 0; n < 30000; ++n) f.rules.pass({}, f.context, f.switches);
    EXPECT_EQ(f.rules.settle_counters()[1], sharing_rules::settle_limit);
}

TEST(SharingRules, ModernUiWindowsAndTheWindowsThatSkipAStripe) {
    rules_fixture f;
    f.context.family = windows_family::windows_8;
    bool cloaked = true;
    // Captures the flag by reference, so setting cloaked further down changes the answer without a
    // new callback.
    f.context.modern_ui_visible = [&](window_handle) { return !cloaked; };
    window_fact launcher = app(1, L"C:\\Windows\\explorer.exe", L"Start", 100, L"ImmersiveLauncher");
    window_fact above = app(2, L"C:\\x\\tool.exe", L"Werkzeug");
    // Bottom first: the launcher lies below the tool window, which is what makes the tool count as
    // modern UI once the launcher is no longer cloaked.
    pass_result p = f.pass({launcher, above});
    EXPECT_EQ(rules_fixture::flag_of(p, 1), std::nullopt) << "cloaked: ignored";
    EXPECT_EQ(rules_fixture::flag_of(p, 2), false);
    cloaked = false;
    f.switches.modern_ui = true;
    // Starts afresh because the first pass already gave tool.exe a group of its own, unshared,
    // which could otherwise take part in the result.
    f.rules = sharing_rules();
    p = f.pass({launcher, above});
    EXPECT_EQ(rules_fixture::flag_of(p, 1), true);
    EXPECT_EQ(rules_fixture::flag_of(p, 2), true) << "above a modern-UI window everything is modern UI";
    EXPECT_EQ(f.rules.table().count(L"modern_ui_window"), 1u);
    EXPECT_EQ(f.rules.settle_counters()[2], 1) << "the start screen was seen";

    // Some windows make a pass throw instead of returning a result. The caller then has nothing to
    // draw from, and the message names the cause of the skipped stripe.
    EXPECT_EQ(message_of([&] { f.pass({app(3, L"C:\\x\\a.exe", L"", 100, L"ImmersiveLauncher"),
                                       app(4, L"C:\\x\\a.exe", L"", 100, L"ImmersiveDragVisual")}); }),
              L"skipping cause ImmersiveDragVisual seen");
    EXPECT_EQ(message_of([&] { f.pass({app(5, L"C:\\Windows\\explorer.exe", L"", 100, L"TaskListThumbnailWnd")}); }),
              L"Mice over Taskbar Thumbnail --> throw to skip this frame");
    // An exception from the callback must come out of the pass with its text unchanged, not be
    // taken as "not visible". The lambda needs its return type spelled out because it has no
    // return statement to deduce it from.
    f.context.modern_ui_visible = [](window_handle) -> bool { throw ds::exception(L"Kein Zugriff auf dwmapi!"); };
    EXPECT_EQ(message_of([&] { f.pass({launcher}); }), L"Kein Zugriff auf dwmapi!");
}

TEST(SharingRules, WindowsOnAnotherVirtualDesktopAreIgnoredOnWindows10) {
    rules_fixture f;
    f.context.family = windows_family::windows_10;
    // Sharing is on for new applications, so only the other desktop can keep the window out of the
    // ordered list. It still appears among the visible ones.
    f.switches.new_apps = true;
    window_fact away = app(1, L"C:\\x\\tool.exe", L"Werkzeug");
    away.on_current_desktop = false;
    const pass_result p = f.pass({away});
    EXPECT_TRUE(p.ordered.empty());
    EXPECT_EQ(p.visible.size(), 1u);
}

TEST(WindowFacts, NextFullImageWhenTheWorkerWindowComesOrGoes) {
    // The first two differ only in the height of one window, 10 against 11; the third holds
    // nothing but the worker window, handle 9.
    const window_snapshot a{{1, ds::rect(0, 0, 10, 10)}}, b{{1, ds::rect(0, 0, 10, 11)}}, worker{{9, ds::rect(0, 0, 5, 5)}};
    const auto is_worker = [](window_handle h) { return h == 9; };
    // Each call compares with this snapshot and then replaces it by the current one, so the order
    // of the calls below matters.
    window_snapshot previous = a;
    EXPECT_EQ(check_next_full(previous, a, is_worker), next_full::no);
    // An ordinary change of size is no reason for a full image; only the worker window's coming or
    // going is.
    EXPECT_EQ(check_next_full(previous, b, is_worker), next_full::no);
    EXPECT_EQ(previous, b);
    EXPECT_EQ(check_next_full(previous, worker, is_worker), next_full::worker_is_there);
    // Works only because the call before left the worker's snapshot in previous.
    EXPECT_EQ(check_next_full(previous, a, is_worker), next_full::worker_was_there);
    EXPECT_EQ(previous, a);
}

// When a stripe reuses the last pass, count_repeated_pass moves the counters on without looking at
// windows. It must count for the same case as the last real pass, or the desktop would never
// settle while nothing changes.
TEST(SharingRules, ATakenPassCountsTheSettlePassesAsThePassItRepeats) {
    rules_fixture f;
    const window_fact w = app(1, L"C:\\x\\tool.exe", L"Eins");
    const window_fact worker = app(2, L"C:\\Windows\\explorer.exe", L"", 100, L"WorkerW");
    f.pass({worker});
    // One real pass and fourteen repeated ones give 15 at index 0. The last counter runs through
    // both cases: 15 here, then 17 after one more real pass and one repeat, while index 0 falls
    // back to 0.
    for (int n = 2; n <= 15; ++n) f.rules.count_repeated_pass();
    EXPECT_EQ(f.rules.settle_counters(), (std::array<std::int32_t, 4>{15, 0, 0, 15}));
    f.pass({w});
    f.rules.count_repeated_pass();
    EXPECT_EQ(f.rules.settle_counters(), (std::array<std::int32_t, 4>{0, 2, 0, 17}));
}

// Before anybody asks for a picture the chooser lists what runs: a listing reports as a pass does
// and keeps the presenter's choice for the stripes to come, but the desktop's settling counts the
// stripes taken in a row, which a listing is not.
TEST(SharingRules, AListingReportsTheApplicationsAndTheirChoiceHoldsForTheStripes) {
    rules_fixture f;
    const window_fact w = app(1, L"C:\\x\\tool.exe", L"Eins", 200);
    const window_fact worker = app(2, L"C:\\Windows\\explorer.exe", L"", 100, L"WorkerW");
    // A pass with the worker window first, so that a listing counted by mistake would show: the
    // windows listed next do not include it, and its counter would drop to zero.
    f.pass({worker});
    const std::array<std::int32_t, 4> settle = f.rules.settle_counters();
    // The rules are called directly here, without the fixture's reversal, so the list must already
    // be top first; with one window both orders are the same.
    std::vector<window_fact> top_first{w};
    f.rules.list_applications(top_first, f.context, f.switches);
    EXPECT_EQ(f.ch.log, std::vector<std::string>{"add C:\\x\\tool.exe | tool.exe | Eins"});
    EXPECT_EQ(f.rules.settle_counters(), settle);
    EXPECT_EQ(f.rules.window_count(L"C:\\x\\tool.exe"), std::optional<std::uint32_t>(1));
    // The group made by the listing is a full one: it can be shared, and the pass that follows
    // uses it without announcing it again.
    ASSERT_TRUE(f.rules.share_app(L"C:\\x\\tool.exe", true));
    const pass_result p = f.pass({w});
    EXPECT_EQ(rules_fixture::flag_of(p, 1), true);
    EXPECT_EQ(f.ch.log.size(), 1u) << "told once";
    // the process ends: the next listing takes it away
    f.running.erase(200);
    // An empty listing also sweeps out groups whose process has ended, so the chooser stays right
    // even while no picture is taken.
    f.rules.list_applications({}, f.context, f.switches);
    EXPECT_EQ(f.ch.log.back(), "remove C:\\x\\tool.exe");
}

// A chooser made anew (the session came back) is told at once of the applications it lists, as
// the presenter left them; what it never lists stays out.
TEST(SharingRules, ANewChooserIsToldOfTheListedApplicationsWithTheirChoice) {
    rules_fixture f({L"KeePass.exe"});
    f.switches.taskbar = true;
    // Four windows, two of them never offered: the blacklisted program and the start menu, which
    // is shared through the taskbar switch.
    f.pass({app(1, L"C:\\x\\tool.exe", L"Eins"), app(2, L"C:\\Windows\\notepad.exe", L"a.txt - Editor"),
            app(3, L"C:\\Tools\\KeePass.exe", L"Datenbank"), app(4, L"C:\\Windows\\explorer.exe", L"Start", 100, L"DV2ControlHost")});
    // The new title makes sure that the replay gives the current name, "Zwei", and not the one
    // first announced.
    f.pass({app(1, L"C:\\x\\tool.exe", L"Zwei"), app(2, L"C:\\Windows\\notepad.exe", L"a.txt - Editor")});
    ASSERT_TRUE(f.rules.share_app(L"C:\\Windows\\notepad.exe", true));
    chooser again;
    // Setting the callbacks is enough to trigger the replay; no pass is needed. The lines come in
    // the order of their keys, so notepad.exe is first although tool.exe was seen before it.
    f.rules.set_callbacks(again.callbacks());
    EXPECT_EQ(again.log, (std::vector<std::string>{"add C:\\Windows\\notepad.exe | notepad.exe | Editor | shared",
                                                   "add C:\\x\\tool.exe | tool.exe | Zwei"}));
    // Empty callbacks must be accepted, with nothing called and nothing more sent to the chooser
    // they replace.
    f.rules.set_callbacks(ds::app_list_callbacks());
    EXPECT_EQ(again.log.size(), 2u);
}

// The number serves as a cheap sign that some flag changed: pass_memory compares it to tell
// whether a remembered pass still holds. A request that changes nothing must therefore leave it
// alone, or a good pass would be thrown away.
TEST(SharingRules, ThePresentersFlagsCountTheirChanges) {
    rules_fixture f;
    f.pass({app(1, L"C:\\x\\tool.exe", L"Eins")});
    const std::uint64_t before = f.rules.flag_changes();
    EXPECT_FALSE(f.rules.share_app(L"C:\\x\\other.exe", true));
    EXPECT_EQ(f.rules.flag_changes(), before);
    EXPECT_TRUE(f.rules.share_app(L"C:\\x\\tool.exe", true));
    EXPECT_NE(f.rules.flag_changes(), before);
}

// A stripe takes the last pass only while everything that pass read is as it was.
TEST(PassMemory, TheLastPassServesOnlyWindowsAsTheyWere) {
    // One shown and one hidden window, because the memory treats them differently: a hidden window
    // may move or change its text without spoiling the pass, but not become visible.
    window_fact shown_window = app(1, L"C:\\x\\tool.exe", L"Eins");
    window_fact hidden = app(2, L"C:\\x\\tool.exe", L"");
    hidden.style = 0;
    const std::vector<window_fact> was{shown_window, hidden};
    pass_result remembered;
    // Gives the remembered result a content that can be recognised when recall hands it back.
    remembered.visible = {{1, shown_window.bounds}};
    share_switches switches;
    pass_memory memory;
    // Remembers the windows with foreground window 1, the switches and 3 as the number of flag
    // changes. The last argument says whether this pass may be reused at all.
    memory.remember(was, 1, switches, 3, remembered, true);

    struct row {
        const char* what;
        // Changes one thing in the copies of what was remembered; a reference it leaves alone
        // stays equal.
        std::function<void(std::vector<window_fact>&, window_handle&, share_switches&, std::uint64_t&)> change;
        bool taken;
    } rows[] = {
        {"nothing changed", [](auto&, auto&, auto&, auto&) {}, true},
        {"a hidden window's rectangle", [](auto& w, auto&, auto&, auto&) { w[1].bounds = ds::rect(0, 0, 5, 5); }, true},
        {"a hidden window's text", [](auto& w, auto&, auto&, auto&) { w[1].title = L"x"; }, true},
        {"the process (read by the next sweep's pass)", [](auto& w, auto&, auto&, auto&) { w[0].process_id = 9; }, true},
        {"moved", [](auto& w, auto&, auto&, auto&) { w[0].bounds = ds::rect(11, 10, 201, 150); }, false},
        {"resized", [](auto& w, auto&, auto&, auto&) { w[0].bounds = ds::rect(10, 10, 200, 151); }, false},
        {"hidden", [](auto& w, auto&, auto&, auto&) { w[0].style = 0; }, false},
        {"shown", [](auto& w, auto&, auto&, auto&) { w[1].style = shown; }, false},
        {"minimised", [](auto& w, auto&, auto&, auto&) { w[0].style |= window_style::minimized; }, false},
        {"layered", [](auto& w, auto&, auto&, auto&) { w[0].ex_style = window_style::layered; }, false},
        {"retitled", [](auto& w, auto&, auto&, auto&) { w[0].title = L"Zwei"; }, false},
        {"on another virtual desktop", [](auto& w, auto&, auto&, auto&) { w[0].on_current_desktop = false; }, false},
        {"a new window", [](auto& w, auto&, auto&, auto&) { w.push_back(app(3, L"C:\\x\\new.exe", L"Neu")); }, false},
        {"a window gone", [](auto& w, auto&, auto&, auto&) { w.pop_back(); }, false},
        {"another z-order", [](auto& w, auto&, auto&, auto&) { std::swap(w[0], w[1]); }, false},
        {"another handle", [](auto& w, auto&, auto&, auto&) { w[0].handle = 7; }, false},
        {"another foreground window", [](auto&, auto& fg, auto&, auto&) { fg = 2; }, false},
        {"a switch", [](auto&, auto&, auto& s, auto&) { s.taskbar = true; }, false},
        {"a group's flag", [](auto&, auto&, auto&, auto& flags) { ++flags; }, false},
    };
    for (const row& r : rows) {
        // Fresh copies for every row, equal to what was remembered, so the row's own change is the
        // only difference that recall can find.
        std::vector<window_fact> now = was;
        window_handle foreground = 1;
        share_switches s = switches;
        std::uint64_t flags = 3;
        r.change(now, foreground, s, flags);
        // Gives a pointer to the remembered result, or null when a new pass has to be made.
        const pass_result* got = memory.recall(now, foreground, s, flags);
        EXPECT_EQ(got != nullptr, r.taken) << r.what;
        if (got) {
            EXPECT_EQ(got->visible, remembered.visible) << r.what;
        }
    }
    memory.forget();
    EXPECT_EQ(memory.recall(was, 1, switches, 3), nullptr) << "forgotten";
    // Everything matches this time, yet the pass is refused: the cloak state is not among the
    // values compared, so a change in it would go unnoticed.
    memory.remember(was, 1, switches, 3, remembered, false);
    EXPECT_EQ(memory.recall(was, 1, switches, 3), nullptr) << "a pass that asked for the cloak";
}

// may_be_visible looks at the style alone. It must say yes exactly when some rectangle would make
// is_visible say yes: a wrong no would lose a window, a wrong yes would only fetch a rectangle for
// nothing.
TEST(WindowFacts, AStyleThatCannotShowTheWindowNeedsNoRectangle) {
    // The last entry clears the lowest set bit of the caption mask. That leaves only part of a
    // caption, which tells a test for the whole mask from a test for any of its bits.
    const std::uint32_t bits[] = {window_style::visible, window_style::minimized, window_style::caption,
                                  window_style::caption & (window_style::caption - 1)};
    // An empty rectangle, one with width but no height, and a real one.
    const ds::rect rects[] = {ds::rect(), ds::rect(0, 0, 10, 0), ds::rect(0, 0, 10, 10)};
    // Each of the four bits of the counter switches one style on: 5 is binary 0101 and gives
    // visible with a caption.
    for (std::uint32_t combination = 0; combination < 16; ++combination) {
        std::uint32_t style = 0;
        for (int b = 0; b < 4; ++b)
            if (combination & (1u << b)) style |= bits[b];
        bool shows_somewhere = false;
        for (const ds::rect& r : rects) shows_somewhere = shows_somewhere || is_visible(style, r);
        EXPECT_EQ(may_be_visible(style), shows_somewhere) << std::hex << style;
    }
}

// Windows hands out the handle of a closed window again. A cache that went by the handle alone
// would give the new window the old one's path, and with it the old one's sharing.
TEST(WindowFacts, ARecycledHandleOfAnotherProcessReadsItsRecordAfresh) {
    window_record_cache cache;
    int reads = 0;
    // Counts its calls, so the test can tell a cached answer from a fresh read. It never puts the
    // process number into the record.
    const auto reader = [&](window_handle, std::uint32_t pid) {
        ++reads;
        return window_record{L"Cls", pid == 1 ? L"C:\\shared.exe" : L"C:\\secret.exe", 0};
    };
    EXPECT_EQ(cache.get(7, 1, reader).exe_path, L"C:\\shared.exe");
    EXPECT_EQ(cache.get(7, 1, reader).exe_path, L"C:\\shared.exe");
    EXPECT_EQ(reads, 1);
    // The same handle with another process must be read again. The 2 found in process_id was not
    // set by the reader, so the cache fills it in itself.
    const window_record& r = cache.get(7, 2, reader);
    EXPECT_EQ(r.exe_path, L"C:\\secret.exe");
    EXPECT_EQ(r.process_id, 2u);
    EXPECT_EQ(reads, 2);
}

} // namespace
