// What a session costs under Wine: a presenter's and a participant's Zentrova.exe through the
// local server, with the pattern program's bars on the presenter's screen. It prints the processor
// time each program takes while nothing on the screen changes, beside what they take while the
// whole screen changes twice a second (a magenta cover shown and hidden over everything), in
// percent of one core, with the wineserver's share beside them (Windows would count it as the
// programs' own) and the system calls each makes a second (under Wine mostly the round trips to
// its server); what the presenter and the wineserver take while he records the still screen
// (with the microphone) over what they take while he only shares it; and the time from a small
// and a whole-screen change on the presenter's screen to its pixels on the participant's, beside
// the time a local read of the screen sees it and beside the sweep interval.
// ZV_BASELINE_PROGRAM names another build of Zentrova.exe: the session then runs with it and with
// this one in turn (ZV_SESSION_BENCH_ROUNDS times each, 1 by default), and the idle cost, the
// recording's and the small change's latency are printed beside the baseline's of the same run,
// each as the minimum and median of the rounds. Run it under scripts/wine-harness.sh; the figures
// are informational.
#include "foundation/config.hpp"
#include "peer/local_server.hpp"
#include "win32/pattern_support.hpp"
#include "win32/program_driver.hpp"
#include "win32/wine_processes.hpp"

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using namespace program_driver;
using namespace wine_processes;

struct phase_cost {
    double presenter = 0, participant = 0;             // percent of a core
    double presenter_calls = 0, participant_calls = 0; // system calls a second
    double server = -1;                                // the wineserver's percent of a core, if found
};

// runs `during` every 10 ms for the time and measures both programs meanwhile; without it the bench
// sleeps the whole time, so that its own turns do not weigh on the wineserver
phase_cost measure(const std::wstring& presenter, const std::wstring& participant, std::chrono::milliseconds time,
                   const std::function<void(clock_type::duration)>& during = {}) {
    const std::optional<std::wstring> server = wineserver_of_prefix();
    const std::uint64_t s0 = server ? cpu_ticks(*server) : 0;
    const std::uint64_t p0 = cpu_ticks(presenter), g0 = cpu_ticks(participant);
    const std::uint64_t pc0 = system_calls(presenter), gc0 = system_calls(participant);
    const auto start = clock_type::now();
    if (!during) Sleep(static_cast<DWORD>(time.count()));
    while (during && clock_type::now() - start < time) {
        during(clock_type::now() - start);
        Sleep(10);
    }
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    // a program that ended meanwhile has no figure (negative); ticks of 10 ms a second are percent
    const auto rate = [seconds](std::uint64_t before, std::uint64_t after) {
        return after < before || after == 0 ? -1.0 : double(after - before) / seconds;
    };
    return {rate(p0, cpu_ticks(presenter)), rate(g0, cpu_ticks(participant)), rate(pc0, system_calls(presenter)),
            rate(gc0, system_calls(participant)), server ? rate(s0, cpu_ticks(*server)) : -1.0};
}

void print(const char* name, const phase_cost& c) {
    if (c.presenter < 0 || c.participant < 0) {
        std::printf("session_wine/%-28s a program ended during the phase: no figure\n", name);
        return;
    }
    std::printf("session_wine/%-28s presenter %6.1f %%   participant %6.1f %%   wineserver %6.1f %% of a core;   reads and "
                "writes a second: presenter %6.0f   participant %6.0f\n",
                name, c.presenter, c.participant, c.server, c.presenter_calls, c.participant_calls);
}

// what the presenter pays for the recording of a still screen: his process and the wineserver
// (both programs' server, the same in either phase) while recording, over the same while sharing
double recording_over_sharing(const phase_cost& sharing, const phase_cost& recording) {
    if (sharing.presenter <= 0 || recording.presenter < 0 || sharing.server < 0 || recording.server < 0) return -1;
    return (recording.presenter + recording.server) / (sharing.presenter + sharing.server);
}

// ---- latency: from a change on the presenter's screen to its pixels on the participant's

std::size_t differing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
    return n;
}

// milliseconds from `since` until at least `enough` pixels of `r` differ from `before`; -1 when
// they do not within 10 s
double ms_until_changed(const RECT& r, const std::vector<std::uint32_t>& before, std::size_t enough,
                        clock_type::time_point since) {
    const auto end = since + 10s;
    while (clock_type::now() < end) {
        if (differing(pattern_test::rect_pixels(r), before) >= enough)
            return std::chrono::duration<double, std::milli>(clock_type::now() - since).count();
    }
    return -1;
}

// waits until `r` has not changed for 300 ms (at most 5 s): the echo of the last change is over
void settle(const RECT& r) {
    const auto end = clock_type::now() + 5s;
    std::vector<std::uint32_t> last = pattern_test::rect_pixels(r);
    auto quiet_since = clock_type::now();
    while (clock_type::now() < end && clock_type::now() - quiet_since < 300ms) {
        Sleep(20);
        std::vector<std::uint32_t> now = pattern_test::rect_pixels(r);
        if (differing(now, last) > 0) quiet_since = clock_type::now();
        last = std::move(now);
    }
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct latency {
    std::vector<double> painted, local, remote; // ms: the painting itself, a local read, the participant
};

void print_latency(const char* name, const latency& l) {
    std::printf("session_wine/latency_%-20s participant %7.1f ms   local read %6.1f ms   painted %6.1f ms "
                "(median of %zu)\n",
                name, median(l.remote), median(l.local), median(l.painted), l.remote.size());
}

// One change: `change` makes it (returning once it is painted); its time to a local read of
// `local_probe` and to the participant's `remote` area.
template <class F> void sample(latency& l, const RECT& local_probe, const RECT& remote, std::size_t enough, F change) {
    settle(remote);
    const std::vector<std::uint32_t> local_before = pattern_test::rect_pixels(local_probe), remote_before = pattern_test::rect_pixels(remote);
    const auto start = clock_type::now();
    change();
    l.painted.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
    l.local.push_back(ms_until_changed(local_probe, local_before, 1, start));
    l.remote.push_back(ms_until_changed(remote, remote_before, enough, start));
}

// The participant's window a strip along the top of the screen; a small change (the pattern's
// square moves 8 px) and a change of the whole screen below it (a magenta cover shown or hidden),
// five or six of each. The participant's area watched leaves out its picture's top, where its own
// window shows within the picture.
std::pair<latency, latency> measure_latency(pattern_test::pattern_window& bars, HWND display, int width, int height) {
    const int strip = height / 4;
    MoveWindow(display, 0, 0, width, strip, TRUE);
    wait_until([&] { return client_on_screen(display).bottom <= strip; });
    RECT remote = client_on_screen(display);
    remote.top += (remote.bottom - remote.top) * 3 / 10;
    const RECT shown = bars.rect();
    const RECT square_band{shown.left, shown.top + 60, shown.right, shown.top + 100};
    latency small;
    for (int i = 0; i < 5; ++i) sample(small, square_band, remote, 4, [&] { bars.step(); });

    pattern_test::pattern_window cover(L"pattern_cover.exe", L"ZvPatternCover", RECT{0, strip, width, height});
    const RECT probe{width / 4, height / 2, width / 4 + 64, height / 2 + 64};
    latency whole;
    bool covered = true;
    for (int i = 0; i < 6; ++i) {
        covered = !covered;
        sample(whole, probe, remote, 200, [&] {
            ShowWindow(cover.window(), covered ? SW_SHOWNOACTIVATE : SW_HIDE);
            UpdateWindow(cover.window());
        });
    }
    return {small, whole};
}

// what one session of the program cost
struct session_figures {
    phase_cost login{-1}; // the program alone at its login
    phase_cost idle, recording, changing;
    latency small, whole;
};

void print(const session_figures& f) {
    if (f.login.presenter >= 0)
        std::printf("session_wine/%-28s program %6.1f %%   wineserver %6.1f %% of a core\n", "login_idle",
                    f.login.presenter, f.login.server);
    print("idle", f.idle);
    if (f.recording.presenter >= 0 && f.recording.server >= 0)
        std::printf("session_wine/recording_still             presenter %6.1f %% + wineserver %6.1f %% of a core while "
                    "recording, beside %6.1f %% + %6.1f %% while sharing: over_sharing=%.2f\n",
                    f.recording.presenter, f.recording.server, f.idle.presenter, f.idle.server,
                    recording_over_sharing(f.idle, f.recording));
    else
        std::printf("session_wine/recording_still             no figure (the recording did not start, a program ended or "
                    "the wineserver was not found)\n");
    print("full_screen_change_2hz", f.changing);
    print_latency("small_change", f.small);
    print_latency("full_screen_change", f.whole);
    // the least it can be is about a sweep (a change waits for the next one)
    const double sweep = ds::settings::min_grabber_delay.default_value;
    std::printf("session_wine/latency_small_change_sweeps       %.2f x the sweep interval (%.0f ms)\n",
                median(f.small.remote) / sweep, sweep);
}

// A session of the program that ZV_PROGRAM names (this build's when it is empty), under the
// number the local server gives it: the presenter logs in, the participant joins, both idle, then
// the screen changes, then the latencies. Nothing when it fails (the reason on stderr).
std::optional<session_figures> run_session(const std::wstring& profile, int session_number) {
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    const auto fail = [&](const char* what, program* p) -> std::optional<session_figures> {
        std::cerr << "win_session_bench: " << what << "\n" << (p ? p->output() : std::string()) << "\n";
        return std::nullopt;
    };
    session_figures f;
    pattern_test::pattern_window bars(L"pattern_bars.exe", L"ZvPatternBars", RECT{20, height / 2 + 40, width / 2 - 20, height - 20});
    program presenter(profile, L"");
    // the program at its login, before any session: what a user waiting there pays
    if (!wait_login(presenter)) return fail("no login came", &presenter);
    Sleep(2000);
    if (const std::vector<std::wstring> one = unix_processes_of(program_path()); one.size() == 1)
        f.login = measure(one[0], one[0], 5s);
    HWND session = log_in_as_host(presenter, L"Ana", session_number);
    if (!session) return fail("the presenter did not reach the session", &presenter);
    program participant(profile, L"");
    HWND display = join_as_guest(participant, session_number, L"Gustav");
    if (!display) return fail("the participant did not reach the session", &participant);
    // the presenter shares every application its chooser lists (an older program has none)
    if (HWND chooser = presenter.wait_window(ds::texts::app_choose_dialog_text(0))) {
        wait_until([&] {
            const std::vector<HWND> lists = children_of_class(chooser, L"SysListView32");
            return !lists.empty() && SendMessageW(lists.front(), LVM_GETITEMCOUNT, 0, 0) > 0;
        });
        click(chooser, ds::texts::app_choose_dialog_text(2));
    }
    // maximised at the first picture; beside the pattern it shows the pattern within the picture
    if (!wait_until([&] { return IsZoomed(display) != FALSE; })) return fail("no picture came", &participant);
    ShowWindow(display, SW_RESTORE);
    MoveWindow(display, width / 2, 0, width / 2, height / 2, TRUE);
    const bool seen = wait_until(
        [&] {
            const auto counts = pattern_test::bar_colour_counts(pattern_test::screen_pixels(width, height), width,
                                                                client_on_screen(display));
            return std::all_of(counts.begin(), counts.end(), [](int n) { return n >= 200; });
        },
        30s);
    // an older program (ZV_PROGRAM) may not show it: its costs are still worth a look
    if (!seen) std::printf("session_wine/note: the participant's window does not show the presenter's screen\n");
    // the participant's window shows itself within the picture: let that settle first
    Sleep(3000);

    const std::vector<std::wstring> pids = unix_processes_of(program_path());
    if (pids.size() != 2) return fail("the programs' processes are not to be found under Z:\\proc", nullptr);
    // ZV_SESSION_BENCH_SECONDS: a longer phase, e.g. to trace the programs meanwhile
    const char* asked = std::getenv("ZV_SESSION_BENCH_SECONDS");
    const auto seconds = std::chrono::seconds(asked && std::atoi(asked) > 0 ? std::atoi(asked) : 10);
    f.idle = measure(pids[0], pids[1], seconds);
    // the same still screen while the presenter records it, then the recording paused again
    if (start_recording(presenter, session)) {
        Sleep(2000); // its start (the key frame, the microphone's first buffers) is behind it
        f.recording = measure(pids[0], pids[1], seconds);
        if (!press_on_screen(session, child_at(session, record_button_at)))
            std::printf("session_wine/note: the recording could not be paused\n");
    } else {
        f.recording.presenter = -1;
        std::printf("session_wine/note: the recording did not start\n");
    }

    {
        pattern_test::pattern_window cover(L"pattern_cover.exe", L"ZvPatternCover", RECT{0, 0, width, height});
        bool shown = true;
        f.changing = measure(pids[0], pids[1], seconds, [&](clock_type::duration since) {
            const bool show = (since / 500ms) % 2 == 0;
            if (show == shown) return;
            shown = show;
            ShowWindow(cover.window(), show ? SW_SHOWNOACTIVATE : SW_HIDE);
        });
        ShowWindow(cover.window(), SW_HIDE);
    }
    std::tie(f.small, f.whole) = measure_latency(bars, display, width, height);

    PostMessageW(display, WM_CLOSE, 0, 0);
    if (HWND leave = participant.wait_window(ds::texts::leave_session_text(1))) click(leave, ds::texts::common_text(2));
    return f;
}

void set_program(const std::string& path) { _putenv_s("ZV_PROGRAM", path.c_str()); }

// min and median of one figure over the rounds, this build beside the baseline
template <class F>
void print_beside(const char* name, const char* unit, const std::vector<session_figures>& mine,
                  const std::vector<session_figures>& base, F figure) {
    std::vector<double> a, b, ratio;
    for (std::size_t i = 0; i < mine.size() && i < base.size(); ++i) {
        a.push_back(figure(mine[i]));
        b.push_back(figure(base[i]));
        ratio.push_back(b.back() > 0 ? a.back() / b.back() : -1);
    }
    const auto least = [](const std::vector<double>& v) { return v.empty() ? -1 : *std::min_element(v.begin(), v.end()); };
    std::printf("session_wine/vs_baseline_%-24s this build %8.2f %s (min %8.2f)   baseline %8.2f %s (min %8.2f)   "
                "ratio %.2f (min %.2f, %zu rounds)\n",
                name, median(a), unit, least(a), median(b), unit, least(b), median(ratio), least(ratio), ratio.size());
}

} // namespace

int main() {
    peer::local_server server;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring profile = std::wstring(temp) + L"zv_session_bench_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(profile.c_str(), nullptr);
    write_settings(profile, server.network_settings());

    // copied: setting ZV_PROGRAM may move the environment
    const char* own = std::getenv("ZV_PROGRAM");
    const std::string this_build = own ? own : "";
    const char* other = std::getenv("ZV_BASELINE_PROGRAM");
    const std::string baseline = other ? other : "";
    const char* asked_rounds = std::getenv("ZV_SESSION_BENCH_ROUNDS");
    const int rounds = std::max(1, asked_rounds ? std::atoi(asked_rounds) : 1);
    std::vector<session_figures> mine, base;
    // the local server numbers its sessions one after the other
    int session_number = 12345;
    int rc = 0;
    for (int round = 0; round < rounds && rc == 0; ++round) {
        // the two in turn, so a machine that gets busier meanwhile weighs on both
        if (!baseline.empty()) {
            set_program(baseline);
            if (auto f = run_session(profile, session_number++)) base.push_back(*f);
            else rc = 1;
            set_program(this_build);
        }
        if (auto f = run_session(profile, session_number++)) mine.push_back(*f);
        else rc = 1;
    }
    if (!mine.empty()) print(mine.back());
    if (!base.empty()) {
        std::printf("session_wine/baseline: %s\n", baseline.c_str());
        print_beside("idle_presenter", "% ", mine, base, [](const session_figures& f) { return f.idle.presenter; });
        print_beside("idle_presenter_calls", "/s", mine, base, [](const session_figures& f) { return f.idle.presenter_calls; });
        print_beside("idle_participant", "% ", mine, base, [](const session_figures& f) { return f.idle.participant; });
        print_beside("recording_over_sharing", "x ", mine, base,
                     [](const session_figures& f) { return recording_over_sharing(f.idle, f.recording); });
        print_beside("latency_small_change", "ms", mine, base, [](const session_figures& f) { return median(f.small.remote); });
        print_beside("latency_full_screen", "ms", mine, base, [](const session_figures& f) { return median(f.whole.remote); });
    }
    DeleteFileW((profile + L"\\Zentrova.ini").c_str());
    DeleteFileW((profile + L"\\Zentrova.log").c_str());
    RemoveDirectoryW(profile.c_str());
    return rc;
}
