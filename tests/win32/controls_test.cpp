// The program's artwork as the windows load it, and the skinned controls on a real dialog.
#include "dialog_support.hpp"

#include "foundation/texts.hpp"
#include "gui/controls/button.hpp"
#include "gui/controls/check_box.hpp"
#include "gui/controls/combo_box.hpp"
#include "gui/controls/edit.hpp"
#include "gui/controls/label.hpp"
#include "gui/controls/list_view.hpp"
#include "gui/controls/progress_bar.hpp"
#include "gui/dialogs/dialog.hpp"
#include "gui/rules/row_columns.hpp"

#include <commctrl.h>

#include <iostream>
#include <memory>

using namespace dialog_test;
using ds::gui::controls::Button;

namespace {

// Written as 0x00RRGGBB to match the pixels load() returns. A COLORREF has red in the low byte, so
// the same colour there would be 0xEF7CF7.
constexpr std::uint32_t key_colour = 0xF77CEF;

// a bitmap resource's pixels, 0x00RRGGBB, top-down
struct loaded_bitmap {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    // Drops the top byte, which carries no colour in a 32-bit bitmap. There is no range check: x
    // and y must lie within the width and height.
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)] & 0xFFFFFF; }
};

// Reads a bitmap resource of the program into memory. If the resource is missing, the failure is
// recorded and an empty bitmap of width 0 comes back, so a caller that goes on to use at() has to
// check the size first.
loaded_bitmap load(int id) {
    loaded_bitmap b;
    const HBITMAP h = static_cast<HBITMAP>(LoadImageW(ds::module_instance(), MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, 0));
    EXPECT_NE(h, nullptr) << "bitmap " << id;
    if (!h) return b;
    BITMAP d{};
    GetObjectW(h, sizeof d, &d);
    b.width = d.bmWidth;
    b.height = d.bmHeight;
    b.pixels.resize(static_cast<std::size_t>(b.width * b.height));
    // The negative height asks GetDIBits for rows from the top down, so that row 0 of the vector
    // is the top row. A positive height would give the picture upside down.
    ds::bitmap_info info(b.width, -b.height);
    const HDC dc = GetDC(nullptr);
    GetDIBits(dc, h, 0, static_cast<UINT>(b.height), b.pixels.data(), info.get(), DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    // The image was loaded without LR_SHARED, so this function owns the handle and must delete it
    // once the pixels are copied.
    DeleteObject(h);
    return b;
}

// Checks the images for masked drawing. White in the mask keeps the background and black clears
// it, and the image is then combined on top. An image must therefore be black wherever the mask is
// white, or it would stain the surroundings, and it must match the mask in size.
TEST(Artwork, ButtonAndPointerSetsFollowTheMaskRules) {
    std::vector<Button::bitmap_set> sets;
    for (int type = 0; type <= 24; ++type)
        if (type != 15 && type != 17) sets.push_back(Button::bitmaps_of(type));
    // the participants' pointers: mask 116, the presenter's image 201, the others' 115
    sets.push_back({116, 201, 115, 201, 115});
    for (const Button::bitmap_set& set : sets) {
        // Holds a resource number, not the button type from the loop above.
        const int type = set.mask; // named by its mask in the messages
        const loaded_bitmap mask = load(set.mask);
        ASSERT_GT(mask.width, 0) << "mask " << type;
        int inside = 0;
        for (std::uint32_t p : mask.pixels) {
            ASSERT_TRUE((p & 0xFFFFFF) == 0 || (p & 0xFFFFFF) == 0xFFFFFF) << "mask " << type << ": black and white";
            // Black mask pixels are the button's own area. The check after the loop wants them to
            // be more than a quarter of the bitmap: a mask of 40 by 20 needs more than 200.
            inside += (p & 0xFFFFFF) == 0;
        }
        EXPECT_GT(inside, mask.width * mask.height / 4) << "mask " << type;
        for (int id : {set.normal, set.highlighted, set.pressed, set.disabled}) {
            const loaded_bitmap image = load(id);
            // Both sizes are asserted before the pixel loop, because the loop reads the image at
            // the mask's coordinates and a smaller image would be read out of range.
            ASSERT_EQ(image.width, mask.width) << id;
            ASSERT_EQ(image.height, mask.height) << id;
            for (int y = 0; y < mask.height; ++y)
                for (int x = 0; x < mask.width; ++x) {
                    // An assertion, not an expectation: one wrong pixel ends the test instead of
                    // printing a message for thousands of them.
                    if (mask.at(x, y) == 0xFFFFFF) ASSERT_EQ(image.at(x, y), 0u) << id << " outside the mask at " << x << "," << y;
                    else ASSERT_NE(image.at(x, y), 0u) << id << " is black on the button at " << x << "," << y;
                }
        }
    }
    // Types 15 and 17 are the gaps skipped above, and 25 is the first number past the end.
    EXPECT_EQ(message_of([] { Button::bitmaps_of(15); }), L"Invalid Button::bsize::type!");
    EXPECT_EQ(message_of([] { Button::bitmaps_of(17); }), L"Invalid Button::bsize::type!");
    EXPECT_EQ(message_of([] { Button::bitmaps_of(25); }), L"Invalid Button::bsize::type!");
    EXPECT_EQ(Button::bitmaps_of(24).mask, Button::bitmaps_of(12).mask);
}

TEST(Artwork, ListImagesOverlaysAndDesignsHaveTheirSizes) {
    for (int id : {112, 139, 111, 172, 110, 174, 133, 132, 134, 136, 135}) {
        const loaded_bitmap b = load(id);
        EXPECT_EQ(b.width, 14) << id;
        EXPECT_EQ(b.height, 14) << id;
    }
    const std::tuple<int, int, int> exact[] = {{300, 418, 57}, {380, 54, 19}, {400, 209, 138}};
    for (const auto& [id, w, h] : exact) {
        const loaded_bitmap b = load(id);
        EXPECT_EQ(b.width, w) << id;
        EXPECT_EQ(b.height, h) << id;
    }
    // overlays are transparent where they hold the key colour: each has some
    for (int id : {176, 175, 146, 380, 400}) {
        const loaded_bitmap b = load(id);
        int keyed = 0;
        for (std::uint32_t p : b.pixels) keyed += (p & 0xFFFFFF) == key_colour;
        // The two bounds together ask for a mixture: at least one transparent pixel, and at least
        // one that is not.
        EXPECT_GT(keyed, 0) << id;
        EXPECT_LT(keyed, b.width * b.height) << id;
    }
    // the default session logo is copied as it stands: no key colour in it
    const loaded_bitmap session_logo = load(147);
    for (std::uint32_t p : session_logo.pixels) ASSERT_NE(p & 0xFFFFFF, key_colour);
    // the program's logo fits in the title bar beside the title
    const loaded_bitmap logo = load(176);
    EXPECT_LE(logo.width, 33);
    EXPECT_LE(logo.height, 24);
}

// Counts one resource for each call. The address of the counter travels in the LONG_PTR, and
// returning TRUE keeps the enumeration going; FALSE would stop it after the first name.
BOOL CALLBACK count_resource(HMODULE, LPCWSTR, LPWSTR, LONG_PTR p) {
    ++*reinterpret_cast<int*>(p);
    return TRUE;
}

TEST(Artwork, IconsAndCursors) {
    int groups = 0;
    EnumResourceNamesW(ds::module_instance(), RT_GROUP_ICON, &count_resource, reinterpret_cast<LONG_PTR>(&groups));
    EXPECT_EQ(groups, 2) << "the file association counts icons by index";
    for (int id : {210, 211}) {
        const HICON icon = static_cast<HICON>(LoadImageW(ds::module_instance(), MAKEINTRESOURCEW(id), IMAGE_ICON, 32, 32, 0));
        EXPECT_NE(icon, nullptr) << id;
        if (icon) DestroyIcon(icon);
    }
    // LoadCursorW gives a shared cursor, which must not be destroyed. The icons above and the
    // animated cursor below are destroyed by the test.
    const HCURSOR drag = LoadCursorW(ds::module_instance(), MAKEINTRESOURCEW(138));
    EXPECT_NE(drag, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(drag, &info));
    // fIcon is false for a cursor. This matters for the next check, because the hotspot has a
    // meaning of its own just for cursors; an icon's is its centre.
    EXPECT_FALSE(info.fIcon);
    EXPECT_EQ(info.xHotspot, 16u);
    // GetIconInfo makes new bitmaps that the caller has to delete. The colour bitmap is null for a
    // black and white cursor.
    if (info.hbmMask) DeleteObject(info.hbmMask);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    EXPECT_NO_THROW(ds::load_cursor(138));
    HCURSOR animated = nullptr;
    EXPECT_NO_THROW(animated = ds::load_animated_cursor());
    EXPECT_NE(animated, nullptr);
    if (animated) DestroyCursor(animated);
}

// Gives each test a fresh visible dialog. A test makes its controls as children on its own stack,
// so they are destroyed before the fixture lets the dialog go.
struct Controls : ::testing::Test {
    std::unique_ptr<ds::gui::dialogs::Dialog> dialog;
    void SetUp() override {
        ensure_class();
        dialog = std::make_unique<ds::gui::dialogs::Dialog>(L"controls", 14, false, nullptr, true, true, 200, 150, 420, 320);
        dialog->show();
        settle();
    }
    // Turns a point in the dialog's client area into screen coordinates, which the mouse helpers
    // work in.
    POINT screen(long x, long y) {
        POINT p{x, y};
        ClientToScreen(dialog->hwnd(), &p);
        return p;
    }
};

TEST_F(Controls, ButtonTakesTheMasksSizeAndItsType) {
    Button b(L"Go", {20, 50}, 0, dialog.get(), true);
    // The button is given a position but no size, so the far corner has to come from size_of for
    // its type.
    const ds::rect r = b.rect_in_parent();
    EXPECT_EQ(r, ds::rect(20, 50, 20 + Button::size_of(0).cx, 50 + Button::size_of(0).cy));
    EXPECT_EQ(ds::window_class_name(b.hwnd()), L"Button");
    // The mask keeps the lower 32 bits, so a style value that was widened with its sign still
    // compares equal.
    EXPECT_EQ(b.style() & 0xFFFFFFFF, 0x5001000Bu);
    EXPECT_EQ(message_of([&] { Button bad(L"", {0, 0}, 15, dialog.get()); }), L"Invalid Button::bsize::type!");
    Button player(L"", {0, 0}, 24, dialog.get());
    EXPECT_EQ(player.size().cx, Button::size_of(12).cx);
}

TEST_F(Controls, AClickRunsOnTheReleaseWithoutTheCapture) {
    Button b(L"Go", {40, 60}, 0, dialog.get(), true);
    int clicks = 0;
    // Starts as a value that is neither null nor a real window. The later comparison with nullptr
    // then proves that the callback ran and found no capture.
    HWND captured = reinterpret_cast<HWND>(1);
    b.set_click_callback([&] {
        ++clicks;
        captured = GetCapture();
    });
    settle();
    const POINT c = centre_of(b.hwnd());
    mouse_to(c.x, c.y);
    // Highlighting follows from messages the mouse move causes, so the test pumps until it shows.
    // Where nothing should happen there is nothing to wait for, and the test drains the queue and
    // looks at the count instead.
    pump_until([&] { return b.highlighted(); });
    EXPECT_TRUE(b.highlighted());
    EXPECT_EQ(GetCapture(), b.hwnd()) << "hovering holds the capture";
    mouse_button(true);
    drain();
    EXPECT_EQ(clicks, 0);
    mouse_button(false);
    pump_until([&] { return clicks > 0; });
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(captured, nullptr) << "a modal box opened by the click must get the mouse";
    drain();
    EXPECT_EQ(clicks, 1) << "no second call through BN_CLICKED";

    // pressed on it, moved off, released outside: no click
    mouse_to(c.x, c.y);
    drain();
    mouse_button(true);
    drain();
    // A point well clear of the button at (40, 60). The release has to come here, after the
    // highlight has gone, for the press to be abandoned.
    const POINT away = screen(350, 250);
    mouse_to(away.x, away.y);
    pump_until([&] { return !b.highlighted(); });
    EXPECT_FALSE(b.highlighted());
    mouse_button(false);
    drain();
    EXPECT_EQ(clicks, 1);

    // pressed outside, moved onto it, released there: no click either
    mouse_button(true);
    drain();
    mouse_to(c.x, c.y);
    pump_until([&] { return b.highlighted(); });
    EXPECT_EQ(GetCapture(), b.hwnd());
    mouse_button(false);
    drain();
    EXPECT_EQ(clicks, 1) << "a release without its press on the button";
    // and the next whole click on it counts
    mouse_button(true);
    drain();
    mouse_button(false);
    pump_until([&] { return clicks > 1; });
    EXPECT_EQ(clicks, 2);
}

TEST_F(Controls, SpaceAndDialogForwardingReachTheClick) {
    Button b(L"Go", {40, 60}, 0, dialog.get(), true);
    int clicks = 0;
    b.set_click_callback([&] { ++clicks; });
    // the dialog forwards BN_CLICKED (code 0) from the control's WM_COMMAND
    dialog->send_message(WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), reinterpret_cast<LPARAM>(b.hwnd()));
    EXPECT_EQ(clicks, 1);
    // other notifications are taken by the dialog
    dialog->send_message(WM_COMMAND, MAKEWPARAM(0, BN_DOUBLECLICKED), reinterpret_cast<LPARAM>(b.hwnd()));
    EXPECT_EQ(clicks, 1);
    // The space key acts on the control with the focus. The count then goes from 1, left by the
    // forwarded message, to 2.
    SetFocus(b.hwnd());
    key(b.hwnd(), VK_SPACE);
    pump_until([&] { return clicks == 2; });
    EXPECT_EQ(clicks, 2);
    // other keys are swallowed
    EXPECT_EQ(b.send_message(WM_KEYDOWN, VK_RETURN, 0), 0);
}

TEST_F(Controls, ComboBoxKeysFollowTheirRows) {
    // With CBS_SORT the box chooses the row, so add() returns where the text landed and not the
    // order of adding.
    ds::gui::controls::ComboBox combo(20, 40, 150, 120, dialog.get(), CBS_DROPDOWNLIST | CBS_SORT, false, {});
    EXPECT_EQ(combo.add(L"m", 10), 0);
    EXPECT_EQ(combo.add(L"n", 11), 1);
    EXPECT_EQ(combo.add(L"o", 12), 2);
    // Added without a key, the row gets key 0. It moves the other three down by one, and the keys
    // below have to move with their texts: 10, 11 and 12 are now in rows 1 to 3.
    EXPECT_EQ(combo.add(L"a"), 0) << "sorts first";
    EXPECT_EQ(combo.key_of(0), 0u);
    EXPECT_EQ(combo.key_of(1), 10u);
    EXPECT_EQ(combo.key_of(2), 11u);
    EXPECT_EQ(combo.key_of(3), 12u);
    // Removes by key, not by row. Rows a, m and o remain, so key 12 moves up from row 3 to row 2.
    combo.remove_by_key(11);
    EXPECT_EQ(combo.count(), 3);
    EXPECT_EQ(combo.key_of(2), 12u);
    // A row that does not exist answers 9999 instead of throwing.
    EXPECT_EQ(combo.key_of(7), 9999u);
    EXPECT_EQ(message_of([&] { combo.remove_by_key(11); }), L"ComboBox_remove_by_key() failed!");
    EXPECT_EQ(message_of([&] { combo.selection(); }), L"No item selected!");
    combo.select(2);
    EXPECT_EQ(combo.selection(), 2);
    // The value -1 clears the selection. Windows returns CB_ERR for it although nothing is wrong,
    // so this one value must not be treated as a failure, unlike row 9 below.
    EXPECT_NO_THROW(combo.select(-1));
    EXPECT_EQ(message_of([&] { combo.select(9); }), L"ComboBox_SetCurSel() failed!");
}

// dark pixels: text drawn on a light field
std::vector<bool> dark_mask(const dib& d) {
    std::vector<bool> mask;
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
            const std::uint32_t c = d.at(x, y);
            mask.push_back(((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF) < 384);
        }
    return mask;
}

// Where the text, drawn alone in the default font, shows whole within the field's pixels: the
// left column of the first place it fits, or -1.
int found_whole(const dib& field, const std::wstring& text) {
    ds::device_context screen = ds::device_context::for_window(GetDesktopWindow());
    const ds::basic_size<long> size = ds::font().text_size(screen.hdc(), text, DT_SINGLELINE | DT_NOPREFIX);
    const int w = static_cast<int>(size.cx), h = static_cast<int>(size.cy);
    dib alone(w, h);
    alone.fill(0xFFFFFF);
    {
        // The inner block takes the bitmap out of the memory context again before its pixels are
        // read.
        ds::device_context memory = ds::device_context::compatible_with(screen.hdc());
        ds::selected_object selection = memory.select(alone.handle);
        ds::font().draw_text(memory.hdc(), ds::rect(0, 0, w, h), text, ds::font_alignment_h::left,
                             ds::font_alignment_v::top, RGB(0, 0, 0), true, DT_SINGLELINE | DT_NOPREFIX);
        // GDI may hold drawing calls back in a batch. Without the flush the bitmap's memory could
        // be read before the text is in it.
        GdiFlush();
    }
    const std::vector<bool> want = dark_mask(alone), have = dark_mask(field);
    for (int oy = 0; oy + h <= field.height; ++oy)
        for (int ox = 0; ox + w <= field.width; ++ox) {
            // The comparison ends at the first pixel that differs, which keeps trying so many
            // positions affordable.
            bool same = true;
            for (int y = 0; y < h && same; ++y)
                for (int x = 0; x < w && same; ++x)
                    same = want[static_cast<std::size_t>(y * w + x)] ==
                           have[static_cast<std::size_t>((oy + y) * field.width + ox + x)];
            if (same) return ox;
        }
    return -1;
}

// A box as narrow as the colour-depth boxes of the main windows: its rows' blanks were measured
// for another font. Drawn in columns, the chosen row's second column shows whole at the right
// edge, and the first column from the left margin on, whole where there is room and else
// shortened with an ellipsis.
TEST_F(Controls, AColumnedComboBoxShowsTheSecondColumnWhole) {
    // There is no CBS_SORT here, so the rows stay in the order of adding and an index into rows is
    // also the row in the box.
    ds::gui::controls::ComboBox combo(20, 40, 168, 100, dialog.get(), CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS,
                                      false, {});
    const struct {
        std::wstring text;
        int first_whole; // 1 whole, 0 shortened, -1 either (as the font has it)
    } rows[] = {
        {ds::texts::main_dialog_text(20), 1},
        {ds::texts::main_dialog_text(23), -1},
        {L"A name far too long for this narrow box  (16M Colors)", 0},
    };
    for (const auto& row : rows) combo.add(row.text);
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetComboBoxInfo(combo.hwnd(), &info));
    // The part of the closed box that shows the chosen row, in the box's own client coordinates.
    // It is converted to the screen before each capture.
    const RECT field = info.rcItem;
    SetFocus(dialog->hwnd()); // unfocused: dark text on the window's colour
    for (int row = 0; row < 3; ++row) {
        combo.select(row);
        const ds::gui::controls::row_columns columns = ds::gui::controls::split_row_columns(rows[row].text);
        dib pixels(field.right - field.left, field.bottom - field.top);
        int at = -1;
        pump_until([&] {
            // Each attempt asks for a new paint and gives it time to arrive, because the capture
            // reads the screen and could otherwise see the previous row.
            InvalidateRect(combo.hwnd(), nullptr, TRUE);
            settle(30);
            POINT p{field.left, field.top};
            ClientToScreen(combo.hwnd(), &p);
            capture(pixels, p.x, p.y);
            at = found_whole(pixels, columns.right);
            return at >= 0;
        }, 5000);
        ASSERT_GE(at, 0) << "the second column of row " << row << " is not shown whole";
        const ds::basic_size<long> right =
            ds::font().text_size(ds::device_context::for_window(combo.hwnd()).hdc(), columns.right, DT_SINGLELINE);
        // Allows four pixels between the text and the right edge. In a field 150 wide, a text 60
        // wide has to start at column 86 or later.
        EXPECT_GE(at + right.cx, pixels.width - 4) << "row " << row << " at the right edge";
        const std::vector<bool> dark = dark_mask(pixels);
        // Looks for the leftmost column holding a dark pixel, stopping two columns short of the
        // second column's text so that its edge is not mistaken for the first.
        int first_left = -1;
        for (int x = 0; x < at - 2 && first_left < 0; ++x)
            for (int y = 0; y < pixels.height; ++y)
                if (dark[static_cast<std::size_t>(y * pixels.width + x)]) first_left = x;
        EXPECT_GE(first_left, 0) << "row " << row << " shows no first column";
        EXPECT_LE(first_left, 4) << "row " << row;
        const int whole = found_whole(pixels, columns.left);
        const bool shortened = whole < 0;
        // A value of -1 leaves either outcome open, since whether that name fits depends on the
        // font. The checks below still hold it to one of the two forms: whole and clear of the
        // second column, or cut with an ellipsis.
        if (rows[row].first_whole >= 0) {
            EXPECT_EQ(shortened, rows[row].first_whole == 0) << "row " << row;
        }
        if (shortened) {
            EXPECT_GE(found_whole(pixels, L"..."), 0) << "row " << row << " is cut without an ellipsis";
        } else {
            EXPECT_LT(whole + ds::gui::controls::single_line_width(ds::font(), columns.left), at) << "row " << row;
        }
        screenshot(dialog->hwnd(), "combo_box_columns_" + std::to_string(row));
    }
    // the open list, as wide as the windows make it, shows the colour rows whole
    combo.send_message(CB_SETDROPPEDWIDTH, 240, 0);
    // With no row chosen, none is highlighted when the list opens. Highlighted text could be light
    // on dark, which found_whole cannot match.
    combo.select(-1);
    mouse_to(0, 0); // a pointer left over the list by an earlier test would highlight a row
    settle();
    combo.send_message(CB_SHOWDROPDOWN, TRUE, 0);
    RECT list{};
    // The window rectangle is in screen coordinates already, so unlike the field it needs no
    // conversion before the capture.
    GetWindowRect(info.hwndList, &list);
    dib pixels(list.right - list.left, list.bottom - list.top);
    const bool whole = pump_until([&] {
        settle(30);
        capture(pixels, list.left, list.top);
        // Covers just the first two rows, the colour rows. The third is made too long on purpose
        // and need not fit.
        for (int row = 0; row < 2; ++row) {
            const ds::gui::controls::row_columns columns = ds::gui::controls::split_row_columns(rows[row].text);
            if (found_whole(pixels, columns.left) < 0 || found_whole(pixels, columns.right) < 0) return false;
        }
        return true;
    }, 5000);
    EXPECT_EQ(list.right - list.left, 240);
    EXPECT_TRUE(whole) << "the open list cuts a colour row";
    screenshot_rect(RECT{list.left - 30, list.top - 30, list.right + 10, list.bottom + 10}, "combo_box_columns_open");
    combo.send_message(CB_SHOWDROPDOWN, FALSE, 0);
}

// the white pixels of a client rectangle of the dialog, as the screen shows them: the text's shape
struct text_shape {
    std::vector<bool> bright;
    int count = 0;
    int left = -1, right = -1; // the outermost columns with a white pixel
    // Compares the pixels alone, because the count and the outer columns are derived from them.
    // Two shapes are comparable when they come from rectangles of the same size.
    bool operator==(const text_shape& other) const { return bright == other.bright; }
    bool operator!=(const text_shape& other) const { return !(*this == other); }
    // Both outer columns count, hence the added one: left 3 and right 9 make 7. Without a white
    // pixel the width is 0.
    int width() const { return count ? right - left + 1 : 0; }
};

// Reads the rectangle from the screen rather than asking the control, so it sees what was really
// painted, including anything that covers the dialog.
text_shape shape_of(HWND dialog, const ds::rect& r) {
    POINT p{r.left, r.top};
    ClientToScreen(dialog, &p);
    dib pixels(r.width(), r.height());
    capture(pixels, p.x, p.y);
    text_shape shape;
    for (int y = 0; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x) {
            const std::uint32_t c = pixels.at(x, y);
            // Each channel must be above 200 on its own, so a strong single colour does not count
            // and neither do the darker pixels of smoothed edges.
            const bool white = ((c >> 16) & 0xFF) > 200 && ((c >> 8) & 0xFF) > 200 && (c & 0xFF) > 200;
            shape.bright.push_back(white);
            if (!white) continue;
            ++shape.count;
            if (shape.left < 0 || x < shape.left) shape.left = x;
            if (x > shape.right) shape.right = x;
        }
    return shape;
}

// The shape once the screen shows a paint that `wanted` accepts and that holds still; fails the
// test when none comes.
text_shape painted_shape(HWND dialog, const ds::rect& r, const std::function<bool(const text_shape&)>& wanted) {
    // Accepts a paint when two captures 30 ms apart are equal, so one caught halfway is tried
    // again. The predicate may run many times and should have no side effects. After a timeout the
    // last shape seen is still returned, so the caller goes on with a failure recorded.
    text_shape shape;
    const bool painted = pump_until([&] {
        shape = shape_of(dialog, r);
        if (!wanted(shape)) return false;
        settle(30);
        return shape_of(dialog, r) == shape;
    });
    EXPECT_TRUE(painted) << "the screen never showed the paint";
    return shape;
}

bool has_text(const text_shape& s) { return s.count > 0; }

TEST_F(Controls, ACheckBoxRepaintsItsTextWithTheCross) {
    std::vector<bool> heard;
    ds::gui::controls::CheckBox box(L"Remember me", dialog.get(), [&](bool on) { heard.push_back(on); }, 30, 80, 200, 15);
    // The two areas do not overlap: the box ends at column 48 and the text starts at 54. A change
    // in one can thus be told from a change in the other.
    const ds::rect text_area(54, 80, 200, 95), box_area(36, 80, 48, 92);
    const text_shape text = painted_shape(dialog->hwnd(), text_area, has_text);
    // The unchecked box also has white pixels, so the same predicate serves to wait for it. The
    // shape is kept to recognise both the cross and its removal.
    const text_shape empty_box = painted_shape(dialog->hwnd(), box_area, has_text);
    const POINT c = screen(40, 86);
    mouse_to(c.x, c.y);
    mouse_button(true);
    mouse_button(false);
    pump_until([&] { return !heard.empty(); });
    drain();
    EXPECT_EQ(heard, std::vector<bool>{true});
    EXPECT_TRUE(box.is_checked());
    // the cross shows that the box was painted again: the text came with it, as it was
    painted_shape(dialog->hwnd(), box_area, [&](const text_shape& s) { return s != empty_box; });
    EXPECT_TRUE(painted_shape(dialog->hwnd(), text_area, has_text) == text) << "the text stays after the click";
    // The callback runs within toggle(), so the list can be compared straight away. The click
    // above had to be pumped for first.
    box.toggle();
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));
    painted_shape(dialog->hwnd(), box_area, [&](const text_shape& s) { return s == empty_box; });
    EXPECT_TRUE(painted_shape(dialog->hwnd(), text_area, has_text) == text);
    // another text shows as another shape
    box.set_text(L"Forget me");
    // Waiting for any text would accept the old one while it is still on the screen, so the
    // predicate also demands a different shape.
    const text_shape other = painted_shape(dialog->hwnd(), text_area, [&](const text_shape& s) { return has_text(s) && s != text; });
    EXPECT_LT(other.width(), text.width());
}

TEST_F(Controls, LabelsShowAndKeepTheirTextAsItStands) {
    ds::gui::controls::Label label(ds::font_alignment_h::left, dialog.get(), L"first", 0, ds::font(), RGB(255, 255, 255),
                                   20, 40, 200, 15);
    const ds::rect area(20, 40, 220, 55);
    EXPECT_EQ(label.get_name(), L"first");
    const text_shape first = painted_shape(dialog->hwnd(), area, has_text);
    label.set_text(L"second");
    EXPECT_EQ(label.get_name(), L"second");
    // Kept across the loop below. Each wait asks for something other than the shape shown before,
    // so a stale paint is not taken for the new text.
    text_shape shown = painted_shape(dialog->hwnd(), area, [&](const text_shape& s) { return has_text(s) && s != first; });
    // "&" is a character of the text, never the mark of an underlined letter
    for (const auto& [plain, with_ampersand] : {std::pair{L"a=1b=2", L"a=1&b=2"}, std::pair{L"RD", L"R&D"}}) {
        label.set_text(plain);
        const text_shape without = painted_shape(dialog->hwnd(), area, [&](const text_shape& s) { return has_text(s) && s != shown; });
        label.set_text(with_ampersand);
        shown = painted_shape(dialog->hwnd(), area, [&](const text_shape& s) { return has_text(s) && s != without; });
        // Were the ampersand read as a prefix, \"R&D\" would show as RD with the D underlined, no
        // wider than the plain text. Three more pixels of width mean that a character was drawn.
        EXPECT_GE(shown.width(), without.width() + 3) << zv_test::narrow(with_ampersand) << " shows its ampersand";
        EXPECT_EQ(label.get_name(), with_ampersand);
    }
}

TEST_F(Controls, LinkLabelsOpenOnlyLinksAndMail) {
    // Records what the label asks to open, so that the test can compare it with the expected list;
    // it is emptied for each case.
    recorded_opener opener;
    const std::pair<std::wstring, std::vector<std::wstring>> cases[] = {
        {L"a@b.cd", {L"mailto:a@b.cd"}},
        {L"www.example.com", {L"http://www.example.com"}},
        {L"https://example.com/x", {L"https://example.com/x"}},
        {L"wwwcalc.exe", {}},
        {L"word", {}},
    };
    for (const auto& [text, expected] : cases) {
        opener.opened.clear();
        int clicked = 0;
        ds::gui::controls::hyperlink_label link(20, 100, 200, 15, dialog.get(), text, ds::font_alignment_h::left,
                                                [&] { ++clicked; });
        wide_capture errors(std::wcerr);
        // The release is sent straight to the label, so the click is handled before the next line
        // and needs neither pointer nor pumping.
        link.send_message(WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
        // The click callback runs for plain words too. What depends on the text is whether
        // something is opened or a message is written. The case of wwwcalc.exe shows that
        // beginning with www is not enough.
        EXPECT_EQ(clicked, 1);
        EXPECT_EQ(opener.opened, expected) << zv_test::narrow(text);
        if (expected.empty()) {
            EXPECT_EQ(errors.text(), L"hyperlink_label tried to open its link but it is neither mail nor url: \"" + text + L"\"!\n");
        }
    }
}

TEST_F(Controls, TransferEntriesAndParticipants) {
    ds::gui::controls::ListView files(0, 20, 40, 300, 150, WS_CHILD | WS_VISIBLE, dialog.get(), false, 2,
                                      ds::gui::controls::ListView::transfers);
    EXPECT_EQ(files.images().width(), 14u);
    files.add_transfer_entry(2, 7, L"picture.png", 5000);
    files.add_transfer_entry(0, 8, L"clip", 10);
    // The entry added second is in row 0, so picture.png is in row 1 from here on.
    EXPECT_EQ(files.item_text(0), L"clip");
    EXPECT_EQ(files.item_text(0, 1), L"20 Byte");
    // Sizes are cut down, not rounded: 5000 / 1024 is 4.88 and shows as 4. The entry of type 0
    // above was added with 10 and shows as 20 bytes.
    EXPECT_EQ(files.item_text(1, 1), L"4 KiB");
    EXPECT_EQ(files.image_of(1, 0), 2);
    EXPECT_EQ(message_of([&] { files.add_transfer_entry(3, 9, L"x", 1); }),
              L"ListView::get_file_image: unknown mail_type type!");
    // an unknown param removes nothing
    files.remove(99);
    EXPECT_EQ(files.count(), 2);
    // The argument is the param given when the entry was added, not a row. This takes picture.png
    // out and leaves clip, still found under 8.
    files.remove(7);
    EXPECT_EQ(files.count(), 1);
    EXPECT_EQ(files.find_by_param(8), 0);
    // The list has two columns, 0 and 1, so index 2 is the first one refused.
    EXPECT_EQ(message_of([&] { files.set_column_width(2, 10); }), ds::texts::list_view_text(3));

    ds::gui::controls::ListView people(0x10, 20, 200, 300, 100, WS_CHILD | WS_VISIBLE, dialog.get(), false, 3,
                                       ds::gui::controls::ListView::participants);
    EXPECT_TRUE(people.has_mouse_column());
    people.add_item(L"anna", 1);
    people.add_item(L"ben", 2);
    EXPECT_EQ(people.image_of(0, 1), 4);
    EXPECT_EQ(people.image_of(0, 2), 6);
    // Changes the mouse column of row 0 alone, from image 6 to 7. That makes the two rows
    // distinguishable for the swap below.
    people.toggle_mouse_image(0);
    EXPECT_EQ(people.image_of(0, 2), 7);
    // the row's own image is the status: anna red, ben a web participant in green
    people.set_image(0, -1, 2);
    people.set_image(1, -1, 3);
    // A swap has to carry the whole row: text, column images, status image and param. Afterwards
    // anna is in row 1 with image 7, status 2 and param 1.
    people.swap_items(0, 1);
    EXPECT_EQ(people.item_text(0), L"ben");
    EXPECT_EQ(people.image_of(1, 2), 7);
    EXPECT_EQ(people.image_of(0, -1), 3) << "the status moves with its participant";
    EXPECT_EQ(people.image_of(1, -1), 2);
    EXPECT_EQ(people.find_by_param(1), 1);
    people.select(1);
    // Asserted because the next line dereferences the result, which would be empty without a
    // selection.
    ASSERT_TRUE(people.selected_item());
    EXPECT_EQ(people.selected_item()->text, L"anna");
}

TEST_F(Controls, ApplicationListChecks) {
    ds::gui::controls::ListView apps(0, 20, 40, 300, 150, WS_CHILD | WS_VISIBLE, dialog.get(), true, 1, 0);
    std::vector<std::pair<int, bool>> heard;
    apps.set_checkbox_changed_callback([&](int i, bool on) { heard.emplace_back(i, on); });
    // Collects the warnings about missing icons, which are checked further down. It has to be in
    // place before the first row is added.
    wide_capture errors(std::wcerr);
    EXPECT_EQ(apps.add_application(L"no icons", 5, false, L"C:\\no\\such.exe"), 0);
    EXPECT_EQ(apps.add_application(L"checked", 6, true, L"C:\\no\\such.exe"), 1);
    EXPECT_EQ(apps.add_application(L"third", 7, false, L"C:\\no\\such.exe"), 2);
    ASSERT_EQ(apps.count(), 3);
    // The texts come back with a space in front that the caller did not pass, so code that
    // compares them has to allow for it.
    EXPECT_EQ(apps.item_text(0), L" no icons");
    EXPECT_EQ(apps.item_text(1), L" checked");
    EXPECT_EQ(apps.item_text(2), L" third");
    EXPECT_EQ(apps.find_by_param(6), 1);
    EXPECT_EQ(apps.find_by_param(7), 2);
    EXPECT_FALSE(apps.is_checked(0));
    EXPECT_TRUE(apps.is_checked(1));
    EXPECT_FALSE(apps.is_checked(2));
    // what the chooser hears of the rows as they came: the checked one checked
    EXPECT_EQ(heard, (std::vector<std::pair<int, bool>>{{1, true}}));
    // no icon in a file that is not there (Wine counts -1 for it, Windows 0): the warning, then SHELL32's
    EXPECT_EQ(errors.text().find(L"===================================\nWARNING: ("), 0u) << zv_test::narrow(errors.text());
    EXPECT_NE(errors.text().find(L" Icons found)\n"), std::wstring::npos);
    // There is one image for each of the three rows, even though the named file supplied none.
    EXPECT_EQ(apps.images().handle() ? ImageList_GetImageCount(apps.images().handle()) : 0, 3);
    // each change is reported once, for its row, with the new state; rows that keep theirs are not
    heard.clear();
    // Row 1 was checked from the start, so just rows 0 and 2 are reported.
    apps.check_all();
    EXPECT_EQ(heard, (std::vector<std::pair<int, bool>>{{0, true}, {2, true}}));
    heard.clear();
    apps.uncheck(1);
    EXPECT_EQ(heard, (std::vector<std::pair<int, bool>>{{1, false}}));
    EXPECT_TRUE(apps.is_checked(0));
    EXPECT_FALSE(apps.is_checked(1));
    EXPECT_TRUE(apps.is_checked(2));
    heard.clear();
    // After the single uncheck of row 1, rows 0 and 2 are the ones left to change.
    apps.uncheck_all();
    EXPECT_EQ(heard, (std::vector<std::pair<int, bool>>{{0, false}, {2, false}}));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(apps.is_checked(i)) << i;
    // the user's click on a row's box
    heard.clear();
    RECT row{};
    // LVM_GETITEMRECT reads the kind of rectangle wanted from the left field before overwriting it
    // with the answer, so it must be set before the call.
    row.left = LVIR_BOUNDS;
    ASSERT_TRUE(apps.send_message(LVM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&row)));
    LVHITTESTINFO hit{};
    // Walks along the middle of the row one pixel at a time until the hit test reports the check
    // box, so the test does not depend on where the theme puts it. The break leaves the hit on
    // that pixel.
    for (long x = row.left; x < row.right; ++x) {
        hit.pt = POINT{x, (row.top + row.bottom) / 2};
        apps.send_message(LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
        if (hit.iItem == 2 && (hit.flags & LVHT_ONITEMSTATEICON)) break;
    }
    // The loop can also run to the end of the row without a find, in which case the point would
    // lie somewhere else.
    ASSERT_TRUE(hit.iItem == 2 && (hit.flags & LVHT_ONITEMSTATEICON)) << "no check box in the row";
    POINT box = hit.pt;
    ClientToScreen(apps.hwnd(), &box);
    mouse_to(box.x, box.y);
    mouse_button(true);
    mouse_button(false);
    pump_until([&] { return !heard.empty(); }, 5000);
    EXPECT_EQ(heard, (std::vector<std::pair<int, bool>>{{2, true}}));
    EXPECT_TRUE(apps.is_checked(2));
}

TEST_F(Controls, EditAndProgressBar) {
    ds::gui::controls::Edit edit(20, 40, 150, 20, WS_CHILD | WS_VISIBLE | WS_BORDER, dialog.get(), false);
    edit.set_text(L"secret");
    EXPECT_EQ(edit.get_text(), L"secret");
    edit.password_mode(true);
    EXPECT_EQ(edit.send_message(EM_GETPASSWORDCHAR, 0, 0), ds::gui::controls::Edit::password_char);
    // The control adds this style by itself; it was not among those passed in above.
    EXPECT_EQ(edit.style() & ES_AUTOHSCROLL, ES_AUTOHSCROLL);

    ds::gui::controls::ProgressBar bar({20, 80}, {200, 20}, dialog.get());
    bar.set_range(10, 100);
    // Setting the range also moves the position to its lower end.
    EXPECT_EQ(bar.position(), 10);
    EXPECT_TRUE(bar.set_position(50));
    // Moves the control behind the wrapper's back. The next set_position then answers false, and
    // position() still gives 50, the last value that was accepted.
    bar.advance(5); // the control moved on its own
    EXPECT_FALSE(bar.set_position(60));
    EXPECT_EQ(bar.position(), 50);
}

} // namespace
