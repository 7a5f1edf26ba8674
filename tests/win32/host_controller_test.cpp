// The presenter's controller with its real windows against a host that records what it is asked:
// the test plays the engine's reports and watches the windows and the host's calls.
#include "controllers/host/host_main_controller.hpp"
#include "controllers/host/recording_bar.hpp"
#include "foundation/config.hpp"
#include "foundation/strings.hpp"
#include "foundation/texts.hpp"
#include "gui/dialogs/switch_view.hpp"
#include "recorder/session_recorder.hpp"

#include "dialog_support.hpp"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace dlg = ds::gui::dialogs;

// what the controller asked of the host, one line per call; the share switches kept as the
// grabber keeps them
struct recording_host : ds::host_gui_interface, ds::grabber_gui_interface {
    // The calls in the order they came. Tests compare the whole list, count one exact line or look
    // at the last, so many of them clear it first to see what a single step adds.
    std::vector<std::wstring> calls;
    // Set by the share methods below and handed out by switches(). It belongs to the host, so it
    // outlives a chooser that is made anew.
    ds::grab::share_switches kept;
    // What the controller registered through set_gui_callbacks. A test plays the engine by calling
    // these, which works only after make() has built a controller.
    ds::host_gui_callbacks reports;
    ds::app_list_callbacks app_reports;

    void add(const std::wstring& line) { calls.push_back(line); }
    // The leading space belongs to the flag, so callers append it directly: id 7 with true becomes
    // "mouse 7 true".
    static std::wstring flag(bool on) { return on ? L" true" : L" false"; }
    // Counts whole lines that are equal, not prefixes: "mouse 7" would not match "mouse 7 true".
    int count(const std::wstring& line) const {
        int n = 0;
        for (const auto& c : calls)
            if (c == line) ++n;
        return n;
    }

    void allow_mouse(std::uint32_t id, bool on) override { add(L"mouse " + std::to_wstring(id) + flag(on)); }
    void allow_web_guests(bool on) override { add(L"web" + flag(on)); }
    void cancel_file() override { add(L"cancel file"); }
    void clipboard(const std::wstring& text, std::int32_t to) override { add(L"clip " + std::to_wstring(to) + L" " + text); }
    void end_switchview() override { add(L"end switchview"); }
    void kick_user(std::uint32_t id) override { add(L"kick " + std::to_wstring(id)); }
    void linkpush(const std::wstring& link, std::int32_t to) override { add(L"link " + std::to_wstring(to) + L" " + link); }
    void open_close(bool open) override { add(L"open" + flag(open)); }
    void pause_unpause(bool paused) override { add(L"pause" + flag(paused)); }
    void remove_file(std::uint32_t id) override { add(L"remove file " + std::to_wstring(id)); }
    void send_file(const std::wstring& path, std::int32_t to) override { add(L"send " + std::to_wstring(to) + L" " + path); }
    void start_switchview(std::uint32_t id) override { add(L"switchview " + std::to_wstring(id)); }
    void set_color_depth(ds::color_depth::type d) override { add(L"depth " + std::to_wstring(static_cast<int>(d))); }
    // One object serves as both interfaces, so the host's calls and the share switches' calls land
    // in the same list in their true order.
    ds::grabber_gui_interface& share_switches() override { return *this; }
    void share_app(const std::wstring& key, bool on) override { add(L"app " + key + flag(on)); }
    // The assignment inside the argument stores the switch and passes its new value on to be
    // recorded. The other kept switches that take one flag work the same way.
    void share_desktop(bool on) override { add(L"desktop" + flag(kept.desktop = on)); }
    // The first flag is both monitors, the second the secondary one, and the line keeps that
    // order: "monitor true true" when both are set.
    void share_monitor(bool a, bool b) override {
        kept.both_monitors = a;
        kept.secondary_monitor = b;
        add(L"monitor" + flag(a) + flag(b));
    }
    void share_transparent_windows(bool on) override { add(L"transparent" + flag(kept.transparent = on)); }
    void share_own_windows(bool on) override { add(L"own" + flag(kept.own = on)); }
    void show_control_monitor(bool on) override { add(L"control" + flag(on)); }
    void share_taskbar(bool on) override { add(L"taskbar" + flag(kept.taskbar = on)); }
    // Answers without recording, so asking for the count does not disturb tests that compare the
    // whole list of calls.
    std::uint32_t get_app_window_count(const std::wstring&) override { return 1; }
    void share_new_apps(bool on) override { add(L"new" + flag(kept.new_apps = on)); }
    const ds::grab::share_switches& switches() const override { return kept; }
    void set_gui_callbacks(const ds::host_gui_callbacks& c) override { reports = c; }
    void set_temporary_guest_window(ds::window*) override {}
    void set_app_list_callbacks(const ds::app_list_callbacks& c) override { app_reports = c; }
    void share_winui(bool on) override { add(L"winui" + flag(kept.modern_ui = on)); }
    // Records the request and reports nothing back. Applications appear in the chooser when a test
    // calls app_reports itself.
    void refresh_app_list() override { add(L"list apps"); }
};

bool visible(ds::window& w) { return IsWindowVisible(w.hwnd()) != FALSE; }

// 31 is binary 11111, the five lowest feature bits set.
constexpr std::uint32_t all_features = 31;

struct HostController : ::testing::Test {
    // The configuration is one object for the process, so a change made here would reach later
    // tests. The three values below are read when the fixture is constructed, before SetUp changes
    // them, and TearDown writes them back.
    ds::config& settings = ds::config::instance();
    const bool speed_before = settings.get_high_speed_mode();
    const bool joined_before = settings.get_enable_user_joined_dialog();
    const bool support_before = settings.get_support_mode();
    recording_host host;
    std::vector<std::wstring> switchview_calls;
    // Owned by the fixture, as the callback in make() creates it. It stays null until the
    // controller asks for the dialog.
    std::unique_ptr<dlg::EndSwitchViewDialog> end_dialog;
    // Holds a reference to host and callbacks that capture this fixture, so it must go before
    // either does. It is declared last and also reset first in TearDown.
    std::unique_ptr<ds::hc::host_main_controller> controller;

    // The window class has to exist before the first window is made, and the texts are built in
    // English because tests look for English captions and messages.
    void SetUp() override {
        gui_test::ensure_class();
        ds::texts::build_all_for(ds::texts::english);
        settings.set_enable_user_joined_dialog(false);
        settings.set_high_speed_mode(false);
        // the first controller makes the process's recorder, whichever test it is in: never with
        // the microphone
        ds::sp::recorder_platform no_microphone;
        no_microphone.has_recording_device = [] { return false; };
        ds::sp::session_recorder::install(no_microphone);
    }
    void TearDown() override {
        controller.reset();
        end_dialog.reset();
        settings.set_high_speed_mode(speed_before);
        settings.set_enable_user_joined_dialog(joined_before);
        settings.set_support_mode(support_before);
    }
    // Builds the controller without a session, so there is no main window yet; establish() brings
    // it. The assignment constructs the new controller before it destroys the old one, so a test
    // that makes two resets in between.
    void make() {
        ds::hc::switchview_operations ops;
        // as the main controller does: the dialog with which the presenter ends the switched view
        ops.show_end_switchview_dialog = [this] {
            switchview_calls.push_back(L"end dialog");
            // The dialog gets a callback that does nothing: the tests end or refuse the switched
            // view through host.reports instead.
            end_dialog = std::make_unique<dlg::EndSwitchViewDialog>([] {});
            end_dialog->show();
        };
        // The enum values are recorded as numbers. The tests below expect 1 for the guest and 0
        // for the host.
        ops.do_end_switchview_preliminary = [this](ds::client_type::type who) {
            switchview_calls.push_back(L"preliminary " + std::to_wstring(static_cast<int>(who)));
        };
        ops.do_start_switchview = [this](ds::init_switch_view_action::type a) {
            switchview_calls.push_back(L"active " + std::to_wstring(static_cast<int>(a)));
        };
        ops.do_end_switchview = [this](ds::client_type::type who) {
            switchview_calls.push_back(L"ended " + std::to_wstring(static_cast<int>(who)));
        };
        controller = std::make_unique<ds::hc::host_main_controller>(host, std::move(ops));
    }
    // Plays the engine's report of a session. It may be called again on the same controller, which
    // is how a reconnect is tested.
    void establish(std::uint32_t flags = all_features) {
        host.reports.session_established(12345, ds::color_depth::type(3), flags, 10);
    }
    // Dereferences the controller's pointer, which is null until establish() has run.
    dlg::MainDialog& main() { return *controller->main_dialog(); }
    // Looked up afresh at each use: a second establish() replaces the chooser, and a reference
    // kept from before would dangle.
    dlg::AppChooseDialog& chooser() { return controller->appchoose()->dialog(); }
    void join(std::uint32_t id, const std::wstring& name) { host.reports.user_joined(id, name, 0); }
    // the main window's switch-view button, as a click delivers it
    void click_switch_view() {
        // WM_COMMAND carries the control's id in the low word, the notification in the high word
        // and the control's handle in lParam. SendMessageW returns once the window has handled it,
        // so a test can check the outcome on the next line.
        HWND b = main().switch_view_button().hwnd();
        SendMessageW(main().hwnd(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(b), BN_CLICKED), reinterpret_cast<LPARAM>(b));
    }
};

// The main window comes with the session; the chooser beside it unless in high-speed mode.
TEST_F(HostController, HighSpeedModeShowsTheMainWindowWithoutTheChooser) {
    const struct {
        bool high_speed;
        bool chooser_shown;
    } cases[] = {{false, true}, {true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.high_speed ? "high speed" : "normal");
        // Set before make() and establish(), so that the controller and its windows come up with
        // the mode already in place.
        settings.set_high_speed_mode(c.high_speed);
        make();
        EXPECT_EQ(controller->main_dialog(), nullptr);
        establish();
        ASSERT_NE(controller->main_dialog(), nullptr);
        EXPECT_TRUE(visible(main()));
        EXPECT_EQ(visible(chooser()), c.chooser_shown);
        // The first round's controller and windows go before the next round registers its own with
        // the same host.
        controller.reset();
    }
}

// Support mode: each join grants the pointer once, the chooser shares everything unseen and the
// main window is restricted.
TEST_F(HostController, SupportModeGrantsEveryJoiningParticipantThePointerOnce) {
    settings.set_support_mode();
    make();
    establish();
    join(7, L"Ben");
    EXPECT_EQ(host.count(L"mouse 7 true"), 1);
    int pointer_calls = 0;
    // Counts lines that begin with "mouse ", whatever the id or flag. Together with the check
    // above, this shows that the one grant to 7 was the sole pointer call.
    for (const auto& c : host.calls)
        if (c.rfind(L"mouse ", 0) == 0) ++pointer_calls;
    EXPECT_EQ(pointer_calls, 1);
    EXPECT_FALSE(visible(chooser()));
    EXPECT_TRUE(visible(main()));
    EXPECT_EQ(host.count(L"desktop true"), 1);
    EXPECT_EQ(host.count(L"new true"), 1);
    EXPECT_EQ(main().color_box().selection(), 2);
    EXPECT_FALSE(IsWindowEnabled(main().color_box().hwnd()));
    // Column 2 holds the pointer grant. A width of 0 hides it, so the presenter cannot flip the
    // grant from the list.
    EXPECT_EQ(ListView_GetColumnWidth(main().participants().hwnd(), 2), 0);
}

// Outside support mode nobody gets the pointer by joining; the pointer column flips the grant.
TEST_F(HostController, ThePointerColumnFlipsTheGrant) {
    make();
    establish();
    join(7, L"Ben");
    EXPECT_EQ(host.calls.end(), std::find_if(host.calls.begin(), host.calls.end(),
                                             [](const std::wstring& c) { return c.rfind(L"mouse ", 0) == 0; }));
    host.calls.clear();
    // entry 8 as the window calls it
    controller->main_dialog_bundle().allow_mouse(7);
    // The recording host answers nothing, so the controller side has to remember the grant itself:
    // the first call gives true, the second false.
    controller->main_dialog_bundle().allow_mouse(7);
    EXPECT_EQ(host.calls, (std::vector<std::wstring>{L"mouse 7 true", L"mouse 7 false"}));
}

// Switch view to participant 5: the presenter's windows go, the end dialog shows at its place,
// then the host is asked; a refusal brings the main window back.
TEST_F(HostController, SwitchViewShowsTheEndDialogStartsAndARefusalBringsTheMainWindowBack) {
    make();
    establish();
    join(5, L"Cleo");
    // The upload window is shown first so that the check further down, that it is hidden, means
    // something.
    controller->uploads().show_window();
    ASSERT_TRUE(visible(main()));
    click_switch_view();
    EXPECT_EQ(switchview_calls, std::vector<std::wstring>{L"end dialog"});
    EXPECT_EQ(host.count(L"switchview 5"), 1);
    EXPECT_EQ(host.calls.back(), L"switchview 5");
    ASSERT_TRUE(end_dialog);
    // Screen coordinates with the right and bottom edges exclusive: left 10 and right 248 give the
    // width 238, top 10 and bottom 179 the height 169.
    RECT r{};
    GetWindowRect(end_dialog->hwnd(), &r);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 10);
    EXPECT_EQ(r.right - r.left, 238);
    EXPECT_EQ(r.bottom - r.top, 169);
    EXPECT_TRUE(visible(*end_dialog));
    EXPECT_FALSE(visible(main()));
    EXPECT_FALSE(visible(chooser()));
    EXPECT_FALSE(visible(controller->uploads().upload_window()));

    host.reports.switch_view_refused(ds::client_type::guest);
    EXPECT_EQ(switchview_calls.back(), L"preliminary 1");
    EXPECT_TRUE(visible(main()));
}

// The end of an accepted switched view brings the main window back too.
TEST_F(HostController, TheEndOfASwitchedViewBringsTheMainWindowBack) {
    make();
    establish();
    join(5, L"Cleo");
    click_switch_view();
    // An accepted start leaves the main window hidden; it is the report of the end that brings it
    // back.
    host.reports.switch_view_active(ds::init_switch_view_action::after_start);
    EXPECT_FALSE(visible(main()));
    host.reports.switch_view_ended(ds::client_type::host);
    EXPECT_EQ(switchview_calls,
              (std::vector<std::wstring>{L"end dialog", L"active 1", L"ended 0"}));
    EXPECT_TRUE(visible(main()));
}

// Who leaves goes from the list and from the upload window's recipients.
TEST_F(HostController, AParticipantWhoLeavesGoesFromTheListAndTheRecipients) {
    make();
    establish();
    join(5, L"Cleo");
    join(6, L"Dan");
    auto& window = controller->uploads().upload_window();
    // The recipients are compared with this earlier count rather than a fixed number, so other
    // entries in the choice do not matter.
    const int with_both = window.recipient_choice().count();
    // find_by_param looks a row up by participant id and gives -1 when there is none.
    EXPECT_NE(window.recipient_store().find_by_param(5), -1);
    EXPECT_EQ(main().participants().count(), 2);
    host.reports.user_left(5);
    EXPECT_EQ(main().participants().count(), 1);
    EXPECT_EQ(main().participants().find_by_param(5), -1);
    EXPECT_NE(main().participants().find_by_param(6), -1);
    EXPECT_EQ(window.recipient_choice().count(), with_both - 1);
    EXPECT_EQ(window.recipient_store().find_by_param(5), -1);
    EXPECT_NE(window.recipient_store().find_by_param(6), -1);
}

// The grabber's reports fill the chooser; the chooser's choices reach the host.
TEST_F(HostController, TheGrabbersReportsFillTheChooser) {
    make();
    establish();
    ASSERT_TRUE(host.app_reports.app_added);
    host.app_reports.app_added(L"k1", L"C:\\pattern.exe", L"Pattern", true);
    host.app_reports.app_added(L"k2", L"C:\\notes.exe", L"Notes", false);
    EXPECT_EQ(chooser().applications().count(), 2);
    // The removal names just the key, so the key k2 must find the same row that the report of its
    // addition made.
    host.app_reports.app_removed(L"k2");
    EXPECT_EQ(chooser().applications().count(), 1);
    host.calls.clear();
    controller->main_dialog_bundle().show_control_monitor();
    EXPECT_EQ(host.calls, std::vector<std::wstring>{L"control true"});
    controller.reset();
    // a chooser that is gone gets no more reports
    EXPECT_FALSE(host.app_reports.app_added);
}

// A reconnect reports the session again and the chooser is made anew, while the grabber keeps its
// switches: the new chooser's boxes show what is still shared, and showing it is no choice.
TEST_F(HostController, AfterAReconnectTheChoosersBoxesShowWhatIsStillShared) {
    make();
    establish();
    for (auto* box : {&chooser().desktop_box(), &chooser().taskbar_box(), &chooser().new_apps_box()}) {
        // as a click delivers it
        SendMessageW(box->hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, 0);
        // Both messages carry lParam 0, the client point (0, 0), so the press and the release fall
        // on the same spot of the box and make one click.
        SendMessageW(box->hwnd(), WM_LBUTTONUP, 0, 0);
    }
    const HWND monitors = chooser().monitor_box().hwnd();
    // Choosing an entry from code makes a combo box send no CBN_SELCHANGE, so the notification
    // that a user's choice would bring is sent by hand.
    chooser().monitor_box().select(2);
    SendMessageW(chooser().hwnd(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(monitors), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(monitors));
    ASSERT_EQ(host.count(L"desktop true") + host.count(L"taskbar true") + host.count(L"new true"), 3);
    ASSERT_EQ(host.count(L"monitor true true"), 1);
    // Cleared so that whatever is recorded from here on comes from the reconnect.
    host.calls.clear();

    establish();
    EXPECT_TRUE(chooser().desktop_box().is_checked());
    EXPECT_TRUE(chooser().taskbar_box().is_checked());
    EXPECT_TRUE(chooser().new_apps_box().is_checked());
    EXPECT_TRUE(chooser().shares_new_apps());
    // This box was not clicked. It shows that the new chooser copies the switches one by one
    // instead of checking everything.
    EXPECT_FALSE(chooser().own_windows_box().is_checked());
    EXPECT_EQ(chooser().monitor_box().selection(), 2) << "both monitors";
    // Other calls, such as "list apps", are allowed. rfind with position 0 gives 0 exactly when
    // the line starts with the prefix, so no share switch may have been told again.
    for (const std::wstring& call : host.calls)
        for (const wchar_t* told : {L"desktop ", L"taskbar ", L"new ", L"own ", L"monitor "})
            EXPECT_NE(call.rfind(told, 0), 0u) << ds::to_narrow(call);
}

// Before anybody asks for a picture the grabber has looked at no window: the chooser asks for the
// running applications each time it shows, and again while it shows, and stops once hidden.
TEST_F(HostController, TheChooserAsksForTheRunningApplicationsWhileItShows) {
    make();
    establish();
    ASSERT_TRUE(visible(chooser()));
    EXPECT_EQ(host.count(L"list apps"), 1) << "at the session's start";
    // At least two, not exactly two: pumping may let more than one further request through before
    // the condition is looked at.
    EXPECT_TRUE(gui_test::pump_until([&] { return host.count(L"list apps") >= 2; })) << "while it shows";
    controller->main_dialog_bundle().hide_app_chooser();
    EXPECT_FALSE(visible(chooser()));
    // Cleared after hiding, so the comparison below sees just the request that showing the chooser
    // again makes.
    host.calls.clear();
    controller->main_dialog_bundle().show_app_chooser();
    EXPECT_EQ(host.calls, std::vector<std::wstring>{L"list apps"}) << "shown again";
}

// The recording bar drives the session recorder of the process.
TEST_F(HostController, TheRecordingBarDrivesTheSessionRecorder) {
    ds::sp::recorder_platform platform;
    platform.has_recording_device = [] { return false; };
    ds::sp::session_recorder::install(platform);
    make();
    establish();
    dlg::recording_bar_recorder& bar = main().recorder();
    // Compared by address: no_session_recorder() is the stand-by object for a window without a
    // recorder, and the controller must have passed a different one.
    ASSERT_NE(&bar, &dlg::no_session_recorder());
    bar.start_recording();
    EXPECT_TRUE(ds::sp::session_recorder::instance().is_recording());
    EXPECT_TRUE(bar.was_started());
    bar.pause_recording();
    EXPECT_FALSE(ds::sp::session_recorder::instance().is_recording());
    // The recorder belongs to the process and outlives this test's controller, so the paused
    // recording is reset before the test ends.
    bar.reset();
}

// A recorder that cannot be made, its folder for temporary files missing: the Record button tells
// what failed.
TEST_F(HostController, WhenTheRecorderCannotBeMadeRecordTellsWhatFailed) {
    wchar_t base[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, base);
    // GetTempPathW ends its path with a backslash, so the name follows directly. The process id
    // keeps runs side by side from sharing a name.
    const std::wstring missing = std::wstring(base) + L"zv-no-such-folder-" + std::to_wstring(GetCurrentProcessId());
    const wchar_t* before = _wgetenv(L"TEMP");
    // Copied before TEMP changes, because the pointer from _wgetenv may no longer hold once the
    // environment is written. It is null when the variable is not set, and a string cannot be
    // built from null.
    const std::wstring old_temp = before ? before : L"";
    _wputenv_s(L"TEMP", missing.c_str());
    ds::sp::recorder_platform platform;
    platform.has_recording_device = [] { return false; };
    std::unique_ptr<ds::sp::session_recorder> made;
    // The maker has to run inside this call, while TEMP still names the missing folder. If the
    // constructor throws, the assignment does not happen and made stays null.
    auto bar = ds::hc::session_recording_bar([&]() -> ds::sp::session_recorder& {
        made = std::make_unique<ds::sp::session_recorder>(platform);
        return *made;
    });
    // Put back before the first ASSERT, which would leave the test and keep the wrong TEMP for
    // those that follow.
    _wputenv_s(L"TEMP", old_temp.c_str());
    ASSERT_FALSE(made);
    EXPECT_FALSE(bar->is_recording());

    // Made directly, with no controller behind it, and given the bar by reference; the bar is
    // declared earlier and so outlives the window.
    dlg::MainDialog main(L"7", 0, all_features, 10, ds::main_dialog_callbacks{}, *bar);
    main.show();
    const HWND record = main.record_button().hwnd();
    std::wstring shown;
    // Starts as a text that cannot pass the final check: if the second step never gets as far as
    // measuring, the comparison with an empty string fails.
    std::string clipped = "not shown";
    // The steps run in turn while messages are pumped. A step that returns false is tried again,
    // one that returns true is done. The second writes to shown and clipped, which are declared
    // before the driver and outlive it.
    dialog_test::modal_driver drive({[=] {
                                         dialog_test::post_click(record);
                                         return true;
                                     },
                                     [&] {
                                         const HWND box = dialog_test::window_titled(L"Error");
                                         if (!box) return false;
                                         const auto all = dialog_test::children_of(box);
                                         const dialog_test::child_info* ok = dialog_test::child_with_text(all, L"Ok");
                                         if (!ok) return false;
                                         // The box has several static controls; the longest
                                         // visible text is taken as the message. On equal length
                                         // the first one found stays.
                                         for (const auto& c : all)
                                             if (c.visible && c.class_name == L"Static" && c.text.size() > shown.size()) shown = c.text;
                                         dialog_test::settle(150);
                                         clipped = dialog_test::joined(dialog_test::clipped_texts(box));
                                         dialog_test::screenshot(box, "recorder_not_made");
                                         // Ok comes last, as the clipped texts and the screenshot
                                         // are read from the box while it is open.
                                         dialog_test::post_click(ok->handle);
                                         return true;
                                     }});
    ASSERT_TRUE(gui_test::pump_until([&] { return drive.finished(); }));
    // The driver is finished once the click on Ok is posted, which can be before the box has
    // closed, so its going is awaited separately.
    ASSERT_TRUE(gui_test::pump_until([&] { return !dialog_test::window_titled(L"Error"); }));
    EXPECT_EQ(shown.rfind(L"Could not start recording. The following error occured: SESSION RECORDER: ", 0), 0u)
        << ds::to_narrow(shown);
    EXPECT_NE(shown.find(L"folder for temporary files (TEMP)"), std::wstring::npos) << ds::to_narrow(shown);
    EXPECT_NE(shown.find(missing), std::wstring::npos) << ds::to_narrow(shown);
    EXPECT_EQ(clipped, "") << "the whole reason shows";
    EXPECT_FALSE(bar->is_recording());
}

// The link and clipboard buttons open their sending dialogs, modally, for the participants.
struct opened_dialog {
    std::wstring title;
    // Set at the first sighting, so later ticks of the timer do not post the closing messages
    // again.
    bool seen = false;
};
// A timer procedure gets no pointer of the caller's, so the dialog to look for is passed through
// this variable. While it is null, ticks do nothing.
opened_dialog* watched = nullptr;
void CALLBACK close_when_seen(HWND, UINT, UINT_PTR, DWORD) {
    if (!watched || watched->seen) return;
    HWND w = dialog_test::window_titled(watched->title);
    // Not made or not yet visible: the next tick looks again.
    if (!w || !IsWindowVisible(w)) return;
    watched->seen = true;
    // Posted, not sent, so the timer procedure returns before the dialog starts to close. Escape
    // and WM_CLOSE are both posted, either of which may end the dialog.
    PostMessageW(w, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageW(w, WM_CLOSE, 0, 0);
}

TEST_F(HostController, TheLinkAndClipboardButtonsOpenTheirSendingDialogs) {
    make();
    establish();
    join(5, L"Cleo");
    // Each case pairs the caption to wait for with the button to press: 0 is the link button, 1
    // the clipboard button.
    const std::pair<std::wstring, int> cases[] = {{ds::texts::outgoing_link_dialog_text(2), 0},
                                                  {ds::texts::outgoing_clipboard_dialog_text(0), 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        opened_dialog opened{c.first};
        watched = &opened;
        // Without a window SetTimer ignores the id passed in and returns a new one, which
        // KillTimer needs. The ticks are dispatched by whichever message loop runs on this thread,
        // the modal dialog's included.
        const UINT_PTR timer = SetTimer(nullptr, 0, 20, &close_when_seen);
        HWND b = (c.second == 0 ? main().link_button() : main().clipboard_button()).hwnd();
        // Returns when the modal dialog has closed, so the timer must already be running: it is
        // what closes the dialog.
        SendMessageW(main().hwnd(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(b), BN_CLICKED), reinterpret_cast<LPARAM>(b));
        KillTimer(nullptr, timer);
        // KillTimer does not take back a tick already in the queue. With the pointer cleared, such
        // a tick finds nothing instead of reading opened after its scope has ended.
        watched = nullptr;
        EXPECT_TRUE(opened.seen);
    }
}

} // namespace
