// Zentrova.exe itself, started as a process against the local broker and session server: the
// login window, a presenter's and a participant's login, a locked session's refusal, the two of
// them in one session, support and autostart mode, the second instance, a broken recording, the
// participant's wait behind the receiving dialog and its end wait, a kicked participant, a
// presenter's lost link, and the file association. The test steers the program's windows
// through their messages.
#include "dialog_support.hpp"
#include "foundation/config.hpp"
#include "foundation/texts.hpp"
#include "peer/local_server.hpp"
#include "protocol/exceptions.hpp"
#include "win32/pattern_support.hpp"
#include "win32/program_driver.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace program_driver;

// The box as the screen shows it: drawn, with its texts and buttons (what is wrong, else empty);
// a screenshot of it for a person to look at.
std::string box_on_screen(HWND box, const std::string& shot) {
    std::string fault;
    wait_until([&] {
        fault = dialog_test::drawing_fault(box, dialog_test::text_areas(box));
        return fault.empty();
    }, 5s);
    RECT r{};
    GetWindowRect(box, &r);
    dialog_test::screenshot_rect(r, shot);
    return fault;
}

// How many pixels inside a field's border the screen shows dark, as text on white is drawn
// (each channel below 0x50).
int dark_pixels_in(HWND field) {
    RECT r{};
    GetWindowRect(field, &r);
    dialog_test::dib pixels(r.right - r.left, r.bottom - r.top);
    dialog_test::capture(pixels, r.left, r.top);
    int n = 0;
    for (int y = 2; y < pixels.height - 2; ++y)
        for (int x = 2; x < pixels.width - 2; ++x) {
            const std::uint32_t p = pixels.at(x, y);
            if ((p >> 16 & 0xFF) < 0x50 && (p >> 8 & 0xFF) < 0x50 && (p & 0xFF) < 0x50) ++n;
        }
    return n;
}

// the session-closed window: the one that reads "The Session has been closed."
HWND session_closed_window(program& p) {
    for (HWND w : top_windows_of(p.pid()))
        if (child_with_text(w, ds::texts::close_session_dialog_text(0))) return w;
    return nullptr;
}

class ProgramTest : public ::testing::Test {
protected:
    void start_server(const peer::local_server_options& options = {}) {
        server_ = std::make_unique<peer::local_server>(options);
        write_settings(server_->network_settings() + extra_settings_);
    }
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        profile_ = std::wstring(temp) + L"zv_program_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                   widen_ascii(::testing::UnitTest::GetInstance()->current_test_info()->name());
        CreateDirectoryW(profile_.c_str(), nullptr);
    }
    void TearDown() override {
        server_.reset();
        DeleteFileW((profile_ + L"\\Zentrova.ini").c_str());
        DeleteFileW((profile_ + L"\\Zentrova.log").c_str());
        DeleteFileW((profile_ + L"\\broken.zvtrec").c_str());
        RemoveDirectoryW(profile_.c_str());
    }
    // the settings as the program writes them: UTF-16LE with its byte-order mark
    void write_settings(const std::string& text) { program_driver::write_settings(profile_, text); }
    std::unique_ptr<program> start(const std::wstring& arguments = L"") {
        return std::make_unique<program>(profile_, arguments);
    }
    // the window with this caption, and whether the login dialog showed before it came
    HWND wait_window_without_login(program& p, const std::wstring& caption, bool& login_seen) {
        return p.wait_window(caption, 20s, [&](const std::vector<HWND>& shown) {
            for (HWND w : shown)
                if (window_text_of(w) == product + ds::texts::login_dialog_text(17)) login_seen = true;
        });
    }
    HWND log_in_as_host(program& p, const std::wstring& name) {
        return program_driver::log_in_as_host(p, name, next_session_);
    }
    // a program started beside the running one: "Yes" to the question, then its login dialog
    // filled in to join this session as Bert, not yet sent
    HWND guest_login(program& guest) {
        HWND question = guest.wait_window(ds::texts::already_running_text(1));
        if (!question || !click(question, ds::texts::common_text(2))) return nullptr;
        HWND login = wait_login(guest);
        if (!login) return nullptr;
        SetWindowTextW(children_of_class(login, L"Edit").at(0), std::to_wstring(next_session_).c_str());
        SetWindowTextW(children_of_class(login, L"Edit").at(1), L"Bert");
        return login;
    }

    std::wstring profile_;
    std::unique_ptr<peer::local_server> server_;
    std::string extra_settings_;
    std::uint32_t next_session_ = 12345;
};

TEST_F(ProgramTest, LoginWindowAndTheAssociation) {
    start_server();
    auto p = start();
    HWND login = wait_login(*p);
    ASSERT_TRUE(login) << p->output();
    RECT r{};
    GetWindowRect(login, &r);
    EXPECT_EQ(r.right - r.left, 418);
    EXPECT_EQ(r.bottom - r.top, 445);
    EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - 418) / 2);
    EXPECT_EQ(r.top, (GetSystemMetrics(SM_CYSCREEN) - 445) / 2);
    // guest mode at first: the session number is asked for, the high-speed box is not
    EXPECT_TRUE(child_with_text(login, ds::texts::login_dialog_text(5)));
    EXPECT_FALSE(child_with_text(login, ds::texts::login_dialog_text(12)));
    PostMessageW(login, WM_CLOSE, 0, 0);
    EXPECT_EQ(p->wait_exit(20s), std::optional<DWORD>(0));

    wchar_t command[1024] = {};
    DWORD size = sizeof command;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Classes\\zvtrecfile\\shell\\open\\command", nullptr,
                           RRF_RT_REG_SZ, nullptr, command, &size),
              ERROR_SUCCESS);
    EXPECT_NE(std::wstring(command).find(L"Zentrova.exe\" \"%1\""), std::wstring::npos) << command;
}

TEST_F(ProgramTest, HostLoginReachesTheSessionAndComesBack) {
    start_server();
    auto p = start();
    HWND session = log_in_as_host(*p, L"Ana");
    ASSERT_TRUE(session) << p->output();
    EXPECT_EQ(server_->sessions_opened(), 1u);
    ASSERT_TRUE(end_session_from(*p, session));
    HWND login = wait_login(*p);
    ASSERT_TRUE(login) << p->output();
    PostMessageW(login, WM_CLOSE, 0, 0);
    EXPECT_EQ(p->wait_exit(20s), std::optional<DWORD>(0)) << p->output();
}

TEST_F(ProgramTest, InvalidValuesNeverReachTheBroker) {
    start_server();
    auto p = start();
    HWND login = wait_login(*p);
    ASSERT_TRUE(login);
    SetWindowTextW(children_of_class(login, L"Edit").at(0), L"1234");
    SetWindowTextW(children_of_class(login, L"Edit").at(1), L"Ana");
    ASSERT_TRUE(click(login, ds::texts::login_dialog_text(9)));
    HWND refused = p->wait_window(ds::texts::login_dialog_text(19));
    ASSERT_TRUE(refused) << p->output();
    EXPECT_EQ(box_on_screen(refused, "program_invalid_sessionnumber"), "");
    ASSERT_TRUE(click(refused, ds::texts::common_text(1)));
    ASSERT_TRUE(wait_until([&] { return IsWindowEnabled(login) && !IsWindowVisible(refused); }));
    SetWindowTextW(children_of_class(login, L"Edit").at(0), L"12345");
    SetWindowTextW(children_of_class(login, L"Edit").at(1), L"-ab");
    ASSERT_TRUE(click(login, ds::texts::login_dialog_text(9)));
    refused = p->wait_window(ds::texts::login_dialog_text(23));
    ASSERT_TRUE(refused) << p->output();
    EXPECT_EQ(box_on_screen(refused, "program_invalid_username"), "");
    ASSERT_TRUE(click(refused, ds::texts::common_text(1)));
    EXPECT_EQ(server_->refusals(), 0u);
    EXPECT_EQ(server_->guests_admitted(), 0u);
    // the name is kept although it was refused
    wchar_t saved[64] = {};
    GetPrivateProfileStringW(L"Main", L"Username", L"", saved, 64, (profile_ + L"\\Zentrova.ini").c_str());
    EXPECT_STREQ(saved, L"-ab");
    PostMessageW(login, WM_CLOSE, 0, 0);
    EXPECT_EQ(p->wait_exit(20s), std::optional<DWORD>(0));
}

TEST_F(ProgramTest, GuestWithAWrongSessionNumberIsRefused) {
    start_server();
    auto p = start();
    HWND login = wait_login(*p);
    ASSERT_TRUE(login) << p->output();
    SetWindowTextW(children_of_class(login, L"Edit").at(0), L"54321");
    SetWindowTextW(children_of_class(login, L"Edit").at(1), L"J\u00FCrgen M.");
    ASSERT_TRUE(click(login, ds::texts::login_dialog_text(9)));
    HWND error = p->wait_window(ds::texts::error_occurred_text());
    ASSERT_TRUE(error) << p->output();
    EXPECT_EQ(box_on_screen(error, "program_login_refused"), "");
    const std::wstring expected = L"Es ist ein unerwarteter Fehler aufgetreten.\n\nDie Fehlermeldung lautete: " +
                                  ds::proto::session_unavailable().message;
    EXPECT_TRUE(child_with_text(error, expected)) << p->output();
    EXPECT_EQ(server_->refusals(), 1u);
    ASSERT_TRUE(click(error, ds::texts::common_text(1)));
    // a participant's failure ends the program
    EXPECT_EQ(p->wait_exit(20s), std::optional<DWORD>(0)) << p->output();
}

// Once a participant is in, the presenter locks the session with a click on its button; a
// participant who joins then is told on the screen that the session is locked (the session
// server's refusal), not that the number is wrong, and OK ends that participant's program. The
// session goes on.
TEST_F(ProgramTest, AParticipantOfALockedSessionReadsThatItIsLocked) {
    start_server();
    auto host = start();
    HWND session = log_in_as_host(*host, L"Ana");
    ASSERT_TRUE(session) << host->output();
    auto first = start();
    ASSERT_TRUE(join_as_guest(*first, next_session_, L"Gustav")) << first->output();
    ASSERT_EQ(server_->guests_admitted(), 1u);
    HWND lock = child_with_text(session, ds::texts::main_dialog_text(14));
    ASSERT_TRUE(lock);
    const POINT at = dialog_test::centre_of(lock);
    // a click the window lost (its button still offers to lock) is clicked again
    for (int tries = 0; tries < 3 && window_text_of(lock) == ds::texts::main_dialog_text(14); ++tries) {
        ASSERT_TRUE(wait_until([&] {
            if (WindowFromPoint(at) == lock && GetForegroundWindow() == session) return true;
            bring_to_front(session);
            return false;
        }, 5s)) << "the lock button never showed";
        real_click(at);
        wait_until([&] { return window_text_of(lock) == ds::texts::main_dialog_text(15); }, 3s);
    }
    ASSERT_EQ(window_text_of(lock), ds::texts::main_dialog_text(15)) << "the click never reached the button";
    ASSERT_TRUE(wait_until([&] { return !server_->open_for_guests(next_session_); }, 10s)) << host->output();

    auto guest = start();
    HWND login = guest_login(*guest);
    ASSERT_TRUE(login) << guest->output();
    ASSERT_TRUE(click(login, ds::texts::login_dialog_text(9)));
    HWND error = guest->wait_window(ds::texts::error_occurred_text(), 30s);
    ASSERT_TRUE(error) << guest->output();
    EXPECT_EQ(box_on_screen(error, "program_session_locked"), "");
    const std::wstring expected = L"Es ist ein unerwarteter Fehler aufgetreten.\n\nDie Fehlermeldung lautete: " +
                                  ds::proto::session_closed().message;
    EXPECT_TRUE(child_with_text(error, expected)) << guest->output();
    EXPECT_EQ(server_->guests_admitted(), 1u);
    ASSERT_TRUE(click(error, ds::texts::common_text(1)));
    EXPECT_EQ(guest->wait_exit(20s), std::optional<DWORD>(0)) << guest->output();
    EXPECT_FALSE(host->wait_exit(0ms).has_value()) << host->output();
    EXPECT_FALSE(first->wait_exit(0ms).has_value()) << first->output();
}

// Support mode opens its session without the login. A participant joins it, typing the support
// password with real keys: what the field shows of it is dark enough to see. The session's end is
// the program's, and its participants are logged out, as the question promises: the
// participant's session-closed window comes at once, not when the server stops waiting for the
// presenter to come back.
TEST_F(ProgramTest, SupportModeStartsItsSessionAtOnce) {
    start_server();
    auto p = start(L"tarvilo");
    bool login_seen = false;
    HWND session = wait_window_without_login(*p, product, login_seen);
    ASSERT_TRUE(session) << p->output();
    EXPECT_FALSE(login_seen) << "the login dialog showed during the automatic start";
    EXPECT_EQ(server_->sessions_opened(), 1u);
    EXPECT_FALSE(p->wait_window(product + ds::texts::login_dialog_text(17), 500ms));
    EXPECT_TRUE(p->line_time("Support mode runs with the built-in support password")) << p->output();

    auto guest = start();
    HWND login = guest_login(*guest);
    ASSERT_TRUE(login) << guest->output();
    HWND password = children_of_class(login, L"Edit").at(2);
    const POINT field = dialog_test::centre_of(password);
    ASSERT_TRUE(wait_until([&] {
        if (WindowFromPoint(field) == password) return true;
        bring_to_front(login);
        return false;
    }, 5s));
    // the click puts the caret into the field; on a busy machine the dialog's own activation can
    // still move the focus after it, and the keys would go elsewhere: click until the field has it
    const DWORD login_thread = GetWindowThreadProcessId(login, nullptr);
    int tries = 0;
    ASSERT_TRUE(wait_until([&] {
        GUITHREADINFO gui{};
        gui.cbSize = sizeof gui;
        if (GetForegroundWindow() == login && GetGUIThreadInfo(login_thread, &gui) && gui.hwndFocus == password)
            return true;
        if (tries++ % 25 == 0) real_click(field);
        return false;
    }, 10s)) << "the password field never took the keyboard";
    // the built-in support password (a wrong one would be refused), in real keys
    const std::string support_password = "TAMBOLIQUEX";
    for (char c : support_password) dialog_test::real_key(static_cast<WORD>(c));
    dialog_test::mouse_to(2, 2); // the pointer off the field
    // far more than the caret: every character's mark (an asterisk showed only light grey shades)
    int dark = 0;
    EXPECT_TRUE(wait_until([&] { return (dark = dark_pixels_in(password)) >= 10 * int(support_password.size()); }, 5s))
        << dark << " dark pixels in the password field";
    RECT shown{};
    GetWindowRect(password, &shown);
    dialog_test::screenshot_rect(shown, "program_login_password");
    ASSERT_TRUE(click(login, ds::texts::login_dialog_text(9)));
    ASSERT_TRUE(guest->wait_window(product)) << guest->output();
    ASSERT_EQ(server_->guests_admitted(), 1u) << guest->output();

    ASSERT_TRUE(end_session_from(*p, session));
    HWND closed = nullptr;
    EXPECT_TRUE(wait_until([&] { return (closed = session_closed_window(*guest)) != nullptr; }, 10s))
        << "the presenter:\n" << p->output() << "\nthe participant:\n" << guest->output();
    EXPECT_EQ(p->wait_exit(20s), std::optional<DWORD>(0)) << p->output();
    ASSERT_TRUE(wait_until([&] { return (closed = session_closed_window(*guest)) != nullptr; }, 40s));
    ASSERT_TRUE(click(closed, ds::texts::common_text(5)));
    EXPECT_EQ(guest->wait_exit(20s), std::optional<DWORD>(0)) << guest->output();
}

// After an error the login comes back as a presenter's with the support values fixed: its button
// starts the support session again, and the user's saved name stays.
TEST_F(ProgramTest, SupportModeAfterAnErrorStartsTheSupportSessionAgain) {
    extra_settings_ = "enable_reconnect=0\r\n[Main]\r\nUsername=Ana\r\n";
    start_server();
    auto p = start(L"tarvilo");
    ASSERT_TRUE(wait_main_window(*p, 12345)) << p->output();
    server_->cut_host(); // the main window shows: the reset is noticed at once
    HWND error = p->wait_window(ds::texts::error_occurred_text(), 60s);
    ASSERT_TRUE(error) << p->output();
    ASSERT_TRUE(click(error, ds::texts::common_text(1)));
    HWND login = wait_login(*p);
    ASSERT_TRUE(login) << p->output();
    // the name field holds the support name (another process's edit answers WM_GETTEXT only)
    wchar_t name[64] = {};
    SendMessageW(children_of_class(login, L"Edit").at(1), WM_GETTEXT, 64, reinterpret_cast<LPARAM>(name));
    EXPECT_EQ(std::wstring(name), ds::config::support_user_name);
    ASSERT_TRUE(click(login, ds::texts::login_dialog_text(10))) << "no presenter's button";
    EXPECT_TRUE(wait_main_window(*p, 12346)) << p->output();
    EXPECT_EQ(server_->sessions_opened(), 2u);
    wchar_t saved[64] = {};
    GetPrivateProfileStringW(L"Main", L"Username", L"", saved, 64, (profile_ + L"\\Zentrova.ini").c_str());
    EXPECT_STREQ(saved, L"Ana");
}

TEST_F(ProgramTest, SecondInstanceAsksAndNoEndsIt) {
    start_server();
    auto first = start();
    ASSERT_TRUE(wait_login(*first));
    auto second = start();
    HWND question = second->wait_window(ds::texts::already_running_text(1));
    ASSERT_TRUE(question) << second->output();
    ASSERT_TRUE(click(question, ds::texts::common_text(3)));
    EXPECT_EQ(second->wait_exit(20s), std::optional<DWORD>(0));
    HWND login = wait_login(*first);
    ASSERT_TRUE(login);
    PostMessageW(login, WM_CLOSE, 0, 0);
    EXPECT_EQ(first->wait_exit(20s), std::optional<DWORD>(0));
}

// The player checks for a running player only: a running client asks nothing.
TEST_F(ProgramTest, BrokenRecordingShowsDefekteDatei) {
    start_server();
    auto client = start();
    HWND login = wait_login(*client);
    ASSERT_TRUE(login);
    {
        std::ofstream f(std::filesystem::path(profile_ + L"\\broken.zvtrec"), std::ios::binary);
        f << "not a recording";
    }
    auto p = start(L"\"" + profile_ + L"\\broken.zvtrec\"");
    HWND box = p->wait_window(L"Defekte Datei");
    ASSERT_TRUE(box) << p->output();
    EXPECT_TRUE(child_with_text(box, L"Dies ist keine Zentrova Aufnahme. Die Datei kann nicht wiedergegeben werden!\n"));
    ASSERT_TRUE(click(box, ds::texts::common_text(1)));
    EXPECT_EQ(p->wait_exit(20s), std::optional<DWORD>(1));
    PostMessageW(login, WM_CLOSE, 0, 0);
    EXPECT_EQ(client->wait_exit(20s), std::optional<DWORD>(0));
}

// The receiving dialog of a participant that waits for the picture, as the screen shows it:
// skinned, its texts, the second line's dots moving, its Cancel button (null when one is wrong).
HWND receiving_dialog_cancel(program& p, HWND receiving) {
    EXPECT_TRUE(child_with_text(receiving, ds::texts::receive_buffer_dialog_text(0)));
    HWND cancel = child_with_text(receiving, ds::texts::common_text(4));
    EXPECT_TRUE(cancel);
    EXPECT_EQ(box_on_screen(receiving, "program_receiving_dialog"), "");
    // a dot more every second
    const std::wstring base = ds::texts::receive_buffer_dialog_text(1);
    std::vector<std::wstring> lines;
    EXPECT_TRUE(wait_until([&] {
        for (HWND c : children_of(receiving)) {
            wchar_t text[128] = {};
            SendMessageW(c, WM_GETTEXT, 128, reinterpret_cast<LPARAM>(text));
            const std::wstring t = text;
            if (t.size() > base.size() && t.compare(0, base.size(), base) == 0 &&
                t.find_first_not_of(L'.', base.size()) == std::wstring::npos &&
                std::find(lines.begin(), lines.end(), t) == lines.end())
                lines.push_back(t);
        }
        return lines.size() >= 2;
    }, 5s)) << "different dotted lines seen: " << lines.size();
    EXPECT_FALSE(p.wait_window(product, 0ms)) << "the picture's window shows before its picture";
    EXPECT_EQ(dialog_test::drawing_fault(receiving, dialog_test::text_areas(receiving)), "") << "drawn no longer";
    EXPECT_EQ(GetForegroundWindow(), receiving) << "the dialog does not have the keyboard";
    return ::testing::Test::HasFailure() ? nullptr : cancel;
}

// Autostart joins session 92873 at once, without the instance question. The picture never comes:
// the participant waits behind the receiving dialog. Escape and a real click on its Cancel close
// the picture's window, which asks whether to leave: No waits on, Yes leaves. Its link never
// closes at the end, so the end waits its full 2000 ms, and no more.
TEST_F(ProgramTest, AutostartJoinsAtOnceAndTheEndWaitIsBounded) {
    peer::local_server_options options;
    options.first_session = 92873;
    options.never_close_guests = true;
    next_session_ = 92873;
    start_server(options);
    auto host = start();
    ASSERT_TRUE(log_in_as_host(*host, L"Ana")) << host->output();
    auto guest = start(L"autostart");
    bool login_seen = false;
    HWND receiving = wait_window_without_login(*guest, ds::texts::receiving_data_text(), login_seen);
    ASSERT_TRUE(receiving) << guest->output();
    EXPECT_FALSE(login_seen) << "the login dialog showed during the automatic start";
    EXPECT_EQ(server_->guests_admitted(), 1u);
    HWND cancel = receiving_dialog_cancel(*guest, receiving);
    ASSERT_TRUE(cancel) << guest->output();
    // a real Escape: the dialog has the keyboard
    dialog_test::real_key(VK_ESCAPE);
    HWND asked = guest->wait_window(ds::texts::leave_session_text(1), 5s);
    ASSERT_TRUE(asked) << "Escape did not reach the receiving dialog; the foreground window is \""
                       << ds::narrow(window_text_of(GetForegroundWindow())) << "\"\n" << guest->output();
    ASSERT_TRUE(click(asked, ds::texts::common_text(3)));
    ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(asked); }));
    EXPECT_TRUE(IsWindowVisible(receiving));
    const POINT at = dialog_test::centre_of(cancel);
    ASSERT_TRUE(wait_until([&] {
        if (WindowFromPoint(at) == cancel) return true;
        bring_to_front(receiving);
        return false;
    }, 5s));
    real_click(at);
    HWND leave = guest->wait_window(ds::texts::leave_session_text(1));
    ASSERT_TRUE(leave) << guest->output();
    EXPECT_TRUE(child_with_text(leave, ds::texts::leave_session_text(0)));
    ASSERT_TRUE(click(leave, ds::texts::common_text(2)));
    ASSERT_TRUE(wait_until([&] { return guest->line_time("End of the wait for the session link").has_value(); }))
        << guest->output();
    const auto ended = guest->line_time("while loop ended");
    const auto left = guest->line_time("End of the wait for the session link");
    ASSERT_TRUE(ended && left);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(*left - *ended).count();
    EXPECT_GE(waited, 2000) << guest->output();
    // bounded by its own limit, not by the link's: a busy machine adds a link step or a scheduling
    // slice, never the link's timeout
    EXPECT_LE(waited, 5000);
    // then the session-closed window; closing it ends the program
    HWND closed = nullptr;
    ASSERT_TRUE(wait_until([&] { return (closed = session_closed_window(*guest)) != nullptr; })) << guest->output();
    EXPECT_FALSE(IsWindowVisible(receiving)) << "the receiving dialog outlives its session";
    EXPECT_FALSE(guest->wait_window(product, 0ms));
    ASSERT_TRUE(click(closed, ds::texts::common_text(5)));
    EXPECT_EQ(guest->wait_exit(20s), std::optional<DWORD>(0)) << guest->output();
}

// Autostart connects without the login dialog: the refusal's box is readable on the screen, and
// OK ends the participant's program.
TEST_F(ProgramTest, AutostartsRefusalIsReadable) {
    start_server(); // no session 92873
    auto p = start(L"autostart");
    HWND error = p->wait_window(ds::texts::error_occurred_text());
    ASSERT_TRUE(error) << p->output();
    EXPECT_FALSE(p->wait_window(product + ds::texts::login_dialog_text(17), 0ms)) << "no login while it connects";
    EXPECT_EQ(box_on_screen(error, "program_autostart_refused"), "");
    ASSERT_TRUE(click(error, ds::texts::common_text(1)));
    EXPECT_EQ(p->wait_exit(20s), std::optional<DWORD>(0)) << p->output();
}

// A participant removed by the presenter: the reason first, then the session-closed window with
// the session's texts (not while the reason is still open), and closing that ends the program.
TEST_F(ProgramTest, AKickedGuestSeesWhyThenTheSessionClosedWindowThenTheEnd) {
    start_server();
    auto host = start();
    ASSERT_TRUE(log_in_as_host(*host, L"Ana")) << host->output();
    auto guest = start();
    HWND login = guest_login(*guest);
    ASSERT_TRUE(login) << guest->output();
    ASSERT_TRUE(click(login, ds::texts::login_dialog_text(9)));
    ASSERT_TRUE(guest->wait_window(product)) << guest->output();
    ASSERT_EQ(server_->guests_admitted(), 1u);
    server_->kick_guests();

    HWND error = guest->wait_window(ds::texts::error_occurred_text());
    ASSERT_TRUE(error) << guest->output();
    EXPECT_TRUE(child_with_text(error, ds::texts::connect_error_text(10))) << guest->output();
    EXPECT_FALSE(session_closed_window(*guest)) << "not before the reason is read";
    EXPECT_FALSE(guest->wait_exit(0ms).has_value());
    ASSERT_TRUE(click(error, ds::texts::common_text(1)));

    HWND closed = nullptr;
    ASSERT_TRUE(wait_until([&] { return (closed = session_closed_window(*guest)) != nullptr; })) << guest->output();
    EXPECT_EQ(window_text_of(closed), L"Zentrova") << "the session's title";
    EXPECT_TRUE(child_with_text(closed, L"Local test server")) << "the session's text";
    EXPECT_FALSE(IsWindowVisible(error));
    EXPECT_FALSE(guest->wait_exit(0ms).has_value()) << "the window waits for the participant";
    ASSERT_TRUE(click(closed, ds::texts::common_text(5)));
    EXPECT_EQ(guest->wait_exit(20s), std::optional<DWORD>(0)) << guest->output();
    // the presenter's session goes on
    EXPECT_FALSE(host->wait_exit(0ms).has_value());
}

// the link is cut and, with reconnects switched off, cannot heal
TEST_F(ProgramTest, HostsLostLinkLeadsBackToTheLogin) {
    extra_settings_ = "enable_reconnect=0\r\n";
    start_server();
    auto p = start();
    ASSERT_TRUE(log_in_as_host(*p, L"Ana")) << p->output();
    server_->cut_host(); // the main window shows: the reset is noticed at once
    HWND error = p->wait_window(ds::texts::error_occurred_text(), 60s);
    ASSERT_TRUE(error) << p->output();
    ASSERT_TRUE(click(error, ds::texts::common_text(1)));
    HWND login = wait_login(*p);
    ASSERT_TRUE(login) << p->output();
    PostMessageW(login, WM_CLOSE, 0, 0);
    EXPECT_EQ(p->wait_exit(20s), std::optional<DWORD>(0)) << p->output();
}

// The screen's pixels of a window's rectangle.
std::vector<std::uint32_t> pixels_of(HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    dialog_test::dib pixels(r.right - r.left, r.bottom - r.top);
    dialog_test::capture(pixels, r.left, r.top);
    std::vector<std::uint32_t> out;
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x) out.push_back(pixels.at(x, y));
    return out;
}

// How many of two pictures' pixels differ in a channel by more than a little (all of them when
// the sizes differ).
std::size_t pixels_differing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (int shift = 0; shift < 24; shift += 8) {
            const int d = int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF);
            if (d > 24 || d < -24) {
                ++n;
                break;
            }
        }
    return n;
}

// The windows that were the foreground window while it lived, in order, looked at by a thread of
// its own every millisecond (Wine reports no foreground events to a hook).
class foreground_changes {
public:
    foreground_changes() {
        thread_ = std::thread([this] {
            HWND last = nullptr;
            while (!stop_) {
                if (const HWND w = GetForegroundWindow(); w != last) {
                    last = w;
                    if (w) seen_.push_back(w);
                }
                Sleep(1);
            }
        });
    }
    ~foreground_changes() { stop(); }
    foreground_changes(const foreground_changes&) = delete;
    foreground_changes& operator=(const foreground_changes&) = delete;
    std::vector<HWND> stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return seen_;
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<HWND> seen_;
    std::thread thread_;
};

// Wine's notepad, a window of another program, over the middle of the screen; closed when it goes.
class notepad {
public:
    notepad() {
        wchar_t system[MAX_PATH] = {};
        GetSystemDirectoryW(system, MAX_PATH);
        std::wstring command = L"\"" + std::wstring(system) + L"\\notepad.exe\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &process_)) {
            ADD_FAILURE() << "notepad did not start: " << GetLastError();
            return;
        }
        wait_until([&] {
            for (HWND w : top_windows_of(process_.dwProcessId))
                if (class_of(w) == L"Notepad") window_ = w;
            return window_ != nullptr;
        }, 15s);
        if (!window_) {
            ADD_FAILURE() << "notepad's window did not show";
            return;
        }
        const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
        MoveWindow(window_, width / 2 - 300, height / 2 - 250, 600, 500, TRUE);
        bring_to_front(window_);
    }
    ~notepad() {
        if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
        if (process_.hProcess) {
            if (WaitForSingleObject(process_.hProcess, 5000) != WAIT_OBJECT_0) TerminateProcess(process_.hProcess, 1);
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
        }
    }
    notepad(const notepad&) = delete;
    notepad& operator=(const notepad&) = delete;
    HWND window() const { return window_; }

private:
    PROCESS_INFORMATION process_{};
    HWND window_ = nullptr;
};

// No broker answers: the failed-connection window offers retry or quit. Another program's window
// lies where the box comes; the box is in front of it, and after a real click on "Wiederholen"
// the next one is too. Quit ends the program.
TEST_F(ProgramTest, UnreachableBrokerOffersRetryOrQuit) {
    start_server();
    const std::uint16_t closed_port = server_->broker_port();
    std::string settings = server_->network_settings();
    server_.reset(); // its port is free again, and nothing listens there
    const std::string port_line = "broker_port=" + std::to_string(closed_port);
    ASSERT_NE(settings.find(port_line), std::string::npos);
    write_settings(settings);
    notepad other;
    ASSERT_TRUE(other.window());
    dialog_test::mouse_to(2, 2); // off the boxes
    auto p = start();
    // the only route, the direct one, fails at once: no proxy is set
    HWND failed = p->wait_window(L"Zentrova - Fehler", 10s);
    ASSERT_TRUE(failed) << p->output();
    EXPECT_EQ(box_on_screen(failed, "program_connection_failed"), "");
    EXPECT_EQ(GetForegroundWindow(), failed);
    const std::vector<std::uint32_t> first = pixels_of(failed);
    HWND retry = child_with_text(failed, L"Wiederholen");
    ASSERT_TRUE(retry);
    foreground_changes changes;
    real_click(dialog_test::centre_of(retry));
    ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(failed); }, 5s)) << p->output();
    dialog_test::mouse_to(2, 2);
    HWND again = nullptr;
    ASSERT_TRUE(wait_until([&] {
        for (HWND w : top_windows_of(p->pid()))
            if (window_text_of(w) == L"Zentrova - Fehler") again = w;
        return again != nullptr;
    }, 10s)) << p->output();
    // the same box at the same place: what the screen shows there is what it showed of the first
    std::size_t differing = 0;
    const bool in_front = wait_until([&] { return (differing = pixels_differing(pixels_of(again), first)) * 50 < first.size(); }, 5s);
    dialog_test::screenshot_rect(RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)},
                                 "program_connection_failed_again");
    EXPECT_TRUE(in_front) << differing << " of " << first.size() << " pixels differ from the first box's";
    // the program's windows followed one another: the keyboard never went to notepad between them
    const std::vector<HWND> fronts = changes.stop();
    EXPECT_EQ(std::count(fronts.begin(), fronts.end(), other.window()), 0);
    EXPECT_EQ(GetForegroundWindow(), again);
    ASSERT_TRUE(click(again, L"Beenden"));
    EXPECT_EQ(p->wait_exit(20s), std::optional<DWORD>(0)) << p->output();
}

// The README's session: a presenter's and a participant's Zentrova.exe, one after the other in
// the same settings folder, through the local server. The participant's window shows the
// presenter's screen, there the pattern program's bars.
TEST_F(ProgramTest, AParticipantSeesThePresentersScreen) {
    start_server();
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    // the left half; the participant's window goes to the right, where the pattern is not
    const RECT shown{20, height / 2 + 40, width / 2 - 20, height - 20};
    pattern_test::pattern_window bars(L"pattern_bars.exe", L"ZvPatternBars", shown);
    auto host = start();
    HWND session = log_in_as_host(*host, L"Ana");
    ASSERT_TRUE(session) << host->output();
    // the console's lines come as they are written, not when a buffer fills or the program ends
    EXPECT_TRUE(wait_until([&] { return host->line_time("--> wait_for_full_image_request_state").has_value(); }, 10s))
        << host->output();

    auto guest = start();
    HWND display = join_as_guest(*guest, 12345, L"Gustav");
    ASSERT_TRUE(display) << guest->output();
    EXPECT_TRUE(wait_until([&] { return !guest->wait_window(ds::texts::receiving_data_text(), 0ms); }, 5s))
        << "the receiving dialog stays over the picture";
    // the presenter shares every application the chooser lists, the pattern's among them
    HWND chooser = chooser_listing(*host, 1);
    ASSERT_TRUE(chooser) << host->output();
    ASSERT_TRUE(click(chooser, ds::texts::app_choose_dialog_text(2)));
    // The picture as large as the screen fills it: moved beside the pattern, the window shows the
    // pattern within the picture (not over it, or the picture would show only itself).
    ASSERT_TRUE(wait_until([&] { return IsZoomed(display) != FALSE; })) << guest->output();
    ShowWindow(display, SW_RESTORE);
    MoveWindow(display, width / 2, 0, width / 2, height / 2, TRUE);
    ASSERT_TRUE(wait_until([&] { return client_on_screen(display).left >= width / 2; }));

    // the bars (as 16-bit colour leaves them, near enough) in the participant's window
    std::vector<std::uint32_t> screen;
    std::vector<int> counts;
    const bool seen = wait_until(
        [&] {
            screen = pattern_test::screen_pixels(width, height);
            // only where the pattern itself is not
            RECT picture = client_on_screen(display);
            picture.left = std::max(picture.left, shown.right);
            counts = pattern_test::bar_colour_counts(screen, width, picture);
            return std::all_of(counts.begin(), counts.end(), [](int n) { return n >= 200; });
        },
        30s);
    pattern_test::save_picture("session_participant.bmp", screen, width, height);
    EXPECT_TRUE(seen) << "pixels of each bar colour: " << ::testing::PrintToString(counts) << "\n"
                      << "the presenter:\n" << host->output() << "\nthe participant:\n" << guest->output();
    EXPECT_EQ(server_->guests_admitted(), 1u);

    // the participant leaves, the presenter ends the session
    PostMessageW(display, WM_CLOSE, 0, 0);
    HWND leave = guest->wait_window(ds::texts::leave_session_text(1));
    ASSERT_TRUE(leave) << guest->output();
    ASSERT_TRUE(click(leave, ds::texts::common_text(2)));
    ASSERT_TRUE(wait_until([&] {
        for (HWND w : top_windows_of(guest->pid()))
            if (child_with_text(w, ds::texts::common_text(5))) return click(w, ds::texts::common_text(5));
        return false;
    })) << guest->output();
    EXPECT_EQ(guest->wait_exit(20s), std::optional<DWORD>(0)) << guest->output();
    ASSERT_TRUE(end_session_from(*host, session));
    HWND again = wait_login(*host);
    ASSERT_TRUE(again) << host->output();
    PostMessageW(again, WM_CLOSE, 0, 0);
    EXPECT_EQ(host->wait_exit(20s), std::optional<DWORD>(0)) << host->output();
}

} // namespace
