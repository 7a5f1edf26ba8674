// The grab of the real screen under Wine (Xvfb's 1280x1024), with the pattern program's window
// over most of it: the copy from the screen (BitBlt), colour reduction, rect encoding and PPMd of
// every stripe of a full picture, stage by stage; what reading the windows for a stripe costs
// (facts, desktop, the rules' pass, snapshot); then whole sweeps through the grabber (a full pass
// at each sweep's start, the others taken again while the windows hold still). A plain copy of
// the frame in memory is the baseline. Last, the idle sweep: check-only passes over a screen that
// holds still, beside the copy of the whole screen from it that each of them needs at least, with
// the system's reads and writes a pass (under Wine mostly round trips to its server).
// Run it under scripts/wine-harness.sh; the figures are informational.
#include "engine/color.hpp"
#include "engine/multipart.hpp"
#include "engine/ppmd.hpp"
#include "engine/rect_encoding.hpp"
#include "foundation/exception.hpp"
#include "windows/gdi.hpp"
#include "windows/grabber/grabber.hpp"

#include "stripe_coding.hpp"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
double ms(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// the reads and writes this process has made, from Linux's account of it (Wine's drive Z:)
std::uint64_t own_system_calls() {
    HANDLE f = CreateFileW(L"Z:\\proc\\self\\io", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 0;
    char text[1024];
    DWORD n = 0;
    const BOOL ok = ReadFile(f, text, sizeof text - 1, &n, nullptr);
    CloseHandle(f);
    if (!ok) return 0;
    text[n] = 0;
    std::istringstream io(text);
    std::uint64_t calls = 0;
    for (std::string key, value; io >> key >> value;)
        if (key == "syscr:" || key == "syscw:") calls += std::stoull(value);
    return calls;
}

std::wstring exe_folder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(0, p.rfind(L'\\') + 1);
}

} // namespace

int main() {
    const int frames = 10;
    const std::uint32_t parts = 16;
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);

    // the screen's content: bars, a square and a band of alternating pixels over most of it
    std::wstring command = L"\"" + exe_folder() + L"pattern_bars.exe\" 40 40 1200 940 0";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        std::cerr << "pattern_bars.exe could not be started\n";
        return 1;
    }
    HWND pattern = nullptr;
    for (int i = 0; i < 1500 && !(pattern = FindWindowW(L"ZvPatternBars", nullptr)); ++i) Sleep(10);
    Sleep(200);

    // ---- stage by stage: every stripe of a full picture
    const std::size_t words = std::size_t(width) * height;
    ds::bitmap_info info(width, -height);
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP dib = CreateDIBSection(screen, info.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, dib);
    auto* capture = static_cast<std::uint32_t*>(bits);
    std::vector<std::uint32_t> previous(words), mask(words, 0), known(words, 0), copy(words);
    std::vector<unsigned char> encode(words * 4 + 4);
    zbk::raw_vector<unsigned char> compressed;
    double t_blt = 0, t_reduce = 0, t_rect = 0, t_ppmd = 0, t_baseline = 0;
    std::size_t bytes = 0;
    for (int f = 0; f < frames; ++f) {
        std::fill(previous.begin(), previous.end(), 0u);
        for (std::uint32_t part = 0; part < parts; ++part) {
            const ds::image_metrics m(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), parts, part);
            const std::size_t first = m.part_offset() / 4, cells = m.part_cells();
            const int rows = static_cast<int>(m.part_rows()), top = static_cast<int>(m.first_row());
            auto t0 = clock_type::now();
            BitBlt(memory, 0, top, width, rows, screen, 0, top, SRCCOPY | 0x40000000);
            GdiFlush();
            auto t1 = clock_type::now();
            auto* markers = reinterpret_cast<std::uint32_t*>(encode.data() + m.part_offset());
            std::uint8_t change = 0;
            ds::color_reduce({previous.data() + first, cells}, {capture + first, cells}, {markers, cells},
                             {mask.data() + first, cells}, {known.data() + first, cells}, static_cast<std::size_t>(width),
                             ds::color_depth::bits_16, true, false, false, change);
            auto t2 = clock_type::now();
            const auto coded = zv_bench::code_stripe(markers, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(rows),
                                                     compressed);
            bytes += compressed.size();
            t_blt += ms(t1 - t0);
            t_reduce += ms(t2 - t1);
            t_rect += coded.rect;
            t_ppmd += coded.ppmd;
        }
        auto b0 = clock_type::now();
        std::memcpy(copy.data(), capture, words * 4);
        t_baseline += ms(clock_type::now() - b0);
    }
    SelectObject(memory, old);
    DeleteObject(dib);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    const double total = (t_blt + t_reduce + t_rect + t_ppmd) / frames;
    std::printf("grabber_wine/stages %dx%d %u stripes: %.2f ms per frame, %.3f ms per stripe; BitBlt %.2f, reduce %.2f, "
                "rect %.2f, PPMd %.2f ms per frame; %zu compressed bytes per frame; baseline memcpy of a frame %.2f ms\n",
                width, height, parts, total, total / parts, t_blt / frames, t_reduce / frames, t_rect / frames,
                t_ppmd / frames, bytes / frames, t_baseline / frames);

    // ---- what a normal stripe's drawing asks of the system, piece by piece
    {
        std::ostringstream quiet;
        std::streambuf* was = std::cout.rdbuf(quiet.rdbuf());
        ds::desktop_windows windows(ds::current_windows_family());
        ds::grab::sharing_rules rules;
        ds::grab::share_switches switches;
        switches.new_apps = true;
        const int rounds = 100;
        double t_facts = 0, t_context = 0, t_pass = 0, t_snapshot = 0;
        std::size_t listed = 0;
        for (int i = 0; i < rounds; ++i) {
            auto t0 = clock_type::now();
            const std::vector<ds::grab::window_fact> facts = windows.facts();
            auto t1 = clock_type::now();
            const ds::grab::desktop_context context = windows.context();
            auto t2 = clock_type::now();
            try {
                rules.pass(facts, context, switches);
            } catch (const ds::exception&) {
            }
            auto t3 = clock_type::now();
            windows.snapshot();
            auto t4 = clock_type::now();
            t_facts += ms(t1 - t0);
            t_context += ms(t2 - t1);
            t_pass += ms(t3 - t2);
            t_snapshot += ms(t4 - t3);
            listed = facts.size();
        }
        std::cout.rdbuf(was);
        std::printf("grabber_wine/drawing %zu top-level windows: window facts %.3f, desktop context %.3f, rules' pass %.3f, "
                    "snapshot %.3f ms; BitBlt of a stripe %.3f ms\n",
                    listed, t_facts / rounds, t_context / rounds, t_pass / rounds, t_snapshot / rounds,
                    t_blt / frames / parts);
    }

    // ---- through the grabber: full pictures, each a sweep of steps with the rules' pass
    {
        std::ostringstream quiet;
        std::streambuf* was = std::cout.rdbuf(quiet.rdbuf());
        ds::grab::grab_settings s;
        s.interval_ms = 0;
        s.max_parts = static_cast<std::int32_t>(parts);
        s.check_only = false;
        ds::grabber g(ds::color_depth::bits_16, s);
        g.share_new_apps(true);
        // the desktop settles first (the rules skip the first passes)
        for (int i = 0; i < 40; ++i) g.grab();
        double t_steps = 0;
        int steps = 0, encoded = 0;
        for (int f = 0; f < frames; ++f) {
            g.request_full_image();
            g.grab();
            for (std::uint32_t part = 0; part < parts; ++part) {
                auto t0 = clock_type::now();
                const ds::grab_result r = g.grab();
                t_steps += ms(clock_type::now() - t0);
                ++steps;
                encoded += r.size > 0;
            }
        }
        std::cout.rdbuf(was);
        std::printf("grabber_wine/steps %d steps, %d encoded: %.3f ms per step (rules' pass, snapshot, BitBlt, reduce, "
                    "rect), %.2f ms per sweep without PPMd\n",
                    steps, encoded, t_steps / steps, t_steps / frames);
    }

    // ---- idle: check-only passes while nothing changes, each looking at every stripe
    {
        std::ostringstream quiet;
        std::streambuf* was = std::cout.rdbuf(quiet.rdbuf());
        ds::grab::grab_settings s;
        s.interval_ms = 0;
        s.max_parts = static_cast<std::int32_t>(parts);
        s.check_only = true;
        ds::grabber g(ds::color_depth::bits_16, s);
        g.share_new_apps(true);
        // the desktop settles, the full image's sweep goes by
        for (int i = 0; i < 80; ++i) g.grab();
        const int passes = 40;
        int unchanged = 0;
        double t_passes = 0;
        const std::uint64_t calls_before = own_system_calls();
        for (int i = 0; i < passes; ++i) {
            auto t0 = clock_type::now();
            const ds::grab_result r = g.grab();
            t_passes += ms(clock_type::now() - t0);
            unchanged += r.part == ds::grab_result::nothing && !r.full_image;
        }
        const std::uint64_t calls = own_system_calls() - calls_before;
        std::cout.rdbuf(was);
        const double copy = t_blt / frames;
        std::printf("grabber_wine/idle %d check-only passes (%d unchanged): %.2f ms a pass, %.2fx the copy of the whole "
                    "screen (%.2f ms); %.0f system reads and writes a pass\n",
                    passes, unchanged, t_passes / passes, copy > 0 ? t_passes / passes / copy : 0.0, copy,
                    double(calls) / passes);
    }

    if (pattern) PostMessageW(pattern, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(pi.hProcess, 5000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return 0;
}
