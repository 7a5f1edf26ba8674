// The presenter's input replayed for real: a window of the test, in front, receives what the
// input sink makes, with scan codes and the extended flag intact, where the pointer is, and
// marked as the program's own.
#include "windows/input.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// Everything is copied while the message is being handled, because GetMessageExtraInfo answers
// only for the message last retrieved and could not be asked later by the test.
struct received {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    ULONG_PTR extra;      // the message's extra information, read while it is handled
    bool ours;            // what the program makes of it
};
// Filled by the window procedure, which runs on the test's own thread inside pump_until, so no
// lock is needed.
std::vector<received> messages;

// Only the listed messages count. Pointer moves and the WM_CHAR that TranslateMessage makes go to
// the default procedure, so they cannot shift the indexes the tests rely on.
LRESULT CALLBACK record(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MOUSEWHEEL:
    case WM_KEYDOWN:
    case WM_KEYUP:
        messages.push_back({m, w, l, static_cast<ULONG_PTR>(GetMessageExtraInfo()), ds::injected_by_this_program()});
        return 0;
    default: return DefWindowProcW(h, m, w, l);
    }
}

// The condition is asked only after the queue has been drained, so more messages may have arrived
// than it waits for. After ten seconds it is asked one last time, and that answer is returned.
bool pump_until(const std::function<bool()>& done) {
    const ULONGLONG end = GetTickCount64() + 10000;
    while (GetTickCount64() < end) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done()) return true;
        Sleep(1);
    }
    return done();
}

// a top-most window at 100,100 (300 x 200) that records what reaches it
HWND recording_window() {
    // Both tests come through here, and registering the same class name twice would fail, so the
    // static does it once per process.
    static const ATOM registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = record;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"zv_input_test";
        return RegisterClassW(&wc);
    }();
    (void)registered;
    // A popup without border or caption has its client area start at the window's corner, so
    // client coordinates are screen coordinates minus 100.
    HWND w = CreateWindowExW(WS_EX_TOPMOST, L"zv_input_test", L"input", WS_POPUP | WS_VISIBLE, 100, 100, 300, 200, nullptr,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
    if (w) SetForegroundWindow(w);
    return w;
}

TEST(InputSink, TheForegroundWindowGetsButtonsWheelAndKeysAtThePointer) {
    HWND w = recording_window();
    ASSERT_NE(w, nullptr);
    SetFocus(w);
    ASSERT_TRUE(SetCursorPos(250, 200));
    pump_until([&] { return GetForegroundWindow() == w; });

    ds::windows_input_sink sink;
    const auto at = sink.cursor_position();
    ASSERT_TRUE(at);
    EXPECT_EQ(at->x, 250);
    EXPECT_EQ(at->y, 200);

    // Drops whatever was recorded while the window came to the front, so that the indexes below
    // start at the first injected event.
    messages.clear();
    sink.mouse(ds::input_sink::left_down, 0);
    sink.mouse(ds::input_sink::left_up, 0);
    sink.mouse(ds::input_sink::right_down, 0);
    sink.mouse(ds::input_sink::right_up, 0);
    sink.mouse(ds::input_sink::wheel, -120);
    // The last two arguments are the extended flag and key up.
    sink.key(0x41, 0x1E, false, false);
    sink.key(0x41, 0x1E, false, true);
    sink.key(VK_RIGHT, 0x4D, true, false);
    ASSERT_TRUE(pump_until([] { return messages.size() >= 8; })) << messages.size();

    std::vector<UINT> kinds;
    for (const auto& m : messages) kinds.push_back(m.message);
    EXPECT_EQ(kinds, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_MOUSEWHEEL,
                                         WM_KEYDOWN, WM_KEYUP, WM_KEYDOWN}));
    // the clicks land where the pointer is (client coordinates of the window)
    EXPECT_EQ(LOWORD(messages[0].lparam), 150);
    EXPECT_EQ(HIWORD(messages[0].lparam), 100);
    // The wheel delta is the signed high word: -120 arrives as 0xFF88, which would read as 65416
    // without the cast.
    EXPECT_EQ(static_cast<short>(HIWORD(messages[4].wparam)), -120);
    EXPECT_EQ(messages[5].wparam, 0x41u);
    // In a key message's lparam, bits 16 to 23 hold the scan code and bit 24 the extended flag,
    // which tells the right arrow from the numpad 6 with the same scan code 0x4D.
    EXPECT_EQ((messages[5].lparam >> 16) & 0xFF, 0x1E);
    EXPECT_EQ((messages[5].lparam >> 24) & 1, 0);
    EXPECT_EQ(messages[7].wparam, static_cast<WPARAM>(VK_RIGHT));
    EXPECT_EQ((messages[7].lparam >> 16) & 0xFF, 0x4D);
    EXPECT_EQ((messages[7].lparam >> 24) & 1, 1) << "extended";
    for (const auto& m : messages) {
        EXPECT_EQ(m.extra, ds::injected_input_mark) << "message " << m.message;
        EXPECT_TRUE(m.ours) << "message " << m.message;
    }
    // Releases the arrow key so that it does not stay down, and waits for this ninth message
    // before the list is cleared.
    sink.key(VK_RIGHT, 0x4D, true, true);
    pump_until([] { return messages.size() >= 9; });

    // the user's own keys and buttons are not the program's
    messages.clear();
    // Zeroed, so the extra information is 0, and the clicks carry no movement and land where the
    // pointer already is.
    INPUT in[4] = {};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wVk = in[1].ki.wVk = 0x41;
    in[0].ki.wScan = in[1].ki.wScan = 0x1E;
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    in[2].type = in[3].type = INPUT_MOUSE;
    in[2].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    in[3].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    ASSERT_EQ(SendInput(4, in, sizeof(INPUT)), 4u);
    ASSERT_TRUE(pump_until([] { return messages.size() >= 4; })) << messages.size();
    for (const auto& m : messages) {
        EXPECT_EQ(m.extra, 0u) << "message " << m.message;
        EXPECT_FALSE(m.ours) << "message " << m.message;
    }
    DestroyWindow(w);
}

TEST(InputSink, MovingThePointerPutsItOnThePixelAndAClickActsThere) {
    HWND w = recording_window();
    ASSERT_NE(w, nullptr);
    // Starts outside the window, so the click below can reach it only if move_to really moved the
    // pointer.
    ASSERT_TRUE(SetCursorPos(600, 500));
    pump_until([&] { return GetForegroundWindow() == w; });

    ds::windows_input_sink sink;
    sink.move_to({137, 243});
    POINT at{};
    ASSERT_TRUE(GetCursorPos(&at));
    EXPECT_EQ(at.x, 137);
    EXPECT_EQ(at.y, 243);
    messages.clear();
    sink.mouse(ds::input_sink::left_down, 0);
    sink.mouse(ds::input_sink::left_up, 0);
    ASSERT_TRUE(pump_until([] { return messages.size() >= 2; })) << messages.size();
    EXPECT_EQ(messages[0].message, static_cast<UINT>(WM_LBUTTONDOWN));
    // 137 - 100 = 37 across and 243 - 100 = 143 down.
    EXPECT_EQ(LOWORD(messages[0].lparam), 37);
    EXPECT_EQ(HIWORD(messages[0].lparam), 143);

    // beyond the virtual screen: its last pixel
    sink.move_to({32000, -32000});
    ASSERT_TRUE(GetCursorPos(&at));
    // The origin can be negative: two screens 1920 wide, one left of the primary, give -1920 +
    // 3840 - 1 = 1919.
    EXPECT_EQ(at.x, GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN) - 1);
    EXPECT_EQ(at.y, GetSystemMetrics(SM_YVIRTUALSCREEN));
    DestroyWindow(w);
}

} // namespace
