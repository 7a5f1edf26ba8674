// The dialogs for real: their look, results, keys and modal runs, driven from thread timers.
#include "dialog_support.hpp"

#include "foundation/config.hpp"
#include "foundation/texts.hpp"
#include "gui/dialogs/dialog.hpp"
#include "gui/dialogs/login_dialog.hpp"
#include "gui/dialogs/message_box.hpp"
#include "gui/dialogs/proxydialog.hpp"
#include "gui/dialogs/small_dialogs.hpp"
#include "gui/dialogs/switch_view.hpp"
#include "gui/dialogs/tooltip.hpp"
#include "windows/registry.hpp"

#include <functional>
#include <iostream>
#include <memory>

using namespace dialog_test;
namespace dlg = ds::gui::dialogs;

namespace {

int screen_w() { return GetSystemMetrics(SM_CXSCREEN); }
int screen_h() { return GetSystemMetrics(SM_CYSCREEN); }

// Reads back one pixel as it appears on the screen: the client coordinates are turned into screen
// coordinates in place, then a 1 by 1 picture is captured there. The window must be shown and
// settled first, and anything lying over that point would be read instead.
std::uint32_t screen_pixel(HWND w, int x, int y) {
    POINT p{x, y};
    ClientToScreen(w, &p);
    dib one(1, 1);
    capture(one, p.x, p.y);
    return one.at(0, 0);
}

// Base of the tests here: ensure_class runs before a test body creates its first dialog. A derived
// fixture with its own SetUp has to call this one, as ProxySettings does.
struct Dialogs : ::testing::Test {
    void SetUp() override { ensure_class(); }
};

TEST_F(Dialogs, TheBaseLooksAndDragsAsItShould) {
    dlg::Dialog d(L"Skin", 5, false, nullptr, true, true, 100, 100, 418, 210);
    d.show();
    settle();
    const ds::rect client = d.client_rect();
    // Both title bar buttons hang from the right edge of the client area, 21 pixels apart. For a
    // client width of 418 the close button starts at 391 and the minimise button at 370.
    EXPECT_EQ(d.close_button().rect_in_parent().left, client.width() - 27);
    EXPECT_EQ(d.close_button().rect_in_parent().top, 8);
    EXPECT_EQ(d.minimise_button().rect_in_parent().left, client.width() - 48);
    EXPECT_EQ(d.title_label().get_name(), L"Skin");
    // The label starts at x 40 and is 90 narrower than the dialog, so for a width of 418 it ends
    // at 368, before the minimise button begins.
    EXPECT_EQ(d.title_label().rect_in_parent(), ds::rect(40, 11, 40 + 418 - 90, 26));
    EXPECT_EQ(GetDlgCtrlID(d.close_button().hwnd()), 2);
    EXPECT_EQ(ds::window_class_name(d.hwnd()), L"DefaultClass");
    EXPECT_NE(GetWindowLongPtrW(d.hwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    BYTE alpha = 0;
    DWORD flags = 0;
    // This call succeeds for a window whose layered attributes have been set, so it is asserted
    // before alpha is read. 254, not 255, is the full opacity of these dialogs; the toast test
    // expects the same value once a fade is undone.
    ASSERT_TRUE(GetLayeredWindowAttributes(d.hwnd(), nullptr, &alpha, &flags));
    EXPECT_EQ(alpha, 254);
    // GetWindowRgn copies into a region that must already exist, hence the empty one made first;
    // the copy belongs to the test, which deletes it. The corner pixel lies outside the outline
    // and a point well inside belongs to it.
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    EXPECT_NE(GetWindowRgn(d.hwnd(), rgn), ERROR) << "rounded";
    EXPECT_FALSE(PtInRegion(rgn, 0, 0));
    EXPECT_TRUE(PtInRegion(rgn, 200, 100));
    DeleteObject(rgn);
    EXPECT_TRUE(d.minimise_button().style() & WS_VISIBLE);

    // WM_NCHITTEST carries screen coordinates, so the points are built from the window rectangle
    // and not from client positions.
    const ds::rect r = d.window_rect();
    auto hit = [&](long x, long y) { return d.send_message(WM_NCHITTEST, 0, MAKELPARAM(x, y)); };
    // The strip that drags the window covers the rows below 40: row 39 answers as caption and row
    // 40 does not.
    EXPECT_EQ(hit(r.left + 50, r.top + 39), HTCAPTION);
    EXPECT_NE(hit(r.left + 50, r.top + 40), HTCAPTION);
    EXPECT_NE(hit(r.left, r.top + 10), HTCAPTION) << "the left edge itself is outside";

    // The point (150, 410) is 50 across and 10 down from this panel's corner at (100, 400). The
    // same offset lies within the strip that drags the dialog above, but this panel must not be
    // draggable there.
    dlg::Dialog panel(L"", 11, false, nullptr, false, true, 100, 400, 418, 57);
    EXPECT_NE(panel.send_message(WM_NCHITTEST, 0, MAKELPARAM(150, 410)), HTCAPTION);
    // A dialog made with a parent is a Static window inside it. It is declared after d and so is
    // destroyed before its parent.
    dlg::Dialog child(L"inner", 14, false, &d, false, true, 10, 40, 200, 100);
    EXPECT_EQ(ds::window_class_name(child.hwnd()), L"Static");
    HRGN none = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(GetWindowRgn(child.hwnd(), none), ERROR) << "no rounded outline for a child";
    DeleteObject(none);
    screenshot(d.hwnd(), "dialog_kind5");
}

TEST_F(Dialogs, AMessageBoxFrameOnTheScreen) {
    // The boxes in these tests that are merely created or shown pass false as the fourth argument;
    // those that go through run() pass true or leave the default.
    dlg::MessageBoxAdvanced box(L"Frame", L"", 0, false);
    box.show();
    settle();
    EXPECT_EQ(box.size().cx, 418);
    EXPECT_EQ(box.size().cy, 210);
    // 1-based picture pixels (1, 150), (5, 150), (6, 150)
    EXPECT_EQ(screen_pixel(box.hwnd(), 0, 149), rgb(63, 161, 134));
    EXPECT_EQ(screen_pixel(box.hwnd(), 4, 149), rgb(75, 193, 162));
    // The frame takes columns 0 to 4, changing colour on the way in, and column 5 is already the
    // black interior. A picture drawn one pixel off would fail one of these three reads.
    EXPECT_EQ(screen_pixel(box.hwnd(), 5, 149), 0u);
}

TEST_F(Dialogs, ModalRunsEndByTheirAnswers) {
    {
        dlg::Dialog d(L"close me", 5, true, nullptr, true, true, 100, 100, 300, 200);
        // run() does not return until the dialog ends, so the driver has to be set up before it.
        // Its steps are called from a timer while the dialog's loop is running; a step returns
        // true when it is done and false to be tried again.
        modal_driver drive({[&] {
            click_button(d.close_button().hwnd());
            return true;
        }});
        EXPECT_EQ(d.run(), dlg::result_cancel);
        // The close button hides the dialog as well as ending the run. The next case shows that
        // ending alone does not hide it.
        EXPECT_FALSE(IsWindowVisible(d.hwnd()));
    }
    {
        dlg::Dialog d(L"ok", 5, true, nullptr, true, true, 100, 100, 300, 200);
        ds::gui::controls::Button ok(L"Ok", {20, 150}, 0, &d, true);
        // The callback does nothing but end the dialog with an answer. run() then returns that
        // answer, and the window stays up for the caller to hide.
        ok.set_click_callback([&] { d.end_ok(); });
        modal_driver drive({[&] {
            click_button(ok.hwnd());
            return true;
        }});
        EXPECT_EQ(d.run(), dlg::result_ok);
        EXPECT_TRUE(IsWindowVisible(d.hwnd())) << "it stays until hidden";
        EXPECT_TRUE(d.ended());
    }
    {
        // WM_CLOSE stops the run and destroys nothing
        dlg::Dialog d(L"closed", 5, true, nullptr, true, true, 100, 100, 300, 200);
        // The message is posted, so the dialog's own loop picks it up during run(). Since no
        // answer has been given by then, the result is still the open one, and the window handle
        // stays valid for further use.
        modal_driver drive({[&] {
            PostMessageW(d.hwnd(), WM_CLOSE, 0, 0);
            return true;
        }});
        EXPECT_EQ(d.run(), dlg::result_open);
        EXPECT_TRUE(IsWindow(d.hwnd()));
    }
}

TEST_F(Dialogs, EscapeCancelsAndEnterClicksTheDefaultButton) {
    dlg::Dialog d(L"keys", 5, true, nullptr, true, true, 100, 100, 300, 200);
    ds::gui::controls::Button ok(L"Ok", {20, 150}, 0, &d, true);
    int clicks = 0;
    ok.set_click_callback([&] { ++clicks; });
    d.set_default_button(&ok);
    modal_driver drive({[&] {
                            // The key is sent while this dialog is the active one; that is checked
                            // first, since active_dialog() is what the program records as the
                            // dialog in front.
                            EXPECT_EQ(ds::active_dialog(), d.hwnd());
                            key(d.hwnd(), VK_RETURN);
                            return true;
                        },
                        [&] {
                            // Waits for the click that Enter causes before Escape is pressed.
                            // Without the wait Escape could end the run while the click had yet to
                            // be counted.
                            if (clicks == 0) return false;
                            key(d.hwnd(), VK_ESCAPE);
                            return true;
                        }});
    // The button's callback counts and ends nothing, so the answer here comes from Escape alone.
    EXPECT_EQ(d.run(), dlg::result_cancel);
    EXPECT_EQ(clicks, 1);

    // a replaced cancel callback decides instead
    int replaced = 0;
    // The new callback takes the place of the built-in cancelling, so Escape now gives whatever
    // answer it chooses. This is also a second run of the same dialog: the cancel result left by
    // the first one must not end it or leak into its answer.
    d.set_on_cancel([&] {
        ++replaced;
        d.end_no();
    });
    modal_driver again({[&] {
        key(d.hwnd(), VK_ESCAPE);
        return true;
    }});
    EXPECT_EQ(d.run(), dlg::result_no);
    EXPECT_EQ(replaced, 1);
}

TEST_F(Dialogs, ActivationWithTheMinimisedFlagStillCounts) {
    dlg::Dialog d(L"act", 5, false, nullptr, true, true, 100, 100, 300, 200);
    // Starts from no active dialog, so that a match below can come from nothing but the message.
    ds::set_active_dialog(nullptr);
    wide_capture errors(std::wcerr);
    // The low word of wParam holds the activation state and the high word is non-zero for a
    // minimised window. Here wParam is 0x00010001, so code that compared the whole value with
    // WA_ACTIVE would miss it; the low word has to be taken first.
    d.send_message(WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 1), 0);
    EXPECT_EQ(ds::active_dialog(), d.hwnd());
    d.send_message(WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 1), 0);
    EXPECT_EQ(ds::active_dialog(), nullptr);
    EXPECT_EQ(errors.text(), L"");
    // 7 is none of the three activation states, so it is reported on the wide error stream. The
    // capture was still empty just before, which makes this one line its whole content.
    d.send_message(WM_ACTIVATE, 7, 0);
    EXPECT_EQ(errors.text(), L"Don't know what wparam 7 means in WM_ACTIVATE.\n");
}

TEST_F(Dialogs, AModalRunDisablesTheOtherWindowsForItsTime) {
    // This window is up before the box runs, so the run has something to disable. It must be
    // enabled again by the time run() returns.
    dlg::Dialog behind(L"behind", 5, false, nullptr, false, true, 50, 50, 300, 200);
    behind.show();
    bool disabled_meanwhile = false;
    dlg::MessageBoxAdvanced box(L"Question", L"Sure?", 3);
    modal_driver drive({[&] {
        // The state can be seen only while the box is running, so it is kept in a flag and checked
        // afterwards. The click that follows ends the run.
        disabled_meanwhile = !IsWindowEnabled(behind.hwnd());
        click_button(box.left_button().hwnd());
        return true;
    }});
    EXPECT_EQ(box.run(), dlg::result_yes);
    EXPECT_TRUE(disabled_meanwhile);
    EXPECT_TRUE(IsWindowEnabled(behind.hwnd()));
}

TEST_F(Dialogs, ThePopupListDeletesWhatHasEnded) {
    ds::popup_dialogs popups;
    auto open = std::make_unique<dlg::MessageBoxAdvanced>(L"open", L"", 0, false);
    auto answered = std::make_unique<dlg::MessageBoxAdvanced>(L"answered", L"", 0, false);
    auto dismissed = std::make_unique<dlg::MessageBoxAdvanced>(L"dismissed", L"", 1, false);
    // The list takes over ownership by the moves below, so plain pointers are kept here to reach
    // the boxes afterwards. They are good until remove_closed() deletes what they point to.
    dlg::MessageBoxAdvanced* answered_box = answered.get();
    dlg::MessageBoxAdvanced* dismissed_box = dismissed.get();
    const HWND open_handle = open->hwnd();
    popups.add(std::move(open));
    popups.add(std::move(answered));
    popups.add(std::move(dismissed));
    answered_box->end_ok();
    click_button(dismissed_box->right_button().hwnd()); // Cancel: the result stays 4
    EXPECT_EQ(dismissed_box->result(), dlg::result_open);
    // Two boxes have ended, one with an answer and one whose result still reads as open. Both must
    // go, so the list cannot judge by the result alone. From here on answered_box and
    // dismissed_box must not be used.
    popups.remove_closed();
    ASSERT_EQ(popups.size(), 1u);
    // The handle was saved before the box was moved into the list, so this shows that the survivor
    // is the unanswered box and not merely one of the three.
    EXPECT_EQ(popups.dialogs().front()->hwnd(), open_handle);
    popups.clear();
    EXPECT_EQ(popups.size(), 0u);
}

TEST_F(Dialogs, RenewingTheBackgroundFitsTheNewSize) {
    dlg::ProxyDialog proxy; // 500 wide: the size the renewal keeps
    // Setting the check from code resizes the dialog at once, just as a click would have to: the
    // credentials add 50 rows, 240 becoming 290, and clearing the check takes them away again.
    proxy.credentials_box().set_checked(true);
    EXPECT_EQ(proxy.client_rect().height(), 290);
    proxy.credentials_box().set_checked(false);
    EXPECT_EQ(proxy.client_rect().height(), 240);
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    GetWindowRgn(proxy.hwnd(), rgn);
    RECT box{};
    // The bounding box of the outline tells how tall it is. 239 and 240 both pass, as a rounded
    // region may end one row short of the size asked for. An outline left over from the taller
    // state would reach about 290 and fail.
    GetRgnBox(rgn, &box);
    DeleteObject(rgn);
    EXPECT_GE(box.bottom, 239) << "the outline follows";
    EXPECT_LE(box.bottom, 240);
}

// ---- message box

struct layout_case {
    // One case of the table: the layout to open, the way it is answered and the result that run()
    // has to return.
    int layout;
    // The enumeration is unscoped, so a failing case can print its way of answering as 0, 1 or 2.
    enum { enter, escape, close_button } how;
    std::int32_t result;
};

TEST_F(Dialogs, MessageBoxLayoutsAnswerKeysAndTheCloseButton) {
    // The close button leaves the result open in the layouts tried, while Escape depends on the
    // layout: in 3 it means No and in 5 it leaves the result open. Layout 0 with Escape is absent
    // because that run would not end; it has its own two steps after the loop.
    const layout_case cases[] = {
        {0, layout_case::enter, dlg::result_ok},      {0, layout_case::close_button, dlg::result_open},
        {3, layout_case::enter, dlg::result_yes},     {3, layout_case::escape, dlg::result_no},
        {3, layout_case::close_button, dlg::result_open}, {5, layout_case::escape, dlg::result_open},
        {5, layout_case::enter, dlg::result_yes},
    };
    for (const layout_case& c : cases) {
        dlg::MessageBoxAdvanced box(L"Caption", L"Text", c.layout);
        modal_driver drive({[&] {
            if (c.how == layout_case::enter) key(box.hwnd(), VK_RETURN);
            else if (c.how == layout_case::escape) key(box.hwnd(), VK_ESCAPE);
            else click_button(box.close_button().hwnd());
            return true;
        }});
        EXPECT_EQ(box.run(), c.result) << "layout " << c.layout << " way " << c.how;
    }
    // layout 0: Escape does nothing; the box is still up until OK
    dlg::MessageBoxAdvanced box(L"Caption", L"Text", 0);
    bool still_running = false;
    modal_driver drive({[&] {
                            key(box.hwnd(), VK_ESCAPE);
                            return true;
                        },
                        [&] {
                            // Read in a separate step, so that the loop has had its turn with
                            // Escape. The second step also has to end the box itself, through OK,
                            // which in layout 0 is the middle button.
                            still_running = box.is_running();
                            click_button(box.middle_button().hwnd());
                            return true;
                        }});
    EXPECT_EQ(box.run(), dlg::result_ok);
    EXPECT_TRUE(still_running);
}

TEST_F(Dialogs, MessageBoxButtonsByLayout) {
    // The captions are compared with English literals, and the language is shared state that
    // another test may have left different.
    ds::texts::build_all_for(ds::texts::english);
    const auto visible_buttons = [](dlg::MessageBoxAdvanced& box) {
        std::vector<std::pair<std::wstring, long>> shown;
        // These boxes are never shown, and IsWindowVisible is false for a child of a hidden
        // window. The WS_VISIBLE style bit still tells which buttons the layout uses.
        for (auto* b : {&box.left_button(), &box.middle_button(), &box.right_button()})
            if (IsWindowVisible(b->hwnd()) || (b->style() & WS_VISIBLE)) shown.emplace_back(b->get_text(), b->rect_in_parent().left);
        return shown;
    };
    dlg::MessageBoxAdvanced zero(L"c", L"t", 0, false), three(L"c", L"t", 3, false), five(L"c", L"t", 5, false);
    // Positions depend on the layout as well as the button. A lone Ok sits at 157 in the middle,
    // two buttons are 125 apart from 158 on, and three are 115 apart from 60 on.
    EXPECT_EQ(visible_buttons(zero), (std::vector<std::pair<std::wstring, long>>{{L"Ok", 157}}));
    EXPECT_EQ(visible_buttons(three), (std::vector<std::pair<std::wstring, long>>{{L"Yes", 158}, {L"No", 283}}));
    EXPECT_EQ(visible_buttons(five),
              (std::vector<std::pair<std::wstring, long>>{{L"Yes", 60}, {L"No", 175}, {L"Cancel", 290}}));
    // The two setters change captions after construction. In this layout Yes is the left button
    // and No the middle one.
    five.set_yes_text(L"Save");
    five.set_no_text(L"Discard");
    EXPECT_EQ(five.left_button().get_text(), L"Save");
    EXPECT_EQ(five.middle_button().get_text(), L"Discard");
    EXPECT_EQ(zero.text_label().rect_in_parent(), ds::rect(100, 70, 393, 150));
}

TEST_F(Dialogs, AYesFunctionRunsHiddenBeforeTheResult) {
    dlg::MessageBoxAdvanced* seen = nullptr;
    bool hidden = false;
    // Starts at a value that the test does not expect, so a function that was never called cannot
    // pass as one that saw the open result.
    std::int32_t result_then = -1;
    // The last argument is called when Yes is clicked, after the box has been hidden but before
    // its result is set. Code in it therefore sees a box that is off the screen and reads as
    // unanswered. It reaches the box through seen, which is filled in before run() can call it.
    dlg::MessageBoxAdvanced box(L"c", L"t", 3, true, false, {}, [&] {
        hidden = !IsWindowVisible(seen->hwnd());
        result_then = seen->result();
    });
    seen = &box;
    modal_driver drive({[&] {
        click_button(box.left_button().hwnd());
        return true;
    }});
    EXPECT_EQ(box.run(), dlg::result_yes);
    EXPECT_TRUE(hidden);
    EXPECT_EQ(result_then, dlg::result_open);
}

TEST_F(Dialogs, TheCheckBoxShowsInsideTheBox) {
    std::vector<bool> heard;
    dlg::MessageBoxAdvanced box(L"Send to all", L"Do you really want to send the link to all users now?", 5, false, true);
    // The callback gets the new state of the check box. The list must later hold exactly one
    // entry, so neither setting it up nor showing the box may call it.
    box.set_check_box(L"Dont show this message again.", [&](bool on) { heard.push_back(on); });
    box.show();
    settle();
    const ds::rect check = box.check_box().rect_in_parent();
    const ds::rect client = box.client_rect();
    EXPECT_TRUE(IsWindowVisible(box.check_box().hwnd()));
    EXPECT_EQ(check.width(), 230);
    EXPECT_EQ(check.height(), 15);
    // The check box shares the lower part of the box with the buttons, so it is bounded on both
    // sides: at least 6 pixels above the bottom edge, and below both the buttons and the text.
    EXPECT_LE(check.bottom, client.bottom - 6) << "inside the frame";
    EXPECT_GE(check.top, box.left_button().rect_in_parent().bottom) << "clear of the buttons";
    EXPECT_GE(check.top, box.text_label().rect_in_parent().bottom) << "clear of the text";
    // A toggle from code reaches the callback too, not just a click by the user.
    box.check_box().toggle();
    EXPECT_EQ(heard, std::vector<bool>{true});
    EXPECT_EQ(box.text_label().label_font().logfont().lfWeight, FW_BOLD);
    screenshot(box.hwnd(), "message_box_layout5_check");
    dlg::MessageBoxAdvanced plain(L"Error", L"An error occured.", 0, false);
    plain.show();
    // The plain box is the counterpart of the one above, which passed true as its fifth argument
    // and got bold text. Left at its default, the text must not be bold.
    EXPECT_NE(plain.text_label().label_font().logfont().lfWeight, FW_BOLD);
    screenshot(plain.hwnd(), "message_box_layout0");
}

TEST_F(Dialogs, ErrorMessageIsAModalBoxWithTheErrorCaption) {
    ds::texts::build_all_for(ds::texts::english);
    bool found = false, shows_text = false;
    // show_error_message makes its box internally and returns when it is closed, so the step has
    // to find the window by its title. It returns false until both the window and its Ok button
    // can be found.
    modal_driver drive({[&] {
        const HWND box = window_titled(L"An error occured.");
        if (!box) return false;
        found = true;
        const auto kids = children_of(box);
        shows_text = child_with_text(kids, L"It failed.") != nullptr;
        const child_info* ok = child_with_text(kids, L"Ok");
        if (ok) click_button(ok->handle);
        return ok != nullptr;
    }});
    dlg::show_error_message(L"It failed.");
    EXPECT_TRUE(found);
    EXPECT_TRUE(shows_text) << "the error's own text";
}

// ---- switch view

TEST_F(Dialogs, TheSwitchViewRequestAndItsDecisions) {
    // English is the current language here, so the German texts expected below prove that this
    // dialog does not follow the setting.
    ds::texts::build_all_for(ds::texts::english);
    for (bool recorded : {false, true}) {
        std::vector<std::int32_t> decisions;
        dlg::request_switch_view_dialog request([&](std::int32_t d) { decisions.push_back(d); }, recorded);
        request.show();
        const int height = recorded ? 240 : 210;
        EXPECT_EQ(request.size().cx, 418);
        EXPECT_EQ(request.size().cy, height);
        // The dialog is centred by its own height: on a screen 1080 high the taller form starts at
        // 420 and the shorter one at 435.
        EXPECT_EQ(request.position().y, (screen_h() - height) / 2);
        // The recording notice makes the dialog 30 taller but moves the buttons down by 40, so the
        // two values are not tied to each other.
        const long y = recorded ? 200 : 160;
        EXPECT_EQ(request.show_all_button().rect_in_parent().left, 290);
        EXPECT_EQ(request.show_all_button().rect_in_parent().top, y);
        EXPECT_EQ(request.choose_button().rect_in_parent().left, 155);
        EXPECT_EQ(request.refuse_button().rect_in_parent().left, 20);
        // German in every language
        EXPECT_EQ(request.recording_notice().get_name(),
                  recorded ? ds::texts::switch_view_request_german_text(5) : std::wstring());
        EXPECT_EQ(request.question().get_name(), ds::texts::switch_view_request_german_text(0));
        EXPECT_EQ(request.show_all_button().get_text(), ds::texts::switch_view_request_german_text(1));
        EXPECT_EQ(request.choose_button().get_text(), ds::texts::switch_view_request_german_text(2));
        EXPECT_EQ(request.refuse_button().get_text(), ds::texts::switch_view_request_german_text(3));
        EXPECT_EQ(request.get_name(), ds::texts::switch_view_request_german_text(4));
        if (recorded) screenshot(request.hwnd(), "switch_view_request_recorded");
        settle();
        key(request.hwnd(), VK_ESCAPE);
        // The key goes through the message queue, so the test pumps until a decision arrives. The
        // drain after it handles whatever is left, so that a second decision for the same key
        // would show up in the list.
        pump_until([&] { return !decisions.empty(); });
        drain();
        EXPECT_EQ(decisions, std::vector<std::int32_t>{2});
        EXPECT_FALSE(IsWindowVisible(request.hwnd()));
        request.show();
        click_button(request.show_all_button().hwnd());
        click_button(request.choose_button().hwnd());
        // The list was not cleared in between: 2 is the refusal by Escape, 0 stands for showing
        // everything and 1 for choosing. The same dialog has to keep working after it was hidden
        // once.
        EXPECT_EQ(decisions, (std::vector<std::int32_t>{2, 0, 1}));
    }
    dlg::request_switch_view_dialog empty({}, false);
    wide_capture errors(std::wcerr);
    // Without a callback the decision has nowhere to go. The dialog writes a line to the error
    // stream and the call of the empty function throws to the caller.
    EXPECT_THROW(empty.end_cancel(), std::bad_function_call);
    EXPECT_EQ(errors.text(), L"Callback fun is empty in void ds::gui::dialogs::request_switch_view_dialog\n");
}

TEST_F(Dialogs, ThePresenterEndsTheSwitchedView) {
    ds::texts::build_all_for(ds::texts::english);
    int ended = 0;
    dlg::EndSwitchViewDialog end([&] { ++ended; });
    end.show();
    EXPECT_EQ(end.position().x, 10);
    EXPECT_EQ(end.position().y, 10);
    EXPECT_EQ(end.size().cx, 238);
    EXPECT_EQ(end.size().cy, 169);
    EXPECT_EQ(end.get_name(), L"Abort switched view");
    screenshot(end.hwnd(), "end_switch_view");
    // Both buttons lead to the same callback, and it is called for each click; the first click
    // does not disarm it.
    click_button(end.cancel_button().hwnd());
    click_button(end.close_button().hwnd());
    EXPECT_EQ(ended, 2);
}

// ---- proxy

struct ProxySettings : Dialogs {
    // Takes the place of the user's profile folder, so the settings file these tests write lands
    // in a folder of their own.
    std::wstring folder;
    void SetUp() override {
        Dialogs::SetUp();
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // GetTempPathW already ends its result with a backslash. The process id keeps test
        // programs that run at the same time out of each other's folder.
        folder = std::wstring(temp) + L"zv_proxy_" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(folder.c_str(), nullptr);
        SetEnvironmentVariableW(L"USERPROFILE", folder.c_str());
        // The configuration is a single object for the whole process, so a proxy set by an earlier
        // test would otherwise fill the fields of the next dialog.
        ds::config::instance().set_proxy(ds::proxy_config{});
        ds::texts::build_all_for(ds::texts::english);
    }
    void TearDown() override {
        // The file has to go first, as RemoveDirectoryW removes nothing but an empty folder.
        DeleteFileW((folder + L"\\Zentrova.ini").c_str());
        RemoveDirectoryW(folder.c_str());
    }
    // Reads one key of the proxy section straight from the file, so it shows what was written and
    // not what the configuration holds in memory. The default text sets a missing key apart from
    // one stored empty.
    std::wstring stored(const wchar_t* key) const {
        wchar_t buffer[256];
        const DWORD n = GetPrivateProfileStringW(L"proxy", key, L"<absent>", buffer, 256, (folder + L"\\Zentrova.ini").c_str());
        return std::wstring(buffer, n);
    }
};

// answers the error box that a wrong input opens, keeping its text
std::function<bool()> answer_error_box(std::wstring& text) {
    // The returned step holds a reference to the caller's string, which must therefore live as
    // long as the driver that runs the step.
    return [&text] {
        const HWND box = window_titled(L"An error occured.");
        if (!box) return false;
        const auto kids = children_of(box);
        // A box has several Static children, its title among them. The message is the one placed
        // at y 70, the same place the layout test checks for the text label.
        for (const child_info& c : kids)
            if (c.class_name == L"Static" && c.visible && c.in_parent.top == 70) text = c.text;
        if (const child_info* ok = child_with_text(kids, L"Ok")) click_button(ok->handle);
        return true;
    };
}

TEST_F(ProxySettings, PortsAndAddressesAreChecked) {
    struct input_case {
        const wchar_t* address;
        const wchar_t* port;
        int error; // proxy_dialog text, or 0 when it is taken
    };
    // 1 and 65535 are the outermost ports taken, 0 and 65536 the nearest ones refused. 123456
    // would shrink to 57920, a valid port, if it were cut to 16 bits, so the range has to be
    // checked on the full number. A trailing letter spoils the port as well.
    const input_case cases[] = {
        {L"", L"8080", 8},        {L"proxy.local", L"", 9},     {L"proxy.local", L"0", 10},
        {L"proxy.local", L"65536", 10}, {L"proxy.local", L"123456", 10}, {L"proxy.local", L"80a", 10},
        {L"proxy.local", L"1", 0}, {L"proxy.local", L"65535", 0},
    };
    for (const input_case& c : cases) {
        dlg::ProxyDialog proxy;
        proxy.address_field().set_text(c.address);
        proxy.port_field().set_text(c.port);
        std::wstring error_text;
        modal_driver drive({[&] {
                                // The click is posted so that this step returns at once. For a
                                // wrong input the dialog opens an error box with a loop of its
                                // own, and the next step has to be free to answer it.
                                post_click(proxy.ok_button().hwnd());
                                return true;
                            },
                            answer_error_box(error_text),
                            [&] {
                                // An error leaves the dialog running, so it has to be cancelled to
                                // end. For an input that is taken, run() has returned after the
                                // first step and these last two are not needed.
                                click_button(proxy.cancel_button().hwnd());
                                return true;
                            }});
        const std::int32_t result = proxy.run();
        if (c.error) {
            EXPECT_EQ(error_text, ds::texts::proxy_dialog_text(c.error)) << zv_test::narrow(c.port);
            EXPECT_EQ(result, dlg::result_cancel);
        } else {
            EXPECT_EQ(result, dlg::result_ok) << zv_test::narrow(c.port);
            EXPECT_EQ(stored(L"port"), c.port);
            EXPECT_EQ(stored(L"ip"), c.address);
        }
    }
}

TEST_F(ProxySettings, EmptyFieldsKeepTheStoredProxyAndUncheckingClearsTheCredentials) {
    ds::proxy_config before;
    before.host = "stored.proxy";
    before.port = 3128;
    before.credentials = {L"user", L"pw"};
    // The dialog fills its fields from the configuration when it is made, so the stored proxy has
    // to be in place first.
    ds::config::instance().set_proxy(before);
    dlg::ProxyDialog proxy;
    EXPECT_EQ(proxy.address_field().get_text(), L"stored.proxy");
    EXPECT_EQ(proxy.port_field().get_text(), L"3128");
    EXPECT_TRUE(proxy.credentials_box().is_checked()) << "a stored user needs the credentials";
    EXPECT_EQ(proxy.client_rect().height(), 290);
    proxy.show();
    screenshot(proxy.hwnd(), "proxy_dialog_credentials");
    // the labels end before the fields
    const auto kids = children_of(proxy.hwnd());
    for (const child_info& label : kids) {
        // The fields of the form begin at y 140; Static texts higher up are title and explanation
        // and have no field beside them.
        if (label.class_name != L"Static" || !label.visible || label.in_parent.top < 140) continue;
        for (const child_info& field : kids) {
            // Label and field belong to one row when their tops are equal. Within a row they may
            // stand in either order as long as they do not overlap.
            if (field.class_name != L"Edit" || !field.visible || field.in_parent.top != label.in_parent.top) continue;
            EXPECT_TRUE(label.in_parent.right <= field.in_parent.left || label.in_parent.left >= field.in_parent.right)
                << zv_test::narrow(label.text);
        }
    }
    // Clearing the check does three things at once: it empties the user and password, hides their
    // fields, and pulls the buttons up to fit the shorter dialog.
    proxy.credentials_box().set_checked(false);
    EXPECT_EQ(proxy.user_field().get_text(), L"");
    EXPECT_EQ(proxy.password_field().get_text(), L"");
    EXPECT_EQ(proxy.ok_button().rect_in_parent().top, 200);
    EXPECT_FALSE(IsWindowVisible(proxy.user_field().hwnd()));
    screenshot(proxy.hwnd(), "proxy_dialog");

    // Both fields empty is a case of its own. One empty field is an error, as the table of the
    // previous test shows, but with both empty OK is accepted and the stored proxy is left alone.
    proxy.address_field().set_text(L"");
    proxy.port_field().set_text(L"");
    modal_driver drive({[&] {
        click_button(proxy.ok_button().hwnd());
        return true;
    }});
    EXPECT_EQ(proxy.run(), dlg::result_ok);
    EXPECT_EQ(ds::config::instance().get_proxy().host, "stored.proxy");
    // Nothing was written at all: the key is missing from the file, not present with an empty
    // value.
    EXPECT_EQ(stored(L"ip"), L"<absent>");
}

TEST_F(ProxySettings, TheSystemProxyOrANoticeThatKeepsTheDialogGoing) {
    const std::wstring path = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    HKEY key_handle = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_handle, nullptr), ERROR_SUCCESS);
    DWORD on = 1;
    const wchar_t server[] = L"10.20.30.40:8081";
    RegSetValueExW(key_handle, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
    // The size counts the terminating null, as REG_SZ data should. The dialog has to split this
    // single value at the colon into the address and the port.
    RegSetValueExW(key_handle, L"ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server), sizeof server);
    {
        dlg::ProxyDialog proxy;
        proxy.cmdProxyAuslesen();
        EXPECT_EQ(proxy.address_field().get_text(), L"10.20.30.40");
        EXPECT_EQ(proxy.port_field().get_text(), L"8081");
    }
    // Removing both values puts the second dialog in the other situation, where there is no system
    // proxy to read and a notice is shown instead.
    RegDeleteValueW(key_handle, L"ProxyServer");
    RegDeleteValueW(key_handle, L"ProxyEnable");
    RegCloseKey(key_handle);

    dlg::ProxyDialog proxy;
    bool hidden_meanwhile = false, back_and_running = false;
    modal_driver drive({[&] {
                            post_click(proxy.read_button().hwnd());
                            return true;
                        },
                        [&] {
                            const HWND notice = window_titled(L"Zentrova");
                            if (!notice) return false;
                            // The dialog steps aside while the notice is up, which can be seen
                            // only now, before the notice is answered.
                            hidden_meanwhile = !IsWindowVisible(proxy.hwnd());
                            const auto kids = children_of(notice);
                            if (const child_info* ok = child_with_text(kids, L"Ok")) click_button(ok->handle);
                            return true;
                        },
                        [&] {
                            // the dialog comes back once the notice's own loop has ended (the
                            // step's deadline fails the test if it never does)
                            if (!IsWindowVisible(proxy.hwnd()) || !proxy.is_running()) return false;
                            back_and_running = true;
                            click_button(proxy.cancel_button().hwnd());
                            return true;
                        }});
    EXPECT_EQ(proxy.run(), dlg::result_cancel);
    EXPECT_TRUE(hidden_meanwhile);
    EXPECT_TRUE(back_and_running);
}

// ---- login

TEST_F(ProxySettings, ARefusedLoginComesBackEnabledWhenItsBoxFails) {
    dlg::LoginDialog login({}, {}, {});
    login.show();
    // An empty session number is what makes cmdConnect() open its box for an invalid number
    // instead of connecting.
    login.session_field().set_text(L"");
    const auto failing = popup();
    // A window whose handler throws stands in for any failure during the box's loop. The handler
    // runs when that loop dispatches the message posted to this window below.
    failing->set_message_handler(WM_APP, [](ds::window&, WPARAM, LPARAM) -> ds::message_result {
        throw ds::exception(L"the box failed");
    });
    bool disabled_meanwhile = false;
    modal_driver drive({[&] {
        // The message is posted once the box is up, since the exception has to travel out through
        // the box's own loop and then through cmdConnect().
        if (!window_titled(ds::texts::login_dialog_text(19))) return false;
        disabled_meanwhile = !IsWindowEnabled(login.hwnd());
        PostMessageW(failing->hwnd(), WM_APP, 0, 0);
        return true;
    }});
    EXPECT_EQ(message_of([&] { login.cmdConnect(); }), L"the box failed");
    EXPECT_TRUE(disabled_meanwhile);
    // The login is disabled for the time of the box. It has to be enabled again on the way out
    // through an exception too, or the user would be left with a dialog that takes no input.
    EXPECT_TRUE(IsWindowEnabled(login.hwnd())) << "the dialog takes input again";
}

// ---- small dialogs

TEST_F(ProxySettings, ConnectionFailedRetriesQuitsAndComesBack) {
    {
        dlg::connection_failed_dialog failed(L"broker: refused");
        EXPECT_EQ(failed.size().cx, 250);
        EXPECT_EQ(failed.size().cy, 255);
        EXPECT_EQ(failed.get_name(), L"Zentrova - Fehler");
        // The four buttons stand in one column, 35 pixels from one to the next.
        const long rows[] = {100, 135, 170, 205};
        int i = 0;
        for (auto* b : {&failed.retry_button(), &failed.settings_button(), &failed.diagnosis_button(), &failed.quit_button()}) {
            EXPECT_EQ(b->rect_in_parent().left, 36);
            EXPECT_EQ(b->rect_in_parent().top, rows[i++]);
            EXPECT_EQ(b->type(), 1);
        }
        failed.show();
        screenshot(failed.hwnd(), "connection_failed");
        modal_driver drive({[&] {
            click_button(failed.quit_button().hwnd());
            return true;
        }});
        EXPECT_EQ(failed.run(), dlg::result_cancel);
    }
    {
        // the diagnosis is read and the dialog goes on; then retry
        dlg::connection_failed_dialog failed(L"line one\nline two");
        std::wstring body;
        bool running_after = false;
        modal_driver drive({[&] {
                                post_click(failed.diagnosis_button().hwnd());
                                return true;
                            },
                            [&] {
                                const HWND box = window_titled(L"Diagnose von Verbindungsproblemem");
                                if (!box) return false;
                                screenshot(box, "textbox_diagnosis");
                                const auto kids = children_of(box);
                                for (const child_info& c : kids)
                                                    if (c.class_name == L"Edit") {
                                        body = c.text;
                                    }
                                if (const child_info* ok = child_with_text(kids, L"Ok")) click_button(ok->handle);
                                return true;
                            },
                            [&] {
                                // The diagnosis box was opened from inside the dialog's own click.
                                // This step waits for the dialog to be on the screen, then checks
                                // that its run has survived that and that it still answers a
                                // button.
                                if (!IsWindowVisible(failed.hwnd())) return false;
                                running_after = failed.is_running();
                                click_button(failed.retry_button().hwnd());
                                return true;
                            }});
        EXPECT_EQ(failed.run(), dlg::result_ok);
        // The line break becomes a carriage return and a line feed, the form in which an Edit
        // control breaks lines.
        EXPECT_EQ(body, L"line one\r\nline two");
        EXPECT_TRUE(running_after);
    }
    {
        // settings: cancelled brings the dialog back; confirmed retries at once (result 4)
        dlg::connection_failed_dialog failed(L"");
        bool came_back = false;
        auto proxy_answer = [](const wchar_t* button) {
            // Builds a step that waits for the network settings and clicks the button with the
            // given caption. Keeping the bare pointer is enough, as the captions passed below are
            // string literals.
            return [button] {
                const HWND proxy = window_titled(L"Networksettings");
                if (!proxy) return false;
                const auto kids = children_of(proxy);
                const child_info* b = child_with_text(kids, button);
                if (b) click_button(b->handle);
                return b != nullptr;
            };
        };
        modal_driver drive({[&] {
                                post_click(failed.settings_button().hwnd());
                                return true;
                            },
                            proxy_answer(L"Cancel"),
                            [&] {
                                if (!IsWindowVisible(failed.hwnd())) return false;
                                // Cancelling the settings does not end the failure dialog, so its
                                // settings button can be clicked a second time. The second visit
                                // is confirmed and does end the run.
                                came_back = failed.is_running();
                                post_click(failed.settings_button().hwnd());
                                return true;
                            },
                            proxy_answer(L"Ok")});
        EXPECT_EQ(failed.run(), dlg::result_open);
        EXPECT_TRUE(came_back);
    }
}

// ---- the login and the boxes over it

TEST_F(ProxySettings, TheLoginsTextsAreWholeAndApartInBothModes) {
    dlg::LoginDialog login({}, {}, {});
    login.show();
    settle();
    // The helpers return a list of what is wrong, joined into one string. Comparing with an empty
    // string makes a failure print the offending texts themselves.
    EXPECT_EQ(joined(clipped_texts(login.hwnd())), "") << "guest mode";
    EXPECT_EQ(joined(overlapping_children(login.hwnd())), "") << "guest mode";
    EXPECT_EQ(drawing_fault(login.hwnd(), text_areas(login.hwnd())), "");
    screenshot(login.hwnd(), "login_guest");

    login.mode_box().select(1);
    // Selecting an entry from code sends no CBN_SELCHANGE, as the control sends it for a choice by
    // the user. The notification is therefore sent by hand, and it is what switches the login to
    // host mode.
    login.send_message(WM_COMMAND, MAKEWPARAM(0, CBN_SELCHANGE), reinterpret_cast<LPARAM>(login.mode_box().hwnd()));
    settle();
    // The checks that follow describe the host mode and would say nothing about a login still in
    // guest mode.
    ASSERT_TRUE(login.host_mode());
    EXPECT_EQ(joined(clipped_texts(login.hwnd())), "") << "host mode";
    EXPECT_EQ(joined(overlapping_children(login.hwnd())), "") << "host mode";
    const ds::rect check = login.high_speed_box().rect_in_parent();
    EXPECT_LE(check.bottom, login.connect_button().rect_in_parent().top) << "above the buttons";
    EXPECT_EQ(drawing_fault(login.hwnd(), text_areas(login.hwnd())), "");
    screenshot(login.hwnd(), "login_host");

    // the open list shows its items over the dialog
    login.mode_box().send_message(CB_SHOWDROPDOWN, TRUE, 0);
    settle(200);
    COMBOBOXINFO info{};
    // GetComboBoxInfo fails unless the size is filled in beforehand. The call is needed because
    // the open list is a window of its own, with its own handle to read from.
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetComboBoxInfo(login.mode_box().hwnd(), &info));
    ASSERT_TRUE(IsWindowVisible(info.hwndList));
    EXPECT_EQ(drawing_fault(info.hwndList, {}), "");
    screenshot(login.hwnd(), "login_host_list_open");
    login.mode_box().send_message(CB_SHOWDROPDOWN, FALSE, 0);
}

// Every box the login can open, run while the login is on the screen, read back from the screen.
TEST_F(ProxySettings, BoxesOverTheVisibleLoginAreDrawnWithTheirTextsAndButtons) {
    dlg::LoginDialog login({}, {}, {});
    login.show();
    settle();
    // Each case names its screenshot, the title to find the box by and the button that closes it.
    // open does not return until the box is answered, so it has to be called after the driver is
    // set up.
    const struct {
        const char* shot;
        std::wstring title;
        std::wstring answer;
        std::function<void()> open;
    } cases[] = {
        {"box_invalid_sessionnumber", ds::texts::login_dialog_text(19), L"Ok",
         [&] {
             // Four digits are refused while the name is a good one, so the box can only be about
             // the session number.
             login.session_field().set_text(L"1234");
             login.name_field().set_text(L"Ana");
             login.cmdConnect();
         }},
        {"box_invalid_username", ds::texts::login_dialog_text(23), L"Ok",
         [&] {
             // Five digits pass, so this time the check of the name gets its turn and refuses the
             // leading hyphen.
             login.session_field().set_text(L"12345");
             login.name_field().set_text(L"-ab");
             login.cmdConnect();
         }},
        {"box_login_refused", ds::texts::error_occurred_text(), L"Ok",
         [] { dlg::show_error_message(L"Es ist ein unerwarteter Fehler aufgetreten.\n\nThe entered sessionnumber is invalid."); }},
        {"box_connection_failed", L"Zentrova - Fehler", L"Beenden",
         [] {
             dlg::connection_failed_dialog failed(L"VERSUCH 1");
             failed.run();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shot);
        bool seen = false;
        // The starting text is itself a fault, so a box that never appears fails here as well.
        std::string fault = "not shown", clipped;
        modal_driver drive({[&] {
            const HWND box = window_titled(c.title);
            if (!box) return false;
            seen = true;
            // The wait pumps messages, which lets the box paint itself before its pixels are read.
            settle(150);
            fault = drawing_fault(box, text_areas(box));
            clipped = joined(clipped_texts(box));
            screenshot(box, c.shot);
            RECT both{};
            RECT a{}, b{};
            GetWindowRect(login.hwnd(), &a);
            GetWindowRect(box, &b);
            // The picture covers the smallest rectangle holding both windows, so it shows the box
            // in its place over the login.
            UnionRect(&both, &a, &b);
            screenshot_rect(both, std::string(c.shot) + "_over_login");
            const auto kids = children_of(box);
            if (const child_info* answer = child_with_text(kids, c.answer)) click_button(answer->handle);
            return true;
        }});
        c.open();
        EXPECT_TRUE(seen);
        EXPECT_EQ(fault, "");
        EXPECT_EQ(clipped, "");
        // The next case uses the same login, so each box has to leave it enabled.
        EXPECT_TRUE(IsWindowEnabled(login.hwnd()));
    }
}

TEST_F(Dialogs, TheSmallDialogsTextsAreWholeAndTheDotsStayOnTheirLine) {
    dlg::connection_failed_dialog failed(L"");
    failed.show();
    settle();
    EXPECT_EQ(joined(clipped_texts(failed.hwnd())), "");
    EXPECT_EQ(joined(overlapping_children(failed.hwnd())), "");
    EXPECT_EQ(drawing_fault(failed.hwnd(), text_areas(failed.hwnd())), "");
    screenshot(failed.hwnd(), "connection_failed_whole");

    // The escape takes exactly four hexadecimal digits, so the letters after it stay part of the
    // word.
    const std::wstring testing = L"Verbindungstest wird durchgef\u00FChrt";
    dlg::connect_dialog connecting(L"Zentrova", testing, [] {});
    const ds::gui::controls::Label& label = connecting.message_label();
    const long width = label.rect_in_parent().width();
    // The height of the text without dots is the measure. If a dot made the text wrap, the height
    // would grow by a line and differ from it.
    const long plain = ds::gui::controls::wrapped_text_height(label.label_font(), testing, width);
    for (int n = 1; n <= dlg::max_dots; ++n) {
        // The tick is sent directly, so each round adds one dot without waiting for the real
        // timer. The dialog is shown after the loop, with the full number of dots, which is the
        // longest text it has to hold.
        connecting.send_message(WM_TIMER, connecting.timer_id(), 0);
        EXPECT_EQ(ds::gui::controls::wrapped_text_height(label.label_font(), label.text(), width), plain) << n << " dots";
    }
    connecting.show();
    settle();
    EXPECT_EQ(joined(clipped_texts(connecting.hwnd())), "");
    screenshot(connecting.hwnd(), "connect_dialog_ten_dots");
}

TEST_F(Dialogs, WaitingDotsCountUpAndStartAgain) {
    int cancelled = 0;
    dlg::connect_dialog connecting(L"Zentrova", L"Connecting", [&] { ++cancelled; });
    EXPECT_EQ(connecting.size().cx, 300);
    EXPECT_EQ(connecting.position().x, (screen_w() - 300) / 2);
    for (int n = 1; n <= 10; ++n) {
        connecting.send_message(WM_TIMER, connecting.timer_id(), 0);
        // One dot for each tick, up to ten. The eleventh tick, sent after the loop, goes back to
        // the bare text.
        EXPECT_EQ(connecting.message_label().get_name(), L"Connecting" + std::wstring(static_cast<std::size_t>(n), L'.'));
    }
    connecting.send_message(WM_TIMER, connecting.timer_id(), 0);
    EXPECT_EQ(connecting.message_label().get_name(), L"Connecting");
    connecting.show();
    screenshot(connecting.hwnd(), "connect_dialog");
    click_button(connecting.cancel_button().hwnd());
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(connecting.result(), dlg::result_cancel);
    EXPECT_FALSE(IsWindowVisible(connecting.hwnd()));
    dlg::connect_dialog no_cancel(L"t", L"m", {});
    // The click is sent as the notification itself, so the exception comes back through
    // send_message() and its text can be compared. Without a callback the box reports that instead
    // of closing quietly.
    EXPECT_EQ(message_of([&] { no_cancel.send_message(WM_COMMAND, MAKEWPARAM(0, BN_CLICKED),
                                                      reinterpret_cast<LPARAM>(no_cancel.cancel_button().hwnd())); }),
              L"connect_dialog: on_cancel fun is 0!");

    ds::texts::build_all_for(ds::texts::english);
    int stopped = 0;
    dlg::ReceiveBufferDialog receiving(L"", [&] { ++stopped; });
    EXPECT_EQ(receiving.get_name(), L"Zentrova 3.4.6");
    for (int n = 0; n < 3; ++n) receiving.send_message(WM_TIMER, receiving.timer_id(), 0);
    EXPECT_EQ(receiving.receiving_label().get_name(), L"Receiving data...");
    receiving.show();
    screenshot(receiving.hwnd(), "receive_buffer");
    settle();
    key(receiving.hwnd(), VK_ESCAPE);
    // Escape arrives through the queue, so it needs pumping, and the drain would bring out a
    // second call for the same key.
    pump_until([&] { return stopped == 1; });
    drain();
    EXPECT_EQ(stopped, 1);
    click_button(receiving.close_button().hwnd());
    click_button(receiving.cancel_button().hwnd());
    // One call by Escape, one by the close button and one by Cancel: the three ways all end in the
    // same callback.
    EXPECT_EQ(stopped, 3);
}

TEST_F(Dialogs, TheProgressBoxCancelsByEscapeAndItsCloseButtonToo) {
    // Both ways out have to do all that the Cancel button does: call the callback once, set the
    // result and hide the box.
    for (bool by_escape : {true, false}) {
        int cancelled = 0;
        dlg::connect_dialog connecting(L"Zentrova", L"Connecting", [&] { ++cancelled; });
        connecting.show();
        settle();
        if (by_escape) key(connecting.hwnd(), VK_ESCAPE);
        else click_button(connecting.close_button().hwnd());
        pump_until([&] { return cancelled > 0; });
        drain();
        EXPECT_EQ(cancelled, 1) << (by_escape ? "Escape" : "the close button");
        EXPECT_EQ(connecting.result(), dlg::result_cancel);
        EXPECT_FALSE(IsWindowVisible(connecting.hwnd()));
    }
}

TEST_F(Dialogs, TheSessionClosedWindowShowsTheSessionsTexts) {
    ds::texts::build_all_for(ds::texts::english);
    // Collects what the dialog would hand over to be opened, so that clicking a link starts no
    // program.
    recorded_opener opener;
    SetCursorPos(0, 0); // no hover underlines a link
    ds::customization_texts session{L"Acme meeting", L"Thanks for joining", L"", L"help@acme.example"};
    dlg::CloseSessionDialog closed(session, nullptr);
    EXPECT_EQ(closed.get_name(), L"Acme meeting");
    EXPECT_EQ(closed.web_link().get_name(), ds::texts::close_session_dialog_text(2));
    EXPECT_EQ(closed.mail_link().get_name(), L"help@acme.example");
    EXPECT_EQ(closed.size().cy, 351);
    closed.mail_link().send_message(WM_LBUTTONUP, 0, 0);
    // The link shows the bare address; the mailto prefix is added when it is opened.
    EXPECT_EQ(opener.opened, std::vector<std::wstring>{L"mailto:help@acme.example"});
    ASSERT_TRUE(closed.shown_logo());
    const auto logo = ds::cached_bitmap(147);
    // Equal handles mean that the dialog shows the very bitmap kept in the cache and not another
    // one that looks alike.
    EXPECT_EQ(closed.shown_logo()->handle(), logo->handle());

    // what the screen must show: the title, the texts and links centred, the default logo
    // centred at y 85, the Close button
    using ds::font_alignment_h;
    const long width = closed.client_rect().width();
    const auto close_size = ds::gui::controls::Button::size_of(0);
    // The right edge agrees with the title label of the base dialog: for a width of 418 it is 368,
    // the same as 40 + 418 - 90.
    expected_area title("title", closed, ds::rect(40, 11, closed.size().cx - 50, 26));
    title.text(L"Acme meeting", font_alignment_h::left);
    expected_area heading("heading", closed, ds::rect(30, 50, 388, 65));
    heading.text(ds::texts::close_session_dialog_text(0), font_alignment_h::centre);
    expected_area text("text", closed, ds::rect(30, 225, 388, 250));
    text.text(L"Thanks for joining", font_alignment_h::centre);
    expected_area web("web link", closed, ds::rect(30, 250, 388, 265));
    web.text(ds::texts::close_session_dialog_text(2), font_alignment_h::centre);
    expected_area mail("mail link", closed, ds::rect(30, 270, 388, 285));
    mail.text(L"help@acme.example", font_alignment_h::centre);
    // Both halves are rounded down separately. With a client width of 418 and a logo 101 wide this
    // gives 209 - 50 = 159.
    const long logo_x = width / 2 - logo->width() / 2;
    expected_area picture("logo", closed, ds::rect(logo_x, 85, logo_x + logo->width(), 85 + logo->height()));
    picture.picture(*logo);
    const ds::rect button_area(154, 300, 154 + close_size.cx, 300 + close_size.cy);
    // The button may be drawn lit or unlit at the moment of the comparison, so there is one
    // expected picture for each.
    expected_area button("Close button", closed, button_area), lit("Close button", closed, button_area);
    button.button(0, ds::texts::common_text(5), false);
    lit.button(0, ds::texts::common_text(5), true);

    std::string differences = "never compared";
    const ULONGLONG deadline = GetTickCount64() + 15000;
    modal_driver drive({[&] {
        differences = layout_differences(closed.hwnd(), {&title, &heading, &text, &web, &mail, &picture});
        const std::string unlit = button.on_screen_of(closed.hwnd());
        // A difference is counted when neither picture matches, and then the unlit one is
        // reported.
        if (!unlit.empty() && !lit.on_screen_of(closed.hwnd()).empty()) differences += unlit;
        // painted a moment after it shows: compared until it matches, within the deadline
        if (!differences.empty() && GetTickCount64() < deadline) return false;
        screenshot(closed.hwnd(), "close_session");
        key(closed.hwnd(), VK_ESCAPE);
        return true;
    }});
    EXPECT_EQ(closed.run(), dlg::result_open);
    EXPECT_EQ(differences, "");
}

TEST_F(Dialogs, TheUpdateOffer) {
    ds::texts::build_all_for(ds::texts::english);
    recorded_opener opener;
    {
        dlg::UpdateDialog required(true);
        // The dialog has not been shown yet, so the style bits are read instead of the visibility.
        // A required update offers a single button, the third, which Enter then clicks.
        EXPECT_FALSE(required.first_button().style() & WS_VISIBLE);
        EXPECT_TRUE(required.third_button().style() & WS_VISIBLE);
        EXPECT_EQ(required.third_button().get_text(), L"Update now");
        EXPECT_EQ(required.text_label().get_name(), ds::texts::update_dialog_text(1));
        modal_driver drive({[&] {
            key(required.hwnd(), VK_RETURN);
            return true;
        }});
        EXPECT_EQ(required.run(), dlg::result_yes);
        EXPECT_EQ(opener.opened, std::vector<std::wstring>{ds::config::instance().get_download_page()});
    }
    dlg::UpdateDialog offered(false);
    EXPECT_EQ(offered.first_button().get_text(), L"Update now");
    EXPECT_EQ(offered.second_button().get_text(), L"Continue");
    offered.show();
    screenshot(offered.hwnd(), "update_dialog");
    modal_driver drive({[&] {
        key(offered.hwnd(), VK_ESCAPE);
        return true;
    }});
    EXPECT_EQ(offered.run(), dlg::result_no);
    // The recorder has served both dialogs, so one entry means that declining the offer opened
    // nothing further.
    EXPECT_EQ(opener.opened.size(), 1u);
}

TEST_F(Dialogs, TheToastSlidesHoldsFadesAndHides) {
    ds::texts::build_all_for(ds::texts::english);
    dlg::Dialog presenter(L"presenter", 5, false, nullptr, false, true, 50, 50, 300, 200);
    presenter.show();
    settle();
    dlg::UserJoinedLeftDialog toast(L"");
    // Gives the presenter the activation, so there is something the toast could take away when it
    // appears.
    SetActiveWindow(presenter.hwnd());
    const HWND active_before = GetActiveWindow();
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // The place of rest is measured from the work area, which leaves out the task bar. For a work
    // area ending at (1920, 1040) it is (1500, 868).
    const ds::basic_point<long> resting{work.right - 420, work.bottom - 172};
    toast.add_name(L"anna");
    EXPECT_EQ(GetActiveWindow(), active_before) << "shown without taking the activation";
    EXPECT_TRUE(IsWindowVisible(toast.hwnd()));
    EXPECT_EQ(toast.names_label().get_name(), L"New user: anna\n");
    // The test calls step() itself and so does not depend on timing. After 19 steps the toast is
    // still on its way up, and the twentieth brings it exactly to its place.
    for (int i = 0; i < 19; ++i) toast.step();
    EXPECT_GT(toast.position().y, resting.y) << "still sliding";
    toast.step();
    EXPECT_EQ(toast.position(), resting);
    // 160 steps of 25 ms from the first name: 4.0 s
    for (int i = 20; i < 159; ++i) toast.step();
    EXPECT_TRUE(IsWindowVisible(toast.hwnd()));
    // The loop above ended at step 159, so this is step 160, the one that hides the toast.
    toast.step();
    EXPECT_FALSE(IsWindowVisible(toast.hwnd()));
    toast.step();
    EXPECT_EQ(toast.counter(), 0u) << "it stays at rest";
    // at rest nothing ticks for it: a presenter's idle loop is not woken on its behalf
    Sleep(80);
    MSG tick{};
    EXPECT_FALSE(PeekMessageW(&tick, toast.hwnd(), WM_TIMER, WM_TIMER, PM_NOREMOVE)) << "a tick while it rests";

    // a second name while sliding up: it keeps sliding into its place
    toast.add_name(L"ben");
    // The earlier name is gone: hiding ends a list, and the next name starts a new one. A name
    // added while the toast is up gets a line of its own below.
    EXPECT_EQ(toast.names_label().get_name(), L"New user: ben\n");
    for (int i = 0; i < 5; ++i) toast.step();
    toast.add_name(L"carl");
    EXPECT_EQ(toast.names_label().get_name(), L"New user: ben\nNew user: carl\n");
    // 5 steps before the second name and 14 after it are enough to arrive, so the new name did not
    // start the slide again.
    for (int i = 0; i < 14; ++i) toast.step();
    EXPECT_EQ(toast.position(), resting);
    // during the hold: a line more, another 90 steps
    for (int i = 0; i < 30; ++i) toast.step();
    toast.add_name(L"dora");
    // A name added at rest sets the counter to this fixed value instead of starting from the
    // beginning, so the toast holds longer without sliding in again. The same value is expected
    // after the fade below.
    EXPECT_EQ(toast.counter(), 138u);
    // while fading: full opacity again
    for (int i = 0; i < 100; ++i) toast.step();
    BYTE alpha = 0;
    GetLayeredWindowAttributes(toast.hwnd(), nullptr, &alpha, nullptr);
    EXPECT_LT(alpha, 254);
    toast.add_name(L"emil");
    GetLayeredWindowAttributes(toast.hwnd(), nullptr, &alpha, nullptr);
    // A name that arrives during the fade undoes it at once, and the toast stays in its place.
    EXPECT_EQ(alpha, 254);
    EXPECT_EQ(toast.counter(), 138u);
    EXPECT_EQ(toast.position(), resting);
    // last: the screenshot pumps, and the toast's own timer steps it meanwhile
    screenshot(toast.hwnd(), "user_joined");
}

TEST_F(Dialogs, ToolTipsOpenBesideTheCursorAndAboveNearTheCorner) {
    // The placing is a plain calculation with the desktop size passed in, so these figures hold on
    // any screen.
    const ds::basic_size<long> desktop{1280, 1024};
    const ds::rect text(0, 0, 90, 26);
    const ds::basic_size<long> size{96, 32};
    EXPECT_EQ(ds::tooltip::place({100, 100}, size, text, desktop), (ds::basic_point<long>{117, 118}));
    // near the bottom-right corner: above the cursor, and mostly left of it
    const ds::basic_point<long> corner = ds::tooltip::place({1250, 1000}, size, text, desktop);
    // The sums give (1159, 964). With a height of 32 the tip ends at 996, just above the cursor at
    // 1000, so it does not cover the point it explains.
    EXPECT_EQ(corner, (ds::basic_point<long>{1250 + 15 - 96 - 7 - 3, 1000 + 15 - 32 - 19}));
    EXPECT_LT(corner.y + size.cy, 1000);
    // Close to the right edge but far from the bottom the tip still opens below the cursor, here
    // 26 rows down instead of the usual 18.
    EXPECT_EQ(ds::tooltip::place({1250, 100}, size, text, desktop).y, 126);

    dlg::Dialog owner_dialog(L"tips", 14, false, nullptr, true, true, 900, 700, 360, 300);
    owner_dialog.show();
    ds::gui::controls::Button button(L"", {100, 100}, 9, &owner_dialog, false);
    // The tip asks this function for its text when it is needed. It is declared after the button
    // it belongs to and so is destroyed first.
    ds::tooltip tip(button, [](ds::basic_point<long>) { return std::make_pair(std::wstring(L"Start/continue recording"), true); });
    const POINT c = centre_of(button.hwnd());
    // The real cursor is moved because the place of the pop-up is taken from it, which the offsets
    // of 17 and 18 confirm below.
    SetCursorPos(c.x, c.y);
    // the move first: a move to another place closes the pop-up
    settle();
    button.send_message(WM_MOUSEHOVER, 0, 0);
    ASSERT_NE(tip.popup(), nullptr);
    EXPECT_TRUE(IsWindowVisible(tip.popup()->hwnd()));
    // Comparing the masked value with the mask itself demands all three style bits; testing for
    // non-zero would accept any one of them.
    EXPECT_EQ(GetWindowLongPtrW(tip.popup()->hwnd(), GWL_EXSTYLE) & 0x08080008, 0x08080008);
    const ds::rect popup = tip.popup()->window_rect();
    EXPECT_EQ(popup.left, c.x + 17);
    EXPECT_EQ(popup.top, c.y + 18);
    screenshot(tip.popup()->hwnd(), "tooltip");
    // Leaving the button closes the pop-up and clears the pointer, so popup() has to be asked
    // again and not kept across messages.
    button.send_message(WM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(tip.popup(), nullptr);
}

} // namespace
