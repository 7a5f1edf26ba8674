// Read back from the screen: the transfer list shows each item kind with its own picture, the
// presenter's list each participant's state in its traffic-light colour, and a tool tip draws its
// text as it stands ("&" is a character there, not a mnemonic).
#include "gui/controls/list_view.hpp"
#include "gui/dialogs/main_dialog.hpp"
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

// What a user reads off a row icon at a glance: the colour that covers most of it.
enum class light { none, green, yellow, red, other };
const char* name_of(light l) {
    switch (l) {
    case light::green: return "green";
    case light::yellow: return "yellow";
    case light::red: return "red";
    case light::other: return "another colour";
    default: return "nothing";
    }
}
light light_of(std::uint32_t p) {
    const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    if (r > 190 && g > 150 && b < 110 && r - g < 70) return light::yellow;
    if (g > 120 && g > r + 60 && g > b + 40) return light::green;
    if (r > 150 && r > g + 90 && r > b + 90) return light::red;
    return light::other;
}
light shown_light(HWND list, int row) {
    RECT icon{};
    icon.left = LVIR_ICON;
    SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&icon));
    POINT at{icon.left, icon.top};
    ClientToScreen(list, &at);
    dib pixels(icon.right - icon.left, icon.bottom - icon.top);
    capture(pixels, at.x, at.y);
    std::array<int, 5> counts{};
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x) ++counts[static_cast<std::size_t>(light_of(pixels.at(x, y)))];
    std::size_t most = 1;
    for (std::size_t i = 2; i < 4; ++i)
        if (counts[i] > counts[most]) most = i;
    return counts[most] > 60 ? static_cast<light>(most) : light::none;
}

// The presenter's participant list: a healthy participant green, one with a connection problem
// yellow, a lost one red, as the session reports them.
TEST_F(RowImagesAndTips, EachParticipantsStateShowsInItsTrafficLightColour) {
    ds::main_dialog_callbacks callbacks;
    callbacks.hide_app_chooser = [] {};
    ds::gui::dialogs::MainDialog main(L"7", 0, 0x1F, 10, callbacks);
    main.show();
    main.add_user(21, L"Healthy", false);
    main.add_user(22, L"Troubled", false);
    main.add_user(23, L"Lost", false);
    main.set_user_status(22, 1);
    main.set_user_status(23, 2);
    main.set_user_status(21, 0);
    auto& list = main.participants();
    const struct {
        std::uint32_t id;
        light want;
    } rows[] = {{21, light::green}, {22, light::yellow}, {23, light::red}};
    const auto all_shown = [&] {
        for (const auto& r : rows)
            if (shown_light(list.hwnd(), list.find_by_param(r.id)) != r.want) return false;
        return true;
    };
    pump_until(all_shown);
    for (const auto& r : rows)
        EXPECT_STREQ(name_of(shown_light(list.hwnd(), list.find_by_param(r.id))), name_of(r.want)) << "participant " << r.id;
    dialog_test::screenshot(main.hwnd(), "participant_states");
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
