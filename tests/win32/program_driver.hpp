#pragma once
// Zentrova.exe as a process of a test or a bench under Wine: started with its own settings folder,
// its output read line by line with the time each line came, its windows found by caption and
// steered through their messages.
#include "foundation/strings.hpp"
#include "foundation/texts.hpp"

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef ZV_PROGRAM_PATH
#error "ZV_PROGRAM_PATH names the program under test"
#endif

namespace program_driver {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

inline std::wstring widen_ascii(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// the build's path as Windows sees it (Wine shows the Linux root as drive Z:)
// (ZV_PROGRAM in the environment names another build of it, for a comparison)
inline std::wstring program_path() {
    const char* other = std::getenv("ZV_PROGRAM");
    std::wstring p = widen_ascii(other && *other ? other : ZV_PROGRAM_PATH);
    if (!p.empty() && p[0] == L'/') p = L"Z:" + p;
    for (wchar_t& c : p)
        if (c == L'/') c = L'\\';
    return p;
}

inline std::wstring window_text_of(HWND w) {
    wchar_t buffer[1024] = {};
    GetWindowTextW(w, buffer, 1024);
    return buffer;
}

inline std::wstring class_of(HWND w) {
    wchar_t buffer[256] = {};
    GetClassNameW(w, buffer, 256);
    return buffer;
}

struct windows_of_process {
    DWORD pid;
    std::vector<HWND> found;
};

inline BOOL CALLBACK collect_top_window(HWND w, LPARAM l) {
    auto* st = reinterpret_cast<windows_of_process*>(l);
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner == st->pid && IsWindowVisible(w)) st->found.push_back(w);
    return TRUE;
}

inline std::vector<HWND> top_windows_of(DWORD pid) {
    windows_of_process s{pid, {}};
    EnumWindows(&collect_top_window, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

inline BOOL CALLBACK collect_child(HWND w, LPARAM l) {
    reinterpret_cast<std::vector<HWND>*>(l)->push_back(w);
    return TRUE;
}

inline std::vector<HWND> children_of(HWND parent) {
    std::vector<HWND> found;
    EnumChildWindows(parent, &collect_child, reinterpret_cast<LPARAM>(&found));
    return found;
}

// The program under test: its own settings folder, its output read line by line with the time
// each line came.
class program {
public:
    program(const std::wstring& profile, const std::wstring& arguments) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE write_end = nullptr;
        if (!CreatePipe(&read_, &write_end, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
        SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = write_end;
        si.hStdError = write_end;
        std::wstring command = L"\"" + program_path() + L"\"";
        if (!arguments.empty()) command += L" " + arguments;
        // the environment with USERPROFILE pointing at the test's folder
        std::wstring env;
        for (const wchar_t* e = GetEnvironmentStringsW(); *e; e += wcslen(e) + 1) {
            if (_wcsnicmp(e, L"USERPROFILE=", 12) == 0) continue;
            env += e;
            env.push_back(L'\0');
        }
        env += L"USERPROFILE=" + profile;
        env.push_back(L'\0');
        env.push_back(L'\0');
        PROCESS_INFORMATION pi{};
        // Wine now and then refuses a start while the previous test's program is still going
        // away: tried again a few times, the last refusal's code kept for the message
        BOOL made = FALSE;
        DWORD refusal = 0;
        for (int tries = 0; tries < 5 && !made; ++tries) {
            if (tries) Sleep(300);
            made = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                  env.data(), profile.c_str(), &si, &pi);
            if (!made) refusal = GetLastError();
        }
        CloseHandle(write_end);
        if (!made) throw std::runtime_error("CreateProcess failed: " + std::to_string(refusal));
        process_ = pi.hProcess;
        pid_ = pi.dwProcessId;
        CloseHandle(pi.hThread);
        reader_ = std::thread([this] { read_output(); });
    }
    ~program() {
        if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_, 99);
            WaitForSingleObject(process_, 5000);
        }
        reader_.join();
        CloseHandle(read_);
        CloseHandle(process_);
    }
    program(const program&) = delete;
    program& operator=(const program&) = delete;

    DWORD pid() const { return pid_; }
    HANDLE handle() const { return process_; }
    // the exit code, or nothing when it still runs after the time
    std::optional<DWORD> wait_exit(std::chrono::milliseconds limit) {
        if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return code;
    }
    // a visible top-level window of the program with this caption; `each_poll` looks at the
    // program's windows meanwhile
    // (a limit of 0 looks once)
    HWND wait_window(const std::wstring& caption, std::chrono::milliseconds limit = 20s,
                     const std::function<void(const std::vector<HWND>&)>& each_poll = {}) {
        const auto end = clock_type::now() + limit;
        do {
            const std::vector<HWND> shown = top_windows_of(pid_);
            if (each_poll) each_poll(shown);
            for (HWND w : shown)
                if (window_text_of(w) == caption) return w;
            if (limit.count() == 0 || WaitForSingleObject(process_, 20) == WAIT_OBJECT_0) return nullptr;
        } while (clock_type::now() < end);
        return nullptr;
    }
    // when the line holding `text` came, if it came
    std::optional<clock_type::time_point> line_time(const std::string& text) {
        const std::vector<clock_type::time_point> times = line_times(text);
        if (times.empty()) return std::nullopt;
        return times.front();
    }
    // when each line holding `text` came, in order
    std::vector<clock_type::time_point> line_times(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_);
        std::vector<clock_type::time_point> times;
        for (const auto& [line, when] : lines_)
            if (line.find(text) != std::string::npos) times.push_back(when);
        return times;
    }
    std::string output() {
        std::lock_guard<std::mutex> lock(m_);
        std::string all;
        for (const auto& l : lines_) all += l.first + "\n";
        return all;
    }

private:
    void read_output() {
        std::string pending;
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(read_, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            const auto now = clock_type::now();
            pending.append(buffer, got);
            std::size_t nl;
            std::lock_guard<std::mutex> lock(m_);
            while ((nl = pending.find('\n')) != std::string::npos) {
                lines_.emplace_back(pending.substr(0, nl), now);
                pending.erase(0, nl + 1);
            }
        }
    }

    HANDLE process_ = nullptr;
    HANDLE read_ = nullptr;
    DWORD pid_ = 0;
    std::thread reader_;
    std::mutex m_;
    std::vector<std::pair<std::string, clock_type::time_point>> lines_;
};

inline HWND child_with_text(HWND parent, const std::wstring& text) {
    for (HWND c : children_of(parent))
        if (IsWindowVisible(c) && window_text_of(c) == text) return c;
    return nullptr;
}

inline std::vector<HWND> children_of_class(HWND parent, const std::wstring& cls) {
    std::vector<HWND> found;
    for (HWND c : children_of(parent))
        if (_wcsicmp(class_of(c).c_str(), cls.c_str()) == 0) found.push_back(c);
    return found;
}

// a click as the dialog sees it: the button's command
inline bool click(HWND dialog, const std::wstring& button_text) {
    HWND b = child_with_text(dialog, button_text);
    if (!b) return false;
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(b), BN_CLICKED), reinterpret_cast<LPARAM>(b));
    return true;
}

inline bool wait_until(const std::function<bool()>& f, std::chrono::milliseconds limit = 20s) {
    const auto end = clock_type::now() + limit;
    while (clock_type::now() < end) {
        if (f()) return true;
        Sleep(20);
    }
    return f();
}

inline const std::wstring product = L"Zentrova 3.4.6";

// the settings as the program writes them: UTF-16LE with its byte-order mark
inline void write_settings(const std::wstring& profile, const std::string& text) {
    std::ofstream out(std::filesystem::path(profile + L"\\Zentrova.ini"), std::ios::binary | std::ios::trunc);
    out.put(static_cast<char>(0xFF)).put(static_cast<char>(0xFE));
    for (unsigned char c : text) out.put(static_cast<char>(c)).put('\0');
}

// a window's client area on the screen, cut to the screen
inline RECT client_on_screen(HWND w) {
    RECT r{};
    GetClientRect(w, &r);
    MapWindowPoints(w, nullptr, reinterpret_cast<POINT*>(&r), 2);
    r.left = std::max<LONG>(r.left, 0);
    r.top = std::max<LONG>(r.top, 0);
    r.right = std::min<LONG>(r.right, GetSystemMetrics(SM_CXSCREEN));
    r.bottom = std::min<LONG>(r.bottom, GetSystemMetrics(SM_CYSCREEN));
    return r;
}

// the login dialog of the program, once it is up
inline HWND wait_login(program& p) { return p.wait_window(product + ds::texts::login_dialog_text(17)); }

// the presenter's main window of that session: the one whose session line shows its number
inline HWND wait_main_window(program& p, std::uint32_t session, std::chrono::milliseconds limit = 20s) {
    const std::wstring line = ds::texts::main_dialog_text(0) + L" " + std::to_wstring(session);
    HWND found = nullptr;
    wait_until(
        [&] {
            for (HWND w : top_windows_of(p.pid()))
                if (window_text_of(w) == product && child_with_text(w, line)) found = w;
            return found != nullptr || p.wait_exit(0ms).has_value();
        },
        limit);
    return found;
}

// the presenter ends the session from the main window: its close, then Yes to the question
inline bool end_session_from(program& p, HWND main_window) {
    if (!main_window || !PostMessageW(main_window, WM_CLOSE, 0, 0)) return false;
    HWND question = p.wait_window(ds::texts::main_dialog_text(19));
    return question && click(question, ds::texts::common_text(2));
}

// a presenter logged in through the dialog; the main window it reaches
inline HWND log_in_as_host(program& p, const std::wstring& name, std::uint32_t session) {
    HWND login = wait_login(p);
    if (!login) return nullptr;
    HWND combo = children_of_class(login, L"ComboBox").at(0);
    SendMessageW(combo, CB_SETCURSEL, 1, 0);
    SendMessageW(login, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
    SetWindowTextW(children_of_class(login, L"Edit").at(1), name.c_str());
    if (!click(login, ds::texts::login_dialog_text(10))) return nullptr;
    return wait_main_window(p, session);
}

// A participant started beside a running program: "Yes" to the question, then joined through the
// dialog; the window of its picture.
inline HWND join_as_guest(program& p, std::uint32_t session, const std::wstring& name) {
    HWND question = p.wait_window(ds::texts::already_running_text(1));
    if (!question || !click(question, ds::texts::common_text(2))) return nullptr;
    HWND login = wait_login(p);
    if (!login) return nullptr;
    SetWindowTextW(children_of_class(login, L"Edit").at(0), std::to_wstring(session).c_str());
    SetWindowTextW(children_of_class(login, L"Edit").at(1), name.c_str());
    if (!click(login, ds::texts::login_dialog_text(9))) return nullptr;
    return p.wait_window(product);
}

// Memory in the program's process, for the messages whose argument points at a structure: the
// program's controls read and answer through it.
class remote_memory {
public:
    remote_memory(HANDLE process, std::size_t size) : process_(process) {
        at_ = static_cast<char*>(VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        if (!at_) throw std::runtime_error("VirtualAllocEx failed");
    }
    ~remote_memory() { VirtualFreeEx(process_, at_, 0, MEM_RELEASE); }
    remote_memory(const remote_memory&) = delete;
    remote_memory& operator=(const remote_memory&) = delete;

    char* at(std::size_t offset = 0) const { return at_ + offset; }
    LPARAM address(std::size_t offset = 0) const { return reinterpret_cast<LPARAM>(at(offset)); }
    template <class T> void put(const T& value, std::size_t offset = 0) {
        if (!WriteProcessMemory(process_, at(offset), &value, sizeof value, nullptr))
            throw std::runtime_error("WriteProcessMemory failed");
    }
    template <class T> T get(std::size_t offset = 0) const {
        T value{};
        if (!ReadProcessMemory(process_, at(offset), &value, sizeof value, nullptr))
            throw std::runtime_error("ReadProcessMemory failed");
        return value;
    }

private:
    HANDLE process_;
    char* at_ = nullptr;
};

// A list view of the program, asked through memory in its process.
class program_list {
public:
    program_list(program& p, HWND list) : list_(list), memory_(p.handle(), 4096) {}

    HWND hwnd() const { return list_; }
    int count() const { return static_cast<int>(SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0)); }
    std::wstring text(int row, int column = 0) {
        constexpr std::size_t text_at = 256, room = 512;
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = reinterpret_cast<wchar_t*>(memory_.at(text_at));
        item.cchTextMax = static_cast<int>(room);
        memory_.put(item);
        const auto n = SendMessageW(list_, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), memory_.address());
        std::wstring out;
        for (LRESULT i = 0; i < n; ++i) out.push_back(memory_.get<wchar_t>(text_at + sizeof(wchar_t) * static_cast<std::size_t>(i)));
        return out;
    }
    // the first row whose text holds `part`, or -1
    int row_holding(const std::wstring& part) {
        for (int row = 0; row < count(); ++row)
            if (text(row).find(part) != std::wstring::npos) return row;
        return -1;
    }
    bool checked(int row) const {
        return (SendMessageW(list_, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK) >> 12) == 2;
    }
    // a cell's bounds in the list's client area (column 0: the whole row's)
    RECT cell(int row, int column) {
        RECT r{};
        r.top = column;
        r.left = LVIR_BOUNDS;
        memory_.put(r);
        SendMessageW(list_, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), memory_.address());
        return memory_.get<RECT>();
    }
    // where a row's text is drawn, in the list's client area
    RECT label(int row) {
        RECT r{};
        r.left = LVIR_LABEL;
        memory_.put(r);
        SendMessageW(list_, LVM_GETITEMRECT, static_cast<WPARAM>(row), memory_.address());
        return memory_.get<RECT>();
    }
    // the points of a row's check box, left to right, on the row's middle line
    std::vector<POINT> check_box(int row) {
        const RECT r = cell(row, 0);
        std::vector<POINT> on_box;
        for (LONG x = r.left; x < r.right; ++x) {
            LVHITTESTINFO hit{};
            hit.pt = POINT{x, (r.top + r.bottom) / 2};
            memory_.put(hit);
            SendMessageW(list_, LVM_HITTEST, 0, memory_.address());
            const auto answer = memory_.get<LVHITTESTINFO>();
            if (answer.iItem == row && (answer.flags & LVHT_ONITEMSTATEICON)) on_box.push_back(hit.pt);
        }
        return on_box;
    }

private:
    HWND list_;
    remote_memory memory_;
};
// The presenter's chooser once it lists at least `rows` applications (null if it never does):
// its share-everything button then shares them all.
inline HWND chooser_listing(program& p, LRESULT rows) {
    HWND chooser = p.wait_window(ds::texts::app_choose_dialog_text(0));
    if (!chooser) return nullptr;
    const bool listed = wait_until([&] {
        const std::vector<HWND> lists = children_of_class(chooser, L"SysListView32");
        return !lists.empty() && SendMessageW(lists.front(), LVM_GETITEMCOUNT, 0, 0) >= rows;
    });
    return listed ? chooser : nullptr;
}

// A real click of the left button at a point of the screen.
inline void real_click(POINT at) {
    SetCursorPos(at.x, at.y);
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_MOUSE;
    in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, in, sizeof(INPUT));
}

// Raised as well as activated: a window that is the foreground window already stays below one
// that a real click raised.
inline void bring_to_front(HWND w) {
    SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SetForegroundWindow(w);
}

// The window's child whose top left corner lies at this point of its client area, shown.
inline HWND child_at(HWND window, POINT at) {
    for (HWND c : children_of(window)) {
        if (GetParent(c) != window || !IsWindowVisible(c)) continue;
        RECT r{};
        GetWindowRect(c, &r);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
        if (r.left == at.x && r.top == at.y) return c;
    }
    return nullptr;
}

// A real click at a point of `target` once the screen shows it there (`window` brought to the
// front until then); false if it never does.
inline bool click_on_screen(HWND window, HWND target, POINT at) {
    if (!wait_until([&] {
            if (WindowFromPoint(at) == target) return true;
            bring_to_front(window);
            return false;
        }, 5s))
        return false;
    real_click(at);
    return true;
}

// A real click on a button once the screen shows it.
inline bool press_on_screen(HWND window, HWND button) {
    if (!button) return false;
    RECT r{};
    GetWindowRect(button, &r);
    return click_on_screen(window, button, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
}

// The presenter's recording bar: its record button, and the pause button that takes its place.
inline constexpr POINT record_button_at{140, 35};

// Starts the recording from the presenter's main window as a user does: its record button, and
// "Record audio" when the bar asks whether to use the microphone (`asked` says whether it did).
// A click the window lost (the button still there and nothing asked) is made again.
inline bool start_recording(program& p, HWND main, bool* asked = nullptr) {
    const HWND record = child_at(main, record_button_at);
    if (!record) return false;
    const auto recording = [&] { return child_at(main, record_button_at) != record; };
    for (int tries = 0; tries < 3 && !recording(); ++tries) {
        if (!press_on_screen(main, record)) return false;
        HWND question = nullptr;
        wait_until([&] { return recording() || (question = p.wait_window(ds::texts::recorder_text(14), 0ms)) != nullptr; }, 3s);
        if (question) {
            if (asked) *asked = true;
            if (!click(question, ds::texts::recorder_text(6))) return false;
            wait_until(recording, 10s);
        }
    }
    return recording();
}

// A real click into the pointer cell of the first participant in the presenter's main window,
// which grants or withdraws the pointer: the window is brought to the front until the cell
// shows. False if it never does.
inline bool click_pointer_cell(program& p, HWND main) {
    const std::vector<HWND> lists = children_of_class(main, L"SysListView32");
    if (lists.empty()) return false;
    program_list list(p, lists.front());
    if (!wait_until([&] { return list.count() >= 1; })) return false;
    const RECT cell = list.cell(0, 2);
    POINT at{(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
    ClientToScreen(list.hwnd(), &at);
    return click_on_screen(main, list.hwnd(), at);
}

// Whether the participant's navigation bar (its display's child 209 pixels wide) shows the
// pointer right, in the strip at its right edge; a covered display is brought to the front.
// `seen` says what was there instead.
inline bool bar_shows_right(HWND display, std::string* seen = nullptr) {
    const auto say = [&](const std::string& what) {
        if (seen) *seen = what;
        return false;
    };
    for (HWND c : children_of(display)) {
        RECT r{};
        GetWindowRect(c, &r);
        if (!IsWindowVisible(c) || r.right - r.left != 209) continue;
        const POINT strip{r.left + 198, r.top + 60};
        if (HWND w = WindowFromPoint(strip); w != c && !IsChild(c, w)) {
            bring_to_front(display);
            wchar_t name[64] = L"";
            GetClassNameW(w, name, 64);
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            const HWND root = GetAncestor(w, GA_ROOT);
            RECT rr{};
            GetWindowRect(root, &rr);
            std::string text = "the bar covered by a window of class ";
            ds::append_narrow_lossy(text, name);
            text += " of process " + std::to_string(pid) + " in \"";
            ds::append_narrow_lossy(text, window_text_of(root));
            return say(text + "\" at " + std::to_string(rr.left) + "," + std::to_string(rr.top) + " to " +
                       std::to_string(rr.right) + "," + std::to_string(rr.bottom));
        }
        HDC screen = GetDC(nullptr);
        const COLORREF pixel = GetPixel(screen, strip.x, strip.y);
        ReleaseDC(nullptr, screen);
        if (pixel == RGB(0xE6, 0x50, 0x28)) return true;
        char text[64];
        std::snprintf(text, sizeof text, "the strip's pixel %02X%02X%02X", GetRValue(pixel), GetGValue(pixel),
                      GetBValue(pixel));
        return say(text);
    }
    return say("no bar");
}

} // namespace program_driver
