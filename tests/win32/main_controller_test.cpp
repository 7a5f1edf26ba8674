// The main controller in this process against the local broker and session server: its loop
// runs on the test's thread, and the test's steps run from a thread timer inside whatever message
// loop runs (the main loop's or a modal box's). A participant of the server's own answers the
// presenter's switch-view requests, so that the switched view's notices, question and teardown
// can be watched.
#include "controllers/main_controller.hpp"
#include "engine/host/host_state_machine.hpp"
#include "foundation/config.hpp"
#include "foundation/critical_section.hpp"
#include "foundation/texts.hpp"
#include "peer/local_server.hpp"
#include "support/local_server_setup.hpp"
#include "support/session_fixture.hpp"
#include "windows/engine_platforms.hpp"

#include "dialog_support.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using dialog_test::children_of;
using dialog_test::window_titled;

const std::wstring product = L"Zentrova 3.4.6";
constexpr std::uint32_t phantom = 77;
constexpr UINT fail_message = WM_APP + 7;

// a visible top-level window of this thread with the title, and the number of them
struct titled_count {
    const std::wstring* title;
    int n;
};
BOOL CALLBACK count_titled(HWND w, LPARAM p) {
    auto* st = reinterpret_cast<titled_count*>(p);
    if (IsWindowVisible(w) && ds::window_text(w) == *st->title) ++st->n;
    return TRUE;
}
int windows_titled(const std::wstring& title) {
    titled_count c{&title, 0};
    EnumThreadWindows(GetCurrentThreadId(), &count_titled, reinterpret_cast<LPARAM>(&c));
    return c.n;
}

bool has_child_text(HWND dialog, const std::wstring& text) {
    return dialog_test::child_with_text(children_of(dialog), text) != nullptr;
}

// a click as the dialog sees it: the button's command, posted
bool click(HWND dialog, const std::wstring& button_text) {
    if (!dialog) return false;
    const auto all = children_of(dialog);
    const dialog_test::child_info* b = dialog_test::child_with_text(all, button_text);
    if (!b) return false;
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(b->handle), BN_CLICKED), reinterpret_cast<LPARAM>(b->handle));
    return true;
}

// Steps from a thread timer, each until it answers true; past the deadline the process ends, so
// that a step that waits for what never comes fails the test instead of hanging it.
class steps_driver {
public:
    explicit steps_driver(std::vector<std::function<bool()>> steps, std::chrono::seconds deadline = 90s) {
        state().steps = std::move(steps);
        state().next = 0;
        state().end = std::chrono::steady_clock::now() + deadline;
        id_ = SetTimer(nullptr, 0, 20, &tick);
    }
    ~steps_driver() {
        KillTimer(nullptr, id_);
        state().steps.clear();
    }
    std::size_t done() const { return state().next; }
    std::size_t count() const { return state().steps.size(); }

private:
    struct shared {
        std::vector<std::function<bool()>> steps;
        std::size_t next = 0;
        std::chrono::steady_clock::time_point end;
        bool busy = false;
    };
    static shared& state() {
        static shared s;
        return s;
    }
    static void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
        shared& s = state();
        if (s.busy || s.next >= s.steps.size()) return;
        if (std::chrono::steady_clock::now() > s.end) {
            std::fprintf(stderr, "step %u of %u did not come to pass in time\n", static_cast<unsigned>(s.next + 1),
                         static_cast<unsigned>(s.steps.size()));
            std::fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 2);
        }
        s.busy = true;
        const bool finished = s.steps[s.next]();
        s.busy = false;
        if (finished) ++s.next;
    }
    UINT_PTR id_;
};

// Whether another thread (as the keepalive thread does) can take the process-wide lock while a
// box is open: started from a step, asked by later steps until it answers or 15 s have passed.
class lock_probe {
public:
    ~lock_probe() {
        if (thread_.joinable()) thread_.join();
    }
    void start() {
        started_ = std::chrono::steady_clock::now();
        thread_ = std::thread([this] {
            ds::critical_section_guard lock;
            taken_ = true;
        });
    }
    // true once it has an answer
    bool answered() const { return taken_ || std::chrono::steady_clock::now() - started_ > 15s; }
    bool lock_was_free() const { return taken_; }

private:
    std::thread thread_;
    std::atomic<bool> taken_{false};
    std::chrono::steady_clock::time_point started_;
};

class MainController : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // the settings of this run go to a folder of its own
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        const std::wstring profile = std::wstring(temp) + L"zv_main_controller_" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(profile.c_str(), nullptr);
        SetEnvironmentVariableW(L"USERPROFILE", profile.c_str());
        gui_test::ensure_class();
        ds::host_platform hosts = ds::windows_host_platform();
        ds::guest_platform guests = ds::windows_guest_platform();
        guests.input = hosts.input;
        ds::set_host_platform(std::move(hosts));
        ds::set_guest_platform(std::move(guests));
    }

    void start_server(const peer::local_server_options& options) {
        server_ = std::make_unique<peer::local_server>(options);
        zv_test::use_local_server(*server_);
        ds::connection::instance().set_system_proxy_source([] { return std::shared_ptr<ds::proxy_settings>(); });
    }
    void TearDown() override {
        zv_test::release_manager();
        server_.reset();
    }

    // a window whose handler fails as a user's action can (the clipboard held by another program)
    std::unique_ptr<ds::window> failing_window() {
        auto w = gui_test::popup(0, 0, 10, 10);
        w->set_message_handler(fail_message, [](ds::window&, WPARAM n, LPARAM) -> ds::message_result {
            throw ds::exception(L"user action " + std::to_wstring(n) + L" failed");
        });
        return w;
    }
    static std::wstring failure_text(int n) { return L"user action " + std::to_wstring(n) + L" failed"; }

    HWND login_window() { return window_titled(product + ds::texts::login_dialog_text(17)); }
    // the presenter's main window of that session, once shown
    static HWND main_window(const ds::hc::main_controller& c, std::uint32_t number) {
        auto* host = dynamic_cast<ds::hc::host_main_controller*>(c.client_controller());
        if (!host || !host->main_dialog() || ds::connection::instance().get_session_id() != number) return nullptr;
        HWND w = host->main_dialog()->hwnd();
        return IsWindowVisible(w) ? w : nullptr;
    }
    // the presenter ends the session from the main window: its close, then Yes to the question
    static bool close_main_window(const ds::hc::main_controller& c, std::uint32_t number) {
        HWND w = main_window(c, number);
        return w && PostMessageW(w, WM_CLOSE, 0, 0);
    }
    static bool confirm_end() {
        return click(window_titled(ds::texts::main_dialog_text(19)), ds::texts::common_text(2));
    }
    // the switched view's picture, once shown
    static HWND view_window(const ds::hc::main_controller& c) {
        if (!c.get_client() || !c.get_client()->get_guest()) return nullptr;
        ds::display_gui_interface* d = c.get_client()->get_guest_interface().get_display_interface();
        ds::window* w = d ? d->get_window() : nullptr;
        return w && IsWindowVisible(w->hwnd()) ? w->hwnd() : nullptr;
    }
    // the login dialog's values as a presenter's, then its connect button
    bool log_in_as_host(ds::hc::main_controller& c) {
        if (!login_window() || !c.get_login_controller()) return false;
        auto& d = c.get_login_controller()->get_dialog();
        d.mode_box().select(1);
        d.send_message(WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(d.mode_box().hwnd()), CBN_SELCHANGE),
                       reinterpret_cast<LPARAM>(d.mode_box().hwnd()));
        d.name_field().set_text(L"Ana");
        d.cmdConnect();
        return true;
    }
    // once the presenter's machine holds requests (its login done)
    static bool switch_view_to(ds::hc::main_controller& c, std::uint32_t user) {
        if (!c.get_client() || !c.get_client()->get_host()) return false;
        auto& m = c.get_client()->get_host()->machine();
        // before the first picture was asked for, the host drops a switch view
        if (m.state_cast<const ds::hm::init_state*>() || m.state_cast<const ds::hm::connect_license_state*>() ||
            m.state_cast<const ds::hm::connect_session_state*>() ||
            m.state_cast<const ds::hm::wait_for_full_image_request_state*>())
            return false;
        c.get_client()->get_host_interface().start_switchview(user);
        return true;
    }
    static bool error_box_with(const std::wstring& text) {
        HWND box = window_titled(ds::texts::error_occurred_text());
        return box && has_child_text(box, text) && click(box, ds::texts::common_text(1));
    }

    std::unique_ptr<peer::local_server> server_;
};

// A failure of a user action while the error box of an earlier one is open is shown after it,
// and the program goes on.
TEST_F(MainController, ASecondFailureWhileAnErrorBoxIsOpenIsShownAfterIt) {
    start_server({});
    auto failing = failing_window();
    HWND target = failing->hwnd();
    ds::hc::main_controller controller;
    steps_driver steps({
        [&] { return login_window() && PostMessageW(target, fail_message, 1, 0); },
        [&] {
            HWND box = window_titled(ds::texts::error_occurred_text());
            return box && has_child_text(box, failure_text(1)) && PostMessageW(target, fail_message, 2, 0);
        },
        [&] { return error_box_with(failure_text(1)); },
        [&] { return error_box_with(failure_text(2)); },
        [&] { return controller.is_running() && login_window() && PostMessageW(login_window(), WM_CLOSE, 0, 0); },
    });
    controller.run();
    EXPECT_EQ(steps.done(), steps.count());
}

// The participant refuses: the notice runs after the reaction that reported it, so the
// keepalive thread can take the lock while it is open; a user action that fails meanwhile is
// shown after it, and the session goes on.
TEST_F(MainController, TheRefusalNoticeLeavesTheLockFreeAndTheSessionRunning) {
    peer::local_server_options options;
    options.phantom_guest = phantom;
    options.phantom_answer = 3;
    start_server(options);
    auto failing = failing_window();
    HWND target = failing->hwnd();
    lock_probe probe;
    bool lock_free_while_open = false;
    ds::hc::main_controller controller;
    steps_driver steps({
        [&] { return log_in_as_host(controller); },
        [&] { return main_window(controller, 12345) && switch_view_to(controller, phantom); },
        [&] {
            if (!window_titled(ds::texts::switch_view_text(12))) return false;
            probe.start();
            return true;
        },
        [&] {
            lock_free_while_open = probe.lock_was_free();
            return probe.answered();
        },
        [&] { return PostMessageW(target, fail_message, 1, 0) != FALSE; },
        [&] { return click(window_titled(ds::texts::switch_view_text(12)), ds::texts::common_text(1)); },
        [&] { return error_box_with(failure_text(1)); },
        [&] {
            return controller.is_running() && controller.client_controller() && !window_titled(ds::texts::error_occurred_text()) &&
                   close_main_window(controller, 12345);
        },
        [&] { return confirm_end(); },
        [&] { return login_window() && PostMessageW(login_window(), WM_CLOSE, 0, 0); },
    });
    controller.run();
    EXPECT_EQ(steps.done(), steps.count());
    EXPECT_TRUE(lock_free_while_open);
}

// No broker answers: the connection-failed question, which the manager's step reports, is asked
// once that step has let go of the lock.
TEST_F(MainController, TheConnectionFailedQuestionLeavesTheLockFree) {
    start_server({});
    server_.reset(); // its port is free again, and nothing listens there
    lock_probe probe;
    bool lock_free_while_open = false;
    ds::hc::main_controller controller;
    steps_driver steps({
        [&] {
            if (!window_titled(L"Zentrova - Fehler")) return false;
            probe.start();
            return true;
        },
        [&] {
            lock_free_while_open = probe.lock_was_free();
            return probe.answered();
        },
        [&] { return click(window_titled(L"Zentrova - Fehler"), L"Beenden"); },
    });
    controller.run();
    EXPECT_EQ(steps.done(), steps.count());
    EXPECT_TRUE(lock_free_while_open);
}

// A switched view that the session's end cuts off ends with it: its controller lets go of the
// client and its window hides; the next switched view and the program's end touch no window
// that is gone. Two quick closes of the switched view's window ask once.
TEST_F(MainController, TheSwitchedViewEndsWithTheSessionAndTheProgram) {
    peer::local_server_options options;
    options.phantom_guest = phantom;
    start_server(options);
    zv_test::log_capture log;
    std::weak_ptr<ds::client> first_client;
    int questions_open = 0;
    bool cut_off_view_gone = false;
    {
        ds::hc::main_controller controller;
        steps_driver steps({
            [&] { return log_in_as_host(controller); },
            [&] { return main_window(controller, 12345) && switch_view_to(controller, phantom); },
            [&] {
                HWND view = view_window(controller);
                if (!view) return false;
                PostMessageW(view, WM_CLOSE, 0, 0);
                PostMessageW(view, WM_CLOSE, 0, 0);
                return true;
            },
            [&] {
                // the second close came while the question was open
                questions_open = windows_titled(ds::texts::switch_view_text(14));
                return questions_open > 0;
            },
            [&] {
                HWND question = window_titled(ds::texts::switch_view_text(14));
                return question && click(question, ds::texts::common_text(3));
            },
            [&] {
                if (windows_titled(ds::texts::switch_view_text(14)) != 0) return false;
                first_client = controller.get_client();
                return close_main_window(controller, 12345);
            },
            [&] { return confirm_end(); },
            [&] {
                if (!login_window()) return false;
                cut_off_view_gone = first_client.expired() && !window_titled(product);
                return log_in_as_host(controller);
            },
            [&] { return main_window(controller, 12346) && switch_view_to(controller, phantom); },
            // the program ends in the middle of the switched view
            [&] {
                return view_window(controller) && controller.get_login_controller() &&
                       PostMessageW(controller.get_login_controller()->get_dialog().hwnd(), WM_CLOSE, 0, 0);
            },
        });
        controller.run();
        EXPECT_EQ(steps.done(), steps.count());
    }
    EXPECT_EQ(questions_open, 1);
    EXPECT_TRUE(cut_off_view_gone);
    const std::string written = log.take();
    EXPECT_EQ(written.find("on a window that is gone"), std::string::npos) << written;
}

} // namespace

namespace {

// The main window's file button opens the "Send file" window.
TEST_F(MainController, TheMainWindowOpensTheSendFileWindow) {
    start_server({});
    ds::hc::main_controller controller;
    const std::wstring send_file = ds::texts::file_transfer_text(6);
    steps_driver steps({
        [&] { return log_in_as_host(controller); },
        [&] {
            return main_window(controller, 12345) && windows_titled(send_file) == 0 &&
                   click(main_window(controller, 12345), ds::texts::main_dialog_text(6));
        },
        [&] { return windows_titled(send_file) == 1 && close_main_window(controller, 12345); },
        [&] { return confirm_end(); },
        [&] { return login_window() && PostMessageW(login_window(), WM_CLOSE, 0, 0); },
    });
    controller.run();
    EXPECT_EQ(steps.done(), steps.count());
}

} // namespace
