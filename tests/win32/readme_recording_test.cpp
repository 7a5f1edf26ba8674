// The README's recording, made as a user makes it: Zentrova.exe as the presenter against the
// local server, the recording bar's buttons clicked on the screen, the microphone's question
// answered with the microphone when it comes, the file saved through the system's save dialog;
// then the program plays the file. The recording must carry its sound: its Ogg Vorbis part is
// written beside it (`<name>.ogg`) for a reader of the format to check. The sound device is
// the one the process was given: tests/scripts/readme_recording_test.sh runs this with the one
// scripts/run.sh gives the program (ZV_RECORDING_OUT names the files, without extension).
#include "dialog_support.hpp"
#include "foundation/texts.hpp"
#include "peer/local_server.hpp"
#include "win32/program_driver.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <dlgs.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace program_driver;
namespace fs = std::filesystem;
namespace txt = ds::texts;

// the files' path without extension, as Windows sees it
std::wstring output_stem() {
    const char* given = std::getenv("ZV_RECORDING_OUT");
    if (!given || !*given) {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        return std::wstring(temp) + L"zv_readme_recording_" + std::to_wstring(GetCurrentProcessId());
    }
    std::wstring p = widen_ascii(given);
    if (p[0] == L'/') p = L"Z:" + p;
    for (wchar_t& c : p)
        if (c == L'/') c = L'\\';
    return p;
}

// the program's save dialog, once it shows
HWND file_dialog_of(program& p) {
    for (HWND w : top_windows_of(p.pid()))
        if (class_of(w) == L"#32770") return w;
    return nullptr;
}

struct recording_header {
    std::uint32_t magic = 0, version = 0;
    std::int64_t footer = 0, audio = 0;
};

template <class T> T little_endian(const std::vector<char>& b, std::size_t at) {
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<std::uint8_t>(b[at + i])) << (8 * i);
    return v;
}

TEST(ReadmeRecording, APresentersRecordingCarriesItsSoundAndPlays) {
    peer::local_server server;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring profile = std::wstring(temp) + L"zv_readme_recording_profile_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(profile.c_str(), nullptr);
    write_settings(profile, server.network_settings());
    const std::wstring stem = output_stem();
    const fs::path file(stem + L".zvtrec"), audio(stem + L".ogg");
    std::error_code ignored;
    fs::remove(file, ignored);
    fs::remove(audio, ignored);

    {
        program host(profile, L"");
        HWND main = log_in_as_host(host, L"Ana", 12345);
        ASSERT_TRUE(main) << host.output();
        // the chooser that opens with the session is closed: it is not needed here
        if (HWND chooser = host.wait_window(txt::app_choose_dialog_text(0), 10s)) {
            PostMessageW(chooser, WM_CLOSE, 0, 0);
            ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(chooser); })) << host.output();
        }
        // Record; with a microphone the bar asks whether to use it: yes
        bool asked = false;
        ASSERT_TRUE(start_recording(host, main, &asked)) << "the recording never started\n" << host.output();
        ASSERT_TRUE(wait_until([&] { return child_with_text(main, txt::recorder_text(3) + L" 00:00:03") != nullptr; }, 30s))
            << "the recording never reached three seconds\n" << host.output();
        dialog_test::screenshot(main, "readme_recording_bar");
        // pause, then save under the chosen name
        ASSERT_TRUE(press_on_screen(main, child_at(main, record_button_at))) << "no pause button";
        HWND save = child_at(main, {172, 35});
        ASSERT_TRUE(wait_until([&] { return save && IsWindowEnabled(save); })) << host.output();
        ASSERT_TRUE(press_on_screen(main, save));
        HWND chooser = nullptr;
        ASSERT_TRUE(wait_until([&] { return (chooser = file_dialog_of(host)) != nullptr; }, 10s)) << host.output();
        ASSERT_TRUE(SetDlgItemTextW(chooser, edt1, stem.c_str()) || SetDlgItemTextW(chooser, cmb13, stem.c_str()));
        PostMessageW(chooser, WM_COMMAND, IDOK, 0);
        ASSERT_TRUE(wait_until([&] { return !IsWindowEnabled(save); }, 30s)) << "not saved\n" << host.output();
        EXPECT_TRUE(asked) << "no microphone: the recording cannot have sound\n" << host.output();
        ASSERT_TRUE(end_session_from(host, main));
        HWND login = wait_login(host);
        ASSERT_TRUE(login) << host.output();
        PostMessageW(login, WM_CLOSE, 0, 0);
        EXPECT_EQ(host.wait_exit(20s), std::optional<DWORD>(0)) << host.output();
    }
    DeleteFileW((profile + L"\\Zentrova.ini").c_str());
    DeleteFileW((profile + L"\\Zentrova.log").c_str());

    // its sound: the header's audio size, and that many bytes of Ogg at the file's end
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << "no recording at " << file.string();
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 24u);
    const recording_header h{little_endian<std::uint32_t>(bytes, 0), little_endian<std::uint32_t>(bytes, 4),
                             little_endian<std::int64_t>(bytes, 8), little_endian<std::int64_t>(bytes, 16)};
    EXPECT_EQ(h.magic, 0x08154711u);
    ASSERT_GT(h.audio, 0) << "the recording has no sound";
    ASSERT_LE(static_cast<std::uint64_t>(h.audio), bytes.size() - 24);
    const auto ogg = bytes.end() - static_cast<std::ptrdiff_t>(h.audio);
    EXPECT_EQ(std::string(ogg, ogg + 4), "OggS");
    {
        std::ofstream out(audio, std::ios::binary);
        out.write(&*ogg, static_cast<std::streamsize>(h.audio));
    }

    // the player plays it with its sound: the wave player fills its buffers from it
    {
        program player(profile, L"\"" + file.wstring() + L"\"");
        HWND w = nullptr;
        EXPECT_TRUE(wait_until([&] {
            for (HWND t : top_windows_of(player.pid()))
                if (window_text_of(t).rfind(L"Zentrova 3.4.6 Session Player 00:00:02", 0) == 0) w = t;
            return w != nullptr;
        }, 30s)) << player.output();
        EXPECT_TRUE(player.line_time("done (Buffer: 9)")) << "no sound played\n" << player.output();
        if (w) {
            dialog_test::screenshot(w, "readme_recording_player");
            PostMessageW(w, WM_CLOSE, 0, 0);
            if (HWND question = player.wait_window(txt::player_text(10)))
                click(question, txt::common_text(2));
        }
        EXPECT_EQ(player.wait_exit(20s), std::optional<DWORD>(0)) << player.output();
    }
    RemoveDirectoryW(profile.c_str());
    if (!std::getenv("ZV_RECORDING_OUT")) {
        fs::remove(file, ignored);
        fs::remove(audio, ignored);
    }
}

} // namespace
