// How long a presenter's and a participant's Zentrova.exe take under Wine to get their session
// link back after a cut, through the local server and relays that cut the links; from the cut to
// the program's "SESSIOND RECONNECT DONE" line (a reconnect waits 1 s before its first attempt,
// so that is the least it can take). The presenter's link is cut while it is alone in its
// session (nothing has been sent to the broker since the login), while the participants-joined
// notice is up (its 25 ms timer wakes the main loop) and, once that participant has left, while
// the notice is down; then the participant's link. After the cuts the presenter's idle cost
// (percent of a core, system calls a second) is read as win_session_bench reads it.
// Each session cuts the lone presenter twice, then takes a new participant ZV_RECONNECT_BENCH_CUTS
// times (2 by default). ZV_BASELINE_PROGRAM names another build of Zentrova.exe: sessions of it
// and of this build then run in turn (ZV_RECONNECT_BENCH_ROUNDS times each, 5 by default), and
// each figure is printed beside the baseline's of the same run. Run it under
// scripts/wine-harness.sh; the figures are informational.
#include "foundation/texts.hpp"
#include "peer/local_server.hpp"
#include "peer/relay.hpp"
#include "win32/program_driver.hpp"
#include "win32/wine_processes.hpp"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace program_driver;

const char* const reconnect_done = "SESSIOND RECONNECT DONE";

// the presenter's participants-joined notice, while it shows: a window that takes no activation,
// as wide as the notice
bool notice_up(program& presenter) {
    for (HWND w : top_windows_of(presenter.pid())) {
        RECT r{};
        GetWindowRect(w, &r);
        if ((GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_NOACTIVATE) && r.right - r.left == 418) return true;
    }
    return false;
}

// Seconds from cutting the relay's links to the program's next reconnect line; negative when it
// does not come within 30 s.
double reconnect_time(peer::relay& relay, program& p) {
    const std::size_t before = p.line_times(reconnect_done).size();
    const auto cut = clock_type::now();
    relay.cut_now();
    std::vector<clock_type::time_point> done;
    if (!wait_until([&] { return (done = p.line_times(reconnect_done)).size() > before; }, 30s)) return -1;
    return std::chrono::duration<double>(done[before] - cut).count();
}

struct figures {
    std::vector<double> presenter_alone, presenter_notice_up, presenter_notice_down, participant;
    std::vector<double> idle_presenter, idle_presenter_calls; // percent of a core, calls a second
};

// the presenter's idle cost over 5 s, once its session has settled
void measure_idle(const std::vector<std::wstring>& pids, figures& f) {
    if (pids.size() != 1) {
        std::cerr << "win_reconnect_bench: the presenter's process is not to be found under Z:\\proc\n";
        return;
    }
    Sleep(2000);
    const std::uint64_t ticks = wine_processes::cpu_ticks(pids[0]), calls = wine_processes::system_calls(pids[0]);
    const auto start = clock_type::now();
    Sleep(5000);
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    // ticks of 10 ms a second are percent
    f.idle_presenter.push_back(double(wine_processes::cpu_ticks(pids[0]) - ticks) / seconds);
    f.idle_presenter_calls.push_back(double(wine_processes::system_calls(pids[0]) - calls) / seconds);
}

// One session of the program that ZV_PROGRAM names (this build's when it is empty): the presenter
// logs in and its link is cut twice; then `cuts` times a participant joins, the presenter's link
// is cut while the notice of that join is up, then the participant's link; the participant
// leaves (what is left of it ends with its program object), and once the notice is down the
// presenter's link is cut again. Last the idle presenter's cost. False when a step fails (the
// reason on stderr).
bool run_session(const std::wstring& profile, int cuts, figures& f) {
    peer::local_server_options options;
    options.host_flags = 1 | 2 | 4 | 8 | 16;
    peer::local_server server(options);
    peer::relay host_relay(server.session_port()), guest_relay(server.session_port());
    server.route_sessions_through(host_relay.port(), guest_relay.port());
    write_settings(profile, server.network_settings());
    const auto fail = [](const char* what, program* p) {
        std::cerr << "win_reconnect_bench: " << what << "\n" << (p ? p->output() : std::string()) << "\n";
        return false;
    };
    const auto cut = [&](peer::relay& relay, program& p, std::vector<double>& into, const char* what) {
        const double s = reconnect_time(relay, p);
        if (s < 0) return fail(what, &p);
        into.push_back(s);
        return true;
    };
    const std::uint32_t session = options.first_session;
    program presenter(profile, L"");
    HWND main_window = log_in_as_host(presenter, L"Ana", session);
    if (!main_window) return fail("the presenter did not reach the session", &presenter);
    const std::vector<std::wstring> presenter_pids = wine_processes::unix_processes_of(program_path());
    // everything shared and the chooser closed: while it shows, it follows the applications and
    // wakes the loop
    HWND chooser = presenter.wait_window(ds::texts::app_choose_dialog_text(0));
    if (!chooser || !click(chooser, ds::texts::app_choose_dialog_text(2)) || !PostMessageW(chooser, WM_CLOSE, 0, 0) ||
        !wait_until([&] { return !IsWindowVisible(chooser); }))
        return fail("the application chooser did not go", &presenter);
    for (int i = 0; i < 2; ++i)
        if (!cut(host_relay, presenter, f.presenter_alone, "the presenter did not reconnect (alone)")) return false;
    for (int i = 0; i < cuts; ++i) {
        {
            program participant(profile, L"");
            HWND display = join_as_guest(participant, session, L"Gustav" + std::to_wstring(i));
            if (!display) return fail("the participant did not reach the session", &participant);
            if (!wait_until([&] { return notice_up(presenter); }, 10s)) return fail("no notice of the join", &presenter);
            if (!cut(host_relay, presenter, f.presenter_notice_up, "the presenter did not reconnect (notice up)") ||
                !cut(guest_relay, participant, f.participant, "the participant did not reconnect"))
                return false;
            PostMessageW(display, WM_CLOSE, 0, 0);
            if (HWND leave = participant.wait_window(ds::texts::leave_session_text(1))) click(leave, ds::texts::common_text(2));
        }
        // the presenter alone on the screen again, as on a machine of its own
        if (!wait_until([&] { return !notice_up(presenter); }, 20s)) return fail("the notice stays", &presenter);
        if (!cut(host_relay, presenter, f.presenter_notice_down, "the presenter did not reconnect (notice down)")) return false;
    }
    measure_idle(presenter_pids, f);
    end_session_from(presenter, main_window);
    return true;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// the median, with the least and the most, of this build and of the baseline
void print(const char* name, const char* unit, const std::vector<double>& mine, const std::vector<double>* base) {
    const auto one = [unit](const char* which, const std::vector<double>& v) {
        const double lo = v.empty() ? -1 : *std::min_element(v.begin(), v.end());
        const double hi = v.empty() ? -1 : *std::max_element(v.begin(), v.end());
        std::printf("   %s %7.2f %s (%.2f-%.2f, %zu)", which, median(v), unit, lo, hi, v.size());
    };
    std::printf("reconnect_wine/%-27s", name);
    one("this build", mine);
    if (base) one("baseline", *base);
    std::printf("\n");
}

int env_count(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

void set_program(const std::string& path) { _putenv_s("ZV_PROGRAM", path.c_str()); }

} // namespace

int main() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring profile = std::wstring(temp) + L"zv_reconnect_bench_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(profile.c_str(), nullptr);
    // copied: setting ZV_PROGRAM may move the environment
    const char* own = std::getenv("ZV_PROGRAM");
    const std::string this_build = own ? own : "";
    const char* other = std::getenv("ZV_BASELINE_PROGRAM");
    const std::string baseline = other ? other : "";
    const int cuts = env_count("ZV_RECONNECT_BENCH_CUTS", 2);
    const int rounds = env_count("ZV_RECONNECT_BENCH_ROUNDS", 5);
    figures mine, base;
    int rc = 0;
    for (int round = 0; round < rounds && rc == 0; ++round) {
        // the two in turn, so a machine that gets busier meanwhile weighs on both
        if (!baseline.empty()) {
            set_program(baseline);
            if (!run_session(profile, cuts, base)) rc = 1;
            set_program(this_build);
        }
        if (rc == 0 && !run_session(profile, cuts, mine)) rc = 1;
    }
    const figures* b = baseline.empty() ? nullptr : &base;
    if (b) std::printf("reconnect_wine/baseline: %s\n", baseline.c_str());
    print("presenter_alone", "s", mine.presenter_alone, b ? &b->presenter_alone : nullptr);
    print("presenter_notice_up", "s", mine.presenter_notice_up, b ? &b->presenter_notice_up : nullptr);
    print("presenter_notice_down", "s", mine.presenter_notice_down, b ? &b->presenter_notice_down : nullptr);
    print("participant", "s", mine.participant, b ? &b->participant : nullptr);
    print("idle_presenter_after", "%", mine.idle_presenter, b ? &b->idle_presenter : nullptr);
    print("idle_presenter_after_calls", "/s", mine.idle_presenter_calls, b ? &b->idle_presenter_calls : nullptr);
    DeleteFileW((profile + L"\\Zentrova.ini").c_str());
    DeleteFileW((profile + L"\\Zentrova.log").c_str());
    RemoveDirectoryW(profile.c_str());
    return rc;
}
