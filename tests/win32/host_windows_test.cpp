// The presenter's main window and the application chooser for real: clicks, keys and modal
// answers, with recording fakes for the controller's bundles and the recorder.
#include "dialog_support.hpp"

#include "foundation/config.hpp"
#include "foundation/exception.hpp"
#include "foundation/strings.hpp"
#include "foundation/system_info.hpp"
#include "foundation/texts.hpp"
#include "gui/dialogs/appchoosedialog.hpp"
#include "gui/dialogs/file_chooser.hpp"
#include "gui/dialogs/main_dialog.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <string>
#include <utility>
#include <vector>

using namespace dialog_test;
namespace dlg = ds::gui::dialogs;

namespace {

// The primary monitor's size in pixels. Both windows are expected in its middle, so the tests
// compute the expected positions from it and hold at other resolutions too; on a 1280 x 1024
// screen the literal coordinates are checked as well.
int screen_w() { return GetSystemMetrics(SM_CXSCREEN); }
int screen_h() { return GetSystemMetrics(SM_CYSCREEN); }

// what the bundles heard, one line per call
struct heard_calls {
    // Kept in call order and with repeats, so a test can compare the whole vector, look at back()
    // for the latest call, or clear it to start a new step.
    std::vector<std::wstring> lines;
    void add(const std::wstring& line) { lines.push_back(line); }
    // Matches a whole line exactly and says nothing about order or repeats. A test that must prove
    // "once" or "nothing else" compares `lines` instead.
    bool has(const std::wstring& line) const {
        for (const auto& l : lines)
            if (l == line) return true;
        return false;
    }
};

// Fills the callbacks with lambdas that turn each call into one line, for example send_link(5,
// "hello") into "link 5 hello". They hold `heard` by reference, so it has to outlive the window
// that gets the bundle; the tests declare it first, which makes it the last to be destroyed.
ds::main_dialog_callbacks recording_bundle(heard_calls& heard) {
    ds::main_dialog_callbacks c;
    c.end_session = [&] { heard.add(L"end"); };
    c.send_link = [&](std::uint32_t to, const std::wstring& l) { heard.add(L"link " + std::to_wstring(to) + L" " + l); };
    c.send_clipboard = [&](std::uint32_t to, const std::wstring& t) { heard.add(L"clip " + std::to_wstring(to) + L" " + t); };
    c.color_depth = [&](std::int32_t row) { heard.add(L"depth " + std::to_wstring(row)); };
    c.open_close = [&](bool open) { heard.add(open ? L"open true" : L"open false"); };
    c.pause = [&](bool p) { heard.add(p ? L"pause true" : L"pause false"); };
    c.kick = [&](const std::uint32_t& id) { heard.add(L"kick " + std::to_wstring(id)); };
    c.allow_mouse = [&](const std::uint32_t& id) { heard.add(L"mouse " + std::to_wstring(id)); };
    c.start_switchview = [&](const std::uint32_t& id) { heard.add(L"switch " + std::to_wstring(id)); };
    c.show_app_chooser = [&] { heard.add(L"chooser"); };
    // Heard when the main window is hidden: its hide() takes the application chooser down through
    // this callback.
    c.hide_app_chooser = [&] { heard.add(L"hidden"); };
    c.show_control_monitor = [&] { heard.add(L"monitor"); };
    c.show_upload = [&] { heard.add(L"upload"); };
    c.hide_upload = [&] { heard.add(L"hide upload"); };
    return c;
}

// The chooser's counterpart to recording_bundle, with the same rule that `heard` outlives the
// window. `windows_per_app` is the answer for whatever application is asked about: with the
// default 1 no warning is expected, with 3 a row ticked by hand asks first.
ds::app_choose_dialog_callbacks recording_chooser_bundle(heard_calls& heard, std::uint32_t windows_per_app = 1) {
    ds::app_choose_dialog_callbacks c;
    // Builds a callback for the switches that carry one bool, so flag(L"web") called with true
    // adds "web true". The name is captured by value because the parameter is gone once this
    // lambda returns, while the callback lives on in the bundle.
    const auto flag = [&heard](const std::wstring& name) {
        return [&heard, name](bool on) { heard.add(name + (on ? L" true" : L" false")); };
    };
    c.share_app = [&](const std::wstring& key, bool on) { heard.add(L"app " + key + (on ? L" true" : L" false")); };
    c.share_desktop = flag(L"desktop");
    // Both flags are written in the order they arrive: "monitor false true" is what the second row
    // of the monitor choice sends, "monitor true true" the third.
    c.share_monitor = [&](bool a, bool b) {
        heard.add(std::wstring(L"monitor ") + (a ? L"true" : L"false") + L" " + (b ? L"true" : L"false"));
    };
    c.share_transparent_windows = flag(L"transparent");
    c.share_own_windows = flag(L"own");
    c.show_control_monitor = flag(L"control");
    c.share_taskbar = flag(L"taskbar");
    c.share_new_apps = flag(L"new");
    c.allow_web_guests = flag(L"web");
    // Answers without adding a line, so a question about the window count does not disturb the
    // comparisons of whole line lists.
    c.get_app_window_count = [windows_per_app](const std::wstring&) { return windows_per_app; };
    c.share_winui = flag(L"winui");
    return c;
}

// the session recorder as the recording bar sees it, with failures on demand
struct fake_recorder : dlg::recording_bar_recorder {
    // The defaults are an idle recorder with sound. A paused recording is `started` without
    // `recording`; together with `saved` these flags decide what the recording bar offers.
    bool recording = false, started = false, saved = false, ask_microphone = false, sound = true;
    // Each switch makes its call throw before any recording flag changes, so after a failure the
    // recorder stands as it did before the call and the buttons are expected to do the same.
    bool fail_start = false, fail_pause = false, fail_save = false;
    std::vector<bool> save_answers; // what save_as returns, in turn; true once they run out
    int resets = 0, saves = 0;
    std::uint64_t shown = 0;
    bool changed = false;

    bool is_recording() const override { return recording; }
    bool was_started() const override { return started; }
    bool is_saved() const override { return saved; }
    bool should_ask_for_microphone() const override { return ask_microphone; }
    // Leaves `saved` alone: after a save, a new recording counts as unsaved again because reset()
    // cleared the flag first, which is the order the "New" answer has to keep.
    void start_recording() override {
        if (fail_start) throw ds::exception(L"no disk");
        recording = started = true;
    }
    void pause_recording() override {
        if (fail_pause) throw ds::exception(L"stuck");
        recording = false;
    }
    // Clears what was recorded but does not stop a running recording. The count lets a test tell a
    // reset that happened once from none or several.
    void reset() override {
        ++resets;
        started = saved = false;
    }
    // Turns the sound off for good in this fake. Choosing "Only record screen" is expected to end
    // up here, and the tips then read the result through records_sound().
    void disable_audio() override { sound = false; }
    bool records_sound() const override { return sound; }
    // Reports a change once per setting of `changed`: the exchange clears the flag as it returns
    // it, so the next poll sees nothing new.
    bool update_duration() override { return std::exchange(changed, false); }
    std::uint64_t shown_duration() const override { return shown; }
    // Counts attempts, including failing ones. With save_answers {false, true} the first call
    // returns false and leaves `saved` unset, the second returns true and sets it, and later calls
    // succeed too. A call that throws uses up no answer.
    bool save_as(ds::window&) override {
        ++saves;
        if (fail_save) throw ds::exception(L"denied");
        bool answer = true;
        if (!save_answers.empty()) {
            answer = save_answers.front();
            save_answers.erase(save_answers.begin());
        }
        if (answer) saved = true;
        return answer;
    }
};

HWND button_of(HWND box, const std::wstring& text) {
    // The id 2 is the value of IDCANCEL. Other buttons are found by their text; a null result
    // tells answer() to look again later.
    if (text.empty()) return GetDlgItem(box, 2); // its own close button
    const auto all = children_of(box);
    const child_info* c = child_with_text(all, text);
    return c ? c->handle : nullptr;
}

// a modal driver's step: once a box with the caption shows, its button is pressed; the box's text
// is kept in `seen` when asked
std::function<bool()> answer(const std::wstring& caption, const std::wstring& button, std::wstring* seen = nullptr) {
    // The step runs after answer() has returned, so it copies the caption and the button text.
    // `seen` is copied as a pointer, and the string behind it must live until the driver is done.
    // False means "not yet" and true "done, go on to the next step".
    return [=] {
        // a box just answered may still be up when the next step looks: that step waits for
        // the next box instead of answering this one twice
        static HWND last_answered = nullptr;
        // `last_answered` is shared by all steps made here, whichever test they belong to. It is
        // compared by handle, so two steps with the same caption, such as the two "Save" answers
        // in a row, take two different boxes.
        const HWND box = window_titled(caption);
        if (!box || (box == last_answered && IsWindow(box))) return false;
        const HWND b = button_of(box, button);
        // The caption can be up before the box has its buttons; the step then waits for another
        // look instead of giving up.
        if (!b) return false;
        if (seen) {
            // Keeps the longest visible static text, which is the message rather than a short
            // label. It replaces only a shorter string, so a string reused for several boxes keeps
            // its old text unless the new one is longer.
            for (const child_info& c : children_of(box))
                if (c.visible && c.class_name == L"Static" && c.text.size() > seen->size()) *seen = c.text;
        }
        // Comes after the text was read, since the press closes the box and its children go with
        // it.
        post_click(b);
        last_answered = box;
        return true;
    };
}

// presses the button, whose handler opens a box with the caption, and answers it; the box's text is
// kept in `seen` when asked
void press_and_answer(HWND pressed, const std::wstring& caption, const std::wstring& button, std::wstring* seen = nullptr) {
    // The press is the driver's first step and the answer its second. The handler stays inside the
    // modal box until somebody answers, so code placed after a direct press could not do it.
    modal_driver drive({[=] {
                            post_click(pressed);
                            return true;
                        },
                        answer(caption, button, seen)});
    ASSERT_TRUE(pump_until([&] { return drive.finished(); })) << ds::to_narrow(caption);
    // A finished driver means that the answer was pressed, not that the box has gone. Waiting for
    // it to go and then draining the queue lets the handler finish, so callers can check the state
    // at once. A fatal assertion here leaves this helper but not the test that called it.
    ASSERT_TRUE(pump_until([&] { return !window_titled(caption); })) << ds::to_narrow(caption);
    drain();
}

// a real click of the mouse at a point of a window's client area
void click_at(HWND w, POINT p) {
    // `p` is a copy and becomes a screen point. The input goes to whatever window is on top there
    // and arrives through the message queue, so the window has to be visible and uncovered, and
    // the caller must pump before it looks at the effect.
    ClientToScreen(w, &p);
    mouse_to(p.x, p.y);
    mouse_button(true);
    mouse_button(false);
}

// Brings the control's top-level window to the front first, because another window above it would
// take the click. It then clicks the middle of the control's client area.
void click_control(HWND control) {
    SetForegroundWindow(GetAncestor(control, GA_ROOT));
    RECT r{};
    GetClientRect(control, &r);
    click_at(control, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
}

// a real click into a participant's cell
void click_cell(ds::gui::controls::ListView& list, int row, int column) {
    // The list's window has to be in front before the point is worked out and clicked, as with
    // click_control.
    SetForegroundWindow(GetAncestor(list.hwnd(), GA_ROOT));
    RECT r{};
    // LVM_GETSUBITEMRECT reads its question from the rectangle that it fills: the column goes into
    // `top` and the kind of bounds into `left`. Both are overwritten by the answer.
    r.top = column;
    r.left = LVIR_BOUNDS;
    ASSERT_TRUE(list.send_message(LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r)));
    // a sub-item's bounds of column 0 are the whole row's
    const long right = column == 0 ? r.left + 40 : r.right;
    // clicks alternate between two points apart, so that two in a row are no double click
    static bool left_third = false;
    left_third = !left_third;
    // One third or two thirds across the cell: for a cell from 100 to 190 the clicks land at 130
    // and 160 in turn. In column 0, cut to its first 40 pixels, they land 13 and 26 pixels from
    // the left.
    const long x = r.left + (right - r.left) * (left_third ? 1 : 2) / 3;
    click_at(list.hwnd(), POINT{x, (r.top + r.bottom) / 2});
}

// a real click on a row's check box
void click_check_box(ds::gui::controls::ListView& list, int row) {
    SetForegroundWindow(GetAncestor(list.hwnd(), GA_ROOT));
    RECT r{};
    // For LVM_GETITEMRECT the kind of bounds is passed in `left`, and the message then overwrites
    // it with the result.
    r.left = LVIR_BOUNDS;
    ASSERT_TRUE(list.send_message(LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r)));
    // The box is found by asking the list about each x along the middle of the row. This way the
    // test assumes neither its width nor its indent, which change with theme and scaling.
    std::vector<long> on_box;
    for (long x = r.left; x < r.right; ++x) {
        LVHITTESTINFO hit{};
        hit.pt = POINT{x, (r.top + r.bottom) / 2};
        list.send_message(LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
        // A list view draws its check box as the item's state image, hence this flag. The row is
        // compared too, so a hit on a neighbour does not count.
        if (hit.iItem == row && (hit.flags & LVHT_ONITEMSTATEICON)) on_box.push_back(x);
    }
    // Keeps the two click points apart and inside the array. With 8 hits the indexes used below
    // are 1 and 6, with 16 they are 1 and 14; the outermost pixel on either side is left out.
    ASSERT_GE(on_box.size(), 8u) << "no check box in the row";
    // its two sides in turn: two clicks in a row are no double click
    static bool left_side = false;
    left_side = !left_side;
    const long x = left_side ? on_box[1] : on_box[on_box.size() - 2];
    click_at(list.hwnd(), POINT{x, (r.top + r.bottom) / 2});
}

// The row's lParam is the participant's id. It tells who sits in a row even after rows have
// changed places, which the row number cannot.
LPARAM param_of(ds::gui::controls::ListView& list, int row) {
    LVITEMW entry{};
    entry.mask = LVIF_PARAM;
    entry.iItem = row;
    return list.get_item(entry).lParam;
}

// The settings are one object for the whole process, so the fixture saves the switches its tests
// change and puts them back. `settings` must stay the first member: the others read it in their
// initialisers, and members are initialised in declaration order. The tests build their windows
// after setting the switches, because the windows take them over at construction.
struct HostWindows : ::testing::Test {
    ds::config& settings = ds::config::instance();
    const bool joined_before = settings.get_enable_user_joined_dialog();
    const bool aero_before = settings.get_disable_aero();
    const bool ignore_before = settings.get_ignore_open_multiple_windows();
    const bool speed_before = settings.get_high_speed_mode();
    // English texts make the captions compared below hold whatever language was built before. The
    // three switches start off, so a test that needs one turns it on before it makes its window.
    // The composition switch is not set here; tests that depend on it choose it themselves.
    void SetUp() override {
        ensure_class();
        ds::texts::build_all_for(ds::texts::english);
        settings.set_enable_user_joined_dialog(false);
        settings.set_ignore_open_multiple_windows(false);
        settings.set_high_speed_mode(false);
    }
    // Runs after a failed fatal assertion too, so a test that stops halfway does not leave its
    // switches to the next one.
    void TearDown() override {
        settings.set_enable_user_joined_dialog(joined_before);
        settings.set_disable_aero(aero_before);
        settings.set_ignore_open_multiple_windows(ignore_before);
        settings.set_high_speed_mode(speed_before);
    }
    // The common body of the two save dialog tests near the end. It returns void because the fatal
    // assertions in it need that.
    void save_dialog_without_tip(bool rest_first);
};

TEST_F(HostWindows, TheMainWindowSitsInTheMiddleAndFlagsZeroDisableFourButtons) {
    heard_calls heard;
    // Row 3 is the colour depth selected at the start, the flags 0 withhold the optional features,
    // and 10 is the limit shown in the list's caption. Other tests pass 0x1F to have the features.
    dlg::MainDialog main(L"12345", 3, 0, 10, recording_bundle(heard));
    main.show();
    settle();
    const ds::rect r = main.window_rect();
    // The offsets are half the client size rounded down: 215 / 2 = 107 and 553 / 2 = 276. On a
    // 1280 x 1024 screen that gives 640 - 107 = 533 and 512 - 276 = 236.
    EXPECT_EQ(r.left, screen_w() / 2 - 107);
    EXPECT_EQ(r.top, screen_h() / 2 - 276);
    if (screen_w() == 1280 && screen_h() == 1024) {
        EXPECT_EQ(main.position(), (ds::basic_point<long>{533, 236}));
    }
    EXPECT_EQ(main.client_rect().width(), 215);
    EXPECT_EQ(main.client_rect().height(), 553);
    EXPECT_EQ(GetWindowLongPtrW(main.hwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0) << "the warning switch is off";
    // These four depend on the flags, the four in the next loop do not. The button's text goes
    // into the message because a loop would otherwise not say which one failed.
    for (auto* b : {&main.clipboard_button(), &main.file_button(), &main.link_button(), &main.switch_view_button()})
        EXPECT_FALSE(b->is_enabled()) << ds::to_narrow(b->get_text());
    for (auto* b : {&main.applications_button(), &main.lock_button(), &main.pause_button(), &main.record_button()})
        EXPECT_TRUE(b->is_enabled()) << ds::to_narrow(b->get_text());
    EXPECT_FALSE(main.save_button().is_enabled());
    EXPECT_FALSE(IsWindowVisible(main.pause_recording_button().hwnd()));
    EXPECT_EQ(main.color_box().selection(), 3);
    EXPECT_EQ(main.session_label().text(), L"Sessionnumber 12345");
    EXPECT_EQ(main.recording_time().text(), L"Recording: 00:00:00");
    for (auto* l : {&main.web_off_caption(), &main.web_off_value(), &main.web_on_caption(), &main.web_on_value()})
        EXPECT_FALSE(IsWindowVisible(l->hwnd())) << "nothing of the web login until it is reported";

    // the pointer column ignores clicks without the feature; the host (id 0) never gets it
    main.add_user(0, L"Host", false);
    main.add_user(4, L"Anna", false);
    // Row 1 is Anna, as the host took row 0; column 2 is the pointer column.
    click_cell(main.participants(), 1, 2);
    // Nothing is expected to happen, so there is no condition to wait for. Emptying the queue
    // makes sure the click was handled before the absence of a call is checked. Other checks for
    // "nothing" use drain() in the same way.
    drain();
    EXPECT_FALSE(heard.has(L"mouse 4"));
    // Image 6 is the pointer column's picture without permission; 7 is the one a toggle puts
    // there.
    EXPECT_EQ(main.participants().image_of(1, 2), 6);
    EXPECT_FALSE(main.switch_view_button().is_enabled()) << "a click on a row does not enable a missing feature";

    // the recording bar's tool tips; the list's only while somebody is in it
    const POINT record = centre_of(main.record_button().hwnd());
    SetCursorPos(record.x, record.y);
    settle();
    // The hover message is sent directly, so the test need not wait for the system's hover time.
    // The matching WM_MOUSELEAVE ends the hover before the next control is tried.
    main.record_button().send_message(WM_MOUSEHOVER, 0, 0);
    ASSERT_NE(main.record_tooltip().popup(), nullptr);
    EXPECT_EQ(main.record_tooltip().text(), L"Start/continue recording");
    main.record_button().send_message(WM_MOUSELEAVE, 0, 0);
    RECT header{};
    GetWindowRect(ListView_GetHeader(main.participants().hwnd()), &header);
    // Rests the pointer 5 pixels below the header, inside the first row when there is one. Whether
    // the tip is open is noted before the leave message, since that message ends the hover.
    const auto hover_list = [&] {
        SetCursorPos(header.left + 20, header.bottom + 5);
        settle();
        main.participants().send_message(WM_MOUSEHOVER, 0, 0);
        const bool open = main.list_tooltip().popup() != nullptr;
        main.participants().send_message(WM_MOUSELEAVE, 0, 0);
        return open;
    };
    EXPECT_TRUE(hover_list());
    EXPECT_EQ(main.list_tooltip().text(), L"Username");
    // With both participants gone the same point must give no tip. Anna is added again afterwards
    // so that the layout checks and the screenshot have a row to look at.
    main.remove_user(0);
    main.remove_user(4);
    EXPECT_FALSE(hover_list()) << "nobody in the list";
    main.add_user(4, L"Anna", false);

    main.set_web_guests_allowed(true);
    EXPECT_TRUE(IsWindowVisible(main.web_on_caption().hwnd()));
    EXPECT_FALSE(IsWindowVisible(main.web_off_caption().hwnd()));
    settle();
    // The checks describe what they find as text, so comparing with an empty string makes a
    // failure print the offending controls instead of a bare false.
    EXPECT_EQ(joined(clipped_texts(main.hwnd())), "");
    EXPECT_EQ(joined(overlapping_children(main.hwnd())), "");
    EXPECT_EQ(drawing_fault(main.hwnd(), text_areas(main.hwnd())), "");
    screenshot(main.hwnd(), "host_main_window");
    main.set_web_guests_allowed(false);
    EXPECT_TRUE(IsWindowVisible(main.web_off_value().hwnd()));
    EXPECT_FALSE(IsWindowVisible(main.web_on_value().hwnd()));
}

TEST_F(HostWindows, TopMostByTheWarningSwitchAndThePinButtons) {
    settings.set_ignore_open_multiple_windows(true);
    heard_calls heard;
    dlg::MainDialog main(L"7", 0, 0x1F, 10, recording_bundle(heard));
    dlg::AppChooseDialog chooser(recording_chooser_bundle(heard), false, ds::windows_10, 1);
    // Reads the style bit, which a window has whether or not it is visible; the chooser is not
    // shown in this test.
    const auto topmost = [](HWND w) { return (GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; };
    EXPECT_TRUE(topmost(main.hwnd()));
    EXPECT_TRUE(topmost(chooser.hwnd()));
    main.show();
    settle();
    EXPECT_TRUE(IsWindowVisible(main.unpin_button().hwnd()));
    EXPECT_FALSE(IsWindowVisible(main.pin_button().hwnd()));
    // A real click arrives through the queue, so the change has to be waited for. click_button
    // further down has run the handler by the time it returns, and its effect is checked at once.
    click_control(main.unpin_button().hwnd());
    ASSERT_TRUE(pump_until([&] { return !topmost(main.hwnd()); }));
    EXPECT_TRUE(IsWindowVisible(main.pin_button().hwnd()));
    EXPECT_FALSE(IsWindowVisible(main.unpin_button().hwnd()));
    click_button(main.pin_button().hwnd());
    EXPECT_TRUE(topmost(main.hwnd()));
    EXPECT_TRUE(IsWindowVisible(main.unpin_button().hwnd()));
}

TEST_F(HostWindows, ClipboardAndLinkDialogsGetTheSelectionAndTheNamesOnceAtATime) {
    heard_calls heard;
    dlg::MainDialog main(L"7", 0, 0x1F, 10, recording_bundle(heard));
    main.add_user(3, L"Cleo", false);
    main.add_user(5, L"Emil", false);
    // Takes a row, not an id: row 1 is Emil, whose id 5 is what the dialogs must receive.
    main.participants().select(1);
    std::vector<std::wstring> runs;
    // Makes a fake dialog for one button. It notes its name, the selected id and how many names it
    // got, tries both buttons while it is still running, then sends one text. If a button opened a
    // dialog again, further entries would appear in `runs`, so the two entries expected below
    // prove that neither did.
    const auto runner = [&](const wchar_t* which) {
        return [&, which](std::function<void(std::uint32_t, const std::wstring&)> send, std::uint32_t selected,
                          const std::map<std::uint32_t, std::wstring>& names) {
            runs.push_back(std::wstring(which) + L" " + std::to_wstring(selected) + L" " + std::to_wstring(names.size()));
            // while one runs, neither opens again
            click_button(main.clipboard_button().hwnd());
            click_button(main.link_button().hwnd());
            send(selected, L"hello");
        };
    };
    // The link dialog comes first and the clipboard dialog second. Both have the same type, so
    // exchanged arguments would compile and show up only in the recorded names.
    main.set_outgoing_dialogs(runner(L"link"), runner(L"clip"));
    click_button(main.clipboard_button().hwnd());
    click_button(main.link_button().hwnd());
    EXPECT_EQ(runs, (std::vector<std::wstring>{L"clip 5 2", L"link 5 2"}));
    EXPECT_EQ(heard.lines, (std::vector<std::wstring>{L"clip 5 hello", L"link 5 hello"}));
}

TEST_F(HostWindows, AFailingActionReachesTheMainLoopAndTheWindowGoesOn) {
    heard_calls heard;
    // A copy of the bundle, changed before the window is built from it: the switch view callback
    // counts the attempt and then throws.
    auto bundle = recording_bundle(heard);
    int tries = 0;
    bundle.start_switchview = [&](const std::uint32_t&) {
        ++tries;
        throw ds::exception(L"the participant is gone");
    };
    dlg::MainDialog main(L"7", 0, 0x1F, 10, bundle);
    main.add_user(5, L"Anna", false);
    // the main loop's pump hands it on, to be shown while the session goes on
    for (int i = 1; i <= 2; ++i) {
        // The press itself returns normally although the callback throws. The exception is held
        // back from the window procedure and comes out of the next pump_window_messages(). The
        // second round proves that the first failure neither blocked the button nor was reported
        // twice.
        click_button(main.switch_view_button().hwnd());
        try {
            ds::pump_window_messages();
            // Reached when the pump returns without throwing. ADD_FAILURE records the problem
            // without throwing or returning, so the attempt count is still checked.
            ADD_FAILURE() << "the failure was lost";
        } catch (const ds::exception& e) {
            EXPECT_EQ(e.message, L"the participant is gone");
        }
        EXPECT_EQ(tries, i);
    }
}

TEST_F(HostWindows, ParticipantsCountInTheCaptionAndADuplicateChangesNothing) {
    heard_calls heard;
    dlg::MainDialog main(L"7", 0, 0x1F, 10, recording_bundle(heard));
    EXPECT_EQ(main.list_caption().text(), L"Userlist (0/10)");
    main.add_user(1, L"Anna", false);
    main.add_user(2, L"Ben", true);
    main.add_user(3, L"Cleo", false);
    EXPECT_EQ(main.list_caption().text(), L"Userlist (3/10)");
    // Column -1 asks for the row's own image: 0 for an ordinary participant, 3 for a web
    // participant, 1 and 2 for the troubled states yellow and red.
    EXPECT_EQ(main.participants().image_of(1, -1), 3) << "a web participant";
    EXPECT_TRUE(main.is_web_user(2));
    EXPECT_FALSE(main.is_web_user(3));
    // An unknown id throws here, while removing an unknown participant or setting its status
    // writes a line to the error stream and goes on.
    EXPECT_THROW(main.is_web_user(9), ds::exception);
    // Written out instead of EXPECT_THROW because the message is compared as well. The checks
    // afterwards show that the refused duplicate changed neither the rows nor the count.
    try {
        main.add_user(2, L"Ben again", false);
        ADD_FAILURE() << "a duplicate was taken";
    } catch (const ds::exception& e) {
        EXPECT_EQ(e.message, L"Duplicate user inserted in MainDialog!");
    }
    EXPECT_EQ(main.participants().count(), 3) << "no second row";
    EXPECT_EQ(main.list_caption().text(), L"Userlist (3/10)");
    {
        // The block limits the capture of the error stream to this one call.
        wide_capture errors(std::wcerr);
        main.remove_user(42);
        EXPECT_EQ(errors.text(), L"Cannot remove user map in MainDialog!\n");
    }
    EXPECT_EQ(main.list_caption().text(), L"Userlist (3/10)") << "nobody left";
    main.remove_user(2);
    EXPECT_EQ(main.list_caption().text(), L"Userlist (2/10)");
    EXPECT_EQ(main.participants().find_by_param(2), -1);
    {
        wide_capture errors(std::wcerr);
        // Participant 2 was removed just above, so its status has no row to go to. Participant 3
        // exists, but 9 is not among the states 0, 1 and 2 used for green, yellow and red.
        main.set_user_status(2, 1);
        main.set_user_status(3, 9);
        EXPECT_EQ(errors.text(),
                  L"User with id 2 does not exist in user list!\nmainDialog: user with id 3 got unknown status type\n");
    }
}

TEST_F(HostWindows, LockPauseAndTheColourDepthGoOutByClicksAndKeys) {
    heard_calls heard;
    dlg::MainDialog main(L"7", 0, 0x1F, 10, recording_bundle(heard));
    main.show();
    settle();
    click_control(main.lock_button().hwnd());
    ASSERT_TRUE(pump_until([&] { return !heard.lines.empty(); }));
    // A session starts open, so the first press sends false and the button then offers the way
    // back. Its text names the next action, not the present state.
    EXPECT_EQ(heard.lines, std::vector<std::wstring>{L"open false"}) << "the first click closes the session";
    EXPECT_EQ(main.lock_button().get_text(), L"Unlock session");
    click_control(main.lock_button().hwnd());
    ASSERT_TRUE(pump_until([&] { return heard.lines.size() == 2; }));
    EXPECT_EQ(heard.lines.back(), L"open true");
    EXPECT_EQ(main.lock_button().get_text(), L"Lock session");
    click_button(main.pause_button().hwnd());
    EXPECT_EQ(heard.lines.back(), L"pause true");
    EXPECT_EQ(main.pause_button().get_text(), L"Unpause session");
    click_button(main.applications_button().hwnd());
    EXPECT_EQ(heard.lines.back(), L"chooser");
    click_button(main.file_button().hwnd());
    EXPECT_EQ(heard.lines.back(), L"upload");
    // the colour box by the keyboard
    SetFocus(main.color_box().hwnd());
    // The box starts at row 0, so one step down selects row 1 and sends "depth 1".
    key(main.color_box().hwnd(), VK_DOWN);
    ASSERT_TRUE(pump_until([&] { return heard.lines.back() == L"depth 1"; })) << ds::to_narrow(heard.lines.back());
    // the high-speed mode's button shows the control monitor
    settings.set_high_speed_mode(true);
    // Built after the high-speed mode was switched on, since the button's text and action are
    // settled when the window is made. Window `main` keeps its own.
    dlg::MainDialog fast(L"8", 0, 0x1F, 10, recording_bundle(heard));
    EXPECT_EQ(fast.applications_button().get_text(), L"Controlmonitor");
    click_button(fast.applications_button().hwnd());
    EXPECT_EQ(heard.lines.back(), L"monitor");
    // Cleared so that the comparison after hide() shows that hiding sends this one call and
    // nothing else.
    heard.lines.clear();
    fast.hide();
    EXPECT_EQ(heard.lines, std::vector<std::wstring>{L"hidden"});
}

TEST_F(HostWindows, ATroubledParticipantMovesToTheTopWithItsRowImage) {
    heard_calls heard;
    dlg::MainDialog main(L"7", 0, 0x1F, 10, recording_bundle(heard));
    // row 0 is a web participant: its row image must go down with it
    main.add_user(10, L"Web", true);
    // The ids 10 to 15 now sit in rows 0 to 5, so each row can be told by its id.
    for (std::uint32_t id = 11; id <= 15; ++id) main.add_user(id, L"P" + std::to_wstring(id), false);
    auto& list = main.participants();
    // Turns the pointer image of row 0 from 6 to 7. The row now differs from the others in both
    // images, which shows later whether they moved with it.
    list.toggle_mouse_image(0);
    // The troubled participant changes places with the one in row 0; the rows between are not
    // shifted. Id 15 goes from row 5 to row 0 and id 10 from row 0 to row 5, where a shift would
    // have put it in row 1.
    main.set_user_status(15, 1);
    EXPECT_EQ(param_of(list, 0), 15);
    EXPECT_EQ(list.item_text(0), L"P15");
    EXPECT_EQ(list.image_of(0, -1), 1) << "yellow";
    EXPECT_EQ(list.image_of(0, 2), 6);
    EXPECT_EQ(param_of(list, 5), 10);
    EXPECT_EQ(list.item_text(5), L"Web");
    EXPECT_EQ(list.image_of(5, -1), 3) << "the web participant's own image came along";
    EXPECT_EQ(list.image_of(5, 2), 7);
    main.set_user_status(12, 2);
    EXPECT_EQ(param_of(list, 0), 12);
    EXPECT_EQ(list.image_of(0, -1), 2) << "red";
    main.set_user_status(12, 0);
    EXPECT_EQ(list.image_of(0, -1), 0);
    main.set_user_status(10, 0);
    // The row is looked up by id because the exchanges above moved participants around. Status 0
    // gives a web participant back its own image 3, where an ordinary one gets 0.
    EXPECT_EQ(list.image_of(list.find_by_param(10), -1), 3) << "green for a web participant";
}

TEST_F(HostWindows, KickPointerAndSwitchViewFromTheList) {
    heard_calls heard;
    dlg::MainDialog main(L"7", 0, 0x1F, 10, recording_bundle(heard));
    main.show();
    main.add_user(5, L"Anna", false);
    settle();
    // with one participant the switch view takes row 0 unselected
    click_button(main.switch_view_button().hwnd());
    EXPECT_EQ(heard.lines, std::vector<std::wstring>{L"switch 5"});
    main.add_user(6, L"Web", true);
    settle();
    click_cell(main.participants(), 1, 0);
    // Selecting a row decides whether the switch view button is enabled. The real click has to
    // travel through the queue first, hence the wait for the change.
    ASSERT_TRUE(pump_until([&] { return !main.switch_view_button().is_enabled(); })) << "a web participant cannot";
    click_cell(main.participants(), 0, 0);
    ASSERT_TRUE(pump_until([&] { return main.switch_view_button().is_enabled(); }));
    EXPECT_EQ(main.selected_user_id(), 5u);
    // the pointer column toggles; never for a web participant
    heard.lines.clear();
    click_cell(main.participants(), 0, 2);
    ASSERT_TRUE(pump_until([&] { return heard.has(L"mouse 5"); }));
    EXPECT_EQ(main.participants().image_of(0, 2), 7);
    // Row 1 is the web participant. After the queue is empty the single line from the first click
    // must still stand alone.
    click_cell(main.participants(), 1, 2);
    drain();
    EXPECT_EQ(heard.lines, std::vector<std::wstring>{L"mouse 5"});
    // the kick asks first: No kicks nobody, Yes kicks once and marks the row
    heard.lines.clear();
    {
        // The click on the kick column is made by the driver, because the question it opens stays
        // up until the driver's second step answers it.
        modal_driver drive({[&] {
                                click_cell(main.participants(), 0, 1);
                                return true;
                            },
                            answer(L"Kick user?", L"No")});
        ASSERT_TRUE(pump_until([&] { return drive.finished(); }));
        // Lets the handler finish after "No", so that a kick sent by mistake would be in the list
        // before it is checked for emptiness.
        drain();
    }
    EXPECT_TRUE(heard.lines.empty());
    EXPECT_EQ(main.participants().image_of(0, 1), 4);
    {
        modal_driver drive({[&] {
                                click_cell(main.participants(), 0, 1);
                                return true;
                            },
                            answer(L"Kick user?", L"Yes")});
        // Waits for the call as well as for the driver: the kick goes out after the question has
        // closed, so it can come later than the press on "Yes".
        ASSERT_TRUE(pump_until([&] { return drive.finished() && !heard.lines.empty(); }));
    }
    EXPECT_EQ(heard.lines, std::vector<std::wstring>{L"kick 5"});
    // Image 4 marks a participant who can be kicked, 5 one who was. The click that follows on the
    // same cell must add no second call.
    EXPECT_EQ(main.participants().image_of(0, 1), 5);
    click_cell(main.participants(), 0, 1);
    drain();
    EXPECT_EQ(heard.lines.size(), 1u) << "a kicked participant is not asked about again";
}

TEST_F(HostWindows, TheQuitQuestionAnsweredEachWay) {
    struct quit_case {
        const char* what;
        std::function<void(dlg::MainDialog&)> ask; // how the presenter closes the window
        std::wstring button;                       // the answer; "" the box's own close button
        bool ends;
    };
    // Three ways of closing paired with three answers. Closing the box without a choice has to
    // count as "No", so just the last case ends the session.
    const quit_case cases[] = {
        {"close button, No", [](dlg::MainDialog& m) { post_click(m.close_button().hwnd()); }, L"No", false},
        {"Escape, box closed", [](dlg::MainDialog& m) { key(m.hwnd(), VK_ESCAPE); }, L"", false},
        {"WM_CLOSE, Yes", [](dlg::MainDialog& m) { PostMessageW(m.hwnd(), WM_CLOSE, 0, 0); }, L"Yes", true},
    };
    for (const quit_case& c : cases) {
        // Each case gets a new window, recorder and list, because a window whose session has ended
        // cannot serve the next case. All are declared before the window that refers to them.
        heard_calls heard;
        fake_recorder recorder;
        dlg::MainDialog main(L"7", 0, 0x1F, 10, recording_bundle(heard), recorder);
        main.show();
        settle();
        modal_driver drive({[&] {
                                c.ask(main);
                                return true;
                            },
                            answer(L"Close", c.button)});
        ASSERT_TRUE(pump_until([&] { return drive.finished(); })) << c.what;
        ASSERT_TRUE(pump_until([&] { return !window_titled(L"Close"); })) << c.what;
        drain();
        EXPECT_EQ(heard.has(L"end"), c.ends) << c.what;
        EXPECT_EQ(main.closing(), c.ends) << c.what;
        // The recorder is reset once when the session ends and left alone when the presenter
        // stays.
        EXPECT_EQ(recorder.resets, c.ends ? 1 : 0) << c.what;
    }
}

TEST_F(HostWindows, QuittingARecordedSessionPausesAndAsksUntilSaved) {
    heard_calls heard;
    fake_recorder recorder;
    recorder.recording = recorder.started = true;
    // The expected path: "Close" is answered with Yes, the recording is paused, "Save" leads to
    // save_as, which returns false, so "Save" is asked again; the second save_as returns true and
    // the session ends. That makes two saves and one reset.
    recorder.save_answers = {false, true}; // the first destination prompt is cancelled
    dlg::MainDialog main(L"7", 0, 0x1F, 10, recording_bundle(heard), recorder);
    main.show();
    modal_driver drive({[&] {
                            post_click(main.close_button().hwnd());
                            return true;
                        },
                        answer(L"Close", L"Yes"), answer(L"Save", L"Yes"), answer(L"Save", L"Yes")});
    // Waits for the end of the session and not for the driver, because the saving and the reset
    // still follow the last press.
    ASSERT_TRUE(pump_until([&] { return heard.has(L"end"); }));
    EXPECT_TRUE(drive.finished());
    EXPECT_FALSE(recorder.recording);
    EXPECT_EQ(recorder.saves, 2);
    EXPECT_EQ(recorder.resets, 1);

    // a recorder that cannot pause is shown, and the session still ends
    heard_calls second;
    fake_recorder stuck;
    // Recording is on but `started` stays off, and the driver's steps for this window contain no
    // "Save" question: after the error box the session is expected to end directly.
    stuck.recording = true;
    stuck.fail_pause = true;
    dlg::MainDialog other(L"8", 0, 0x1F, 10, recording_bundle(second), stuck);
    other.show();
    // Declared before the driver, whose step writes the box's text through a pointer to it.
    std::wstring shown;
    modal_driver again({[&] {
                            post_click(other.close_button().hwnd());
                            return true;
                        },
                        answer(L"Close", L"Yes"), answer(L"Error", L"Ok", &shown)});
    ASSERT_TRUE(pump_until([&] { return second.has(L"end"); }));
    EXPECT_EQ(shown, L"Could not pause the recording. The following error occured: stuck");
}

TEST_F(HostWindows, TheRecordingBarsButtonsFollowTheRecorder) {
    heard_calls heard;
    fake_recorder recorder;
    dlg::MainDialog main(L"7", 0, 0x1F, 10, recording_bundle(heard), recorder);
    main.show();
    settle();
    auto& record = main.record_button();
    auto& pause = main.pause_recording_button();
    auto& save = main.save_button();
    // Puts the record, pause and save buttons, in this order, into one string with visibility and
    // enabled state kept apart. A failed comparison then shows the whole bar. The window has to be
    // shown first, as IsWindowVisible is false for a child of a hidden window.
    const auto state = [&] {
        std::string s;
        for (auto* b : {&record, &pause, &save})
            s += std::string(IsWindowVisible(b->hwnd()) ? "shown" : "hidden") + (b->is_enabled() ? "+on " : "+off ");
        return s;
    };
    // Record and pause take turns: exactly one of them is shown and enabled in each of the three
    // states. Save is enabled just for a paused recording that has not been saved.
    const std::string idle = "shown+on hidden+off shown+off ";
    const std::string recording = "hidden+off shown+on shown+off ";
    const std::string paused = "shown+on hidden+off shown+on ";

    // a failing start is shown and leaves the buttons
    recorder.fail_start = true;
    std::wstring shown;
    press_and_answer(record.hwnd(), L"Error", L"Ok", &shown);
    EXPECT_EQ(shown, L"Could not start recording. The following error occured: no disk");
    EXPECT_EQ(state(), idle);
    recorder.fail_start = false;
    click_button(record.hwnd());
    EXPECT_TRUE(recorder.recording);
    EXPECT_EQ(state(), recording);
    // the time shows once the recorder says it changed
    recorder.shown = 3723000;
    // 3723000 milliseconds are 3600000 + 120000 + 3000, so 1 hour, 2 minutes and 3 seconds. The
    // flag makes the next poll during the pumping rewrite the label.
    recorder.changed = true;
    ASSERT_TRUE(pump_until([&] { return main.recording_time().text() == L"Recording: 01:02:03"; }));

    recorder.fail_pause = true;
    // `shown` still holds the first message of 63 characters. This one has 65 and so replaces it,
    // as answer() keeps the longer text; the save message below is longer still.
    press_and_answer(pause.hwnd(), L"Error", L"Ok", &shown);
    EXPECT_EQ(shown, L"Could not pause the recording. The following error occured: stuck");
    EXPECT_EQ(state(), recording);
    recorder.fail_pause = false;
    click_button(pause.hwnd());
    EXPECT_FALSE(recorder.recording);
    EXPECT_EQ(state(), paused);

    // saving: a cancelled prompt keeps the button, a failure is shown, a save disables it
    recorder.save_answers = {false};
    // The one prepared answer is false, which is a cancelled prompt: nothing was saved, so the
    // button stays enabled for another try.
    click_button(save.hwnd());
    EXPECT_EQ(state(), paused);
    recorder.fail_save = true;
    press_and_answer(save.hwnd(), L"Error", L"Ok", &shown);
    EXPECT_EQ(shown, L"Could not save the recording. You may have insufficient rights. The following error occured: denied");
    EXPECT_EQ(state(), paused);
    recorder.fail_save = false;
    // The prepared answers are used up by now, so save_as succeeds, and the bar looks as it did
    // before the first recording.
    click_button(save.hwnd());
    EXPECT_EQ(state(), idle);

    // a saved recording: "New" resets it before the start, closing the question starts nothing
    press_and_answer(record.hwnd(), L"Continue", L"");
    EXPECT_FALSE(recorder.recording);
    EXPECT_EQ(state(), idle);
    {
        modal_driver drive({[&] {
                                post_click(record.hwnd());
                                return true;
                            },
                            answer(L"Continue", L"New")});
        // Waits for the recording itself: the reset and the start come after the press on "New".
        // One reset in total shows that the question closed before did not cause one.
        ASSERT_TRUE(pump_until([&] { return recorder.recording; }));
    }
    EXPECT_EQ(recorder.resets, 1);
    EXPECT_EQ(state(), recording);
}

// A recording without sound says so in the tips of the record and pause buttons: without a
// microphone from the start, and once "Only record screen" was chosen; with sound the tips are
// the plain ones. A screenshot keeps the first tip as it shows.
TEST_F(HostWindows, ARecordingWithoutSoundSaysSoInTheBarsTips) {
    // the tip that a rest of the pointer on the button opens
    const auto tip_over = [](ds::gui::controls::Button& button, ds::tooltip& tip) {
        const POINT at = centre_of(button.hwnd());
        SetCursorPos(at.x, at.y);
        settle();
        button.send_message(WM_MOUSEHOVER, 0, 0);
        // A missing tip becomes a text that can be compared, so the failure reads clearly and
        // nothing is read from a null pop-up.
        return tip.popup() ? tip.text() : std::wstring(L"(no tip)");
    };
    heard_calls heard;
    fake_recorder silent;
    silent.sound = false;
    dlg::MainDialog main(L"7", 0, 0x1F, 10, recording_bundle(heard), silent);
    main.show();
    settle();
    EXPECT_EQ(tip_over(main.record_button(), main.record_tooltip()), L"Start/continue recording (Only record screen)");
    // Fatal on purpose, since the block below uses the pop-up's window without another check.
    ASSERT_NE(main.record_tooltip().popup(), nullptr);
    {
        RECT r{};
        GetWindowRect(main.record_tooltip().popup()->hwnd(), &r);
        EXPECT_TRUE(pump_until([&] { return IsWindowVisible(main.record_tooltip().popup()->hwnd()) != FALSE; }));
        settle(200);
        RECT bar{};
        GetWindowRect(main.hwnd(), &bar);
        // The picture covers the tip and the window together, then is cut 120 pixels below the
        // window's top: with the top at 236 it ends at 356 at the latest.
        UnionRect(&r, &r, &bar);
        r.bottom = std::min<LONG>(r.bottom, bar.top + 120);
        screenshot_rect(r, "host_silent_recording_tip");
    }
    main.record_button().send_message(WM_MOUSELEAVE, 0, 0);
    click_button(main.record_button().hwnd());
    ASSERT_TRUE(silent.recording);
    EXPECT_EQ(tip_over(main.pause_recording_button(), main.pause_recording_tooltip()),
              L"Pause recording (Only record screen)");
    main.pause_recording_button().send_message(WM_MOUSELEAVE, 0, 0);

    // with a microphone: the plain tips until the user records the screen only
    heard_calls second;
    fake_recorder with_sound;
    // Makes the press on record open the microphone question. Choosing "Only record screen" starts
    // the recording and turns the sound off, so the pause button's tip has to carry the addition
    // that the record button's tip did not have before.
    with_sound.ask_microphone = true;
    dlg::MainDialog other(L"8", 0, 0x1F, 10, recording_bundle(second), with_sound);
    other.show();
    settle();
    EXPECT_EQ(tip_over(other.record_button(), other.record_tooltip()), L"Start/continue recording");
    other.record_button().send_message(WM_MOUSELEAVE, 0, 0);
    press_and_answer(other.record_button().hwnd(), L"Use microphone?", L"Only record screen");
    ASSERT_TRUE(with_sound.recording);
    EXPECT_EQ(tip_over(other.pause_recording_button(), other.pause_recording_tooltip()),
              L"Pause recording (Only record screen)");
    other.pause_recording_button().send_message(WM_MOUSELEAVE, 0, 0);
}

// A real click on the save button opens the system's save dialog: no tip of the program shows
// while the dialog is up, neither the save button's tip that was open at the press nor one whose
// hover ends after the click. `rest_first`: the pointer rests until the tip shows, then clicks;
// else it moves onto the button and clicks at once, as a quick user does. (The tip is topmost, so
// Windows draws it above the dialog; Wine's X stacking here may draw the dialog above it, which
// is why the windows are asked as well as the screen.)
void HostWindows::save_dialog_without_tip(bool rest_first) {
    heard_calls heard;
    // Replaces the prepared answers with a function, so that save_as can open the real dialog. The
    // function is assigned later because it uses the tip found in between.
    struct dialog_recorder : fake_recorder {
        std::function<bool(ds::window&)> run;
        bool save_as(ds::window& owner) override {
            ++saves;
            return run(owner);
        }
    } recorder;
    dlg::MainDialog main(L"7", 0, 0x1F, 10, recording_bundle(heard), recorder);
    main.show();
    settle();
    // Starting and then pausing is what enables the save button: it needs a recording that is
    // stopped and not yet saved.
    click_button(main.record_button().hwnd());
    click_button(main.pause_recording_button().hwnd());
    ASSERT_TRUE(main.save_button().is_enabled());
    const POINT on = centre_of(main.save_button().hwnd());
    // the pointer off the button first, so that the move onto it starts the hover
    mouse_to(on.x - 60, on.y + 60);
    // A real click goes to the window on top at the point, so this repeats until the save button
    // is the one there, asking for the foreground each time.
    ASSERT_TRUE(pump_until([&] {
        SetForegroundWindow(main.hwnd());
        return WindowFromPoint(on) == main.save_button().hwnd();
    }));
    drain();
    // the tip's light yellow on the screen, in a rectangle
    const auto yellow_in = [](const RECT& r) {
        dib pixels(r.right - r.left, r.bottom - r.top);
        capture(pixels, r.left, r.top);
        int n = 0;
        for (int y = 0; y < pixels.height; ++y)
            for (int x = 0; x < pixels.width; ++x) n += pixels.at(x, y) == 0xFFFF99;
        return n;
    };
    HWND tip = nullptr;
    RECT tip_rect{};
    if (rest_first) {
        // Two moves, the first 4 pixels beside the middle, so the button sees the pointer move
        // before it rests.
        mouse_to(on.x - 4, on.y);
        mouse_to(on.x, on.y);
        ASSERT_TRUE(pump_until([&] { return main.save_tooltip().popup() != nullptr; })) << "no tip";
        tip = main.save_tooltip().popup()->hwnd();
        GetWindowRect(tip, &tip_rect);
        // Needs more than a quarter of the tip's area in yellow: over 500 pixels for a tip of 100
        // x 20. This also proves that the count can see a tip on this screen, which gives the
        // later count of 0 its meaning.
        ASSERT_TRUE(pump_until([&] {
            return yellow_in(tip_rect) * 4 > (tip_rect.right - tip_rect.left) * (tip_rect.bottom - tip_rect.top);
        })) << "the tip does not show on the screen";
    }

    // the system's save dialog, looked at from a helper thread once it has drawn, then cancelled
    std::atomic<bool> tip_shown{false}, dialog_seen{false};
    // Written by the helper thread and read by the test's thread, hence atomic.
    std::atomic<int> yellow_over_dialog{0};
    // Runs inside save_as on the window's own thread, which then sits in the system dialog until
    // it closes. A second thread therefore has to watch the dialog and cancel it.
    recorder.run = [&](ds::window& owner) {
        const DWORD me = GetCurrentProcessId();
        std::thread closer([&] {
            HWND d = nullptr;
            const ULONGLONG end = GetTickCount64() + 15000;
            while (!d && GetTickCount64() < end) {
                // Walks the top-level windows from the top down. #32770 is the class of the
                // system's dialogs, and the process id leaves out dialogs of other programs.
                for (HWND w = GetTopWindow(nullptr); w; w = GetWindow(w, GW_HWNDNEXT)) {
                    DWORD pid = 0;
                    GetWindowThreadProcessId(w, &pid);
                    wchar_t cls[32] = L"";
                    GetClassNameW(w, cls, 32);
                    if (pid == me && IsWindowVisible(w) && std::wstring(cls) == L"#32770") d = w;
                }
                Sleep(20);
            }
            if (!d) return;
            dialog_seen = true;
            RECT dialog_rect{};
            GetWindowRect(d, &dialog_rect);
            // twice as long as a hover takes from the click: a tip that opened meanwhile shows
            UINT hover = 400;
            SystemParametersInfoW(SPI_GETMOUSEHOVERTIME, 0, &hover, 0);
            // With the usual hover time of 400 milliseconds this watches for 2 * 400 + 200 = 1000.
            // The 400 set above also serves if the system does not give its value.
            const ULONGLONG looked = GetTickCount64() + 2 * hover + 200;
            RECT seen_tip{};
            while (GetTickCount64() < looked) {
                // Covers the tip that was open at the press; in the quick run `tip` is null and
                // the search below does the work alone.
                if (tip && IsWindow(tip) && IsWindowVisible(tip)) tip_shown = true;
                for (HWND w = GetTopWindow(nullptr); w; w = GetWindow(w, GW_HWNDNEXT)) {
                    wchar_t title[16] = L"", cls[32] = L"";
                    DWORD pid = 0;
                    GetWindowThreadProcessId(w, &pid);
                    GetClassNameW(w, cls, 32);
                    // any tip of this process: the program's untitled layered pop-up
                    if (pid == me && IsWindowVisible(w) && std::wstring(cls) == ds::default_class_name &&
                        (GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_LAYERED) && GetWindowTextW(w, title, 16) == 0) {
                        tip_shown = true;
                        GetWindowRect(w, &seen_tip);
                    }
                }
                // Keeps the highest count of all looks, so a tip that showed briefly between two
                // looks without yellow still counts.
                yellow_over_dialog = std::max(yellow_over_dialog.load(), yellow_in(dialog_rect));
                Sleep(20);
            }
            RECT shown = dialog_rect;
            // UnionRect ignores an empty rectangle, so without a tip the picture is just the
            // dialog.
            UnionRect(&shown, &shown, &tip_rect);
            UnionRect(&shown, &shown, &seen_tip);
            screenshot_rect(shown, rest_first ? "host_save_dialog_without_tip" : "host_save_dialog_quick_click_without_tip");
            // Posted, so this thread does not wait for the dialog. The command is the one its
            // Cancel button sends, and it lets show() return on the other thread.
            PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
        });
        ds::gui::system::save_file_chooser(L"recording.zvtrec").show(&owner);
        // The thread uses the locals of this function and of the test by reference, so it must
        // have ended before either goes away.
        closer.join();
        return false;
    };
    // The quick user: the move onto the button and the press follow each other without a rest, so
    // the hover started by the move is still running when the dialog opens.
    if (!rest_first) mouse_to(on.x, on.y);
    mouse_button(true);
    mouse_button(false);
    // `saves` is raised before the dialog opens, but this thread comes back to the condition after
    // the dialog has closed and the helper has been joined. The results below are therefore
    // complete. The longer limit leaves room for the helper's wait of up to 15 seconds and its
    // watching time.
    ASSERT_TRUE(pump_until([&] { return recorder.saves == 1; }, 30000));
    EXPECT_TRUE(dialog_seen);
    EXPECT_FALSE(tip_shown) << "a tip while the save dialog is up";
    EXPECT_EQ(yellow_over_dialog.load(), 0) << "the tip's yellow over the save dialog on the screen";
}

TEST_F(HostWindows, TheSaveButtonsTipGoesWhenItsDialogOpens) { save_dialog_without_tip(true); }

TEST_F(HostWindows, NoTipOpensOverTheSaveDialogAfterAQuickClick) { save_dialog_without_tip(false); }

TEST_F(HostWindows, SupportModeRestrictsTheWindow) {
    heard_calls heard;
    // Starts with colour row 4 and the features enabled, so the checks below show that the
    // restriction overrides both: the row becomes 2 and the buttons go off.
    dlg::MainDialog main(L"7", 4, 0x1F, 10, recording_bundle(heard));
    main.restrict_for_support_mode();
    main.add_user(3, L"Kunde", false);
    main.show();
    settle();
    EXPECT_EQ(main.color_box().selection(), 2);
    EXPECT_FALSE(main.color_box().is_enabled());
    for (auto* b : {&main.applications_button(), &main.lock_button(), &main.switch_view_button(), &main.pause_button()})
        EXPECT_FALSE(b->is_enabled()) << ds::to_narrow(b->get_text());
    EXPECT_EQ(main.participants().send_message(LVM_GETCOLUMNWIDTH, 0, 0), 146);
    // A width of 0 takes the pointer column out of sight while the columns keep their numbers.
    EXPECT_EQ(main.participants().send_message(LVM_GETCOLUMNWIDTH, 2, 0), 0);
    click_cell(main.participants(), 0, 0);
    drain();
    EXPECT_FALSE(main.switch_view_button().is_enabled()) << "a click does not undo the restriction";
    screenshot(main.hwnd(), "host_main_window_support");
}

TEST_F(HostWindows, TheChooserSitsInTheMiddleAndFollowsTheCompositionSetting) {
    struct aero_case {
        bool disable_aero;
        unsigned version;
        bool own_shown, transparent_shown, transparent_checked;
        // What the chooser sends by itself from being built and shown, before any click.
        std::vector<std::wstring> reported;
    };
    // Without composition the presenter decides about transparent windows, so that box is shown
    // unticked and the one for own windows stays hidden. With composition the transparent box is
    // hidden but ticked, which is reported once, and the own-windows box shows.
    const aero_case cases[] = {
        {true, ds::windows_7, false, true, false, {}},
        {false, ds::windows_7, true, false, true, {L"transparent true"}},
    };
    for (const aero_case& c : cases) {
        settings.set_disable_aero(c.disable_aero);
        heard_calls heard;
        dlg::AppChooseDialog chooser(recording_chooser_bundle(heard), false, c.version, 1);
        chooser.show();
        settle();
        // On a 1280 x 1024 screen this is 640 - 264 = 376 across and 512 - 210 = 302 down.
        EXPECT_EQ(chooser.position().x, screen_w() / 2 - 264);
        EXPECT_EQ(chooser.position().y, screen_h() / 2 - 210);
        if (screen_w() == 1280 && screen_h() == 1024) {
            EXPECT_EQ(chooser.position(), (ds::basic_point<long>{376, 302}));
        }
        EXPECT_EQ(IsWindowVisible(chooser.own_windows_box().hwnd()) != 0, c.own_shown) << c.disable_aero;
        EXPECT_EQ(IsWindowVisible(chooser.transparent_box().hwnd()) != 0, c.transparent_shown) << c.disable_aero;
        EXPECT_EQ(chooser.transparent_box().is_checked(), c.transparent_checked) << c.disable_aero;
        EXPECT_EQ(heard.lines, c.reported) << c.disable_aero;
        EXPECT_FALSE(IsWindowVisible(chooser.web_login_box().hwnd()));
        EXPECT_FALSE(IsWindowVisible(chooser.new_user_message_box().hwnd()));
        EXPECT_FALSE(IsWindowVisible(chooser.start_screen_box().hwnd())) << "Windows 8 only";
        EXPECT_FALSE(IsWindowVisible(chooser.monitor_box().hwnd())) << "one monitor";
        if (c.disable_aero) {
            // the own-windows box shows only while transparent windows are shared
            click_control(chooser.transparent_box().hwnd());
            ASSERT_TRUE(pump_until([&] { return heard.has(L"transparent true"); }));
            EXPECT_TRUE(IsWindowVisible(chooser.own_windows_box().hwnd()));
            // A second change, made by code this time, must hide the dependent box again. The
            // application added next gives the layout checks and the picture a row.
            chooser.transparent_box().toggle();
            EXPECT_FALSE(IsWindowVisible(chooser.own_windows_box().hwnd()));
            chooser.add_app(L"k1", L"C:\\windows\\notepad.exe", L"Notes - Editor", false);
            settle();
            EXPECT_EQ(joined(clipped_texts(chooser.hwnd())), "");
            EXPECT_EQ(joined(overlapping_children(chooser.hwnd())), "");
            EXPECT_EQ(drawing_fault(chooser.hwnd(), text_areas(chooser.hwnd())), "");
            screenshot(chooser.hwnd(), "app_chooser_windows7");
        }
    }
}

TEST_F(HostWindows, OnWindows8TheChooserOffersTheStartScreenAndWarns) {
    settings.set_disable_aero(false);
    settings.set_enable_user_joined_dialog(true);
    heard_calls heard;
    dlg::AppChooseDialog chooser(recording_chooser_bundle(heard), true, ds::windows_8, 2);
    chooser.show();
    settle();
    EXPECT_TRUE(IsWindowVisible(chooser.start_screen_box().hwnd()));
    EXPECT_TRUE(IsWindowVisible(chooser.warning_text().hwnd()));
    EXPECT_TRUE(IsWindowVisible(chooser.new_user_message_box().hwnd()));
    EXPECT_EQ(chooser.taskbar_box().get_name(), L"Share taskbar");
    EXPECT_EQ(chooser.desktop_box().rect_in_parent().top, 296);
    EXPECT_EQ(chooser.monitor_box().rect_in_parent().top, 381);
    click_control(chooser.start_screen_box().hwnd());
    ASSERT_TRUE(pump_until([&] { return heard.has(L"winui true"); }));
    EXPECT_EQ(joined(clipped_texts(chooser.hwnd())), "");
    EXPECT_EQ(joined(overlapping_children(chooser.hwnd())), "");
    // the notice is not white: the light-pixel check leaves it out
    std::vector<ds::rect> white_texts;
    // Compared by position within the dialog, the same coordinates that text_areas uses for its
    // rectangles.
    for (const ds::rect& r : text_areas(chooser.hwnd()))
        if (r != chooser.warning_caption().rect_in_parent() && r != chooser.warning_text().rect_in_parent()) white_texts.push_back(r);
    EXPECT_EQ(drawing_fault(chooser.hwnd(), white_texts), "");
    screenshot(chooser.hwnd(), "app_chooser_windows8");
}

TEST_F(HostWindows, SharingEverythingWarnsNeverAndACancelledWarningReportsNothing) {
    settings.set_disable_aero(true);
    heard_calls heard;
    // Three windows per application make a warning possible, so its absence after "share
    // everything" means something.
    dlg::AppChooseDialog chooser(recording_chooser_bundle(heard, 3), true, ds::windows_10, 2);
    chooser.add_app(L"a", L"C:\\windows\\notepad.exe", L"Foo", false);
    chooser.add_app(L"b", L"C:\\windows\\notepad.exe", L"Bar", false);
    chooser.show();
    settle();
    EXPECT_TRUE(heard.lines.empty()) << "adding a row is no choice";
    click_button(chooser.share_everything_button().hwnd());
    drain();
    // The calls follow the order of the rows, one for each application.
    EXPECT_EQ(heard.lines, (std::vector<std::wstring>{L"app a true", L"app b true"}));
    EXPECT_FALSE(window_titled(L"Mehrere Fenster freigeben")) << "no warning";
    heard.lines.clear();
    click_button(chooser.share_nothing_button().hwnd());
    EXPECT_EQ(heard.lines, (std::vector<std::wstring>{L"app a false", L"app b false"})) << "unchecking never warns";
    heard.lines.clear();

    // a row checked by hand warns; Cancel leaves it unchecked and reports nothing
    std::wstring text;
    // Filled by the driver's middle step, which looks while the box is up: the chooser must be
    // disabled then, and enabled again once the box is closed.
    bool disabled_meanwhile = false;
    {
        modal_driver drive({[&] {
                                click_check_box(chooser.applications(), 0);
                                return true;
                            },
                            [&] {
                                if (!window_titled(L"Mehrere Fenster freigeben")) return false;
                                disabled_meanwhile = !IsWindowEnabled(chooser.hwnd());
                                return true;
                            },
                            answer(L"Mehrere Fenster freigeben", L"Cancel", &text)});
        // The driver finishes at the press on Cancel. The box must be gone and the queue empty
        // before the tick and the calls are checked, because the tick is taken back after the
        // answer.
        ASSERT_TRUE(pump_until([&] { return drive.finished(); }));
        ASSERT_TRUE(pump_until([&] { return !window_titled(L"Mehrere Fenster freigeben"); }));
        drain();
    }
    EXPECT_EQ(text, L"Von der Applikation \"Foo\" sind 3 Fenster ge\u00F6ffnet. Klicken Sie auf \"Ok\" um alle Fenster "
                    L"freizugeben.");
    EXPECT_TRUE(disabled_meanwhile);
    EXPECT_TRUE(IsWindowEnabled(chooser.hwnd()));
    EXPECT_FALSE(chooser.applications().is_checked(0));
    EXPECT_TRUE(heard.lines.empty()) << ds::to_narrow(heard.lines.empty() ? L"" : heard.lines.front());
    // OK shares it
    {
        modal_driver drive({[&] {
                                click_check_box(chooser.applications(), 0);
                                return true;
                            },
                            answer(L"Mehrere Fenster freigeben", L"Ok")});
        // Sharing is reported after the "Ok", so the wait is for the call and not for the driver.
        ASSERT_TRUE(pump_until([&] { return heard.has(L"app a true"); }));
    }
    EXPECT_TRUE(chooser.applications().is_checked(0));

    // renaming and removing a stranger only write their lines
    wide_capture errors(std::wcerr);
    // "zz" was not added, so both calls have to leave the rows alone and write one line each.
    chooser.rename_app(L"zz", L"x");
    chooser.remove_app(L"zz");
    EXPECT_EQ(errors.text(), L"ERROR: AppChooseDlg: zz could not be renamed in list. It was not in List!\n"
                             L"ERROR: AppChooseDlg: zz could not be removes from list. It was not in List!\n");
    chooser.rename_app(L"b", L"Baz");
    // The list puts a space before the name, so the row's text is " Baz" although "Baz" was given.
    EXPECT_EQ(chooser.applications().item_text(1), L" Baz");
    chooser.remove_app(L"a");
    EXPECT_EQ(chooser.applications().count(), 1);

    // a row the grabber reports shared is no choice of the presenter's: no warning, no call
    heard.lines.clear();
    bool added = false;
    modal_driver watch({[&] { return added; }}); // a warning's modal run would keep it waiting
    chooser.add_app(L"c", L"C:\\windows\\notepad.exe", L"Shared", true);
    added = true;
    ASSERT_TRUE(pump_until([&] { return watch.finished(); }));
    // The new row is the last one. It must be ticked, since the application is shared already,
    // although nothing was reported.
    EXPECT_TRUE(chooser.applications().is_checked(chooser.applications().count() - 1));
    EXPECT_TRUE(heard.lines.empty()) << ds::to_narrow(heard.lines.empty() ? L"" : heard.lines.front());
}

// What the grabber shares already is told to the chooser: its boxes and the monitor choice show it
// and nothing goes out; the presenter's own choices still do.
TEST_F(HostWindows, TheChooserShowsTheSwitchesItIsToldAndReportsNone) {
    settings.set_disable_aero(true);
    heard_calls heard;
    dlg::AppChooseDialog chooser(recording_chooser_bundle(heard), false, ds::windows_8, 2);
    // The boxes that mirror the six switches set below, gathered so that both directions, all on
    // and all off, are checked with the same list.
    const std::vector<ds::gui::controls::CheckBox*> boxes = {
        &chooser.desktop_box(),     &chooser.taskbar_box(),     &chooser.new_apps_box(),
        &chooser.transparent_box(), &chooser.own_windows_box(), &chooser.start_screen_box()};
    ds::grab::share_switches shared;
    shared.desktop = shared.taskbar = shared.new_apps = shared.transparent = shared.own = shared.modern_ui = true;
    // Row 1 needs the secondary monitor alone, row 2 both flags; without the secondary flag it is
    // row 0, whatever `both` says. The order matters: the third entry comes after row 2, so it
    // shows that the choice really goes back.
    const struct {
        bool both, secondary;
        int row;
    } monitors[] = {{false, true, 1}, {true, true, 2}, {true, false, 0}, {false, false, 0}};
    for (const auto& m : monitors) {
        shared.both_monitors = m.both;
        shared.secondary_monitor = m.secondary;
        // Called before the window is shown, so the chooser has to take the switches while hidden
        // and still show them afterwards.
        chooser.show_switches(shared);
        EXPECT_EQ(chooser.monitor_box().selection(), m.row) << m.both << m.secondary;
    }
    chooser.show();
    settle();
    for (auto* box : boxes) EXPECT_TRUE(box->is_checked()) << ds::to_narrow(box->get_name());
    EXPECT_TRUE(chooser.shares_new_apps());
    EXPECT_TRUE(IsWindowVisible(chooser.own_windows_box().hwnd())) << "transparent windows are shared";
    screenshot(chooser.hwnd(), "app_chooser_told");
    // A default set has the switches off, so the boxes must clear again, and the own-windows box
    // must disappear with the transparent one.
    chooser.show_switches(ds::grab::share_switches{});
    for (auto* box : boxes) EXPECT_FALSE(box->is_checked()) << ds::to_narrow(box->get_name());
    EXPECT_FALSE(chooser.shares_new_apps());
    EXPECT_FALSE(IsWindowVisible(chooser.own_windows_box().hwnd()));
    EXPECT_TRUE(heard.lines.empty()) << ds::to_narrow(heard.lines.empty() ? L"" : heard.lines.front());
    // After all the silent changes a click by the presenter must still be reported, so the silence
    // lasts no longer than show_switches().
    click_control(chooser.desktop_box().hwnd());
    EXPECT_TRUE(pump_until([&] { return heard.has(L"desktop true"); }));
}

TEST_F(HostWindows, TheChoosersOptionsAndTheMonitorChoiceGoOut) {
    settings.set_disable_aero(false);
    settings.set_enable_user_joined_dialog(true);
    heard_calls heard;
    dlg::AppChooseDialog chooser(recording_chooser_bundle(heard), true, ds::windows_10, 2);
    EXPECT_TRUE(chooser.new_user_message_box().is_checked());
    chooser.show();
    settle();
    EXPECT_TRUE(IsWindowVisible(chooser.monitor_box().hwnd()));
    // Drops what opening the chooser reported; with composition on it ticks the transparent box by
    // itself.
    heard.lines.clear();
    // the monitor choice by the keyboard reaches share_monitor
    SetForegroundWindow(chooser.hwnd());
    SetFocus(chooser.monitor_box().hwnd());
    // Each step down moves one row: row 1 sends "false true" for the secondary monitor, row 2
    // sends "true true" for both.
    key(chooser.monitor_box().hwnd(), VK_DOWN);
    ASSERT_TRUE(pump_until([&] { return heard.has(L"monitor false true"); }));
    key(chooser.monitor_box().hwnd(), VK_DOWN);
    ASSERT_TRUE(pump_until([&] { return heard.has(L"monitor true true"); }));
    click_button(chooser.control_display_button().hwnd());
    EXPECT_EQ(heard.lines.back(), L"control true");
    // This box goes straight to the settings and not through the bundle. TearDown puts the old
    // value back.
    chooser.new_user_message_box().toggle();
    EXPECT_FALSE(settings.get_enable_user_joined_dialog());

    // support mode: everything without the dialog being shown
    chooser.hide();
    heard.lines.clear();
    // Reports just the boxes that it changes, in this order. The transparent box was ticked when
    // the chooser was built, so no line comes for it.
    chooser.select_all_options();
    EXPECT_EQ(heard.lines, (std::vector<std::wstring>{L"desktop true", L"taskbar true", L"new true", L"own true"}))
        << "the transparent box is checked already";
    EXPECT_TRUE(chooser.shares_new_apps());
    EXPECT_FALSE(IsWindowVisible(chooser.hwnd()));
    // OK and Escape hide it and keep the ticks
    chooser.show();
    // Escape hides the window without destroying it, so the ticks are still there and it can be
    // shown again for the OK button.
    key(chooser.hwnd(), VK_ESCAPE);
    ASSERT_TRUE(pump_until([&] { return !IsWindowVisible(chooser.hwnd()); }));
    EXPECT_TRUE(chooser.desktop_box().is_checked());
    chooser.show();
    click_button(chooser.ok_button().hwnd());
    EXPECT_FALSE(IsWindowVisible(chooser.hwnd()));
}

} // namespace
