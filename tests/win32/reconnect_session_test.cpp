// A presenter's and a participant's Zentrova.exe in one session whose session links run through
// relays the test controls: a link cut for a moment heals, the picture goes on and a granted
// pointer stays granted; with reconnects switched off the participant's session ends and says why.
#include "foundation/strings.hpp"
#include "foundation/texts.hpp"
#include "peer/local_server.hpp"
#include "peer/relay.hpp"
#include "win32/pattern_support.hpp"
#include "win32/program_driver.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace program_driver;

constexpr std::uint32_t autostart_session = 92873;

class ReconnectSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        profile_ = std::wstring(temp) + L"zv_reconnect_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                   widen_ascii(::testing::UnitTest::GetInstance()->current_test_info()->name());
        CreateDirectoryW(profile_.c_str(), nullptr);
        width_ = GetSystemMetrics(SM_CXSCREEN);
        height_ = GetSystemMetrics(SM_CYSCREEN);
    }
    void TearDown() override {
        host_relay_.reset();
        guest_relay_.reset();
        server_.reset();
        DeleteFileW((profile_ + L"\\Zentrova.ini").c_str());
        DeleteFileW((profile_ + L"\\Zentrova.log").c_str());
        RemoveDirectoryW(profile_.c_str());
    }
    // the server, with the presenter's link through a relay when asked and the participant's always
    void start_server(bool host_through_relay, const std::string& extra_settings = "") {
        peer::local_server_options options;
        options.first_session = session_;
        options.host_flags = 1 | 2 | 4 | 8 | 16; // every feature, the pointer among them
        server_ = std::make_unique<peer::local_server>(options);
        guest_relay_ = std::make_unique<peer::relay>(server_->session_port());
        if (host_through_relay) host_relay_ = std::make_unique<peer::relay>(server_->session_port());
        server_->route_sessions_through(host_relay_ ? host_relay_->port() : 0, guest_relay_->port());
        write_settings(profile_, server_->network_settings() + extra_settings);
    }
    // The presenter logged in and sharing every application, the participant joined; the
    // participant's picture moved beside the pattern, where the pattern is not. An autostart
    // participant joins its fixed session at once.
    void start_session(bool autostart = false) {
        host_ = std::make_unique<program>(profile_, L"");
        main_window_ = log_in_as_host(*host_, L"Ana", session_);
        ASSERT_TRUE(main_window_) << host_->output();
        guest_ = std::make_unique<program>(profile_, autostart ? L"autostart" : L"");
        display_ = autostart ? guest_->wait_window(product) : join_as_guest(*guest_, session_, L"Gustav");
        ASSERT_TRUE(display_) << guest_->output();
        HWND chooser = host_->wait_window(ds::texts::app_choose_dialog_text(0));
        ASSERT_TRUE(chooser) << host_->output();
        ASSERT_TRUE(wait_until([&] {
            const std::vector<HWND> lists = children_of_class(chooser, L"SysListView32");
            return !lists.empty() && SendMessageW(lists.front(), LVM_GETITEMCOUNT, 0, 0) > 0;
        })) << host_->output();
        ASSERT_TRUE(click(chooser, ds::texts::app_choose_dialog_text(2)));
        ASSERT_TRUE(wait_until([&] { return IsZoomed(display_) != FALSE; })) << guest_->output();
        ShowWindow(display_, SW_RESTORE);
        MoveWindow(display_, width_ / 2, 0, width_ / 2, height_ / 2, TRUE);
        ASSERT_TRUE(wait_until([&] { return client_on_screen(display_).left >= width_ / 2; }));
    }
    // whether the participant's picture shows the bars (or, with `shown` false, shows none of
    // them); a screenshot under `name` either way
    bool picture_shows_bars(bool shown, const char* name) {
        std::vector<std::uint32_t> screen;
        std::vector<int> counts;
        const bool seen = wait_until(
            [&] {
                screen = pattern_test::screen_pixels(width_, height_);
                RECT picture = client_on_screen(display_);
                picture.left = std::max(picture.left, bars_rect().right);
                counts = pattern_test::bar_colour_counts(screen, width_, picture);
                return std::all_of(counts.begin(), counts.end(), [&](int n) { return shown ? n >= 200 : n < 20; });
            },
            30s);
        pattern_test::save_picture(name, screen, width_, height_);
        if (!seen)
            ADD_FAILURE() << name << ": pixels of each bar colour: " << ::testing::PrintToString(counts)
                          << "\nthe presenter:\n" << host_->output() << "\nthe participant:\n" << guest_->output();
        return seen;
    }
    // the participant's session-closed window, found and closed
    bool close_session_closed_window() {
        HWND closed = nullptr;
        return wait_until([&] {
            for (HWND w : top_windows_of(guest_->pid()))
                if (child_with_text(w, ds::texts::close_session_dialog_text(0))) closed = w;
            return closed != nullptr;
        }) && click(closed, ds::texts::common_text(5));
    }
    // Cuts the presenter's link, the participant's or both: the programs reconnect, and what the presenter's screen does next reaches the participant's.
    void cut_heals_and_the_picture_goes_on(bool cut_host, bool cut_guest) {
        start_server(true);
        pattern_test::pattern_window bars(L"pattern_bars.exe", L"ZvPatternBars", bars_rect());
        ASSERT_NO_FATAL_FAILURE(start_session());
        ASSERT_TRUE(picture_shows_bars(true, "reconnect_before_cut.bmp"));

        if (cut_host) host_relay_->cut_now();
        if (cut_guest) guest_relay_->cut_now();
        const char* const healed = "SESSIOND RECONNECT DONE";
        ASSERT_TRUE(wait_until(
            [&] { return (!cut_host || host_->line_time(healed)) && (!cut_guest || guest_->line_time(healed)); }, 40s))
            << "cuts " << host_relay_->cuts() << " " << guest_relay_->cuts() << ", links "
            << host_relay_->connections() << " " << guest_relay_->connections() << "\nthe presenter:\n"
            << host_->output() << "\nthe participant:\n" << guest_->output();
        EXPECT_EQ(host_relay_->connections(), cut_host ? 2 : 1);
        EXPECT_EQ(guest_relay_->connections(), cut_guest ? 2 : 1);

        // the pattern goes and comes back on the presenter's screen: the participant sees both
        ShowWindow(bars.window(), SW_HIDE);
        EXPECT_TRUE(picture_shows_bars(false, "reconnect_bars_hidden.bmp"));
        ShowWindow(bars.window(), SW_SHOWNOACTIVATE);
        EXPECT_TRUE(picture_shows_bars(true, "reconnect_bars_back.bmp"));
        EXPECT_FALSE(host_->wait_exit(0ms).has_value());
        EXPECT_FALSE(guest_->wait_exit(0ms).has_value());
        EXPECT_EQ(server_->guests_admitted(), 1u) << "the participant came back as itself";

        ASSERT_TRUE(end_session_from(*host_, main_window_));
        HWND login = wait_login(*host_);
        ASSERT_TRUE(login) << host_->output();
        PostMessageW(login, WM_CLOSE, 0, 0);
        EXPECT_EQ(host_->wait_exit(20s), std::optional<DWORD>(0)) << host_->output();
    }
    // the left half, below the participant's picture
    RECT bars_rect() const { return RECT{20, height_ / 2 + 40, width_ / 2 - 20, height_ - 20}; }

    std::uint32_t session_ = 12345;
    std::wstring profile_;
    int width_ = 0, height_ = 0;
    std::unique_ptr<peer::local_server> server_;
    std::unique_ptr<peer::relay> host_relay_, guest_relay_;
    std::unique_ptr<program> host_, guest_;
    HWND main_window_ = nullptr, display_ = nullptr;
};

TEST_F(ReconnectSessionTest, BothLinksCutHealAndThePictureGoesOn) { cut_heals_and_the_picture_goes_on(true, true); }

// Only the participant's link is cut while the presenter grants it the pointer: the presenter
// keeps the grant, and the participant's right, gone with the link, comes back with it.
TEST_F(ReconnectSessionTest, AParticipantsGrantedPointerComesBackWithItsLink) {
    start_server(false);
    pattern_test::pattern_window bars(L"pattern_bars.exe", L"ZvPatternBars", bars_rect());
    ASSERT_NO_FATAL_FAILURE(start_session());
    ASSERT_TRUE(picture_shows_bars(true, "reconnect_right_before_cut.bmp"));
    if (HWND chooser = host_->wait_window(ds::texts::app_choose_dialog_text(0), 0ms)) PostMessageW(chooser, WM_CLOSE, 0, 0);
    ASSERT_TRUE(click_pointer_cell(*host_, main_window_)) << host_->output();
    std::string seen;
    ASSERT_TRUE(wait_until([&] { return bar_shows_right(display_, &seen); }, 10s))
        << seen << " (presenter " << host_->pid() << ", participant " << guest_->pid() << ")\nthe presenter:\n"
        << host_->output() << "\nthe participant:\n" << guest_->output();

    guest_relay_->cut_now();
    ASSERT_TRUE(wait_until([&] { return guest_->line_time("SESSIOND RECONNECT DONE").has_value(); }, 40s))
        << "cuts " << guest_relay_->cuts() << ", links " << guest_relay_->connections() << "\nthe server:\n"
        << server_->report() << "\nthe participant:\n" << guest_->output();
    EXPECT_EQ(guest_relay_->connections(), 2);
    EXPECT_TRUE(wait_until([&] { return bar_shows_right(display_, &seen); }, 10s))
        << "the right after the reconnect: " << seen << "\nthe presenter:\n" << host_->output()
        << "\nthe participant:\n" << guest_->output();
    EXPECT_EQ(server_->guests_admitted(), 1u) << "the participant came back as itself";

    ASSERT_TRUE(end_session_from(*host_, main_window_));
    ASSERT_TRUE(close_session_closed_window()) << guest_->output();
    EXPECT_EQ(guest_->wait_exit(20s), std::optional<DWORD>(0)) << guest_->output();
}

// Reconnects off: the participant's cut link ends its session with the reason, then the
// session-closed window, and the program ends; the presenter's session goes on.
TEST_F(ReconnectSessionTest, WithReconnectsOffTheParticipantsSessionEndsAndSaysWhy) {
    start_server(false, "enable_reconnect=0\r\n");
    pattern_test::pattern_window bars(L"pattern_bars.exe", L"ZvPatternBars", bars_rect());
    ASSERT_NO_FATAL_FAILURE(start_session());
    ASSERT_TRUE(picture_shows_bars(true, "reconnect_off_before_cut.bmp"));

    guest_relay_->cut_now();
    HWND error = guest_->wait_window(ds::texts::error_occurred_text(), 30s);
    ASSERT_TRUE(error) << guest_->output();
    const std::wstring expected = ds::texts::protocol_error_text(10) + L"Reconnect is disabled...";
    std::string shown;
    for (HWND c : children_of(error)) {
        ds::append_narrow_lossy(shown, window_text_of(c));
        shown += "|";
    }
    EXPECT_TRUE(child_with_text(error, expected)) << shown;
    EXPECT_FALSE(IsWindowVisible(display_)) << "the picture goes with the session";
    ASSERT_TRUE(click(error, ds::texts::common_text(1)));
    ASSERT_TRUE(close_session_closed_window()) << guest_->output();
    EXPECT_EQ(guest_->wait_exit(20s), std::optional<DWORD>(0)) << guest_->output();
    EXPECT_EQ(guest_relay_->connections(), 1) << "no reconnect was tried";
    EXPECT_FALSE(guest_->line_time("START RECONNECT").has_value() && guest_->line_time("SESSIOND RECONNECT DONE"));
    EXPECT_FALSE(host_->wait_exit(0ms).has_value());

    ASSERT_TRUE(end_session_from(*host_, main_window_));
    HWND login = wait_login(*host_);
    ASSERT_TRUE(login) << host_->output();
    PostMessageW(login, WM_CLOSE, 0, 0);
    EXPECT_EQ(host_->wait_exit(20s), std::optional<DWORD>(0)) << host_->output();
}

// A participant started by autostart gets its picture as one that came through the login.
TEST_F(ReconnectSessionTest, AnAutostartParticipantSeesThePresentersScreen) {
    session_ = autostart_session;
    start_server(false);
    pattern_test::pattern_window bars(L"pattern_bars.exe", L"ZvPatternBars", bars_rect());
    ASSERT_NO_FATAL_FAILURE(start_session(true));
    EXPECT_TRUE(picture_shows_bars(true, "autostart_participant.bmp"));
    EXPECT_TRUE(IsWindowVisible(display_));
    ASSERT_TRUE(end_session_from(*host_, main_window_));
    ASSERT_TRUE(close_session_closed_window()) << guest_->output();
    EXPECT_EQ(guest_->wait_exit(20s), std::optional<DWORD>(0)) << guest_->output();
}

} // namespace
