// A whole session of two Zentrova.exe on one screen through the local server, driven as a user
// would: the presenter's chooser listing the running applications before anybody joined, and
// what it shares then seen by the participant who joins after; the participant's picture read
// back from the screen, the pointer granted and a click and typed text reaching a window of the
// presenter's (and the keys the presenter replays into the participant's own window, in front on
// this one screen, not sent round again), what the presenter sends (a file, a link, a clipboard
// text), the switched view both ways, and the session's end; and, with the participant's picture
// filling the screen as it opens, the transfer windows apart and the boxes that take the first
// click. A screenshot of the screen after each step goes to the screenshot folder.
#include "dialog_support.hpp"
#include "foundation/strings.hpp"
#include "foundation/texts.hpp"
#include "gui/dialogs/dialog.hpp"
#include "peer/local_server.hpp"
#include "win32/pattern_support.hpp"
#include "win32/program_driver.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>
#include <dlgs.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace program_driver;

// once the window shows its texts and buttons on the screen (what is wrong, else empty)
std::string drawn(HWND w) {
    std::string fault;
    wait_until([&] {
        fault = dialog_test::drawing_fault(w, dialog_test::text_areas(w));
        return fault.empty();
    }, 10s);
    return fault;
}

void shot(const std::string& name) {
    const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    dialog_test::screenshot_rect(screen, "two_programs_" + name);
}

// a real click at a point of the screen
POINT pointer_now() {
    POINT p{};
    GetCursorPos(&p);
    return p;
}

void click_screen(int x, int y) {
    dialog_test::mouse_to(x, y);
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_MOUSE;
    in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, in, sizeof(INPUT));
}

std::wstring text_of(HWND w) {
    wchar_t buffer[256] = {};
    SendMessageW(w, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(buffer));
    return buffer;
}

// a real click on a window's button once the screen shows that window there: it is brought to
// the front until it does (a window made the foreground one is not always raised, and a click on
// whatever covers the button is lost); false if it never shows
bool press_button(HWND w, const std::wstring& text) {
    HWND b = child_with_text(w, text);
    if (!b) return false;
    const POINT c = dialog_test::centre_of(b);
    const auto shows_w = [&] {
        const HWND at = WindowFromPoint(c);
        return at == w || IsChild(w, at);
    };
    if (!wait_until([&] {
            if (shows_w() && GetForegroundWindow() == w) return true;
            bring_to_front(w);
            return false;
        }, 5s) &&
        !shows_w())
        return false;
    click_screen(c.x, c.y);
    return true;
}

void set_clipboard(const std::wstring& text) {
    if (!OpenClipboard(nullptr)) return;
    EmptyClipboard();
    if (!text.empty()) {
        HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
        std::copy(text.c_str(), text.c_str() + text.size() + 1, static_cast<wchar_t*>(GlobalLock(g)));
        GlobalUnlock(g);
        SetClipboardData(CF_UNICODETEXT, g);
    }
    CloseClipboard();
}

std::wstring clipboard_text() {
    std::wstring text;
    if (!OpenClipboard(nullptr)) return text;
    if (HANDLE g = GetClipboardData(CF_UNICODETEXT)) {
        text = static_cast<const wchar_t*>(GlobalLock(g));
        GlobalUnlock(g);
    }
    CloseClipboard();
    return text;
}


// How the program's skinned dialogs of a kind and size look: one of this process's, never shown,
// made before the programs start (a dialog takes the focus as it is made).
struct dialog_look {
    dialog_look(int kind, int width, int height)
        : width(width), height(height),
          dialog(std::make_unique<ds::gui::dialogs::Dialog>(L"", kind, false, nullptr, false, true, -2 * width, 0, width,
                                                            height)) {}
    int width, height;
    std::unique_ptr<ds::gui::dialogs::Dialog> dialog;
};

// Whether a skinned dialog shows whole on the screen: along its edges, where it has no controls,
// the screen shows its own background. What differs, or empty.
std::string covered(HWND w, const dialog_look& look) {
    RECT r{};
    GetWindowRect(w, &r);
    if (r.right - r.left != look.width || r.bottom - r.top != look.height) return "not of the size of its kind";
    const int width = look.width, height = look.height;
    const std::vector<std::pair<std::string, ds::rect>> edges = {
        {"top", {20, 2, width - 80, 9}},
        {"left", {2, 20, 20, height - 20}},
        {"right", {width - 17, 40, width - 3, height - 20}},
        {"bottom", {20, height - 12, width - 20, height - 3}},
    };
    std::string fault;
    for (const auto& [name, area] : edges) fault += dialog_test::expected_area(name, *look.dialog, area).on_screen_of(w);
    return fault;
}

// Whether the screen shows a skin button of a dialog at its place, with its text (plain or
// highlighted): where a user sees it, his click lands. What differs, or empty.
std::string button_shown(HWND w, const dialog_look& look, HWND button) {
    RECT r{};
    GetWindowRect(button, &r);
    MapWindowPoints(nullptr, w, reinterpret_cast<POINT*>(&r), 2);
    const ds::rect area = ds::to_rect(r);
    const std::wstring text = window_text_of(button);
    std::string fault;
    for (bool highlighted : {false, true}) {
        fault = dialog_test::expected_area("button", *look.dialog, area)
                    .button(ds::gui::controls::Button::bsize::text, text, highlighted)
                    .on_screen_of(w);
        if (fault.empty()) return "";
    }
    return fault;
}

// A real click on a window's skin button as a user gives it: once the screen shows the button
// there and a click there reaches the window, without bringing it to the front first. What kept
// it from the click, or empty.
std::string first_click(HWND w, const dialog_look& look, const std::wstring& text) {
    HWND b = child_with_text(w, text);
    if (!b) return "no button";
    const POINT c = dialog_test::centre_of(b);
    std::string fault;
    wait_until([&] {
        const HWND at = WindowFromPoint(c);
        fault = at == w || IsChild(w, at) ? button_shown(w, look, b) : "another window at the button";
        return fault.empty();
    }, 5s);
    if (!fault.empty()) return fault;
    click_screen(c.x, c.y);
    return "";
}

// the window that holds the mouse capture in `w`'s thread, for failure messages
std::string capture_in_thread_of(HWND w) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(w, nullptr), &info)) return "(no thread info)";
    if (!info.hwndCapture) return "no capture";
    return "capture with " + ds::narrow(class_of(info.hwndCapture)) + " \"" +
           ds::narrow(window_text_of(info.hwndCapture)) + "\"" + (IsWindowVisible(info.hwndCapture) ? "" : " (hidden)");
}

std::string rect_text(HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    return std::to_string(r.left) + "," + std::to_string(r.top) + " to " + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// The rows of the presenter's chooser that name a pattern program (its window's text begins with
// "bars").
std::vector<int> pattern_rows(program_list& list) {
    std::vector<int> rows;
    for (int row = 0; row < list.count(); ++row)
        if (list.text(row).find(L"bars") != std::wstring::npos) rows.push_back(row);
    return rows;
}

// Whether a row's text shows on the screen: in its label, pixels that stand out from the label's
// commonest colour, the row's background. What is wrong, or empty.
std::string row_not_drawn(program_list& list, int row) {
    RECT label = list.label(row);
    MapWindowPoints(list.hwnd(), nullptr, reinterpret_cast<POINT*>(&label), 2);
    if (label.right - label.left < 20 || label.bottom - label.top < 8) return "row " + std::to_string(row) + " has no label";
    const std::vector<std::uint32_t> pixels = pattern_test::rect_pixels(label);
    std::map<std::uint32_t, int> counts;
    for (std::uint32_t p : pixels) ++counts[p];
    const std::uint32_t background =
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; })->first;
    const auto channel = [](std::uint32_t p, int shift) { return static_cast<int>(p >> shift & 0xFF); };
    int text = 0;
    for (std::uint32_t p : pixels) {
        int d = 0;
        for (int shift : {0, 8, 16}) d += std::abs(channel(p, shift) - channel(background, shift));
        if (d > 150) ++text;
    }
    if (text >= 20) return "";
    return "row " + std::to_string(row) + ": " + std::to_string(text) + " text pixels";
}

// The participant's client area at one to one shows the picture from its top-left corner: each
// pixel of `area` (the presenter's screen) there as the picture's depth leaves it. What differs,
// or empty.
std::string one_to_one_fault(const std::vector<std::uint32_t>& screen, int width, const RECT& client, const RECT& area,
                             const RECT& skip) {
    long wrong = 0;
    std::ostringstream first;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x) {
            const int sx = client.left + x, sy = client.top + y;
            if (pattern_test::inside(skip, sx, sy)) continue;
            const std::uint32_t want = zv_test::reduced(screen[std::size_t(y) * width + x], ds::color_depth::bits_16);
            const std::uint32_t got = screen[std::size_t(sy) * width + sx];
            if (got != want && wrong++ == 0)
                first << "first at (" << x << ", " << y << "): " << std::hex << got << " for " << want << std::dec;
        }
    if (wrong == 0) return "";
    return std::to_string(wrong) + " pixels differ, " + first.str();
}

// The presenter switches the view to the participant, who shows everything: the presenter's side
// shows the participant's screen; then the presenter ends it, and the participant's picture is the
// presenter's again, with the pointer right as granted.
void switch_view(program& host, program& guest, HWND main, const std::function<bool()>& granted,
                 const std::function<bool()>& one_to_one, const std::function<std::string()>& fault) {
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    std::vector<std::uint32_t> screen;
    const auto request_text = [](int i) {
        const std::wstring own = ds::texts::switch_view_request_text(i);
        return own.empty() ? ds::texts::switch_view_request_german_text(i) : own;
    };
    ASSERT_TRUE(press_button(main, ds::texts::main_dialog_text(8)));
    HWND request = guest.wait_window(request_text(4), 15s);
    ASSERT_TRUE(request) << guest.output();
    EXPECT_EQ(drawn(request), "");
    shot("8a_switch_request");
    ASSERT_TRUE(press_button(request, request_text(1)));
    HWND shown = nullptr;
    ASSERT_TRUE(wait_until([&] {
        for (HWND w : top_windows_of(host.pid()))
            if (w != main && window_text_of(w) == product) shown = w;
        return shown != nullptr;
    })) << host.output();
    // as large as the screen it fills it at its first picture: then moved aside
    ASSERT_TRUE(wait_until([&] { return IsZoomed(shown) != FALSE; })) << host.output();
    ShowWindow(shown, SW_RESTORE);
    MoveWindow(shown, width / 2, height / 2, width / 2, height / 2 - 40, TRUE);
    ASSERT_TRUE(wait_until([&] { return client_on_screen(shown).top >= height / 2; }));
    std::vector<int> counts;
    const bool participant_seen = wait_until(
        [&] {
            screen = pattern_test::screen_pixels(width, height);
            counts = pattern_test::bar_colour_counts(screen, width, client_on_screen(shown));
            return std::all_of(counts.begin(), counts.end(), [](int n) { return n >= 100; });
        },
        30s);
    shot("8b_switched");
    EXPECT_TRUE(participant_seen) << "pixels of each bar colour: " << ::testing::PrintToString(counts) << "\n"
                                  << host.output();

    // the presenter ends it, closing that window: Yes to the question; the window goes, and the
    // participant's picture is the presenter's again
    PostMessageW(shown, WM_CLOSE, 0, 0);
    HWND end_switch = host.wait_window(ds::texts::switch_view_text(14), 10s);
    ASSERT_TRUE(end_switch) << host.output();
    ASSERT_TRUE(press_button(end_switch, ds::texts::common_text(2)));
    ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(shown); })) << host.output();
    // the presenter's pointer, drawn into the picture, out of the way
    dialog_test::mouse_to(width - 10, height - 10);
    const bool back = wait_until(one_to_one, 30s);
    shot("8c_switched_back");
    EXPECT_TRUE(back) << "the participant's picture after the switched view: " << fault() << "\n" << guest.output();
    // the participant is told; the pointer the presenter still grants steers again
    HWND notice = guest.wait_window(ds::texts::switch_view_text(8), 10s);
    ASSERT_TRUE(notice) << guest.output();
    ASSERT_TRUE(press_button(notice, ds::texts::common_text(1)));
    EXPECT_TRUE(wait_until(granted, 10s)) << "the participant's right after the switched view";

}

// the system's file dialog of that program, once it shows
HWND file_dialog_of(program& p) {
    HWND found = nullptr;
    wait_until([&] {
        for (HWND w : top_windows_of(p.pid()))
            if (class_of(w) == L"#32770" && GetDlgItem(w, IDOK)) found = w;
        return found != nullptr;
    }, 15s);
    // and once it has drawn its controls: until then they are black boxes on the screen
    if (found)
        wait_until([&] {
            RECT r{};
            GetWindowRect(found, &r);
            dialog_test::dib pixels(r.right - r.left, r.bottom - r.top);
            dialog_test::capture(pixels, r.left, r.top);
            long black = 0;
            for (int y = 0; y < pixels.height; ++y)
                for (int x = 0; x < pixels.width; ++x)
                    if (pixels.at(x, y) == 0) ++black;
            return black * 20 < static_cast<long>(pixels.width) * pixels.height;
        }, 10s);
    return found;
}

// a path typed as the file's name into that program's file dialog, then a real click on its OK
bool choose_in_file_dialog(program& p, const std::wstring& path) {
    HWND d = file_dialog_of(p);
    if (!d) return false;
    // the name's field: an edit of its own in the old layout, a combo box's in the explorer's
    if (!SetDlgItemTextW(d, edt1, path.c_str()) && !SetDlgItemTextW(d, cmb13, path.c_str())) return false;
    SetForegroundWindow(d);
    wait_until([&] { return GetForegroundWindow() == d; }, 5s);
    const POINT ok = dialog_test::centre_of(GetDlgItem(d, IDOK));
    click_screen(ok.x, ok.y);
    return wait_until([&] { return !IsWindow(d) || !IsWindowVisible(d); }, 10s);
}

std::string content_of(const std::wstring& path) {
    std::string bytes;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) return bytes;
    char buffer[8192];
    DWORD got = 0;
    while (ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    CloseHandle(f);
    return bytes;
}

// The presenter sends a file from its file window, chosen in the system's open dialog; the
// participant's file window offers it, the participant saves it through the system's save
// dialog under its offered name and declines to open it: the saved file is the sent one.
void send_file(program& host, program& guest, HWND main, const std::wstring& folder) {
    namespace txt = ds::texts;
    const std::wstring name = L"gate file.bin";
    const std::wstring sent = folder + L"\\" + name;
    const std::wstring received_folder = folder + L"\\received";
    const std::wstring received = received_folder + L"\\" + name;
    // more than one block, and every byte value
    std::string bytes(150 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
    {
        HANDLE f = CreateFileW(sent.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD put = 0;
        WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
        CloseHandle(f);
        ASSERT_EQ(put, bytes.size());
    }
    ASSERT_TRUE(CreateDirectoryW(received_folder.c_str(), nullptr));

    ASSERT_TRUE(press_button(main, txt::main_dialog_text(6)));
    HWND upload = host.wait_window(txt::file_transfer_text(6), 10s);
    ASSERT_TRUE(upload) << host.output();
    EXPECT_EQ(drawn(upload), "");
    shot("5a_file_window");
    ASSERT_TRUE(press_button(upload, txt::file_transfer_text(3)));
    ASSERT_TRUE(choose_in_file_dialog(host, sent)) << host.output();
    // to everyone: the question with its "don't ask again" box; to one: the plain one
    HWND confirm = nullptr;
    ASSERT_TRUE(wait_until([&] {
        for (HWND w : top_windows_of(host.pid()))
            if (const std::wstring t = window_text_of(w); t == txt::file_transfer_text(26) || t == txt::file_transfer_text(23))
                confirm = w;
        return confirm != nullptr;
    }, 10s)) << host.output();
    EXPECT_EQ(drawn(confirm), "");
    shot("5b_file_confirm");
    ASSERT_TRUE(press_button(confirm, txt::common_text(2)));

    // the participant's file window comes up with the offer
    HWND download = guest.wait_window(txt::file_transfer_text(7), 15s);
    ASSERT_TRUE(download) << guest.output();
    const std::vector<HWND> lists = children_of_class(download, L"SysListView32");
    ASSERT_FALSE(lists.empty());
    HWND list = nullptr;
    for (HWND l : lists)
        if (IsWindowVisible(l)) list = l;
    ASSERT_TRUE(list);
    ASSERT_TRUE(wait_until([&] { return SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) == 1; }, 10s)) << guest.output();
    EXPECT_EQ(drawn(download), "");
    shot("5c_file_offered");
    // a real click on its row, then Save
    RECT list_rect{};
    GetWindowRect(list, &list_rect);
    int top = list_rect.top + 2;
    if (HWND header = FindWindowExW(list, nullptr, L"SysHeader32", nullptr); header && IsWindowVisible(header)) {
        RECT h{};
        GetWindowRect(header, &h);
        top = h.bottom;
    }
    SetForegroundWindow(download);
    ASSERT_TRUE(wait_until([&] { return GetForegroundWindow() == download; }));
    click_screen(list_rect.left + 40, top + 8);
    ASSERT_TRUE(wait_until([&] { return SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0) == 1; }, 5s));
    ASSERT_TRUE(press_button(download, txt::file_transfer_text(4)));
    HWND save = file_dialog_of(guest);
    ASSERT_TRUE(save) << guest.output();
    // the offered name is the dialog's first proposal
    const int name_field = GetDlgItem(save, edt1) ? edt1 : cmb13;
    wchar_t proposed[MAX_PATH] = {};
    GetDlgItemTextW(save, name_field, proposed, MAX_PATH);
    EXPECT_EQ(std::wstring(proposed), name);
    shot("5d_file_save_dialog");
    ASSERT_TRUE(choose_in_file_dialog(guest, received)) << guest.output();

    // once it is there the participant is asked whether to open it: No
    HWND open_it = guest.wait_window(txt::file_transfer_text(14), 30s);
    ASSERT_TRUE(open_it) << guest.output();
    EXPECT_EQ(drawn(open_it), "");
    shot("5e_file_received");
    ASSERT_TRUE(press_button(open_it, txt::common_text(3)));
    ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(open_it); }));
    const std::string got = content_of(received);
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes) << "the saved file differs from the sent one";
    EXPECT_EQ(GetFileAttributesW((received + L".part").c_str()), INVALID_FILE_ATTRIBUTES);
    // the presenter's window has its Send button back: the upload ended there too
    ASSERT_TRUE(wait_until([&] { return child_with_text(upload, txt::file_transfer_text(3)) != nullptr; }, 10s))
        << host.output();

    // both file windows closed again, out of the way of what follows
    ASSERT_TRUE(press_button(download, txt::common_text(5)));
    ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(download); })) << guest.output();
    ASSERT_TRUE(press_button(upload, txt::common_text(5)));
    ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(upload); })) << host.output();
}

// The presenter sends a link: typed into its dialog, sent to the participant, whose prompt shows
// it (No: nothing is opened here); then its clipboard text.
void send_link_and_clipboard(program& host, program& guest, HWND main) {
    const std::wstring link = L"https://example.test/gate";
    ASSERT_TRUE(press_button(main, ds::texts::main_dialog_text(7)));
    HWND outgoing = host.wait_window(ds::texts::outgoing_link_dialog_text(2), 10s);
    ASSERT_TRUE(outgoing) << host.output();
    const std::vector<HWND> link_edits = children_of_class(outgoing, L"Edit");
    ASSERT_FALSE(link_edits.empty());
    SendMessageW(link_edits.front(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(link.c_str()));
    ASSERT_TRUE(press_button(outgoing, ds::texts::outgoing_link_dialog_text(4)));
    HWND link_prompt = guest.wait_window(ds::texts::incoming_link_dialog_text(2), 15s);
    ASSERT_TRUE(link_prompt) << "the presenter's link dialog " << (IsWindowVisible(outgoing) ? "still shows" : "has closed")
                             << "\n--- the participant:\n" << guest.output() << "\n--- the presenter:\n" << host.output();
    EXPECT_TRUE(child_with_text(link_prompt, L"example.test")) << "the host it would open";
    EXPECT_EQ(drawn(link_prompt), "");
    shot("6_link");
    ASSERT_TRUE(press_button(link_prompt, ds::texts::common_text(3)));
    ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(link_prompt); }));

    // the presenter's clipboard text: the participant's Yes puts it into the clipboard, which the
    // test emptied meanwhile
    const std::wstring text = L"Zwischenablage vom Gate";
    set_clipboard(text);
    ASSERT_TRUE(press_button(main, ds::texts::main_dialog_text(5)));
    outgoing = host.wait_window(ds::texts::outgoing_clipboard_dialog_text(0), 10s);
    ASSERT_TRUE(outgoing) << host.output();
    // (another process's edit answers WM_GETTEXT only)
    const auto shows_text = [&] {
        for (HWND e : children_of_class(outgoing, L"Edit"))
            if (text_of(e) == text) return true;
        return false;
    };
    ASSERT_TRUE(wait_until(shows_text, 5s)) << "the text to send";
    set_clipboard(L"");
    ASSERT_TRUE(press_button(outgoing, ds::texts::outgoing_clipboard_dialog_text(1)));
    HWND clip_prompt = guest.wait_window(ds::texts::incoming_clipboard_dialog_text(1), 15s);
    ASSERT_TRUE(clip_prompt) << guest.output();
    EXPECT_EQ(drawn(clip_prompt), "");
    shot("7_clipboard");
    ASSERT_TRUE(press_button(clip_prompt, ds::texts::common_text(2)));
    EXPECT_TRUE(wait_until([&] { return clipboard_text() == text; }, 10s)) << ds::to_narrow(clipboard_text());
}

class TwoProgramSession : public ::testing::Test {
protected:
    void SetUp() override {
        gui_test::ensure_class();
        box_look_ = std::make_unique<dialog_look>(3, 418, 210);
        transfer_look_ = std::make_unique<dialog_look>(5, 528, 420);
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        profile_ = std::wstring(temp) + L"zv_two_programs_" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(profile_.c_str(), nullptr);
        write_settings(profile_, server_.network_settings());
    }
    void TearDown() override {
        DeleteFileW((profile_ + L"\\Zentrova.ini").c_str());
        DeleteFileW((profile_ + L"\\Zentrova.log").c_str());
        DeleteFileW((profile_ + L"\\received\\gate file.bin").c_str());
        RemoveDirectoryW((profile_ + L"\\received").c_str());
        DeleteFileW((profile_ + L"\\gate file.bin").c_str());
        RemoveDirectoryW(profile_.c_str());
    }
    std::unique_ptr<program> start() { return std::make_unique<program>(profile_, L""); }
    void walk(bool switched_view);
    // The README's steps on one screen, with nothing shared: the presenter's session, its chooser
    // closed again, and the participant joined, whose picture fills the screen as it opened.
    void join_on_one_screen(std::unique_ptr<program>& host, HWND& main, std::unique_ptr<program>& guest, HWND& display);

    static peer::local_server_options every_feature() {
        peer::local_server_options o;
        o.host_flags = 1 | 2 | 4 | 8 | 16;
        return o;
    }

    // the message box's and the transfer windows' looks
    const dialog_look& box_look() const { return *box_look_; }
    const dialog_look& transfer_look() const { return *transfer_look_; }

    peer::local_server server_{every_feature()};
    std::wstring profile_;
    std::unique_ptr<dialog_look> box_look_, transfer_look_;
};

// The steps up to the grant, then either what the presenter sends and the session's end, or the
// switched view both ways.
void TwoProgramSession::walk(bool switched_view) {
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    // the presenter's windows on the left, clear of its own main window and chooser; the
    // participant's window on the right half, where its one-to-one picture shows the left
    const RECT bars_at{24, 24, 344, 224};
    const RECT edit_at{24, 250, 344, 280};
    pattern_test::pattern_window bars(L"pattern_bars.exe", L"ZvPatternBars", bars_at);
    ASSERT_TRUE(bars.window());

    // The README's steps: the presenter starts the session and chooses in the chooser that opens
    // with it; the participant joins after. Before anybody joined, the chooser lists the running
    // application, and one started while it shows.
    auto host = start();
    HWND main = log_in_as_host(*host, L"Ana", 12345);
    ASSERT_TRUE(main) << host->output();
    HWND chooser = host->wait_window(ds::texts::app_choose_dialog_text(0), 10s);
    ASSERT_TRUE(chooser) << host->output();
    const std::vector<HWND> lists = children_of_class(chooser, L"SysListView32");
    ASSERT_FALSE(lists.empty());
    program_list rows(*host, lists.front());
    EXPECT_TRUE(wait_until([&] { return pattern_rows(rows).size() == 1; }, 10s))
        << "rows at the session's start: " << rows.count() << "\n" << host->output();
    pattern_test::pattern_window edit(L"pattern_edit.exe", L"ZvPatternEdit", edit_at);
    ASSERT_TRUE(edit.window());
    const bool listed = wait_until([&] { return pattern_rows(rows).size() == 2; }, 10s);
    std::string not_drawn;
    wait_until([&] {
        not_drawn.clear();
        for (int row : pattern_rows(rows)) not_drawn += row_not_drawn(rows, row);
        return not_drawn.empty();
    }, 5s);
    shot("0a_chooser_at_start");
    ASSERT_TRUE(listed) << "rows: " << rows.count() << "\n" << host->output();
    EXPECT_EQ(not_drawn, "");
    EXPECT_EQ(drawn(chooser), "");
    // "Share everything" ticks both, once and for whoever joins later
    ASSERT_TRUE(press_button(chooser, ds::texts::app_choose_dialog_text(2)));
    EXPECT_TRUE(wait_until([&] {
        const std::vector<int> shown = pattern_rows(rows);
        return std::all_of(shown.begin(), shown.end(), [&](int row) { return rows.checked(row); });
    }, 5s));
    shot("0b_chooser_shared");
    // the chooser closed, the main window moved into the left half below the pattern
    PostMessageW(chooser, WM_CLOSE, 0, 0);
    ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(chooser); })) << host->output();
    auto guest = start();
    HWND display = join_as_guest(*guest, 12345, L"Gustav");
    ASSERT_TRUE(display) << guest->output();
    RECT main_rect{};
    GetWindowRect(main, &main_rect);
    MoveWindow(main, 360, 300, main_rect.right - main_rect.left, main_rect.bottom - main_rect.top, TRUE);
    ASSERT_TRUE(wait_until([&] { return IsZoomed(display) != FALSE; })) << guest->output();
    ShowWindow(display, SW_RESTORE);
    MoveWindow(display, width / 2, 0, width / 2, height - 40, TRUE);
    ASSERT_TRUE(wait_until([&] { return client_on_screen(display).left >= width / 2; }));
    shot("1_joined");

    // F9: one to one. The picture then shows the presenter's screen pixel for pixel from its
    // top-left corner; the navigation bar at the left edge is not the picture.
    SetForegroundWindow(display);
    ASSERT_TRUE(wait_until([&] { return GetForegroundWindow() == display; }));
    dialog_test::real_key(VK_F9);
    dialog_test::mouse_to(width - 10, height - 10); // the presenter's pointer, drawn into the picture
    const RECT client = client_on_screen(display);
    RECT bar{};
    for (HWND c : children_of(display)) {
        RECT r{};
        GetWindowRect(c, &r);
        if (IsWindowVisible(c) && r.right - r.left == 209) bar = r;
    }
    ASSERT_NE(bar.right, 0) << "no navigation bar";
    std::vector<std::uint32_t> screen;
    std::string fault;
    const RECT shared{bars_at.left, bars_at.top, bars_at.right, edit_at.bottom};
    const bool exact = wait_until(
        [&] {
            screen = pattern_test::screen_pixels(width, height);
            fault = one_to_one_fault(screen, width, client, shared, bar);
            return fault.empty();
        },
        30s);
    shot("2_one_to_one");
    ASSERT_TRUE(exact) << fault << "\nthe participant:\n" << guest->output();

    // the presenter grants the pointer: a real click into the participant's pointer cell; the
    // participant's bar shows the right
    ASSERT_TRUE(click_pointer_cell(*host, main)) << host->output();
    const auto granted = [&] { return bar_shows_right(display); };
    const bool right_shown = wait_until(granted, 10s);
    shot("3_granted");
    ASSERT_TRUE(right_shown) << host->output();

    // the participant clicks the edit box in the picture: the click reaches the presenter's edit
    // box, which takes the keyboard
    const HWND edit_box = FindWindowExW(edit.window(), nullptr, L"Edit", nullptr);
    ASSERT_TRUE(edit_box);
    server_.hold_guest_keys(true);
    SetForegroundWindow(display);
    ASSERT_TRUE(wait_until([&] { return GetForegroundWindow() == display; }));
    click_screen(client.left + (edit_at.left + edit_at.right) / 2, client.top + (edit_at.top + edit_at.bottom) / 2);
    EXPECT_TRUE(wait_until([&] { return GetForegroundWindow() == edit.window(); }, 10s))
        << "the presenter's:\n" << host->output() << "\nthe participant's:\n" << guest->output();
    shot("4_clicked");

    // typed into the participant's window, the text reaches the edit box. On one screen the keys
    // reach the foreground window at the presenter's side too: the server holds them until the
    // edit box is in front again. The click moved the one pointer there is to the presenter's
    // edit box: back on the participant's picture, where his keys count.
    SetForegroundWindow(display);
    ASSERT_TRUE(wait_until([&] { return GetForegroundWindow() == display; }));
    server_.drop_guest_pointer(true);
    dialog_test::mouse_to(client.left + (edit_at.left + edit_at.right) / 2, client.top + (edit_at.top + edit_at.bottom) / 2);
    for (WORD vk : {WORD('Z'), WORD('V'), WORD('7')}) dialog_test::real_key(vk);
    ASSERT_TRUE(wait_until([&] { return server_.guest_keys_held() == 6; }, 10s))
        << server_.guest_keys_held() << " key actions held; the participant:\n" << guest->output();
    server_.drop_guest_pointer(false);
    SetForegroundWindow(edit.window());
    ASSERT_TRUE(wait_until([&] { return GetForegroundWindow() == edit.window(); }));
    server_.hold_guest_keys(false);
    EXPECT_TRUE(wait_until([&] { return text_of(edit_box) == L"zv7"; }, 10s)) << ds::to_narrow(text_of(edit_box));
    shot("5_typed");

    // The participant types on with his own window in front, where on one screen the presenter's
    // copies of his keys land: his window knows them as the program's own and sends none of them
    // again (else each went round until another window was clicked). Clicking the edit box ends
    // it: the box holds what was typed into it once.
    const std::uint32_t passed = server_.guest_keys_passed();
    const auto dropped = [&] {
        const std::string out = guest->output(), line = "guest_window: dropped input this program injected";
        std::size_t n = 0;
        for (std::size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++n;
        return n;
    };
    const std::size_t dropped_before = dropped();
    SetForegroundWindow(display);
    ASSERT_TRUE(wait_until([&] { return GetForegroundWindow() == display; }));
    server_.drop_guest_pointer(true);
    dialog_test::mouse_to(client.left + (edit_at.left + edit_at.right) / 2, client.top + (edit_at.top + edit_at.bottom) / 2);
    for (WORD vk : {WORD('Z'), WORD('V'), WORD('7')}) dialog_test::real_key(vk);
    // the six came back and were dropped, or they went round again
    const bool came_back = wait_until(
        [&] { return dropped() >= dropped_before + 6 || server_.guest_keys_passed() > passed + 6; }, 10s);
    server_.drop_guest_pointer(false);
    EXPECT_EQ(server_.guest_keys_passed() - passed, 6u) << "the key actions the presenter received for one \"zv7\"";
    EXPECT_TRUE(came_back) << "the participant:\n" << guest->output();
    shot("5_typed_in_own_window");
    const POINT in_edit = dialog_test::centre_of(edit_box);
    click_screen(in_edit.x, in_edit.y);
    EXPECT_TRUE(wait_until([&] { return GetForegroundWindow() == edit.window(); }, 10s));
    EXPECT_EQ(text_of(edit_box), L"zv7");

    // Shift held on the participant's picture as another window takes the keyboard (as Alt+Tab
    // would): the presenter gets its release at once, and its own release, which reaches that
    // other window, goes nowhere. (Each key action the presenter gets is a line of its own; what
    // it did with it ends that line later.)
    const auto said = [](const std::string& out, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
        return n;
    };
    const auto presenter_actions = [&] { return said(host->output(), "got keyboard_action!!"); };
    const auto participant_releases = [&] { return said(guest->output(), "guest: released 0 buttons and 1 keys held"); };
    ASSERT_TRUE(wait_until([&] {
        if (GetForegroundWindow() != display) bring_to_front(display);
        return GetForegroundWindow() == display;
    }));
    dialog_test::mouse_to(client.left + (edit_at.left + edit_at.right) / 2, client.top + (edit_at.top + edit_at.bottom) / 2);
    const std::size_t actions = presenter_actions(), releases = participant_releases();
    const auto shift_scan = static_cast<BYTE>(MapVirtualKeyW(VK_SHIFT, MAPVK_VK_TO_VSC));
    keybd_event(VK_SHIFT, shift_scan, 0, 0);
    ASSERT_TRUE(wait_until([&] { return presenter_actions() == actions + 1; }, 10s))
        << "foreground " << GetForegroundWindow() << " (the picture " << display << "), the pointer at "
        << pointer_now().x << "," << pointer_now().y << "; the participant:\n" << guest->output();
    SetForegroundWindow(edit.window());
    EXPECT_TRUE(wait_until([&] { return presenter_actions() == actions + 2 && participant_releases() == releases + 1; }, 10s))
        << "Shift stayed down at the presenter; the participant:\n" << guest->output();
    keybd_event(VK_SHIFT, shift_scan, KEYEVENTF_KEYUP, 0);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(presenter_actions(), actions + 2);

    if (switched_view) {
        switch_view(*host, *guest, main, granted, [&] {
            screen = pattern_test::screen_pixels(width, height);
            fault = one_to_one_fault(screen, width, client, shared, bar);
            return fault.empty();
        }, [&] { return fault; });
    } else {
        send_file(*host, *guest, main, profile_);
        if (HasFatalFailure()) return;
        send_link_and_clipboard(*host, *guest, main);
    }
    if (HasFatalFailure()) return;

    // the presenter ends the session: the participant sees the session-closed window and ends
    ASSERT_TRUE(end_session_from(*host, main));
    HWND closed = nullptr;
    const bool closed_shown = wait_until([&] {
        for (HWND w : top_windows_of(guest->pid()))
            if (child_with_text(w, ds::texts::close_session_dialog_text(0))) closed = w;
        return closed != nullptr;
    });
    shot("9_closed");
    ASSERT_TRUE(closed_shown) << guest->output();
    ASSERT_TRUE(click(closed, ds::texts::common_text(5)));
    EXPECT_EQ(guest->wait_exit(20s), std::optional<DWORD>(0)) << guest->output();
    EXPECT_EQ(guest->output().find("A user action failed"), std::string::npos) << guest->output();
    HWND again = wait_login(*host);
    ASSERT_TRUE(again) << host->output();
    PostMessageW(again, WM_CLOSE, 0, 0);
    EXPECT_EQ(host->wait_exit(20s), std::optional<DWORD>(0)) << host->output();
}

TEST_F(TwoProgramSession, AWholeSessionDrivenAsAUserWould) { walk(false); }

TEST_F(TwoProgramSession, TheViewSwitchesToTheParticipantAndBack) { walk(true); }

void TwoProgramSession::join_on_one_screen(std::unique_ptr<program>& host, HWND& main, std::unique_ptr<program>& guest,
                                           HWND& display) {
    host = start();
    main = log_in_as_host(*host, L"Ana", 12345);
    ASSERT_TRUE(main) << host->output();
    HWND chooser = host->wait_window(ds::texts::app_choose_dialog_text(0), 10s);
    ASSERT_TRUE(chooser) << host->output();
    PostMessageW(chooser, WM_CLOSE, 0, 0);
    ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(chooser); })) << host->output();
    guest = start();
    display = join_as_guest(*guest, 12345, L"Gustav");
    ASSERT_TRUE(display) << guest->output();
    ASSERT_TRUE(wait_until([&] { return IsZoomed(display) != FALSE; })) << guest->output();
    // and once the participant's waiting notice has gone with the first picture
    const std::wstring waiting = ds::texts::receive_buffer_dialog_text(1);
    ASSERT_TRUE(wait_until([&] {
        for (HWND w : top_windows_of(guest->pid()))
            for (HWND c : children_of(w))
                if (IsWindowVisible(c) && window_text_of(c).rfind(waiting, 0) == 0) return false;
        return true;
    })) << guest->output();
}

// The presenter sends a file to everybody: its "Send file" window and the participant's "Receive
// data" window that the offer opens lie apart on the one screen, each whole, inside the screen and
// of its own size, and the first click on each one's Close closes it.
TEST_F(TwoProgramSession, TheTransferWindowsLieApartAndTheFirstClickClosesEach) {
    namespace txt = ds::texts;
    std::unique_ptr<program> host, guest;
    HWND main = nullptr, display = nullptr;
    join_on_one_screen(host, main, guest, display);
    if (HasFatalFailure()) return;
    const std::wstring sent = profile_ + L"\\gate file.bin";
    {
        HANDLE f = CreateFileW(sent.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD put = 0;
        WriteFile(f, "gate", 4, &put, nullptr);
        CloseHandle(f);
    }
    // the steps up to the two windows: on the X screen the participant's maximised picture can
    // lie above the presenter's window that Win32 calls the front one and take a click, so each
    // is pressed again until it is answered (what this test is about are the windows after)
    HWND upload = nullptr;
    ASSERT_TRUE(wait_until([&] {
        if (!press_button(main, txt::main_dialog_text(6))) return false;
        upload = host->wait_window(txt::file_transfer_text(6), 3s);
        return upload != nullptr;
    }, 20s)) << host->output() << "\n--- the participant:\n" << guest->output();
    ASSERT_TRUE(wait_until([&] {
        if (!press_button(upload, txt::file_transfer_text(3))) return false;
        return wait_until([&] {
            for (HWND w : top_windows_of(host->pid()))
                if (class_of(w) == L"#32770" && GetDlgItem(w, IDOK)) return true;
            return false;
        }, 3s);
    }, 20s)) << host->output();
    ASSERT_TRUE(choose_in_file_dialog(*host, sent)) << host->output();
    HWND confirm = host->wait_window(txt::file_transfer_text(26), 10s);
    ASSERT_TRUE(confirm) << host->output();
    const auto answered = [&] { return !IsWindow(confirm) || !IsWindowVisible(confirm); };
    ASSERT_TRUE(wait_until([&] {
        if (!answered()) press_button(confirm, txt::common_text(2));
        return wait_until(answered, 3s);
    }, 20s)) << host->output();
    HWND download = guest->wait_window(txt::file_transfer_text(7), 15s);
    ASSERT_TRUE(download) << guest->output() << "\n--- the presenter:\n" << host->output();
    ASSERT_TRUE(wait_until([&] { return IsWindowVisible(upload) != FALSE; }, 10s)) << host->output();

    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    RECT up{}, down{}, both{};
    GetWindowRect(upload, &up);
    GetWindowRect(download, &down);
    for (const RECT& r : {up, down}) {
        EXPECT_EQ(r.right - r.left, 528);
        EXPECT_EQ(r.bottom - r.top, 420);
        EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= width && r.bottom <= height)
            << r.left << "," << r.top << " to " << r.right << "," << r.bottom;
    }
    EXPECT_FALSE(IntersectRect(&both, &up, &down)) << "\"Send file\" at " << rect_text(upload)
                                                  << ", \"Receive data\" at " << rect_text(download);
    // on the screen: each whole, with its buttons drawn
    std::string up_fault, down_fault;
    wait_until([&] {
        up_fault = covered(upload, transfer_look());
        down_fault = covered(download, transfer_look());
        return up_fault.empty() && down_fault.empty();
    }, 10s);
    shot("transfer_windows_apart");
    EXPECT_EQ(up_fault, "") << "\"Send file\" at " << rect_text(upload);
    EXPECT_EQ(down_fault, "") << "\"Receive data\" at " << rect_text(download);
    EXPECT_EQ(drawn(upload), "");
    EXPECT_EQ(drawn(download), "");

    // the participant's window in front, as after his last click there: the presenter's first
    // click on Close closes his window; then the participant's, with the presenter's main window
    // in front
    bring_to_front(download);
    ASSERT_TRUE(wait_until([&] { return GetForegroundWindow() == download; }, 5s));
    ASSERT_EQ(first_click(upload, transfer_look(), txt::common_text(5)), "") << "\"Send file\"'s Close";
    EXPECT_TRUE(wait_until([&] { return !IsWindowVisible(upload); }, 5s)) << "the first click on \"Send file\"'s Close";
    bring_to_front(main);
    ASSERT_TRUE(wait_until([&] { return GetForegroundWindow() == main; }, 5s));
    ASSERT_EQ(first_click(download, transfer_look(), txt::common_text(5)), "") << "\"Receive data\"'s Close";
    EXPECT_TRUE(wait_until([&] { return !IsWindowVisible(download); }, 5s))
        << "the first click on \"Receive data\"'s Close";
    DeleteFileW(sent.c_str());
}

// The presenter switches the view to the participant and ends it: the participant's notice opens
// above his picture, which fills the screen, and the first click on its Ok closes it; so does the
// first click on the presenter's own question.
TEST_F(TwoProgramSession, TheSwitchedViewsEndIsToldAboveThePictureAndTheFirstClickAnswers) {
    std::unique_ptr<program> host, guest;
    HWND main = nullptr, display = nullptr;
    join_on_one_screen(host, main, guest, display);
    if (HasFatalFailure()) return;
    const auto request_text = [](int i) {
        const std::wstring own = ds::texts::switch_view_request_text(i);
        return own.empty() ? ds::texts::switch_view_request_german_text(i) : own;
    };
    // On the X screen the participant's maximised picture can lie above the presenter's main
    // window that Win32 calls the front one, and take the click: pressed again until the request
    // comes (a second request while one is pending is dropped by the presenter).
    HWND request = nullptr;
    ASSERT_TRUE(wait_until([&] {
        if (!press_button(main, ds::texts::main_dialog_text(8))) return false;
        request = guest->wait_window(request_text(4), 3s);
        return request != nullptr;
    }, 20s)) << guest->output() << "\n--- the presenter:\n" << host->output();
    // the presenter's window of the participant's screen, once it shows it as large as the screen
    // (the notice of the participant who joined has the same title); the request's answer is
    // pressed again while the request is still up, for the same reason as its button above
    HWND shown = nullptr;
    const auto shown_large = [&] {
        for (HWND w : top_windows_of(host->pid()))
            if (w != main && window_text_of(w) == product && IsZoomed(w)) shown = w;
        return shown != nullptr;
    };
    ASSERT_TRUE(wait_until([&] {
        if (IsWindow(request) && IsWindowVisible(request)) press_button(request, request_text(1));
        return wait_until(shown_large, 3s);
    }, 30s)) << host->output() << "\n--- the participant:\n" << guest->output();
    PostMessageW(shown, WM_CLOSE, 0, 0);
    HWND end_switch = host->wait_window(ds::texts::switch_view_text(14), 10s);
    ASSERT_TRUE(end_switch) << host->output();
    const std::string capture_before = capture_in_thread_of(end_switch), place_before = rect_text(end_switch);
    ASSERT_EQ(first_click(end_switch, box_look(), ds::texts::common_text(2)), "") << "the question's Yes";
    EXPECT_TRUE(wait_until([&] { return !IsWindowVisible(end_switch); }, 5s))
        << "the first click on Yes; before it: " << capture_before << ", the box at " << place_before
        << "; after: " << capture_in_thread_of(end_switch) << ", the box at " << rect_text(end_switch);
    ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(shown); }))
        << "the question's box was at " << place_before << "\n" << host->output();

    HWND notice = guest->wait_window(ds::texts::switch_view_text(8), 15s);
    ASSERT_TRUE(notice) << guest->output();
    ASSERT_TRUE(wait_until([&] { return IsWindowVisible(display) && IsZoomed(display); }, 10s)) << guest->output();
    std::string fault;
    wait_until([&] {
        fault = covered(notice, box_look());
        return fault.empty();
    }, 5s);
    shot("switched_view_ended_notice");
    EXPECT_EQ(fault, "") << "the notice at " << rect_text(notice) << " under the picture at " << rect_text(display);
    ASSERT_EQ(first_click(notice, box_look(), ds::texts::common_text(1)), "") << "the notice's Ok";
    EXPECT_TRUE(wait_until([&] { return !IsWindowVisible(notice); }, 5s)) << "the first click on Ok\n" << guest->output();
}

} // namespace
