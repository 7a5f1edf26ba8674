// The GDI wrappers for real: bitmaps from files and resources, device contexts and selections,
// fonts, regions, image lists, clipboard, cursors, the monitor layout, and the drawing calls,
// with pixels read back from DIB sections and from the screen.
#include "gui_support.hpp"

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace gui_test;

namespace {

void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

// a 24-bit BMP file of rows given top first (0xRRGGBB)
std::vector<std::uint8_t> bmp24(const std::vector<std::vector<std::uint32_t>>& rows, bool top_down = false) {
    const int w = static_cast<int>(rows[0].size()), h = static_cast<int>(rows.size());
    const int stride = (w * 3 + 3) / 4 * 4;
    std::vector<std::uint8_t> b(54 + stride * h, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, static_cast<std::uint32_t>(b.size()));
    put32(b, 10, 54);
    put32(b, 14, 40);
    put32(b, 18, static_cast<std::uint32_t>(w));
    put32(b, 22, static_cast<std::uint32_t>(top_down ? -h : h));
    put16(b, 26, 1);
    put16(b, 28, 24);
    for (int y = 0; y < h; ++y) {
        const auto& row = rows[top_down ? y : h - 1 - y];
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &b[54 + y * stride + x * 3];
            p[0] = row[x] & 0xFF;
            p[1] = (row[x] >> 8) & 0xFF;
            p[2] = (row[x] >> 16) & 0xFF;
        }
    }
    return b;
}

// the pixels of a bitmap, through a memory DC
std::uint32_t pixel_of(const ds::bitmap& b, int x, int y) {
    ds::device_context memory = ds::device_context::compatible_with(nullptr);
    ds::selected_object selection = memory.select(b.handle());
    const COLORREF c = GetPixel(memory.hdc(), x, y);
    return rgb(GetRValue(c), GetGValue(c), GetBValue(c));
}

const std::uint32_t red = rgb(255, 0, 0), green = rgb(0, 255, 0), blue = rgb(0, 0, 255), white = rgb(255, 255, 255),
                    black = 0, yellow = rgb(255, 255, 0), cyan = rgb(0, 255, 255), magenta = rgb(255, 0, 255);

TEST(Bitmap, FromTheBytesOfABmpFile) {
    const std::vector<std::vector<std::uint32_t>> rows = {{red, green, blue}, {white, yellow, magenta}};
    for (bool top_down : {false, true}) {
        const auto file = bmp24(rows, top_down);
        const ds::bitmap b(file.data(), file.size());
        EXPECT_EQ(b.width(), 3);
        EXPECT_EQ(b.height(), 2);
        EXPECT_EQ(b.data(), nullptr);
        EXPECT_EQ(b.byte_size(), static_cast<std::uint32_t>(b.description().bmBitsPixel * 2 * 3 / 8));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) EXPECT_EQ(pixel_of(b, x, y), rows[y][x]) << x << "," << y << " " << top_down;
    }
}

TEST(Bitmap, BadFilesAreRefusedBeforeAnyPixelIsRead) {
    auto good = bmp24({{red, green}, {blue, white}});
    auto bn = good;
    bn[1] = 'N';
    auto too_long = good;
    put32(too_long, 2, static_cast<std::uint32_t>(good.size() + 1));
    auto tall = good;
    put32(tall, 22, 1000); // rows far beyond the data
    auto huge = good;
    put32(huge, 18, 0x7FFFFFFF);
    const struct {
        std::vector<std::uint8_t> bytes;
        std::size_t size;
        const wchar_t* message;
    } cases[] = {
        {good, 0, L"bitmap is empty!"},
        {good, 53, L"bitmap::bitmap(data): size too small!"},
        {bn, bn.size(), L"Invalid bitmap header!"},
        {too_long, too_long.size(), L"Bitmap data too long!"},
        {tall, tall.size(), L"bitmap::bitmap(data): pixel data out of range!"},
        {huge, huge.size(), L"bitmap::bitmap(data): invalid dimensions!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(message_of([&] { ds::bitmap b(c.bytes.data(), c.size); }), c.message);
}

TEST(Bitmap, ResourcesAndTheirCache) {
    const auto b = ds::bitmap::from_resource(300);
    EXPECT_EQ(b->width(), 4);
    EXPECT_EQ(b->height(), 2);
    const std::uint32_t expected[2][4] = {{red, green, blue, white}, {black, yellow, cyan, magenta}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(pixel_of(*b, x, y), expected[y][x]);
    EXPECT_EQ(message_of([] { ds::bitmap::from_resource(999); }), L"Failed to allocate bitmap (BMP is 0)!");

    const auto first = ds::cached_bitmap(300);
    EXPECT_EQ(ds::cached_bitmap(300), first);
    EXPECT_NE(first, b);
    EXPECT_EQ(message_of([] { ds::cached_bitmap(999); }), L"Failed to allocate bitmap (BMP is 0)!");
}

TEST(Bitmap, AdoptCompatibleAndReset) {
    EXPECT_EQ(message_of([] { ds::bitmap::adopt(nullptr); }), L"Failed to allocate bitmap (BMP is 0)!");
    ds::device_context screen = ds::device_context::for_window(GetDesktopWindow());
    const auto b = ds::bitmap::compatible(screen.hdc(), 10, 5);
    EXPECT_EQ(b->width(), 10);
    EXPECT_EQ(b->height(), 5);
    EXPECT_EQ(b->byte_size(), static_cast<std::uint32_t>(b->description().bmBitsPixel * 50 / 8));

    const auto adopted = ds::bitmap::adopt(CreateBitmap(7, 3, 1, 32, nullptr));
    EXPECT_EQ(adopted->width(), 7);
    EXPECT_EQ(adopted->byte_size(), 7u * 3 * 4);
    const HBITMAP before = adopted->handle();
    EXPECT_EQ(message_of([&] { adopted->reset(nullptr); }), L"Failed to allocate bitmap (BMP is 0)!");
    EXPECT_EQ(adopted->handle(), before); // a throw changes nothing
    EXPECT_EQ(adopted->width(), 7);
    adopted->reset(CreateBitmap(2, 9, 1, 32, nullptr));
    EXPECT_EQ(adopted->width(), 2);
    EXPECT_EQ(adopted->height(), 9);
    EXPECT_EQ(GetObjectType(before), 0u); // the old handle was deleted
}

TEST(BitmapInfo, ThirtyTwoBitsBottomUp) {
    const ds::bitmap_info info(20, 10);
    EXPECT_EQ(info.header.biSize, 40u);
    EXPECT_EQ(info.header.biWidth, 20);
    EXPECT_EQ(info.header.biHeight, 10);
    EXPECT_EQ(info.header.biPlanes, 1);
    EXPECT_EQ(info.header.biBitCount, 32);
    EXPECT_EQ(info.header.biCompression, static_cast<DWORD>(BI_RGB));
    EXPECT_EQ(info.header.biSizeImage, 800u);
    EXPECT_EQ(info.colours[255].rgbRed, 0);
}

TEST(DeviceContext, OwnershipAndSelections) {
    EXPECT_EQ(message_of([] { ds::device_context::wrap(nullptr); }), L"HDC creation failed or wrapped HDC was zero!");
    ds::device_context memory = ds::device_context::compatible_with(nullptr);
    const HBITMAP original = static_cast<HBITMAP>(GetCurrentObject(memory.hdc(), OBJ_BITMAP));
    const auto one = ds::bitmap::adopt(CreateBitmap(4, 4, 1, 32, nullptr));
    const auto two = ds::bitmap::adopt(CreateBitmap(4, 4, 1, 32, nullptr));
    {
        ds::selected_object selection = memory.select(one->handle());
        EXPECT_EQ(selection.previous(), original);
        EXPECT_EQ(GetCurrentObject(memory.hdc(), OBJ_BITMAP), one->handle());
        selection.reset(two->handle()); // one goes back out first
        EXPECT_EQ(GetCurrentObject(memory.hdc(), OBJ_BITMAP), two->handle());
        EXPECT_EQ(selection.previous(), original);
        ds::selected_object moved(std::move(selection));
    } // restored exactly once, by the moved-to object
    EXPECT_EQ(GetCurrentObject(memory.hdc(), OBJ_BITMAP), original);

    {
        ds::selected_object selection = memory.select(one->handle());
        selection.restore();
        EXPECT_EQ(GetCurrentObject(memory.hdc(), OBJ_BITMAP), original);
        memory.select(two->handle()).restore();
    }
    EXPECT_EQ(GetCurrentObject(memory.hdc(), OBJ_BITMAP), original);

    EXPECT_TRUE(memory.set_bk_color_black());
    EXPECT_EQ(GetBkColor(memory.hdc()), RGB(0, 0, 0));
    EXPECT_TRUE(memory.set_halftone_stretch_mode());
    EXPECT_EQ(GetStretchBltMode(memory.hdc()), HALFTONE);

    // the DC of a window goes back with ReleaseDC when its wrapper goes (none are left over)
    auto w = popup();
    for (int i = 0; i < 20; ++i) ds::device_context::for_window(w->hwnd());
}

TEST(Font, DefaultBoldUnderlinedAndTheResolutionRule) {
    LOGFONTW stock{};
    ASSERT_NE(GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof stock, &stock), 0);
    ds::device_context screen = ds::device_context::for_window(GetDesktopWindow());
    ASSERT_EQ(GetDeviceCaps(screen.hdc(), LOGPIXELSY), 96); // Wine's resolution
    const ds::font plain;
    EXPECT_EQ(plain.logfont().lfHeight, stock.lfHeight);
    EXPECT_EQ(plain.handle(), ds::default_gui_font()->handle());

    const ds::font bold = ds::font::bold();
    EXPECT_EQ(bold.logfont().lfWeight, FW_BOLD);
    EXPECT_NE(bold.handle(), plain.handle());
    LOGFONTW made{};
    GetObjectW(bold.handle(), sizeof made, &made);
    EXPECT_EQ(made.lfWeight, FW_BOLD);
    const ds::font underlined = ds::font::underlined();
    EXPECT_TRUE(underlined.logfont().lfUnderline);

    const struct {
        int dpi;
        LONG height;
    } rows[] = {{96, -11}, {119, -11}, {120, -10}, {144, -12}, {192, -16}};
    for (const auto& r : rows) EXPECT_EQ(ds::font_height_for_resolution(-11, r.dpi), r.height) << r.dpi;
}

TEST(Font, MeasuringAndFormats) {
    const ds::font f;
    ds::device_context memory = ds::device_context::compatible_with(nullptr);
    const auto one = f.text_size(memory.hdc(), L"Hello");
    const auto two = f.text_size(memory.hdc(), L"Hello Hello");
    EXPECT_GT(one.cx, 0);
    EXPECT_GT(one.cy, 0);
    EXPECT_GT(two.cx, one.cx);
    EXPECT_EQ(two.cy, one.cy);
    const ds::rect wrapped = f.calc_text_rect(memory.hdc(), L"Hello Hello", ds::rect(0, 0, one.cx + 2, 100));
    EXPECT_GE(wrapped.height(), 2 * one.cy); // word break at the narrow width
    EXPECT_EQ(f.text_size(memory.hdc(), L"").cx, 0);

    using h = ds::font_alignment_h;
    using v = ds::font_alignment_v;
    EXPECT_EQ(ds::draw_text_format(h::centre, v::centre), static_cast<UINT>(DT_CENTER | DT_VCENTER | DT_SINGLELINE));
    EXPECT_EQ(ds::draw_text_format(h::left, v::top), static_cast<UINT>(DT_LEFT | DT_TOP | DT_WORDBREAK));
    EXPECT_EQ(ds::draw_text_format(h::right, v::bottom), static_cast<UINT>(DT_RIGHT | DT_BOTTOM | DT_SINGLELINE));
    EXPECT_EQ(message_of([] { ds::draw_text_format(static_cast<h>(3), v::top); }), L"Invalid font_alignment_h!");
    EXPECT_EQ(message_of([] { ds::draw_text_format(h::left, static_cast<v>(-1)); }), L"Invalid font_alignment_v!");
}

TEST(Font, DrawsOpaqueOrTransparent) {
    const ds::font f = ds::font::bold();
    for (bool transparent : {false, true}) {
        dib image(80, 20);
        image.fill(blue);
        ds::device_context memory = ds::device_context::compatible_with(nullptr);
        ds::selected_object selection = memory.select(image.handle);
        f.draw_text(memory.hdc(), ds::rect(0, 0, 80, 20), L"WWWW", ds::font_alignment_h::left,
                    ds::font_alignment_v::top, RGB(255, 255, 255), transparent);
        GdiFlush();
        int text = 0, background_black = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 80; ++x) {
                text += image.at(x, y) == white;
                background_black += image.at(x, y) == black;
            }
        EXPECT_GT(text, 10) << transparent;
        // opaque text paints its cells black (the background colour); transparent text leaves them
        if (transparent) EXPECT_EQ(background_black, 0);
        else EXPECT_GT(background_black, 10);
        EXPECT_EQ(image.at(79, 19), blue); // outside the text
    }
}

TEST(Region, MakingMovingCombiningFilling) {
    EXPECT_EQ(ds::region().box(), ds::rect(0, 0, 0, 0));
    EXPECT_EQ(message_of([] { ds::region::adopt(nullptr); }), L"HRGN is 0!");
    ds::region r = ds::region::from_rect(ds::rect(10, 20, 30, 40));
    EXPECT_EQ(r.box(), ds::rect(10, 20, 30, 40));
    r.offset(100);
    EXPECT_EQ(r.box(), ds::rect(110, 20, 130, 40)); // horizontally only

    const ds::region far_away = ds::region::from_rect(ds::rect(0, 0, 5, 5));
    ds::region copy = ds::region::from_rect(ds::rect(110, 20, 130, 40));
    EXPECT_TRUE(copy.combine(far_away, RGN_AND));
    EXPECT_FALSE(r.combine(far_away, RGN_OR));
    EXPECT_EQ(r.box(), ds::rect(0, 0, 130, 40));
    EXPECT_EQ(message_of([] { ds::combine_regions(nullptr, nullptr, nullptr, RGN_OR); }), L"CombineRgn() failed!");
    EXPECT_EQ(message_of([] { ds::region::adopt(reinterpret_cast<HRGN>(0x1234)).offset(1); }), L"OffsetRgn() failed!");

    const ds::region rounded = ds::region::rounded(40, 30);
    EXPECT_FALSE(PtInRegion(rounded.handle(), 0, 0));
    EXPECT_TRUE(PtInRegion(rounded.handle(), 20, 15));

    dib image(40, 30);
    image.fill(black);
    ds::device_context memory = ds::device_context::compatible_with(nullptr);
    ds::selected_object selection = memory.select(image.handle);
    const ds::brush green_brush(RGB(0, 255, 0));
    rounded.fill(memory.hdc(), green_brush);
    GdiFlush();
    EXPECT_EQ(image.at(20, 15), green);
    EXPECT_EQ(image.at(0, 0), black);
    EXPECT_EQ(message_of([&] { rounded.fill(reinterpret_cast<HDC>(0x1234), green_brush); }), L"FillRgn() failed!");

    ds::region moved = std::move(copy);
    EXPECT_EQ(copy.handle(), nullptr);
    EXPECT_NE(moved.handle(), nullptr);
}

TEST(ImageListTest, SizesAddsAndReplaces) {
    ImageList list;
    const auto sixteen = ds::bitmap::adopt(CreateBitmap(16, 16, 1, 32, nullptr));
    EXPECT_EQ(message_of([&] { list.add(*sixteen); }), L"ImageList::add:ImageList_Add failed");
    list.set_size(16, 16, 4);
    EXPECT_EQ(list.width(), 16u);
    EXPECT_EQ(list.grow(), 4u);
    EXPECT_EQ(list.add(*sixteen), 0);
    EXPECT_EQ(list.add(*sixteen), 1);
    EXPECT_EQ(ImageList_GetImageCount(list.handle()), 2);
    list.set_size(8, 8, 1);
    EXPECT_EQ(ImageList_GetImageCount(list.handle()), 0);
    EXPECT_EQ(list.add(*sixteen), 0); // 16 wide: two images of 8
    EXPECT_EQ(ImageList_GetImageCount(list.handle()), 2);
}

TEST(Clipboard, TextBeyondLatin1SurvivesARoundTrip) {
    auto w = popup();
    const std::wstring text = L"Grüße € \x65E5\x672C \xD83D\xDE00 line\r\nend";
    {
        ds::clipboard_guard open(w->hwnd());
        ds::set_clipboard_text(text);
    }
    {
        ds::clipboard_guard open(w->hwnd());
        EXPECT_EQ(ds::get_clipboard_text(), text);
        EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT)); // offered by the system
        // held open here: another thread cannot open it
        std::wstring other;
        std::thread([&] { other = message_of([] { ds::clipboard_guard g(nullptr); }); }).join();
        EXPECT_EQ(other, L"OpenClipboard() failed!");
    }
    {
        ds::clipboard_guard open(w->hwnd());
        ASSERT_TRUE(EmptyClipboard());
        EXPECT_EQ(message_of([] { ds::get_clipboard_text(); }), L"Clipboard doesn't contain text!");
    }
    EXPECT_EQ(message_of([] { ds::global_lock g(nullptr); }), L"GlobalLock() failed!");
}

TEST(Cursor, AnimatedAndByResourceId) {
    HCURSOR animated = nullptr;
    EXPECT_NO_THROW(animated = ds::load_animated_cursor());
    EXPECT_NE(animated, nullptr);
    DestroyCursor(animated);

    EXPECT_NO_THROW(ds::load_cursor(310));
    EXPECT_EQ(GetCursor(), LoadCursorW(ds::module_instance(), MAKEINTRESOURCEW(310)));
    EXPECT_EQ(message_of([] { ds::load_cursor(999); }), L"load_cursor() failed!");
}

TEST(MonitorLayout, OneMonitorAndTheRuleForMore) {
    const ds::monitor_layout& one = ds::monitor_layout::instance();
    EXPECT_EQ(one.count, 1);
    EXPECT_EQ(one.primary_width, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(one.primary_height, GetSystemMetrics(SM_CYSCREEN));
    EXPECT_EQ(one.other_width, 0);
    EXPECT_EQ(one.other_height, 0);
    EXPECT_EQ(one.other_x, 0);
    EXPECT_EQ(one.other_y, 0);

    constexpr DWORD attached = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP, mirror = DISPLAY_DEVICE_MIRRORING_DRIVER;
    const ds::display_adapter primary{attached | DISPLAY_DEVICE_PRIMARY_DEVICE, true, 1280, 1024, 0, 0};
    const ds::display_adapter right{attached, true, 1024, 768, 1280, 0};
    const ds::display_adapter left{attached, true, 800, 600, -800, 100};
    const ds::display_adapter mirrored{attached | mirror, true, 640, 480, 5, 5};
    const ds::display_adapter detached{0, true, 1600, 1200, 0, 0};
    const ds::display_adapter unreadable{attached, false, 0, 0, 0, 0};
    const struct {
        std::vector<ds::display_adapter> adapters;
        std::int32_t count, w, h, x, y;
    } rows[] = {
        {{primary, right}, 2, 1024, 768, 1280, 0},
        {{primary, right, left}, 3, 800, 600, -800, 100}, // the last one wins
        {{left, primary, mirrored, detached}, 2, 800, 600, -800, 100},
        {{primary, unreadable}, 2, 0, 0, 0, 0},
    };
    for (const auto& r : rows) {
        ds::monitor_layout l;
        l.other_width = 99; // refreshed, not kept
        l.apply(1280, 1024, 2, r.adapters);
        EXPECT_EQ(l.count, r.count);
        EXPECT_EQ(l.primary_width, 1280);
        EXPECT_EQ(l.other_width, r.w);
        EXPECT_EQ(l.other_height, r.h);
        EXPECT_EQ(l.other_x, r.x);
        EXPECT_EQ(l.other_y, r.y);
    }
    ds::monitor_layout single;
    single.apply(800, 600, 1, {primary, right});
    EXPECT_EQ(single.count, 1);
    EXPECT_EQ(single.other_width, 0);
}

TEST(DrawingCalls, WorkOnGoodDcs) {
    dib source(4, 4), target(8, 8);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) static_cast<std::uint32_t*>(source.bits)[y * 4 + x] = x < 2 ? red : blue;
    target.fill(black);
    ds::device_context from = ds::device_context::compatible_with(nullptr);
    ds::device_context to = ds::device_context::compatible_with(nullptr);
    ds::selected_object s1 = from.select(source.handle);
    ds::selected_object s2 = to.select(target.handle);
    EXPECT_TRUE(ds::stretchblt_rect(to.hdc(), ds::rect(0, 0, 8, 8), from.hdc(), ds::rect(0, 0, 4, 4)));
    GdiFlush();
    EXPECT_EQ(target.at(3, 5), red);
    EXPECT_EQ(target.at(4, 5), blue);

    ds::bitblt_rect(to.hdc(), ds::rect(0, 0, 2, 2), from.hdc(), {2, 0}, SRCCOPY);
    GdiFlush();
    EXPECT_EQ(target.at(0, 0), blue);

    const ds::brush yellow_brush(RGB(255, 255, 0));
    EXPECT_TRUE(ds::fill_rect(to.hdc(), ds::rect(0, 7, 8, 8), yellow_brush.handle()));
    EXPECT_TRUE(ds::set_text_color(to.hdc(), RGB(1, 2, 3)));
    EXPECT_EQ(GetTextColor(to.hdc()), RGB(1, 2, 3));
    EXPECT_TRUE(ds::set_bk_mode(to.hdc(), TRANSPARENT));
    EXPECT_EQ(GetBkMode(to.hdc()), TRANSPARENT);
    ds::selected_object pen = to.select(GetStockObject(WHITE_PEN));
    EXPECT_TRUE(ds::move_to(to.hdc(), 0, 6));
    EXPECT_TRUE(ds::line_to(to.hdc(), 8, 6));
    GdiFlush();
    EXPECT_EQ(target.at(0, 7), yellow);
    EXPECT_EQ(target.at(5, 6), white);
    ds::selected_object hollow = to.select(GetStockObject(NULL_BRUSH));
    EXPECT_TRUE(ds::draw_rectangle(to.hdc(), ds::rect(1, 1, 7, 7)));
    EXPECT_TRUE(ds::gdi_flush());
    EXPECT_EQ(target.at(1, 3), white);

    // SetDIBits into a compatible bitmap
    ds::device_context screen = ds::device_context::for_window(GetDesktopWindow());
    const auto b = ds::bitmap::compatible(screen.hdc(), 4, 4);
    EXPECT_TRUE(ds::setdibits(screen.hdc(), b->handle(), 0, 4, source.bits, source.info.get()));
    EXPECT_EQ(pixel_of(*b, 0, 0), red);
    EXPECT_EQ(pixel_of(*b, 3, 3), blue);
}

TEST(DrawingCalls, FailuresAreBoundedReportedAndSurvived) {
    // a brush is no DC: every call on it fails every time
    const ds::brush not_a_dc(RGB(1, 1, 1));
    const HDC bad = reinterpret_cast<HDC>(not_a_dc.handle());
    dib pixels(2, 2);
    {
        log_capture log;
        EXPECT_FALSE(ds::stretchblt(bad, 0, 0, 2, 2, bad, 0, 0, 1, 1));
        EXPECT_FALSE(ds::setdibits(bad, nullptr, 0, 2, pixels.bits, pixels.info.get()));
        EXPECT_FALSE(ds::device_context::wrap(bad).set_bk_color_black());
        EXPECT_EQ(log.text.str(),
                  "StrechBlt in gdi failed1 times\nStrechBlt in gdi failed2 times\nStrechBlt in gdi failed3 times\n"
                  "SetDIBits in gdi failed1 times\nSetDIBits in gdi failed2 times\nSetDIBits in gdi failed3 times\n"
                  "SetBkColor in gdi failed1 times\nSetBkColor in gdi failed2 times\nSetBkColor in gdi failed3 times\n");
    }
    {
        log_capture log;
        EXPECT_EQ(message_of([&] { ds::bitblt(bad, 0, 0, 1, 1, bad, 0, 0, SRCCOPY); }), L"BitBlt() failed!");
        EXPECT_EQ(log.text.str(), "bitblt failed 1 times\n");
    }
    {
        // (Wine's FillRect answers 1 whatever happens, so fill_rect cannot be made to fail here)
        wide_capture out(std::wcout);
        EXPECT_FALSE(ds::set_text_color(bad, 0));
        EXPECT_FALSE(ds::set_bk_mode(bad, OPAQUE));
        EXPECT_FALSE(ds::move_to(bad, 0, 0));
        EXPECT_FALSE(ds::line_to(bad, 1, 1));
        EXPECT_FALSE(ds::draw_rectangle(bad, ds::rect(0, 0, 1, 1)));
        EXPECT_FALSE(ds::device_context::wrap(bad).set_halftone_stretch_mode());
        std::wstring expected;
        for (const wchar_t* what : {L"SetTextColor", L"SetBkMode", L"MoveToEx", L"LineTo", L"Rectangle", L"SetStrechBltMode"})
            for (int i = 1; i <= ds::gdi_attempts; ++i)
                expected += std::wstring(what) + L" in gdi failed" + std::to_wstring(i) + L" times\n";
        EXPECT_EQ(out.text(), expected);
    }
    {
        wide_capture err(std::wcerr);
        ds::invalidate_rect(reinterpret_cast<HWND>(0x1234));
        EXPECT_EQ(err.text(), L"InvalidateRect in gdi failed1 times\n");
    }
}

// What a dialog-like window draws, read back from the screen, and kept as a picture to look at.
TEST(Screen, WhatAWindowDrawsIsOnTheScreen) {
    auto w = popup(200, 150, 240, 140);
    const ds::font f = ds::font::bold();
    int paints = 0;
    w->set_message_handler(WM_PAINT, [&](ds::window& self, WPARAM, LPARAM) {
        ds::paint_guard paint(self.hwnd());
        const HDC dc = paint.dc().hdc();
        const ds::brush back(RGB(40, 60, 160)), panel(RGB(230, 120, 20));
        ds::fill_rect(dc, ds::rect(0, 0, 240, 140), back.handle());
        ds::region::from_rect(ds::rect(20, 70, 220, 120)).fill(dc, panel);
        ds::selected_object pen = paint.dc().select(GetStockObject(WHITE_PEN));
        ds::move_to(dc, 20, 60);
        ds::line_to(dc, 220, 60);
        f.draw_text(dc, ds::rect(0, 10, 240, 50), L"Zentrova \x65E5\x672C", ds::font_alignment_h::centre,
                    ds::font_alignment_v::centre, RGB(255, 255, 255), true);
        ++paints;
        return ds::message_result{0, true};
    });
    w->set_region(ds::region::rounded(240, 140));
    w->show();
    w->update();
    ASSERT_TRUE(pump_until([&] { return paints > 0; }));
    GdiFlush();

    dib shot(280, 180);
    capture(shot, 180, 130); // the window with 20 pixels around it
    EXPECT_EQ(shot.at(20 + 120, 20 + 100), rgb(230, 120, 20));
    EXPECT_EQ(shot.at(20 + 5, 20 + 65), rgb(40, 60, 160));
    EXPECT_EQ(shot.at(20 + 120, 20 + 60), white);
    EXPECT_EQ(shot.at(20, 20), black); // a rounded corner shows the black root window
    int text = 0;
    for (int y = 20 + 10; y < 20 + 50; ++y)
        for (int x = 20; x < 260; ++x) text += shot.at(x, y) == white;
    EXPECT_GT(text, 30);

    // kept beside the test executable (under build/) for a look
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring file(path, n);
    file = file.substr(0, file.find_last_of(L"\\/") + 1) + L"gui_screenshot.bmp";
    std::vector<std::uint8_t> out(54, 0);
    out[0] = 'B';
    out[1] = 'M';
    const std::uint32_t pixel_bytes = shot.width * shot.height * 4;
    put32(out, 2, 54 + pixel_bytes);
    put32(out, 10, 54);
    std::memcpy(&out[14], &shot.info.header, 40);
    const auto* bits = static_cast<const std::uint8_t*>(shot.bits);
    out.insert(out.end(), bits, bits + pixel_bytes);
    std::ofstream(std::filesystem::path(file), std::ios::binary).write(reinterpret_cast<const char*>(out.data()), out.size());
}

} // namespace
