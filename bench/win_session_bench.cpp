// What a session costs under Wine: a presenter's and a participant's Zentrova.exe through the
// local server, with the pattern program's bars on the presenter's screen. It prints the processor
// time each program takes while nothing on the screen changes, beside what they take while the
// whole screen changes twice a second (a magenta cover shown and hidden over everything), in
// percent of one core. Run it under scripts/wine-harness.sh; the figures are informational.
#include "peer/local_server.hpp"
#include "win32/pattern_support.hpp"
#include "win32/program_driver.hpp"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace {

using namespace program_driver;

std::uint64_t cpu_100ns(HANDLE process) {
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(process, &created, &ended, &kernel, &user)) return 0;
    const auto v = [](const FILETIME& f) { return (std::uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
    return v(kernel) + v(user);
}

struct phase_cost {
    double presenter = 0, participant = 0; // percent of a core
};

// runs `during` every 10 ms for the time and measures both programs meanwhile
template <class F> phase_cost measure(program& presenter, program& participant, std::chrono::milliseconds time, F during) {
    const std::uint64_t p0 = cpu_100ns(presenter.handle()), g0 = cpu_100ns(participant.handle());
    const auto start = clock_type::now();
    while (clock_type::now() - start < time) {
        during(clock_type::now() - start);
        Sleep(10);
    }
    const double wall = std::chrono::duration<double>(clock_type::now() - start).count() * 1e7;
    return {100.0 * double(cpu_100ns(presenter.handle()) - p0) / wall,
            100.0 * double(cpu_100ns(participant.handle()) - g0) / wall};
}

void print(const char* name, const phase_cost& c) {
    std::printf("session_wine/%-28s presenter %6.1f %%   participant %6.1f %% of a core\n", name, c.presenter, c.participant);
}

} // namespace

int main() {
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    peer::local_server server;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring profile = std::wstring(temp) + L"zv_session_bench_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(profile.c_str(), nullptr);
    write_settings(profile, server.network_settings());

    const auto fail = [&](const char* what, program* p) {
        std::cerr << "win_session_bench: " << what << "\n" << (p ? p->output() : std::string()) << "\n";
        return 1;
    };
    int rc = 0;
    {
        pattern_test::pattern_window bars(L"pattern_bars.exe", L"ZvPatternBars",
                                          RECT{20, height / 2 + 40, width / 2 - 20, height - 20});
        program presenter(profile, L"");
        HWND session = log_in_as_host(presenter, L"Ana", 12345);
        if (!session) return fail("the presenter did not reach the session", &presenter);
        program participant(profile, L"");
        HWND display = join_as_guest(participant, 12345, L"Gustav");
        if (!display) return fail("the participant did not reach the session", &participant);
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
        if (!seen) return fail("the participant's window does not show the presenter's screen", &participant);
        // the participant's window shows itself within the picture: let that settle first
        Sleep(3000);

        const auto seconds = std::chrono::seconds(10);
        const phase_cost idle = measure(presenter, participant, seconds, [](clock_type::duration) {});

        pattern_test::pattern_window cover(L"pattern_cover.exe", L"ZvPatternCover", RECT{0, 0, width, height});
        bool shown = true;
        const phase_cost changing = measure(presenter, participant, seconds, [&](clock_type::duration since) {
            const bool show = (since / 500ms) % 2 == 0;
            if (show == shown) return;
            shown = show;
            ShowWindow(cover.window(), show ? SW_SHOWNOACTIVATE : SW_HIDE);
        });
        print("idle", idle);
        print("full_screen_change_2hz", changing);

        PostMessageW(display, WM_CLOSE, 0, 0);
        if (HWND leave = participant.wait_window(ds::texts::leave_session_text(1))) click(leave, ds::texts::common_text(2));
    }
    DeleteFileW((profile + L"\\Zentrova.ini").c_str());
    DeleteFileW((profile + L"\\Zentrova.log").c_str());
    RemoveDirectoryW(profile.c_str());
    return rc;
}
