// A participant's session controller in this process: the presenter on the process-wide manager,
// the participant on a link of its own, both through the local broker and session server over
// loopback. The participant's picture is the real display window; the presenter's input is
// recorded instead of replayed.
#include "controllers/guest/guest_main_controller.hpp"
#include "controller_common/session_failures.hpp"
#include "foundation/config.hpp"
#include "foundation/texts.hpp"
#include "gui/dialogs/message_box.hpp"
#include "gui/dialogs/small_dialogs.hpp"
#include "gui/dialogs/switch_view.hpp"
#include "windows/engine_platforms.hpp"

#include "dialog_support.hpp"
#include "gui_support.hpp"
#include "session_pair.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zv_test::recording_input;

// The process's clock as a test moves it: the platform's, plus what the test added, or held
// still while the test's input waits; it never goes back.
class test_clock {
public:
    static void install() {
        if (!base_) base_ = ds::set_clock(&now);
    }
    static void hold() { held_ = now(); }
    static void advance(std::uint64_t ms) { held_ += ms; }
    static void resume() {
        added_ = static_cast<std::int64_t>(held_.load() - base_());
        held_ = 0;
    }

private:
    static std::uint64_t now() {
        const std::uint64_t h = held_;
        return h ? h : static_cast<std::uint64_t>(static_cast<std::int64_t>(base_()) + added_.load());
    }
    static inline ds::clock_function base_ = nullptr;
    static inline std::atomic<std::int64_t> added_{0};
    static inline std::atomic<std::uint64_t> held_{0};
};

class GuestMainController : public zv_test::session_pair {
protected:
    void SetUp() override {
        test_clock::install();
        session_pair::SetUp();
    }
    void TearDown() override {
        controller_.reset();
        session_pair::TearDown();
    }

    void after_turn() override {
        if (controller_) controller_->get_popups().remove_closed();
    }

    // the presenter's session, then the participant joining it with its controller, its display
    // waiting behind the receiving dialog as the program's does
    void participant_with_controller() {
        presenter_in_session();
        view_window_ = std::make_unique<ds::window>(L"Zentrova", ds::default_class_name, WS_OVERLAPPEDWINDOW, nullptr, 0, 0, 0,
                                                    640, 480);
        participant_joins(ds::windows_guest_platform(ds::gui::dialogs::receive_buffer_notice));
        controller_ = std::make_unique<ds::gc::guest_main_controller>(participant_, ds::client_type::guest);
    }
    void both_in_session() {
        participant_with_controller();
        wait_participant_idle();
        ASSERT_TRUE(run_until([&] { return participant_id() != 0; })) << server_->report();
    }
    HWND display() { return controller_->view().display_window().hwnd(); }

    HWND question() { return dialog_test::window_titled(ds::texts::leave_session_text(1)); }
    HWND receiving() { return dialog_test::window_titled(ds::texts::receiving_data_text()); }
    static bool click(HWND dialog, const std::wstring& button) {
        if (!dialog) return false;
        const auto all = dialog_test::children_of(dialog);
        const auto* b = dialog_test::child_with_text(all, button);
        if (!b) return false;
        dialog_test::post_click(b->handle);
        return true;
    }
    // keys of the presenter's recorded input with this virtual key
    int presenter_keys(std::uint8_t vk) {
        return static_cast<int>(std::count_if(presenter_input_->events.begin(), presenter_input_->events.end(),
                                              [vk](const recording_input::event& e) { return !e.mouse && e.vk == vk; }));
    }
    int presenter_left_downs() {
        return static_cast<int>(std::count(presenter_input_->events.begin(), presenter_input_->events.end(),
                                           zv_test::mouse_event(ds::input_sink::left_down)));
    }
    // the display window's client area on the screen
    RECT client_on_screen() {
        RECT r{};
        GetClientRect(display(), &r);
        MapWindowPoints(display(), nullptr, reinterpret_cast<POINT*>(&r), 2);
        return r;
    }
    // the participant's real pointer over the middle of its window
    void pointer_on_picture() {
        ASSERT_TRUE(run_until([&] { return IsWindowVisible(display()) != FALSE; })) << "the first picture shows the window";
        const RECT c = client_on_screen();
        SetCursorPos((c.left + c.right) / 2, (c.top + c.bottom) / 2);
    }
    const std::vector<recording_input::event> presenter_mouse() {
        std::vector<recording_input::event> out;
        for (const auto& e : presenter_input_->events)
            if (e.mouse) out.push_back(e);
        return out;
    }
    // the keys the presenter's side holds down now
    std::set<std::uint8_t> presenter_held_keys() {
        std::set<std::uint8_t> held;
        for (const auto& e : presenter_input_->events)
            if (!e.mouse) {
                if (e.up) held.erase(e.vk);
                else held.insert(e.vk);
            }
        return held;
    }
    void post_key(std::uint8_t vk) {
        PostMessageW(display(), WM_KEYDOWN, vk, 1);
        PostMessageW(display(), WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u));
    }
    // a real key going down or up, with its scan code, to the window with the keyboard
    static void key(WORD vk, bool up) {
        keybd_event(static_cast<BYTE>(vk), static_cast<BYTE>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)), up ? KEYEVENTF_KEYUP : 0, 0);
    }
    // the presenter's side as it receives that key
    static recording_input::event presenter_key(WORD vk, bool up) {
        return zv_test::key_event(static_cast<std::uint8_t>(vk), static_cast<std::uint8_t>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)),
                                  false, up);
    }
    // the keys of the presenter's recorded input from the `from`th event on
    std::vector<recording_input::event> presenter_keys_from(std::size_t from) {
        std::vector<recording_input::event> out;
        for (std::size_t i = from; i < presenter_input_->events.size(); ++i)
            if (!presenter_input_->events[i].mouse) out.push_back(presenter_input_->events[i]);
        return out;
    }
    // the granted participant's picture window in front, with the keyboard and the real pointer
    // on it
    void picture_in_front() {
        ShowWindow(display(), SW_RESTORE);
        MoveWindow(display(), 0, 0, 560, 400, TRUE);
        SetForegroundWindow(display());
        ASSERT_TRUE(run_until([&] {
            return GetForegroundWindow() == display() && GetFocus() == display() && controller_->view().remote_input();
        }));
        const RECT c = client_on_screen();
        dialog_test::mouse_to((c.left + c.right) / 2, (c.top + c.bottom) / 2);
        dialog_test::drain();
    }
    // what reaches the window meanwhile has been handled, and what the engines send of it too
    void settle() {
        dialog_test::drain();
        for (int i = 0; i < 20; ++i) turn();
    }
    // The presenter's input from the `from`th event up to a key typed now on the picture in
    // front: all that the participant sent before it has come through by then.
    std::vector<recording_input::event> presenter_input_before_a_marker(std::size_t from) {
        key(marker_key, false);
        key(marker_key, true);
        const auto marker_up = presenter_key(marker_key, true);
        const bool came = run_until([&] {
            const auto& e = presenter_input_->events;
            return std::find(e.begin() + static_cast<std::ptrdiff_t>(from), e.end(), marker_up) != e.end();
        });
        EXPECT_TRUE(came) << "the marker never reached the presenter";
        std::vector<recording_input::event> out;
        for (std::size_t i = from; i < presenter_input_->events.size(); ++i) {
            const auto& e = presenter_input_->events[i];
            if (!e.mouse && e.vk == marker_key) break;
            if (e.kind != -2) out.push_back(e); // the moves with the clicks are where they act
        }
        return out;
    }
    static constexpr WORD marker_key = 'Q';

    std::unique_ptr<ds::gc::guest_main_controller> controller_;
};

// the switch-view question the participant's program shows, while it is open
ds::gui::dialogs::request_switch_view_dialog* open_switch_view_question(ds::popup_dialogs& popups) {
    for (const auto& p : popups.dialogs())
        if (auto* d = dynamic_cast<ds::gui::dialogs::request_switch_view_dialog*>(p.get()))
            if (!d->ended() && IsWindowVisible(d->hwnd())) return d;
    return nullptr;
}

// a real click in the middle of the window
void real_click(HWND w) {
    const POINT c = dialog_test::centre_of(w);
    dialog_test::mouse_to(c.x, c.y);
    mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
    mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
}

TEST_F(GuestMainController, CloseThenNoKeepsTheSessionAndYesEndsIt) {
    both_in_session();
    ASSERT_TRUE(run_until([&] { return IsWindowVisible(display()) != FALSE; })) << "the first picture shows the window";
    PostMessageW(display(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(run_until([&] { return click(question(), ds::texts::common_text(3)); }));
    ASSERT_TRUE(run_until([&] { return question() == nullptr; }));
    EXPECT_TRUE(controller_->is_running());
    EXPECT_TRUE(IsWindowVisible(display()));

    PostMessageW(display(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(run_until([&] { return click(question(), ds::texts::common_text(2)); }));
    ASSERT_TRUE(run_until([&] { return !controller_->is_running(); }));
    EXPECT_FALSE(IsWindowVisible(display()));
}

// Until the picture may be drawn the participant sees only the receiving dialog, which has the
// keyboard. Escape and its Cancel close the picture's window, which asks whether to leave: No
// keeps the session and the dialog, and the picture, once let through, takes the dialog's place.
TEST_F(GuestMainController, TheReceivingDialogWaitsForThePictureAndEscapeOrCancelAsksToLeave) {
    server_->hold_guest_pictures(true);
    participant_with_controller();
    ASSERT_TRUE(run_until([&] { return participant_id() != 0 && receiving() != nullptr; })) << server_->report();
    EXPECT_FALSE(IsWindowVisible(display())) << "the window shows before its picture";
    EXPECT_EQ(GetActiveWindow(), receiving()) << "the hidden window took the keyboard";
    const auto says_no = [&](const std::function<void()>& give_up, const char* how) {
        give_up();
        ASSERT_TRUE(run_until([&] { return click(question(), ds::texts::common_text(3)); })) << how;
        ASSERT_TRUE(run_until([&] { return question() == nullptr; }));
        EXPECT_TRUE(controller_->is_running());
        EXPECT_TRUE(receiving()) << "the dialog waits on";
        EXPECT_FALSE(IsWindowVisible(display()));
    };
    says_no([] { dialog_test::real_key(VK_ESCAPE); }, "Escape");
    says_no([&] { ASSERT_TRUE(click(receiving(), ds::texts::common_text(4))); }, "Cancel");
    // the keyboard's close and the system's close of the window act as its Cancel
    says_no(
        [&] {
            SetForegroundWindow(receiving());
            ASSERT_TRUE(run_until([&] { return GetActiveWindow() == receiving(); }));
            dialog_test::real_keys({{VK_MENU, true}, {VK_F4, true}, {VK_F4, false}, {VK_MENU, false}});
        },
        "Alt+F4");
    says_no([&] { PostMessageW(receiving(), WM_SYSCOMMAND, SC_CLOSE, 0); }, "the system's close");

    server_->hold_guest_pictures(false);
    ASSERT_TRUE(run_until([&] { return IsWindowVisible(display()) && receiving() == nullptr; })) << server_->report();
    EXPECT_TRUE(controller_->is_running());
}

// A key and a click reach the presenter only while the presenter grants this participant the
// pointer; without it they are the window's own (F9 zooms).
TEST_F(GuestMainController, KeysAndClicksReachThePresenterOnlyWhileGranted) {
    both_in_session();
    pointer_on_picture();
    EXPECT_FALSE(controller_->view().remote_input());
    post_key('A');
    PostMessageW(display(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
    PostMessageW(display(), WM_LBUTTONUP, 0, MAKELPARAM(10, 10));

    presenter_->get_host_interface().allow_mouse(participant_id(), true);
    ASSERT_TRUE(run_until([&] { return controller_->view().remote_input(); }));
    EXPECT_TRUE(controller_->view().navigation().remote_input());
    post_key('B');
    PostMessageW(display(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
    PostMessageW(display(), WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
    ASSERT_TRUE(run_until([&] { return presenter_keys('B') == 2 && presenter_left_downs() == 1; }));
    EXPECT_EQ(presenter_keys('A'), 0) << "a key before the grant went to the presenter";
    EXPECT_EQ(controller_->view().draw_mode(), 1u);

    presenter_->get_host_interface().allow_mouse(participant_id(), false);
    ASSERT_TRUE(run_until([&] { return !controller_->view().remote_input(); }));
    EXPECT_FALSE(controller_->view().navigation().remote_input());
    post_key(VK_F9);
    PostMessageW(display(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
    PostMessageW(display(), WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
    ASSERT_TRUE(run_until([&] { return controller_->view().draw_mode() == 0; })) << "F9 is the window's again";
    // a grant again, and what comes after it is the presenter's: the withdrawn click never came
    presenter_->get_host_interface().allow_mouse(participant_id(), true);
    ASSERT_TRUE(run_until([&] { return controller_->view().remote_input(); }));
    post_key('C');
    ASSERT_TRUE(run_until([&] { return presenter_keys('C') == 2; }));
    EXPECT_EQ(presenter_keys(VK_F9), 0);
    EXPECT_EQ(presenter_left_downs(), 1);
}

// Real pointer and keys on the participant's window, its picture centred with black bands around
// it: what is done on a band reaches nobody; a press on the picture let go beside the window
// still lets go at the presenter's side, at the picture's edge.
TEST_F(GuestMainController, OnlyWhatIsDoneOnThePictureReachesThePresenter) {
    both_in_session();
    pointer_on_picture();
    presenter_->get_host_interface().allow_mouse(participant_id(), true);
    ASSERT_TRUE(run_until([&] { return controller_->view().remote_input(); }));
    // the 80 x 48 picture in a larger window, in front
    MoveWindow(display(), 100, 100, 560, 340, TRUE);
    SetForegroundWindow(display());
    ASSERT_TRUE(run_until([&] {
        const RECT c = client_on_screen();
        return GetForegroundWindow() == display() && c.right - c.left > 400 && GetFocus() == display();
    }));
    const RECT c = client_on_screen();
    const POINT picture{(c.left + c.right) / 2 - 40, (c.top + c.bottom) / 2 - 24}; // its corner
    const POINT middle{picture.x + 40, picture.y + 24}, band{c.right - 10, middle.y}, beyond{c.right + 60, middle.y};
    ASSERT_EQ(WindowFromPoint(middle), display());
    ASSERT_EQ(WindowFromPoint(band), display());
    const auto key = [](WORD vk) {
        const auto scan = static_cast<BYTE>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
        keybd_event(static_cast<BYTE>(vk), scan, 0, 0);
        keybd_event(static_cast<BYTE>(vk), scan, KEYEVENTF_KEYUP, 0);
    };

    // each step's input handled before the pointer moves on, as a hand would leave it time:
    // the participant's side reads where the pointer is as it handles each message
    // on the band right of the picture: a click, the wheel, a key
    dialog_test::mouse_to(band.x, band.y);
    mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
    mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
    mouse_event(MOUSEEVENTF_WHEEL, 0, 0, static_cast<DWORD>(-120), 0);
    key('K');
    dialog_test::drain();
    // pressed in the middle of the picture, let go beside the window; a key there too
    dialog_test::mouse_to(middle.x, middle.y);
    mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
    dialog_test::drain();
    dialog_test::mouse_to(beyond.x, beyond.y);
    mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
    key('J');
    dialog_test::drain();
    // back on the picture: the wheel and a key act
    dialog_test::mouse_to(middle.x, middle.y);
    mouse_event(MOUSEEVENTF_WHEEL, 0, 0, static_cast<DWORD>(-120), 0);
    key('L');
    ASSERT_TRUE(run_until([&] { return presenter_keys('L') == 2; }));
    using ds::input_sink;
    EXPECT_EQ(presenter_mouse(), (std::vector<recording_input::event>{
                                     zv_test::move_event(40, 24), zv_test::mouse_event(input_sink::left_down),
                                     zv_test::move_event(79, 24), zv_test::mouse_event(input_sink::left_up),
                                     zv_test::move_event(40, 24), zv_test::mouse_event(input_sink::wheel, -120)}))
        << presenter_mouse().size() << " mouse events";
    EXPECT_EQ(presenter_keys('K'), 0) << "a key typed with the pointer on the band";
    EXPECT_EQ(presenter_keys('J'), 0) << "a key typed with the pointer beside the window";
    EXPECT_EQ(GetCapture(), nullptr);
}

// Alt+Tab, a click on another window or minimising takes the keyboard from the picture while keys
// are held for the presenter: his side lets them go at once, and their own releases, which reach
// another window, change nothing there.
TEST_F(GuestMainController, KeysHeldWhenThePictureLosesTheKeyboardAreLetGoAtThePresenter) {
    both_in_session();
    pointer_on_picture();
    presenter_->get_host_interface().allow_mouse(participant_id(), true);
    ASSERT_TRUE(run_until([&] { return controller_->view().remote_input(); }));
    const auto other = gui_test::popup(700, 100, 200, 150);
    other->show();
    const struct {
        const char* how;
        std::function<void()> take;
    } ways[] = {
        {"a click on another window", [&] { real_click(other->hwnd()); }},
        {"minimised", [&] { ShowWindow(display(), SW_MINIMIZE); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        picture_in_front();
        key(VK_MENU, false);
        key('A', false);
        ASSERT_TRUE(run_until([&] { return presenter_held_keys() == std::set<std::uint8_t>{VK_MENU, 'A'}; }))
            << presenter_held_keys().size() << " keys held";
        way.take();
        EXPECT_TRUE(run_until([&] { return presenter_held_keys().empty(); })) << presenter_held_keys().size() << " keys held";
        EXPECT_NE(GetFocus(), display());
        const std::size_t events = presenter_input_->events.size();
        key('A', true);
        key(VK_MENU, true);
        settle();
        EXPECT_EQ(presenter_input_->events.size(), events) << "the releases after it reached the presenter";
    }
    ShowWindow(display(), SW_RESTORE);
}

// Alt+F4 on the picture is the participant's own window's: it asks whether to leave. Nothing of
// that stroke reaches the presenter, and Alt, down there before F4 came, is let go at once. Alt
// with another key (the presenter's menus) goes through whole.
TEST_F(GuestMainController, AltF4OnThePictureClosesOnlyTheParticipantsOwnWindow) {
    both_in_session();
    pointer_on_picture();
    presenter_->get_host_interface().allow_mouse(participant_id(), true);
    picture_in_front();
    key(VK_MENU, false);
    key('F', false);
    key('F', true);
    key(VK_MENU, true);
    const std::vector<recording_input::event> alt_f{presenter_key(VK_MENU, false), presenter_key('F', false),
                                                    presenter_key('F', true), presenter_key(VK_MENU, true)};
    ASSERT_TRUE(run_until([&] { return presenter_keys_from(0) == alt_f; })) << presenter_keys_from(0).size() << " keys";
    EXPECT_EQ(question(), nullptr);

    const std::size_t before = presenter_input_->events.size();
    key(VK_MENU, false);
    ASSERT_TRUE(run_until([&] { return presenter_held_keys() == std::set<std::uint8_t>{VK_MENU}; }));
    key(VK_F4, false);
    ASSERT_TRUE(run_until([&] { return question() != nullptr; })) << "Alt+F4 asks whether to leave";
    key(VK_F4, true);
    key(VK_MENU, true);
    dialog_test::drain();
    ASSERT_TRUE(run_until([&] { return click(question(), ds::texts::common_text(3)); }));
    ASSERT_TRUE(run_until([&] { return question() == nullptr; }));
    EXPECT_TRUE(controller_->is_running());
    picture_in_front();
    const auto got = presenter_input_before_a_marker(before);
    EXPECT_EQ(got, (std::vector<recording_input::event>{presenter_key(VK_MENU, false), presenter_key(VK_MENU, true)}))
        << got.size() << " keys";
}

// Shift held on the picture when the presenter asks to see the participant's screen: the
// question opens, and the presenter's side lets go of Shift at once, before the participant
// answers; Shift's own release later reaches nobody, whichever the answer was.
TEST_F(GuestMainController, AKeyHeldWhenTheSwitchViewQuestionComesIsLetGoAtThePresenter) {
    both_in_session();
    pointer_on_picture();
    presenter_->get_host_interface().allow_mouse(participant_id(), true);
    using dialog = ds::gui::dialogs::request_switch_view_dialog;
    const struct {
        const char* how;
        ds::gui::controls::Button& (dialog::*answer)();
    } answers[] = {{"refused", &dialog::refuse_button}, {"allowed", &dialog::show_all_button}};
    for (const auto& a : answers) {
        SCOPED_TRACE(a.how);
        picture_in_front();
        key(VK_SHIFT, false);
        ASSERT_TRUE(run_until([&] { return presenter_held_keys() == std::set<std::uint8_t>{VK_SHIFT}; }));
        presenter_->get_host_interface().start_switchview(participant_id());
        ASSERT_TRUE(run_until([&] { return open_switch_view_question(controller_->get_popups()) != nullptr; }));
        EXPECT_TRUE(run_until([&] { return presenter_held_keys().empty(); })) << "Shift stays down at the presenter";
        dialog* question = open_switch_view_question(controller_->get_popups());
        ASSERT_NE(question, nullptr) << "the question went before its answer";
        real_click(((*question).*a.answer)().hwnd());
        if (a.answer == &dialog::show_all_button) {
            ASSERT_TRUE(run_until([&] { return participant_->get_host() != nullptr; })) << server_->report();
            presenter_->get_host_interface().end_switchview();
        }
        ASSERT_TRUE(run_until([&] {
            return participant_->get_host() == nullptr && IsWindowVisible(display()) &&
                   participant_->get_guest()->machine().state_cast<const ds::gm::idle_state*>() != nullptr;
        })) << server_->report();
        picture_in_front();
        const std::size_t events = presenter_input_->events.size();
        key(VK_SHIFT, true);
        EXPECT_TRUE(presenter_input_before_a_marker(events).empty()) << "Shift's release reached the presenter";
    }
}

// The participant refuses, and his picture waits for the presenter's next full image, which
// comes once the presenter's program has answered its own notice of the refusal. What the
// participant clicks and types on the picture meanwhile goes out when the picture is back after a
// moment; after more than a second it is stale, and no burst of old clicks reaches the presenter.
TEST_F(GuestMainController, InputThatWaitedOverASecondForThePictureIsNotReplayed) {
    both_in_session();
    pointer_on_picture();
    presenter_->get_host_interface().allow_mouse(participant_id(), true);
    const struct {
        const char* how;
        std::uint64_t waited_ms;
        bool goes_out;
    } waits[] = {{"a moment", 0, true}, {"two seconds", 2000, false}};
    const auto idle = [&] { return participant_->get_guest()->machine().state_cast<const ds::gm::idle_state*>() != nullptr; };
    for (const auto& w : waits) {
        SCOPED_TRACE(w.how);
        picture_in_front();
        presenter_->get_host_interface().start_switchview(participant_id());
        ASSERT_TRUE(run_until([&] { return open_switch_view_question(controller_->get_popups()) != nullptr; }));
        presenter_busy_ = true;
        real_click(open_switch_view_question(controller_->get_popups())->refuse_button().hwnd());
        ASSERT_TRUE(run_until([&] {
            return participant_->get_guest()->machine().state_cast<const ds::gm::wait_for_full_image_state*>() != nullptr;
        }));
        picture_in_front();
        const std::size_t before = presenter_input_->events.size();
        test_clock::hold();
        mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
        mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
        key('K', false);
        key('K', true);
        settle();
        ASSERT_FALSE(idle()) << "the picture came back while the presenter was busy";
        test_clock::advance(w.waited_ms);
        test_clock::resume();
        presenter_busy_ = false;
        ASSERT_TRUE(run_until(idle)) << server_->report();
        const auto got = presenter_input_before_a_marker(before);
        using ds::input_sink;
        if (w.goes_out)
            EXPECT_EQ(got, (std::vector<recording_input::event>{zv_test::mouse_event(input_sink::left_down),
                                                                zv_test::mouse_event(input_sink::left_up),
                                                                presenter_key('K', false), presenter_key('K', true)}))
                << got.size() << " events";
        else
            EXPECT_TRUE(got.empty()) << got.size() << " stale events reached the presenter";
    }
}

TEST_F(GuestMainController, ASwitchViewRequestShowsItsDialog) {
    both_in_session();
    presenter_->get_host_interface().start_switchview(participant_id());
    ASSERT_TRUE(run_until([&] { return open_switch_view_question(controller_->get_popups()) != nullptr; }));
}

} // namespace

namespace {

// The participant allows the presenter's request: its own screen is shown, with the control
// window and the chooser of what the others see.
TEST_F(GuestMainController, AnAllowedSwitchedViewShowsTheControlWindowAndTheChooserUntilItEnds) {
    both_in_session();
    presenter_->get_host_interface().start_switchview(participant_id());
    ASSERT_TRUE(run_until([&] {
        for (const auto& p : controller_->get_popups().dialogs())
            if (dynamic_cast<ds::gui::dialogs::request_switch_view_dialog*>(p.get())) return true;
        return false;
    }));
    participant_->get_guest_interface().decide_on_switchview(ds::decide_on_switchview_dialog_result::allow);
    ASSERT_TRUE(run_until([&] {
        return controller_->control_window() && IsWindowVisible(controller_->control_window()->hwnd()) &&
               controller_->chooser() && IsWindowVisible(controller_->chooser()->hwnd());
    })) << server_->report();
    EXPECT_FALSE(IsWindowVisible(display()));

    // the presenter ends it: the participant's picture is back. A late click on the control
    // window or the chooser (one on its way as it went) finds no screen of the participant's to
    // pause or share and is no failure.
    ds::gui::dialogs::AppChooseDialog* chooser = controller_->chooser();
    presenter_->get_host_interface().end_switchview();
    ASSERT_TRUE(run_until([&] {
        return !IsWindowVisible(controller_->control_window()->hwnd()) && !IsWindowVisible(chooser->hwnd()) &&
               IsWindowVisible(display()) != FALSE && participant_->get_host() == nullptr;
    })) << server_->report();
    dialog_test::post_click(controller_->control_window()->pause_button().hwnd());
    ASSERT_TRUE(run_until([&] { return controller_->control_window()->paused(); }));
    auto& kept = ds::cc::kept_user_failures();
    EXPECT_EQ(kept.empty() ? std::wstring() : ds::cc::failure_text(kept.take()), L"");
    ASSERT_EQ(controller_->chooser(), chooser);
    const bool desktop_was = chooser->desktop_box().is_checked();
    PostMessageW(chooser->desktop_box().hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
    // the click and what it sets off: a failure would be kept within these turns
    zv_test::step_until([this] { turn(); }, [&] { return !kept.empty(); }, std::chrono::milliseconds(1000));
    EXPECT_NE(chooser->desktop_box().is_checked(), desktop_was) << "the click came";
    EXPECT_EQ(kept.empty() ? std::wstring() : ds::cc::failure_text(kept.take()), L"");
    EXPECT_TRUE(controller_->is_running());
}

} // namespace
