// Read back from the screen: the transfer list shows each item kind with its own picture, and a
// tool tip draws its text as it stands ("&" is a character there, not a mnemonic).
#include "gui/controls/list_view.hpp"
#include "gui/dialogs/tooltip.hpp"
#include "windows/gdi.hpp"

#include "dialog_support.hpp"
#include "gui_support.hpp"

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <array>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

using namespace gui_test;

struct RowImagesAndTips : ::testing::Test {
    void SetUp() override { ensure_class(); }
};

bool near_colour(std::uint32_t p, std::uint32_t c) {
    for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((c >> shift) & 0xFF)) > 8) return false;
    return true;
}

// The artwork's tiles: clipboard text on yellow, a link (a chain) on green, a file (a page) on blue.
TEST_F(RowImagesAndTips, EachTransferRowShowsThePictureOfItsKind) {
    const auto parent = popup(300, 200, 360, 200, WS_POPUP | WS_VISIBLE);
    ds::gui::controls::ListView list(0, 10, 10, 330, 150, WS_CHILD | WS_VISIBLE, parent.get(), false, 2,
                                     ds::gui::controls::ListView::transfers);
    const struct {
        int kind;
        const wchar_t* name;
        std::uint32_t tile;
    } rows[] = {{0, L"clipboard text", rgb(214, 160, 40)}, {1, L"a link", rgb(40, 140, 118)}, {2, L"a file", rgb(60, 110, 200)}};
    for (const auto& r : rows) list.add_transfer_entry(r.kind, r.kind + 10, r.name, 100);

    // the tile colour that covers most of a row's icon on the screen
    const auto shown_tile = [&](int kind) {
        RECT icon{};
        icon.left = LVIR_ICON;
        SendMessageW(list.hwnd(), LVM_GETITEMRECT, static_cast<WPARAM>(list.find_by_param(kind + 10)), reinterpret_cast<LPARAM>(&icon));
        POINT at{icon.left, icon.top};
        ClientToScreen(list.hwnd(), &at);
        dib pixels(icon.right - icon.left, icon.bottom - icon.top);
        capture(pixels, at.x, at.y);
        std::array<int, 3> counts{};
        for (int y = 0; y < pixels.height; ++y)
            for (int x = 0; x < pixels.width; ++x)
                for (std::size_t i = 0; i < 3; ++i) counts[i] += near_colour(pixels.at(x, y), rows[i].tile);
        std::size_t most = 0;
        for (std::size_t i = 1; i < 3; ++i)
            if (counts[i] > counts[most]) most = i;
        return counts[most] > 20 ? rows[most].tile : 0u;
    };
    const auto all_shown = [&] {
        for (const auto& r : rows)
            if (shown_tile(r.kind) != r.tile) return false;
        return true;
    };
    pump_until(all_shown);
    for (const auto& r : rows) EXPECT_EQ(shown_tile(r.kind), r.tile) << "kind " << r.kind << ", " << zv_test::narrow(r.name);
    dialog_test::screenshot(parent->hwnd(), "transfer_rows");
}

// ink: the black text on the tip's light yellow
std::string ink_of(const dib& d) {
    std::string s;
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) s += ((d.at(x, y) >> 8) & 0xFF) < 0x80 ? '#' : '.';
    return s;
}

TEST_F(RowImagesAndTips, AToolTipShowsAnAmpersandAsItStands) {
    const std::wstring text = L"Save & quit";
    const auto owner = popup(500, 400, 100, 40, WS_POPUP | WS_VISIBLE);
    ds::tooltip tip(*owner, [&](ds::basic_point<long>) { return std::make_pair(text, true); });
    SetCursorPos(100, 100); // away from the owner: no move of the pointer closes the tip
    owner->send_message(WM_MOUSEHOVER, 0, 0);
    ASSERT_NE(tip.popup(), nullptr);
    const HWND shown = tip.popup()->hwnd();
    const ds::rect client = tip.popup()->client_rect();

    // the text drawn as it stands, off the screen, in the tip's font and colours
    const ds::font f;
    dib expected(client.width(), client.height());
    {
        ds::device_context screen = ds::device_context::for_window(GetDesktopWindow());
        ds::device_context memory = ds::device_context::compatible_with(screen.hdc());
        ds::selected_object selection = memory.select(expected.handle);
        const ds::rect measured = f.calc_text_rect(memory.hdc(), text, ds::rect(0, 0, ds::tooltip::max_text_width, 0), DT_NOPREFIX);
        EXPECT_EQ(client.width(), measured.width() + 1) << "the tip is measured for the whole text";
        EXPECT_EQ(client.height(), measured.height() + 1);
        ds::brush yellow(0x99FFFF);
        ds::fill_rect(memory.hdc(), client, yellow.handle());
        f.draw_text(memory.hdc(), client, text, ds::font_alignment_h::left, ds::font_alignment_v::top, RGB(0, 0, 0), true,
                    DT_NOPREFIX);
        GdiFlush();
    }
    const std::string wanted = ink_of(expected);
    ASSERT_NE(wanted.find('#'), std::string::npos);
    dib on_screen(client.width(), client.height());
    const auto same = [&] {
        POINT at{0, 0};
        ClientToScreen(shown, &at);
        capture(on_screen, at.x, at.y);
        return ink_of(on_screen) == wanted;
    };
    pump_until(same);
    std::ostringstream rows;
    const std::string got = ink_of(on_screen);
    for (int y = 0; y < client.height(); ++y)
        rows << got.substr(static_cast<std::size_t>(y * client.width()), static_cast<std::size_t>(client.width())) << "   "
             << wanted.substr(static_cast<std::size_t>(y * client.width()), static_cast<std::size_t>(client.width())) << "\n";
    EXPECT_TRUE(same()) << "on the screen, and as it should be:\n" << rows.str();
}

} // namespace
