// The grabber tests' own screen content, one window per process.
//   pattern_bars  x y w h [period_ms]  colour bars, a red square that moves 8 px each period
//                                      (0: only when the window gets WM_APP), and a band whose
//                                      pixels alternate in every row and column; its title is
//                                      "bars <step> <square x> <square y>"
//   pattern_cover x y w h              a magenta top-most window
//   pattern_edit  x y w h              an edit box that fills the window, for typed text
// Each ends by itself after two minutes, or at WM_CLOSE.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

int width = 0, height = 0, step = 0;
constexpr int square = 40, square_y = 60;

#if defined(PATTERN_COVER)
const wchar_t* const class_name = L"ZvPatternCover";
#elif defined(PATTERN_EDIT)
const wchar_t* const class_name = L"ZvPatternEdit";
#else
const wchar_t* const class_name = L"ZvPatternBars";
#endif

[[maybe_unused]] int square_x() { return (step * 8) % (width > square ? width - square : 1); }

std::vector<std::uint32_t> picture() {
    std::vector<std::uint32_t> p(std::size_t(width) * height);
#ifdef PATTERN_COVER
    for (auto& v : p) v = 0xFF00FF;
#else
    // no magenta among the bars: the tests look for the cover's colour in the shared picture
    static const std::uint32_t bars[] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF0000, 0x0000FF, 0x808080, 0xFF8000};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint32_t v = bars[(x * 8) / width];
            if (y >= height - 40) v = ((x + y) & 1) ? 0x000000 : 0xFFFFFF;
            p[std::size_t(y) * width + x] = v;
        }
    const int sx = square_x();
    for (int y = square_y; y < square_y + square && y < height; ++y)
        for (int x = sx; x < sx + square && x < width; ++x) p[std::size_t(y) * width + x] = 0xE01010;
#endif
    return p;
}

void show_step(HWND window) {
#ifdef PATTERN_COVER
    SetWindowTextW(window, L"cover");
#else
    wchar_t title[64];
    swprintf(title, 64, L"bars %d %d %d", step, square_x(), square_y);
    SetWindowTextW(window, title);
#endif
}

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
#ifdef PATTERN_EDIT
    case WM_SETFOCUS: SetFocus(GetWindow(window, GW_CHILD)); return 0;
#endif
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        const std::vector<std::uint32_t> p = picture();
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        SetDIBitsToDevice(dc, 0, 0, width, height, 0, 0, 0, height, p.data(), &info, DIB_RGB_COLORS);
        EndPaint(window, &ps);
        return 0;
    }
    case WM_TIMER:
        if (wparam == 2) {
            DestroyWindow(window);
            return 0;
        }
        [[fallthrough]];
    case WM_APP:
        ++step;
        show_step(window);
        InvalidateRect(window, nullptr, FALSE);
        UpdateWindow(window);
        return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcW(window, message, wparam, lparam);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s x y w h [period_ms]\n", argv[0]);
        return 2;
    }
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
    width = std::atoi(argv[3]);
    height = std::atoi(argv[4]);
    const int period = argc > 5 ? std::atoi(argv[5]) : 500;
    WNDCLASSW wc{};
    wc.lpfnWndProc = procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = class_name;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    RegisterClassW(&wc);
#ifdef PATTERN_COVER
    const DWORD ex_style = WS_EX_TOPMOST;
#else
    const DWORD ex_style = 0;
#endif
    HWND window = CreateWindowExW(ex_style, class_name, L"", WS_POPUP | WS_VISIBLE, x, y, width, height, nullptr, nullptr,
                                  wc.hInstance, nullptr);
    if (!window) return 1;
#ifdef PATTERN_EDIT
    CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 0, 0, width, height, window, nullptr,
                    wc.hInstance, nullptr);
#endif
    show_step(window);
#ifndef PATTERN_COVER
    if (period > 0) SetTimer(window, 1, static_cast<UINT>(period), nullptr);
#else
    (void)period;
#endif
    SetTimer(window, 2, 120000, nullptr);
    UpdateWindow(window);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
}
