// The rules behind the dialogs that need no window: the background's pixels, what a link label
// opens, a row's two columns, the links the presenter sends and a participant opens, the proxy port check, the
// transfer windows' progress and link history, where a new window goes.
#include "foundation/strings.hpp"
#include "gui/rules/link_target.hpp"
#include "gui/rules/picture_painting.hpp"
#include "gui/rules/proxy_input.hpp"
#include "gui/rules/row_columns.hpp"
#include "gui/rules/transfer_rules.hpp"
#include "gui/rules/window_placement.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bg = ds::gui::Background;

namespace {

// overlays of a fixed size in one colour, with a key-coloured first column
bg::overlay_image plain_overlay(int id) {
    bg::overlay_image image;
    image.width = 4;
    image.height = 3;
    // The id goes into the colour, so a painted pixel tells which overlay it came from: id 1 gives
    // 0x102031. The 12 pixels are 4 columns by 3 rows.
    image.pixels.assign(12, 0x102030u + static_cast<std::uint32_t>(id));
    // Rows lie one after the other, so the key-coloured column sits at indexes 0, 4 and 8.
    for (int y = 0; y < 3; ++y) image.pixels[static_cast<std::size_t>(y * 4)] = bg::overlay_key;
    return image;
}

// A black picture with a canvas that paints straight into its pixels. The canvas is built on
// pixels.data(), so pixels must stay declared before it and must not be resized afterwards; a
// copied picture would have a canvas still bound to the buffer of the first one.
struct picture {
    int width, height;
    std::vector<std::uint32_t> pixels;
    bg::pixel_canvas canvas;
    picture(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w * h), 0), canvas(pixels.data(), w, h) {}
    // Coordinates count from 1: (x, y) is pixels[(y - 1) * width + x - 1], and x == width is the
    // last column.
    std::uint32_t at(int x, int y) const { return canvas.get(x, y); }
};

// Red goes to bits 16 to 23, green to 8 to 15, blue to the lowest byte. Nothing is clamped, so
// each part has to be within 0 to 255 or it spills into its neighbour.
constexpr std::uint32_t rgb(int r, int g, int b) { return static_cast<std::uint32_t>(r << 16 | g << 8 | b); }

TEST(Background, ColourHelpers) {
    // The second argument is a percentage applied to each channel: 100, 50 and 2 at 150 percent
    // are 150, 75 and 3.
    EXPECT_EQ(bg::scale(rgb(100, 50, 2), 150), rgb(150, 75, 3));
    // Red would be 200 x 130 / 100 = 260 and is held at 255, while green reaches 130 unhindered:
    // the limit works per channel.
    EXPECT_EQ(bg::scale(rgb(200, 100, 0), 130), rgb(255, 130, 0)) << "256 or more gives 255";
    // 10 x -10 / 100 is -1, and a negative result ends at 255, not at 0.
    EXPECT_EQ(bg::scale(rgb(10, 0, 0), -10), rgb(255, 0, 0)) << "below zero gives 255";
    // The two numbers are the weights of the two colours. Red is (35 x 3 + 15 x 5) / 8 = 22.5, cut
    // to 22; green is 449 / 8, cut to 56; blue is 379 / 8, cut to 47.
    EXPECT_EQ(bg::blend(bg::top_colour, bg::bottom_colour, 3, 5), rgb(22, 56, 47));
    EXPECT_EQ(bg::swap_red_blue(0x353A23), bg::top_colour);
    EXPECT_EQ(bg::swap_red_blue(0x2C370F), bg::bottom_colour);
}

TEST(Background, FrameRingsOfAMessageBox) {
    // kind 3, 418 x 210: below the header edge the border is lightened by 15 percent
    picture p(418, 210);
    bg::paint_kind(p.canvas, 3, &plain_overlay);
    // The ring colour 55, 140, 117 times 115 / 100 is 63.25, 161 and 134.55; the fractions are
    // cut, not rounded.
    EXPECT_EQ(p.at(1, 150), rgb(63, 161, 134));
    EXPECT_EQ(p.at(4, 150), rgb(63, 161, 134));
    // The fifth ring has a colour of its own: 66, 168, 141 become 75, 193 and 162 after the same
    // lightening.
    EXPECT_EQ(p.at(5, 150), rgb(75, 193, 162));
    // The sixth pixel is still the 0 the picture was filled with, so the frame leaves a black line
    // between its rings and the inside.
    EXPECT_EQ(p.at(6, 150), 0u);
    EXPECT_EQ(p.at(418, 150), rgb(63, 161, 134)) << "the right border mirrors the left";
    // above the edge the rings keep their colours
    EXPECT_EQ(p.at(1, 60), rgb(55, 140, 117));
    EXPECT_EQ(p.at(5, 60), rgb(66, 168, 141));
}

// Calls the painting steps one by one instead of paint_kind, so that the header edge can be
// compared with exact colours before light changes them. The order matters: the edge is drawn over
// the gradient, which fills the area inside the six border pixels, 7 to 412 across and 7 to 204
// down.
TEST(Background, HeaderEdgeOfKindFiveBeforeTheLight) {
    picture p(418, 210);
    p.canvas.frame();
    p.canvas.vertical_gradient(7, 7, 412, 204, bg::top_colour, bg::bottom_colour);
    // A copy of the pixels, since header_edge paints into the same buffer and its first row is
    // compared with what was there.
    std::vector<std::uint32_t> before = p.pixels;
    p.canvas.header_edge(100);
    // The curve is finished by row 123, so from there down the inside is one flat colour. ASSERT
    // stops at the first wrong pixel; 82 rows of 406 pixels could otherwise report some 33,000
    // failures.
    for (int y = 123; y <= 204; ++y)
        for (int x = 7; x <= 412; ++x) ASSERT_EQ(p.at(x, y), bg::bottom_colour) << x << "," << y;
    // The row given to header_edge is itself left alone over the full width, border included. Row
    // 100 starts at index 99 x 418 because rows count from 1.
    for (int x = 1; x <= 418; ++x) ASSERT_EQ(p.at(x, 100), before[static_cast<std::size_t>(99 * 418 + x - 1)]) << x;
    // between them the edge is a curve: the sides fill before the middle
    EXPECT_EQ(p.at(10, 110), bg::bottom_colour);
    // Column 209 is the middle of 418, where the curve reaches lowest, so ten rows down the
    // gradient still shows there.
    EXPECT_NE(p.at(209, 110), bg::bottom_colour);
}

// The step is worked out from the absolute row, not from the distance to the first row. The first
// row therefore does not have the start colour, and the last one runs past the end colour: 20,
// although 0x323232 is 50. Counting from the first row would shift every shade.
TEST(Background, GradientUsesTheRowItself) {
    picture p(10, 40);
    p.canvas.vertical_gradient(1, 7, 10, 30, 0x969696, 0x323232);
    // 150 - 7 x 100 / 23 = 120 at the first row, 150 - 30 x 100 / 23 = 20 at the last
    EXPECT_EQ(p.at(1, 7), rgb(120, 120, 120));
    EXPECT_EQ(p.at(1, 30), rgb(20, 20, 20));
    // The row just before the first one is not touched.
    EXPECT_EQ(p.at(1, 6), 0u);
}

TEST(Background, OverlaysSkipTheKeyAndThePictureEdge) {
    picture p(6, 4);
    // The offset counts from 0, so the overlay's top left pixel lands on (4, 3). Its 4 x 3 pixels
    // would cover columns 4 to 7 and rows 3 to 5 of a 6 x 4 picture; without clipping, column 7
    // would run into the next row and row 5 past the end of the buffer.
    p.canvas.overlay(3, 2, plain_overlay(1));
    EXPECT_EQ(p.at(4, 3), 0u) << "key colour: not written";
    EXPECT_EQ(p.at(5, 3), 0x102031u);
    EXPECT_EQ(p.at(6, 4), 0x102031u);
    // the rest falls outside and is dropped
}

TEST(Background, KindsPaintTheirOverlays) {
    std::vector<int> asked;
    // Notes each id before it hands out the image, so a test sees which overlays a kind asks for
    // and in what order.
    const bg::overlay_source recording = [&](int id) {
        asked.push_back(id);
        return plain_overlay(id);
    };
    // Each kind with its overlay ids in the order of painting. The vectors are compared element by
    // element, so a changed order fails just as a missing id does; kind 14 must ask for nothing.
    const std::pair<int, std::vector<int>> cases[] = {
        {0, {176, 175}}, {3, {176, 146}}, {13, {176, 146}}, {5, {176}}, {10, {400}}, {11, {300}}, {12, {380}}, {14, {}}};
    for (const auto& [kind, ids] : cases) {
        asked.clear();
        picture p(300, 220);
        bg::paint_kind(p.canvas, kind, recording);
        EXPECT_EQ(asked, ids) << "kind " << kind;
    }
    // kind 13 puts its sign at (25, 45): its first non-key pixel lands on (27, 46)
    picture p(250, 255);
    bg::paint_kind(p.canvas, 13, &plain_overlay);
    // The sign's first column is the key colour and is skipped, which moves the first visible
    // pixel from x = 26 to 27. The colour with 146 in it shows that the sign was painted, and not
    // covered by overlay 176.
    EXPECT_EQ(p.at(27, 46), 0x102030u + 146);
}

TEST(Background, LightBrightensTheTopLeft) {
    picture p(418, 210);
    bg::paint_kind(p.canvas, 5, &plain_overlay);
    const std::uint32_t top_left = p.at(8, 40), bottom_right = p.at(410, 200);
    // The mask keeps green alone, so the comparison is not decided by red, which stands in higher
    // bits.
    EXPECT_GT(top_left & 0xFF00, bottom_right & 0xFF00);
}

TEST(LinkTarget, WhatALabelOpens) {
    const std::pair<std::wstring, std::optional<std::wstring>> cases[] = {
        {L"http://example.com/a?b=c", L"http://example.com/a?b=c"},
        {L"https://x.y", L"https://x.y"},
        {L"ftp://files.example", std::nullopt},
        {L"www.example.com", L"http://www.example.com"},
        {L"a@b.cd", L"mailto:a@b.cd"},
        {L"first.last@mail.example.org", L"mailto:first.last@mail.example.org"},
        {L"mailto:a@b.cd", L"mailto:a@b.cd"},
        {L"mailto:word", std::nullopt},
        {L"httpfoo", std::nullopt},
        {L"wwwcalc.exe", std::nullopt},
        {L"www.", std::nullopt},
        {L"calc.exe", std::nullopt},
        {L"a@b c", std::nullopt},
        {L"a@b.", std::nullopt},
        {L"a@.b", std::nullopt},
        {L"a@@b.c", std::nullopt},
        {L"a@b.c|calc", std::nullopt},
        {L"http://", std::nullopt},
        {L"http://a b", std::nullopt},
        {L"http://a\"b", std::nullopt},
        {L"http://a.b\" --x", std::nullopt},
        {L"https://a<b>", std::nullopt},
        {L"http://a\u3000b", std::nullopt},
        {L"www.a.b/`x`", std::nullopt},
        {L"word", std::nullopt},
        {L"", std::nullopt},
        {L"http://" + std::wstring(3000, L'a'), std::nullopt},
        // the bound holds for what is opened, too
        {L"www.a." + std::wstring(ds::max_url_length - 6, L'b'), std::nullopt},
        {L"x@a." + std::wstring(ds::max_url_length - 4, L'b'), std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ds::gui::controls::link_target(text), expected) << std::string(text.begin(), text.begin() + std::min<std::size_t>(text.size(), 40));
}

// Text for failure messages only: at most 40 characters, because some cases are as long as a whole
// URL may be, and each character is simply narrowed, so anything beyond ASCII comes out garbled.
std::string shown(const std::wstring& text) {
    return std::string(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(text.size(), 40)));
}

TEST(LinkTarget, WhatThePresenterSendsAndAParticipantOpens) {
    const std::wstring hostile[] = {L"http://a.b\" --x", L"mailto:mailto:a@b.c'd", L"http://a.b c", L"http://a.b\tc", L"http://a.b\x01",
                                    L"http://a.b<", L"http://a.b>", L"http://a.b\\c", L"http://a.b^", L"http://a.b{",
                                    L"http://a.b|c", L"http://a.b}", L"http://a.b`", L"http://a.b\x7f",
                                    L"http://a." + std::wstring(ds::max_url_length, L'b')};
    // typed, sent, opened by the participant as received
    const struct {
        std::wstring typed;
        std::optional<std::wstring> sent;
    } sending[] = {
        {L"example.org", L"http://example.org"},
        {L"https://example.org/x", L"https://example.org/x"},
        {L"a@b.c", L"mailto:a@b.c"},
        {L"mailto:a@b.c", L"mailto:a@b.c"},
        {L"http://localhost", std::nullopt},
        {L"localhost", std::nullopt},
        {L"ftp://files.example.org", std::nullopt},
        {L"javascript://a.b", std::nullopt},
        {L"file://server.x/share", std::nullopt},
    };
    for (const auto& c : sending) EXPECT_EQ(ds::gui::controls::outgoing_link_target(c.typed), c.sent) << shown(c.typed);
    // Both directions must refuse these by themselves: the participant's check does not rely on
    // the presenter's having run.
    for (const auto& h : hostile) {
        EXPECT_EQ(ds::gui::controls::outgoing_link_target(h), std::nullopt) << shown(h);
        EXPECT_EQ(ds::gui::controls::received_link_target(h), std::nullopt) << shown(h);
    }
    // the marks and overrides of text direction show a link other than the one it opens
    for (const wchar_t mark : {L'\u061C', L'\u200E', L'\u200F', L'\u202A', L'\u202B', L'\u202C', L'\u202D', L'\u202E',
                               L'\u2066', L'\u2067', L'\u2068', L'\u2069'}) {
        const std::wstring m(1, mark);
        // The mark is tried in a path, in a host, after an address and before one, so a check of
        // only one part of the link would fail here.
        for (const std::wstring& h : {L"https://a.b/" + m + L"fdp.exe", L"http://a" + m + L".b", L"a@b.c" + m, L"mailto:" + m + L"a@b.c"}) {
            // The marks are invisible when printed; the number tells which one failed.
            SCOPED_TRACE(static_cast<int>(mark));
            EXPECT_EQ(ds::gui::controls::outgoing_link_target(h), std::nullopt) << shown(h);
            EXPECT_EQ(ds::gui::controls::received_link_target(h), std::nullopt) << shown(h);
            EXPECT_EQ(ds::gui::controls::link_target(h), std::nullopt) << shown(h);
        }
    }
    const std::pair<std::wstring, std::optional<std::wstring>> receiving[] = {
        {L"http://example.org", L"http://example.org"},
        {L"https://a.b/c?d", L"https://a.b/c?d"},
        {L"mailto:a@b.c", L"mailto:a@b.c"},
        {L"a@b.c", L"mailto:a@b.c"},
        // a text without a scheme is no link a participant opens
        {L"example.org", std::nullopt},
        {L"www.example.org", std::nullopt},
        {L"http://mailto:a@b.c", L"http://mailto:a@b.c"}, // an address like any other, at host b.c
        {L"mailto:word", std::nullopt},
        {L"ftp://a.b", std::nullopt},
        {L"", std::nullopt},
        {L"http://a." + std::wstring(ds::max_url_length - 9, L'b'), L"http://a." + std::wstring(ds::max_url_length - 9, L'b')},
        {L"http://a." + std::wstring(ds::max_url_length - 8, L'b'), std::nullopt},
    };
    for (const auto& [received, opened] : receiving)
        EXPECT_EQ(ds::gui::controls::received_link_target(received), opened) << shown(received);
}

// A received mail link is an address and nothing more: one that asks the mail program for more
// (an attachment, headers, a body) opens nothing; a plain one opens as it came, and the prompt
// names its whole domain.
TEST(LinkTarget, AReceivedMailLinkIsAPlainAddress) {
    const struct {
        std::wstring received;
        std::optional<std::wstring> opened;
        std::wstring host; // what the prompt shows beside the link
    } cases[] = {
        {L"mailto:boss@example.com?attach=C:/Users/me/Documents/secret.docx", std::nullopt, L""},
        {L"boss@example.com?attach=C:/Users/me/Documents/secret.docx", std::nullopt, L""},
        {L"mailto:a@b.c?subject=x&body=y", std::nullopt, L""},
        {L"mailto:a@b.c?cc=d@e.f", std::nullopt, L""},
        {L"mailto:a@b.c#x", std::nullopt, L""},
        {L"mailto:a@b.c/x", std::nullopt, L""},
        {L"mailto:a@b.c%3Fattach=x", std::nullopt, L""},
        {L"mailto:a%40b.c", std::nullopt, L""},
        {L"mailto:a@b.c,d@e.f", std::nullopt, L""},
        {L"mailto:?to=a@b.c", std::nullopt, L""},
        {L"mailto:a@-b.c", std::nullopt, L""},
        {L"MAILTO:a@b.c", std::nullopt, L""},
        {L"mailto:boss@example.com", L"mailto:boss@example.com", L"example.com"},
        {L"first.last+tag@mail.example.org", L"mailto:first.last+tag@mail.example.org", L"mail.example.org"},
        {L"mailto:o'brien@xn--rger-koa.de", L"mailto:o'brien@xn--rger-koa.de", L"xn--rger-koa.de"},
        // a web link may still carry a query: it is the page's own business
        {L"https://example.com/?attach=x", L"https://example.com/?attach=x", L"example.com"},
    };
    for (const auto& c : cases) {
        const auto opened = ds::gui::controls::received_link_target(c.received);
        EXPECT_EQ(opened, c.opened) << shown(c.received);
        // There is a host to compare only when something opens. It is taken from the opened link,
        // since a bare address gains its "mailto:" first.
        if (opened) {
            EXPECT_EQ(ds::gui::controls::link_host(*opened), c.host) << shown(c.received);
        }
        // the label's own check agrees
        if (c.received.rfind(L"http", 0) != 0) {
            // Web links are left out by the prefix test above; for mail, the label and the
            // received link must give the same answer, refusals included.
            EXPECT_EQ(ds::gui::controls::link_target(c.received), c.opened) << shown(c.received);
        }
    }
    // what the presenter types: a mail address with more than the address is refused, a page
    // with an "@" in its path is a page
    const std::pair<std::wstring, std::optional<std::wstring>> typed[] = {
        {L"boss@example.com?attach=C:/x", std::nullopt},
        {L"mailto:a@b.c?subject=x", std::nullopt},
        {L"a@b.c/x", std::nullopt},
        {L"first.last+tag@mail.example.org", L"mailto:first.last+tag@mail.example.org"},
        {L"media.example/@someone", L"http://media.example/@someone"},
        {L"media.example?from=a@b.c", L"http://media.example?from=a@b.c"},
        {L"https://a@b.example/", L"https://a@b.example/"},
    };
    for (const auto& [text, sent] : typed) EXPECT_EQ(ds::gui::controls::outgoing_link_target(text), sent) << shown(text);
}

TEST(LinkTarget, TheHostALinkOpens) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"http://example.org", L"example.org"},
        {L"https://www.example.org:8443/a/b?c#d", L"www.example.org"},
        {L"http://bank.example@evil.example/login", L"evil.example"},
        {L"http://a.b?x=@c.d", L"a.b"},
        {L"mailto:someone@mail.example.org", L"mail.example.org"},
        {L"mailto:a@b.c?subject=x", L"b.c"},
    };
    for (const auto& [target, host] : cases) EXPECT_EQ(ds::gui::controls::link_host(target), host) << shown(target);
}

// Range and position both count started KiB, so 1025 bytes give a range of 2, and the position
// reaches it only with the last byte. The range is at least 1, and an empty file starts out
// complete. The 5 GiB case fails if bytes are counted in 32 bits: its first step of 4 GiB would
// wrap to 0.
TEST(TransferProgress, CountsKibRoundedUpFromTheExactSize) {
    constexpr std::uint64_t gib = 1024ull * 1024 * 1024;
    const struct {
        std::uint64_t size;
        int range;
        std::vector<std::uint64_t> steps;
        // The position expected after the step of the same index; both lists need the same length,
        // as the loop reads them side by side.
        std::vector<int> positions;
    } cases[] = {
        {0, 1, {}, {}},
        {1, 1, {1}, {1}},
        {1023, 1, {1000, 23}, {1, 1}},
        {1024, 1, {1024}, {1}},
        {1025, 2, {1024, 1}, {1, 2}},
        {12288, 12, {4096, 8192}, {4, 12}},
        {5 * gib + 1, static_cast<int>(5 * 1024 * 1024 + 1), {4 * gib, gib, 1}, {4 * 1024 * 1024, 5 * 1024 * 1024, 5 * 1024 * 1024 + 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        ds::gui::dialogs::transfer_progress p;
        p.start(c.size);
        EXPECT_EQ(p.range(), c.range);
        EXPECT_EQ(p.position(), c.size == 0 ? c.range : 0);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            p.advance(c.steps[i]);
            EXPECT_EQ(p.position(), c.positions[i]) << i;
        }
        EXPECT_EQ(p.done(), c.size);
        // more than announced never runs past the end
        p.advance(5000);
        EXPECT_EQ(p.position(), c.range);
    }
    ds::gui::dialogs::transfer_progress huge;
    // Rounding up by adding 1023 first would wrap around here and give a tiny range; the result
    // has to be held at INT_MAX instead.
    huge.start(UINT64_MAX);
    EXPECT_EQ(huge.range(), INT_MAX);
}

TEST(TransferProgress, TheSizeColumnsLeadingNumberInBytes) {
    // The number is in KiB: 12 gives 12288. 4194305 KiB is more than 32 bits hold in bytes, and a
    // number too large for 64 bits gives nothing rather than a wrapped size.
    const std::pair<std::wstring, std::optional<std::uint64_t>> cases[] = {
        {L"12 KiB", 12288},
        {L"0 KiB", 0},
        {L"4194305 KiB", 4194305ull * 1024},
        {L" KiB", std::nullopt},
        {L"", std::nullopt},
        {L"99999999999999999999999 KiB", std::nullopt},
    };
    for (const auto& [column, bytes] : cases) EXPECT_EQ(ds::gui::dialogs::size_column_bytes(column), bytes) << shown(column);
}

// a row shows an item's text on one line and not beyond its bound
TEST(TransferRows, ARowShowsTheTextOnOneLine) {
    using ds::gui::dialogs::row_text;
    using ds::gui::dialogs::row_text_length;
    // A run of line breaks, tabs and control characters becomes a single blank, however long it
    // is. One at the start is not trimmed but leaves its blank too.
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"one line", L"one line"},
        {L"first\r\nsecond\nthird", L"first second third"},
        {L"a\t\tb\r\n\r\n\r\nc", L"a b c"},
        {L"\x85x\x7F\u2028y", L" x y"},
        {L"", L""},
    };
    for (const auto& [text, row] : cases) EXPECT_EQ(row_text(text), row) << shown(text);
    const std::wstring fits(row_text_length, L'x');
    EXPECT_EQ(row_text(fits), fits);
    // One character too many: the first row_text_length stay and the ellipsis comes on top, so a
    // cut row is one longer than the bound.
    EXPECT_EQ(row_text(fits + L"y"), fits + L"\u2026");
}

TEST(LinkHistory, TheSentLinkFirstOnce) {
    using list = std::vector<std::wstring>;
    EXPECT_EQ(ds::gui::dialogs::with_link_first({}, L"A"), list({L"A"}));
    // The inner call gives B, A. Sending A again moves it to the front instead of listing it
    // twice.
    EXPECT_EQ(ds::gui::dialogs::with_link_first(ds::gui::dialogs::with_link_first({L"A"}, L"B"), L"A"), list({L"A", L"B"}));
    // Every earlier copy of the link goes, not just the first, and the others keep their order.
    EXPECT_EQ(ds::gui::dialogs::with_link_first({L"C", L"A", L"B", L"A"}, L"A"), list({L"A", L"C", L"B"}));
}

TEST(ProxyPort, OneToFiveDigitsOfAPort) {
    // Leading zeros count as digits but not for the value, so "00080" is 80. 99999 has five digits
    // yet exceeds 65535, and 0 is no port. The last row holds digits of another script, which must
    // not pass as ASCII ones.
    const std::pair<std::wstring, std::optional<std::uint16_t>> cases[] = {
        {L"1", 1},         {L"8080", 8080}, {L"65535", 65535}, {L"00080", 80},   {L"0", std::nullopt},
        {L"65536", std::nullopt}, {L"99999", std::nullopt},  {L"123456", std::nullopt}, {L"12a", std::nullopt},
        {L" 80", std::nullopt}, {L"-1", std::nullopt},       {L"", std::nullopt},  {L"\u0661\u0662", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ds::gui::dialogs::parse_proxy_port(text), expected) << std::string(text.begin(), text.end());
}

// A row's columns part at its first run of blanks; one blank is part of a column.
TEST(RowColumns, TheFirstRunOfBlanksPartsTheColumns) {
    // Only the first run of two or more blanks splits, so "a  b  c" keeps "b  c" whole on the
    // right. A run at the end leaves the right column empty, one at the start the left.
    const struct {
        const wchar_t* text;
        const wchar_t* left;
        const wchar_t* right;
    } cases[] = {
        {L"Good quality       (32T Colors)", L"Good quality", L"(32T Colors)"},
        {L"ISDN                  (27 Colors)", L"ISDN", L"(27 Colors)"},
        {L"Meilleure qualit\u00e9  (16M couleurs)", L"Meilleure qualit\u00e9", L"(16M couleurs)"},
        {L"a  b  c", L"a", L"b  c"},
        {L"one column", L"one column", L""},
        {L"trailing   ", L"trailing", L""},
        {L"  leading", L"", L"leading"},
        {L"", L"", L""},
    };
    for (const auto& c : cases) {
        const ds::gui::controls::row_columns got = ds::gui::controls::split_row_columns(c.text);
        EXPECT_EQ(got.left, c.left) << ds::to_narrow(c.text);
        EXPECT_EQ(got.right, c.right) << ds::to_narrow(c.text);
    }
}

// The transfer window (528 x 420) on the 1280 x 1024 screen, centred, among the program's other
// windows: the presenter's main window (215 x 553, centred), the other transfer window.
TEST(WindowPlacement, ANewWindowGoesWhereItCoversNoOtherWhenThereIsRoom) {
    const ds::rect screen(0, 0, 1280, 1024);
    // Left, top, right, bottom: (1280 - 528) / 2 = 376 and (1024 - 420) / 2 = 302, then plus the
    // window's size.
    const ds::rect centred(376, 302, 904, 722);
    // Half pixels are rounded up here: (1280 - 215) / 2 = 532.5 gives 533. That makes the left
    // side the nearer one by a single pixel: from 376 the window moves 371 plus the gap to the
    // left, or 372 plus the gap to the right.
    const ds::rect main(533, 236, 748, 789);
    // Where nothing is free, the least covered area wins. On the 600 x 500 screen, (0, 80) covers
    // 300 x 120 + 228 x 300 = 104,400 pixels, against 110,160 at (0, 0), 111,600 at (72, 0) and
    // 117,360 at (72, 80).
    const struct {
        const char* what;
        std::vector<ds::rect> others;
        ds::rect in; // the screen, or a smaller one
        long x, y;
    } cases[] = {
        {"alone: its own place", {}, screen, 376, 302},
        {"beside a window that does not touch it", {{0, 0, 300, 200}}, screen, 376, 302},
        {"the main window at the middle: beside it, on the nearer side", {main}, screen, 533 - ds::gui::placement_gap - 528, 302},
        {"the main window and the other transfer window beside it: the other side", {main, {1, 302, 529, 722}}, screen,
         748 + ds::gui::placement_gap, 302},
        {"another at its place and no free place: at a corner, where it covers least", {centred}, screen, 0, 0},
        {"two windows and no free place: where it covers least", {{0, 0, 300, 200}, {300, 200, 600, 500}}, {0, 0, 600, 500},
         0, 80},
        {"larger than the screen: at its corner", {}, {0, 0, 500, 400}, 0, 0},
        {"kept inside a screen that does not start at 0", {}, {100, 50, 800, 600}, 272, 180},
    };
    for (const auto& c : cases) {
        // Both wishes are 528 x 420. On the smaller screens the wished place sticks out, so it has
        // to be pulled back: with a right edge of 800 and a bottom of 600 it ends at 800 - 528 =
        // 272 and 600 - 420 = 180.
        const ds::rect wanted = c.in == screen ? centred : ds::rect(400, 200, 928, 620);
        const ds::basic_point<long> at = ds::gui::free_place(wanted, c.others, c.in);
        EXPECT_EQ(at.x, c.x) << c.what;
        EXPECT_EQ(at.y, c.y) << c.what;
    }
}

} // namespace
