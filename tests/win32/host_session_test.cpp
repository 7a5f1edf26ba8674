// A presenter's session end to end: Zentrova.exe as the presenter, steered through its main
// window and application chooser with real clicks, and a participant's guest engine in this
// process on a link of its own, both through the local broker and session server. The
// participant's picture is kept in a frame the test reads pixel by pixel; what its input does
// shows on a window of this process on the presenter's screen.
#include "controller_common/session_failures.hpp"
#include "engine/client.hpp"
#include "engine/guest/guest_state_machine.hpp"
#include "foundation/config.hpp"
#include "foundation/texts.hpp"
#include "peer/local_server.hpp"
#include "protocol/exceptions.hpp"
#include "support/frame_display.hpp"
#include "support/local_server_setup.hpp"
#include "support/session_fixture.hpp"
#include "support/standalone_link.hpp"
#include "support/stripe_source.hpp"
#include "windows/engine_platforms.hpp"

#include "dialog_support.hpp"
#include "gui_support.hpp"
#include "win32/pattern_support.hpp"
#include "win32/program_driver.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace program_driver;

// A plain window of this process on the presenter's screen, in a colour of its own, that counts
// the clicks and keys reaching it.
class input_target {
public:
    static constexpr std::uint32_t colour = 0x8040C0;

    explicit input_target(RECT r) : rect_(r) {
        static const ATOM registered = [] {
            WNDCLASSW c{};
            c.lpfnWndProc = &procedure;
            c.hInstance = GetModuleHandleW(nullptr);
            c.hbrBackground = CreateSolidBrush(RGB(colour >> 16, (colour >> 8) & 0xFF, colour & 0xFF));
            c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
            c.lpszClassName = L"ZvInputTarget";
            return RegisterClassW(&c);
        }();
        (void)registered;
        window_ = CreateWindowExW(0, L"ZvInputTarget", L"zv input target", WS_POPUP | WS_VISIBLE, r.left, r.top,
                                  r.right - r.left, r.bottom - r.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        UpdateWindow(window_);
    }
    ~input_target() { DestroyWindow(window_); }
    input_target(const input_target&) = delete;
    input_target& operator=(const input_target&) = delete;

    HWND window() const { return window_; }
    const RECT& rect() const { return rect_; }
    POINT middle() const { return POINT{(rect_.left + rect_.right) / 2, (rect_.top + rect_.bottom) / 2}; }
    int clicks = 0;
    std::vector<WPARAM> keys; // the virtual keys pressed, in turn

private:
    static LRESULT CALLBACK procedure(HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
        auto* self = reinterpret_cast<input_target*>(GetWindowLongPtrW(w, GWLP_USERDATA));
        if (self && message == WM_LBUTTONDOWN) ++self->clicks;
        if (self && message == WM_KEYDOWN) self->keys.push_back(wparam);
        return DefWindowProcW(w, message, wparam, lparam);
    }

    RECT rect_;
    HWND window_ = nullptr;
};

bool near_colour(std::uint32_t a, std::uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        if (d > 0x28 || d < -0x28) return false;
    }
    return true;
}

RECT inset(RECT r, int by) { return RECT{r.left + by, r.top + by, r.right - by, r.bottom - by}; }

class HostSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gui_test::ensure_class(); }

    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        profile_ = std::wstring(temp) + L"zv_host_session_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                   widen_ascii(::testing::UnitTest::GetInstance()->current_test_info()->name());
        CreateDirectoryW(profile_.c_str(), nullptr);
        peer::local_server_options options;
        options.host_flags = 0x1F; // every feature, the participants' pointer among them
        server_ = std::make_unique<peer::local_server>(options);
        zv_test::use_local_server(*server_);
        write_settings(profile_, server_->network_settings());
        // the pointer away from the windows the test looks at, wherever the last test left it
        SetCursorPos(1000, 150);
    }

    void TearDown() override {
        participant_.reset();
        link_.reset();
        view_window_.reset();
        presenter_.reset();
        server_.reset();
        DeleteFileW((profile_ + L"\\Zentrova.ini").c_str());
        DeleteFileW((profile_ + L"\\Zentrova.log").c_str());
        RemoveDirectoryW(profile_.c_str());
    }

    // the participant's engine a step on, and this thread's windows
    void turn() {
        if (participant_ && !participant_failure_) {
            try {
                participant_->process();
            } catch (...) {
                participant_failure_ = std::current_exception();
            }
        }
        ds::pump_window_messages();
    }
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
        return zv_test::step_until([this] { turn(); }, done, limit);
    }

    // a visible window of the presenter's with this caption, the participant going on meanwhile
    HWND presenter_window(const std::wstring& caption) {
        HWND found = nullptr;
        run_until([&] {
            for (HWND w : top_windows_of(presenter_->pid()))
                if (window_text_of(w) == caption) found = w;
            return found != nullptr;
        });
        return found;
    }

    // the participant joins the session with this password; false when it does not reach the
    // first picture
    bool join(std::uint32_t session, const std::wstring& password) {
        link_ = std::make_shared<zv_test::standalone_link>(ds::client_type::guest, session, L"Gustav");
        link_->infos().password = password;
        ds::host_platform own_screen;
        own_screen.session = link_;
        own_screen.make_grabber = [](ds::color_depth::type d) {
            return std::make_unique<zv_test::test_stripe_source>(80, 48, 4, d);
        };
        ds::guest_platform guests = ds::windows_guest_platform();
        guests.session = link_;
        guests.input = pointer_;
        guests.make_display = [this](ds::window*) {
            auto d = std::make_unique<zv_test::frame_display>();
            picture_ = d.get();
            return d;
        };
        participant_ = std::make_shared<ds::client>(own_screen, guests, [this] { link_->step(); });
        view_window_ = std::make_unique<ds::window>(L"Zentrova", ds::default_class_name, WS_OVERLAPPEDWINDOW, nullptr, 0,
                                                    0, 0, 640, 480);
        participant_->open_client(view_window_.get());
        ds::guest_gui_callbacks callbacks;
        callbacks.pointer_right_cb = [this](bool granted) { granted_ = granted; };
        participant_->get_guest_interface().set_gui_callbacks(callbacks);
        return run_until([&] {
            return !participant_failure_ && participant_->get_guest() &&
                   participant_->get_guest()->machine().state_cast<const ds::gm::idle_state*>() != nullptr && picture_ &&
                   picture_->frame.width() > 0;
        });
    }

    // the participant's picture within a rectangle of the screen
    std::vector<int> bars_seen(const RECT& r) {
        return pattern_test::bar_colour_counts(picture_->pixels(), static_cast<int>(picture_->frame.width()), r);
    }
    bool shows_bars(const RECT& r) {
        const std::vector<int> counts = bars_seen(r);
        return std::all_of(counts.begin(), counts.end(), [](int n) { return n >= 200; });
    }
    bool all_black(const RECT& r) {
        const auto& p = picture_->frame.pixels();
        const std::size_t width = picture_->frame.width();
        for (LONG y = r.top; y < r.bottom; ++y)
            for (LONG x = r.left; x < r.right; ++x)
                if (p[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] & 0xFFFFFF) return false;
        return true;
    }
    bool shows_target(const RECT& r) {
        const auto& p = picture_->frame.pixels();
        const std::size_t width = picture_->frame.width();
        for (LONG y = r.top; y < r.bottom; ++y)
            for (LONG x = r.left; x < r.right; ++x)
                if (!near_colour(p[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] & 0xFFFFFF,
                                 input_target::colour))
                    return false;
        return true;
    }

    // the participant's input as its window sends it while it holds the pointer
    void participant_clicks() {
        ds::guest_gui_interface& g = participant_->get_guest_interface();
        g.send_mouse_action(ds::mouse_action{ds::mouse_action::L_BTN_DOWN, 0});
        g.send_mouse_action(ds::mouse_action{ds::mouse_action::L_BTN_UP, 0});
    }
    void participant_types(std::uint8_t vk) {
        const auto data = static_cast<std::uint32_t>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)) << 16;
        ds::guest_gui_interface& g = participant_->get_guest_interface();
        g.send_keyboard_action(ds::keyboard_action{ds::keyboard_action::KEY_DOWN, vk, data});
        g.send_keyboard_action(ds::keyboard_action{ds::keyboard_action::KEY_UP, vk, data});
    }
    // the presenter's keyboard on the target, and his pointer where he left it: a participant's
    // click acts where the participant points, not there
    void presenter_keys_on(const input_target& t, POINT pointer) {
        SetCursorPos(pointer.x, pointer.y);
        SetForegroundWindow(t.window());
        SetFocus(t.window());
    }
    static POINT cursor() {
        POINT p{};
        GetCursorPos(&p);
        return p;
    }

    // the presenter's pointer windows that show the participant's pointer
    std::vector<HWND> pointer_windows() {
        std::vector<HWND> found;
        for (HWND w : top_windows_of(presenter_->pid()))
            if (window_text_of(w) == L"ds_mouse") found.push_back(w);
        return found;
    }
    bool pointer_window_at(POINT p) {
        for (HWND w : pointer_windows()) {
            RECT r{};
            GetWindowRect(w, &r);
            if (r.left == p.x && r.top == p.y) return true;
        }
        return false;
    }

    // a real click into a cell of one of the presenter's lists; clicks alternate between two
    // points of the cell, so that two in a row are no double click
    void click_cell(program_list& list, int row, int column) {
        const RECT r = list.cell(row, column);
        const LONG right = column == 0 ? r.left + 40 : r.right;
        left_third_ = !left_third_;
        click_in(list.hwnd(), POINT{r.left + (right - r.left) * (left_third_ ? 1 : 2) / 3, (r.top + r.bottom) / 2});
    }
    void click_check_box(program_list& list, int row) {
        const std::vector<POINT> box = list.check_box(row);
        ASSERT_GE(box.size(), 8u) << "no check box in the row";
        left_third_ = !left_third_;
        click_in(list.hwnd(), left_third_ ? box[1] : box[box.size() - 2]);
    }
    // the window in front first: a click that another window covers would go there
    void click_in(HWND w, POINT p) {
        ClientToScreen(w, &p);
        ASSERT_TRUE(run_until([&] {
            SetForegroundWindow(GetAncestor(w, GA_ROOT));
            return WindowFromPoint(p) == w;
        })) << "the point is not the window's";
        dialog_test::mouse_to(p.x, p.y);
        dialog_test::mouse_button(true);
        dialog_test::mouse_button(false);
    }

    // the presenter's list of participants and its caption
    program_list participants(HWND main_window) {
        return program_list(*presenter_, children_of_class(main_window, L"SysListView32").at(0));
    }
    static std::wstring list_caption(int count) {
        return ds::texts::main_dialog_text(2) + L" (" + std::to_wstring(count) + L"/10)";
    }

    // the presenter ends the session from the main window and is back at the login
    void end_and_back_to_login(HWND main_window) {
        ASSERT_TRUE(end_session_from(*presenter_, main_window)) << presenter_->output();
        HWND login = wait_login(*presenter_);
        ASSERT_TRUE(login) << presenter_->output();
        PostMessageW(login, WM_CLOSE, 0, 0);
        EXPECT_EQ(presenter_->wait_exit(20s), std::optional<DWORD>(0)) << presenter_->output();
    }

    std::wstring profile_;
    std::unique_ptr<peer::local_server> server_;
    std::unique_ptr<program> presenter_;
    std::shared_ptr<zv_test::standalone_link> link_;
    std::unique_ptr<ds::window> view_window_;
    std::shared_ptr<zv_test::recording_input> pointer_ = std::make_shared<zv_test::recording_input>();
    std::shared_ptr<ds::client> participant_;
    zv_test::frame_display* picture_ = nullptr; // the participant's display, owned by its engine
    std::exception_ptr participant_failure_;
    bool granted_ = false;
    bool left_third_ = false;
};

// The screen's left strip, beside the presenter's windows: the pattern above, the target below.
const RECT pattern_place{20, 420, 340, 680};
const RECT target_place{20, 720, 340, 900};
// where the participant points: on the target, away from its middle
const POINT pointed{target_place.left + 30, target_place.top + 20};

// The participant shows in the list; the chooser decides what it sees of the pattern program;
// the kick from the list removes it, telling it why; the session ends from the main window.
TEST_F(HostSession, TheListTheChooserAndTheKick) {
    pattern_test::pattern_window bars(L"pattern_bars.exe", L"ZvPatternBars", pattern_place);
    input_target target(target_place);
    presenter_ = std::make_unique<program>(profile_, L"");
    HWND main_window = log_in_as_host(*presenter_, L"Ana", 12345);
    ASSERT_TRUE(main_window) << presenter_->output();
    HWND chooser = presenter_window(ds::texts::app_choose_dialog_text(0));
    ASSERT_TRUE(chooser) << presenter_->output();

    ASSERT_TRUE(join(12345, L"")) << server_->report() << presenter_->output();
    program_list list = participants(main_window);
    ASSERT_TRUE(run_until([&] { return list.count() == 1; })) << presenter_->output();
    EXPECT_EQ(list.text(0), L"Gustav");
    EXPECT_TRUE(child_with_text(main_window, list_caption(1)));

    // nothing is shared before the presenter chooses
    const RECT pattern_inside = inset(pattern_place, 4), target_inside = inset(target_place, 4);
    EXPECT_TRUE(all_black(pattern_inside));
    program_list applications(*presenter_, children_of_class(chooser, L"SysListView32").at(0));
    ASSERT_TRUE(run_until([&] {
        return applications.row_holding(L"bars") != -1 && applications.row_holding(L"zv input target") != -1;
    })) << presenter_->output();
    ASSERT_TRUE(click(chooser, ds::texts::app_choose_dialog_text(2)));
    ASSERT_TRUE(run_until([&] { return shows_bars(pattern_inside) && shows_target(target_inside); }))
        << ::testing::PrintToString(bars_seen(pattern_inside)) << presenter_->output();

    // unchecked, the pattern's window goes black for the participant; the rest stays
    const int row = applications.row_holding(L"bars");
    ASSERT_TRUE(applications.checked(row));
    click_check_box(applications, row);
    ASSERT_TRUE(run_until([&] { return !applications.checked(row); }));
    EXPECT_TRUE(run_until([&] { return all_black(pattern_inside); }))
        << ::testing::PrintToString(bars_seen(pattern_inside)) << presenter_->output();
    EXPECT_TRUE(shows_target(target_inside));
    // checked again, it comes back
    click_check_box(applications, row);
    ASSERT_TRUE(run_until([&] { return applications.checked(row); }));
    EXPECT_TRUE(run_until([&] { return shows_bars(pattern_inside); }))
        << ::testing::PrintToString(bars_seen(pattern_inside)) << presenter_->output();

    // the chooser done with, the kick asks, then removes the participant, who is told why
    ASSERT_TRUE(click(chooser, ds::texts::common_text(1)));
    ASSERT_TRUE(run_until([&] { return !IsWindowVisible(chooser); }));
    click_cell(list, 0, 1);
    HWND question = presenter_window(ds::texts::main_dialog_text(11));
    ASSERT_TRUE(question) << presenter_->output();
    ASSERT_TRUE(click(question, ds::texts::common_text(2)));
    ASSERT_TRUE(run_until([&] { return participant_failure_ != nullptr; })) << presenter_->output();
    const auto told = ds::cc::classify_turn_failure(participant_failure_);
    ASSERT_TRUE(told.has_value());
    EXPECT_EQ(told->text, ds::texts::connect_error_text(10));
    EXPECT_TRUE(run_until([&] { return list.count() == 0 && child_with_text(main_window, list_caption(0)); }))
        << presenter_->output();

    end_and_back_to_login(main_window);
}

// The pointer column grants the participant the pointer and takes it back: its pointer shows on
// the presenter's screen and its clicks and keys reach the presenter's windows only meanwhile.
TEST_F(HostSession, TheParticipantsInputActsOnlyWhileGranted) {
    input_target target(target_place);
    input_target elsewhere(pattern_place); // under the presenter's own pointer
    presenter_ = std::make_unique<program>(profile_, L"");
    HWND main_window = log_in_as_host(*presenter_, L"Ana", 12345);
    ASSERT_TRUE(main_window) << presenter_->output();
    ASSERT_TRUE(join(12345, L"")) << server_->report() << presenter_->output();
    program_list list = participants(main_window);
    ASSERT_TRUE(run_until([&] { return list.count() == 1; })) << presenter_->output();
    pointer_->cursor = ds::point{static_cast<short>(pointed.x), static_cast<short>(pointed.y)};

    // before the grant
    presenter_keys_on(target, elsewhere.middle());
    participant_clicks();
    participant_types('A');

    click_cell(list, 0, 2);
    ASSERT_TRUE(run_until([&] { return granted_ && pointer_window_at(pointed); })) << presenter_->output();
    // pointing above the picture (on his window's caption): his pointer stays at the top of the
    // presenter's screen, its name's label whole on the screen
    pointer_->cursor = ds::point{static_cast<short>(pointed.x), -40};
    ASSERT_TRUE(run_until([&] { return pointer_window_at(POINT{pointed.x, 0}); })) << presenter_->output();
    const HWND shown = pointer_windows().at(0);
    const auto label_green = [&] {
        RECT r{};
        GetWindowRect(shown, &r);
        // the label's bottom row, below the arrow
        gui_test::dib row(8, 1);
        gui_test::capture(row, r.left + 1, r.bottom - 1);
        for (int x = 0; x < 8; ++x)
            if (((row.at(x, 0) >> 8) & 0xFF) < 0xF0) return false;
        return r.top >= 0;
    };
    EXPECT_TRUE(run_until(label_green)) << "the label is not on the screen";
    dialog_test::screenshot_rect(RECT{0, 0, 400, 120}, "host_session_pointer_at_the_top");
    pointer_->cursor = ds::point{static_cast<short>(pointed.x), static_cast<short>(pointed.y)};
    ASSERT_TRUE(run_until([&] { return pointer_window_at(pointed); })) << presenter_->output();
    presenter_keys_on(target, elsewhere.middle());
    participant_clicks();
    participant_types('B');
    ASSERT_TRUE(run_until([&] { return target.clicks + elsewhere.clicks == 1 && !target.keys.empty(); }))
        << presenter_->output();
    EXPECT_EQ(target.clicks, 1) << "the click acted at the presenter's pointer";
    EXPECT_EQ(cursor().x, pointed.x);
    EXPECT_EQ(cursor().y, pointed.y);
    EXPECT_EQ(target.keys, std::vector<WPARAM>{'B'}) << "a key before the grant reached the presenter";

    // withdrawn: the pointer goes, and neither click nor key acts
    click_cell(list, 0, 2);
    ASSERT_TRUE(run_until([&] { return !granted_ && pointer_windows().empty(); })) << presenter_->output();
    presenter_keys_on(target, elsewhere.middle());
    participant_clicks();
    participant_types('C');
    // granted again: what comes now acts, what came before it did not
    click_cell(list, 0, 2);
    ASSERT_TRUE(run_until([&] { return granted_; })) << presenter_->output();
    presenter_keys_on(target, elsewhere.middle());
    participant_types('D');
    ASSERT_TRUE(run_until([&] { return target.keys.size() >= 2; })) << presenter_->output();
    EXPECT_EQ(target.keys, (std::vector<WPARAM>{'B', 'D'}));
    EXPECT_EQ(target.clicks, 1);
    EXPECT_EQ(elsewhere.clicks, 0);

    end_and_back_to_login(main_window);
}

// Support mode: the joining participant sees the whole screen without the presenter choosing,
// and its pointer, clicks and keys act on the presenter's screen without a grant.
TEST_F(HostSession, SupportModeShowsEverythingAndTakesTheParticipantsInput) {
    pattern_test::pattern_window bars(L"pattern_bars.exe", L"ZvPatternBars", pattern_place);
    input_target target(target_place);
    presenter_ = std::make_unique<program>(profile_, L"tarvilo");
    HWND main_window = wait_main_window(*presenter_, 12345);
    ASSERT_TRUE(main_window) << presenter_->output();
    ASSERT_TRUE(join(12345, ds::config::instance().support_password())) << server_->report() << presenter_->output();

    const RECT pattern_inside = inset(pattern_place, 4), target_inside = inset(target_place, 4);
    EXPECT_TRUE(run_until([&] { return shows_bars(pattern_inside) && shows_target(target_inside); }))
        << ::testing::PrintToString(bars_seen(pattern_inside)) << presenter_->output();

    pointer_->cursor = ds::point{static_cast<short>(pointed.x), static_cast<short>(pointed.y)};
    ASSERT_TRUE(run_until([&] { return granted_ && pointer_window_at(pointed); })) << presenter_->output();
    // nobody at the presenter's machine: his pointer rests on the pattern's window
    presenter_keys_on(target, POINT{(pattern_place.left + pattern_place.right) / 2, (pattern_place.top + pattern_place.bottom) / 2});
    participant_clicks();
    participant_types('S');
    EXPECT_TRUE(run_until([&] { return target.clicks == 1 && target.keys == std::vector<WPARAM>{'S'}; }))
        << presenter_->output();

    // the session's end is the program's
    ASSERT_TRUE(end_session_from(*presenter_, main_window)) << presenter_->output();
    EXPECT_EQ(presenter_->wait_exit(20s), std::optional<DWORD>(0)) << presenter_->output();
}

} // namespace
