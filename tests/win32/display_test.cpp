// The guest's display, the pointer drawer's drawing, the presenter's pointer windows and the
// control monitor, drawn for real and read back from the screen.
#include "dialog_support.hpp"
#include "gui_support.hpp"

#include "engine/color.hpp"
#include "engine/image_packet.hpp"
#include "engine/ppmd.hpp"
#include "engine/rect_encoding.hpp"
#include "support/stripe_source.hpp"
#include "engine/display/mouse_drawer.hpp"
#include "windows/display/display.hpp"
#include "gui/player/player_display.hpp"
#include "windows/display/host_mouse_windows.hpp"
#include "windows/display/pointer_art.hpp"
#include "windows/grabber/controlmonitor.hpp"
#include "windows/grabber/grabber.hpp"
#include "foundation/texts.hpp"
#include "gui/dialogs/small_dialogs.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <psapi.h>

using namespace gui_test;

namespace {

// what goes to std::cerr while it lives
struct cerr_capture {
    // Declared before the saved buffer: members are initialised in order, and the next one's
    // initialiser already hands this stream's buffer to std::cerr.
    std::ostringstream text;
    std::streambuf* before = std::cerr.rdbuf(text.rdbuf());
    // The destructor body runs before the members are destroyed, so std::cerr has its own buffer
    // back before the string stream's buffer goes. Two captures alive at once must therefore end
    // in the reverse order of their start, as locals of one scope do.
    ~cerr_capture() { std::cerr.rdbuf(before); }
};

// with ZV_SHOTS set, the capture goes there as a BMP to look at
void keep_shot(const dib& d, const std::string& name) {
    const char* folder = std::getenv("ZV_SHOTS");
    if (!folder) return;
    // The two BMP headers, 14 and 40 bytes, make 54. The vector starts zeroed, so the fields not
    // written below stay 0.
    std::vector<unsigned char> file(54);
    // Four bytes a pixel keep the rows a multiple of four bytes long, so the file needs no padding
    // at the row ends.
    const std::uint32_t size = static_cast<std::uint32_t>(d.width * d.height * 4);
    zv_test::put_le32_at(file, 0, 0);
    file[0] = 'B', file[1] = 'M';
    zv_test::put_le32_at(file, 2, 54 + size);
    zv_test::put_le32_at(file, 10, 54);
    zv_test::put_le32_at(file, 14, 40);
    zv_test::put_le32_at(file, 18, static_cast<std::uint32_t>(d.width));
    // A negative height marks a BMP whose rows run from the top down, so the bits can be written
    // in the order they lie in memory.
    zv_test::put_le32_at(file, 22, static_cast<std::uint32_t>(-d.height));
    file[26] = 1, file[28] = 32;
    std::ofstream out(std::string(folder) + "/" + name + ".bmp", std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), 54);
    out.write(static_cast<const char*>(d.bits), size);
}

// one part of a frame as the host sends it at 24 bits: every cell set to its pixel
zbk::raw_vector<unsigned char> encoded_part(const std::vector<std::uint32_t>& frame, std::uint32_t w, std::uint32_t h,
                                            std::uint32_t parts, std::uint32_t part) {
    // The metrics tell where the part lies. part_offset() counts bytes and a frame cell has four,
    // hence the division by 4 below: part 1 of a 320 x 240 picture in 4 parts starts at row 60,
    // which is cell 19200.
    const ds::image_metrics m(w, h, parts, part);
    std::vector<std::uint32_t> markers(static_cast<std::size_t>(m.part_cells()));
    for (std::size_t i = 0; i < markers.size(); ++i)
        markers[i] = ds::marker::set | (frame[static_cast<std::size_t>(m.part_offset() / 4) + i] & 0xFFFFFF);
    // The encoder writes through a bare pointer, so the buffer gets the worst-case size first and
    // is cut afterwards to the length that encode() returns.
    zbk::raw_vector<unsigned char> out(ds::rect_encoding::worst_case_bytes(markers.size()));
    ds::rect_encoding enc(w, static_cast<std::uint32_t>(m.part_rows()));
    out.resize(enc.encode(markers.data(), out.data()));
    return out;
}

// one stripe's rect encoding into the display's picture and on screen, as a received packet's
// parts go once decoded
void draw_part(ds::display& d, std::uint8_t index, const zbk::raw_vector<unsigned char>& encoded) {
    ds::picture_frame& picture = d.picture();
    std::wstring error;
    // apply_part() decodes into the frame in memory and puts nothing on screen. Its result and its
    // error text both go to reported_rows(), which yields the rows to show, or nothing; without
    // rows the window is left alone. The tests with broken stripes depend on this path.
    const bool applied = picture.apply_part(index, encoded.data(), encoded.size(), &error);
    if (const auto rows = picture.reported_rows(index, applied, error)) d.show_stripes({{index, *rows, encoded.size()}});
}

// the whole frame as a received packet carries it, by the route a received packet takes
void feed(ds::display& d, const std::vector<std::uint32_t>& frame, std::uint32_t w, std::uint32_t h, std::uint32_t parts) {
    // The packet is built as decode_image_packet() expects it: one leading zero byte, then for
    // each part in order a four-byte little-endian length, a zero byte and the compressed stripe.
    // The length counts the compressed bytes alone, not the zero byte after it.
    std::vector<unsigned char> mpp{0};
    for (std::uint32_t p = 0; p < parts; ++p) {
        const auto stripe = encoded_part(frame, w, h, parts, p);
        zbk::raw_vector<unsigned char> coded;
        ppmd::compress(stripe.data(), stripe.data() + stripe.size(), coded);
        zv_test::put_le32(mpp, static_cast<std::uint32_t>(coded.size()));
        mpp.push_back(0);
        mpp.insert(mpp.end(), coded.begin(), coded.end());
    }
    ds::decode_image_packet(mpp.data(), mpp.size(), {w, h, parts, 0}, d, nullptr, "display test");
    // Decoding alone need not have painted yet; this asks the display to bring its window up to
    // date. Callers still use settle() before they read the screen.
    d.update_window(true);
}

// the screen under a window's client area
std::unique_ptr<dib> client_pixels(HWND w) {
    // A client rectangle starts at (0, 0), so its right and bottom are the width and height. Its
    // place on the screen has to come from ClientToScreen.
    RECT c{};
    GetClientRect(w, &c);
    POINT origin{0, 0};
    ClientToScreen(w, &origin);
    auto d = std::make_unique<dib>(c.right, c.bottom);
    capture(*d, origin.x, origin.y);
    return d;
}

// pumps until nothing waits to be painted
void settle(HWND w) {
    // GetUpdateRect with FALSE asks about the pending region without erasing the background, so
    // looking does not itself change what is on the screen.
    pump_until([&] {
        RECT r{};
        return !GetUpdateRect(w, &r, FALSE);
    });
    // The predicate cannot become true, so this is a plain wait with the messages still pumped. It
    // lets work that the last paint or move set off finish before the caller captures the screen.
    pump_until([] { return false; }, 50);
}

// pixels of the frame that differ from the screen at (x0, y0) of `shot`
int differences(const dib& shot, const std::vector<std::uint32_t>& frame, std::uint32_t w, std::uint32_t h, int x0 = 0,
                int y0 = 0) {
    // Compares w x h pixels and returns how many differ, 0 meaning an exact match. The frame's top
    // byte is masked off since it carries no colour. The shot must reach at least to (x0 + w, y0 +
    // h); a test that centres a 320 x 240 picture in 420 x 300 passes (50, 30).
    int n = 0;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            n += shot.at(x0 + static_cast<int>(x), y0 + static_cast<int>(y)) != (frame[std::size_t(y) * w + x] & 0xFFFFFF);
    return n;
}

// A display in a bare popup window, with a picture of 320 x 240 in 4 parts of 60 rows. The display
// is built on the parent window, which is declared first and so outlives it.
struct Display : ::testing::Test {
    static constexpr std::uint32_t W = 320, H = 240, P = 4;
    std::unique_ptr<ds::window> parent = popup(0, 0, 200, 100);
    std::unique_ptr<ds::display> d;
    std::vector<std::uint32_t> source = zv_test::synthetic_frame(W, H, 3);

    void SetUp() override { d = std::make_unique<ds::display>(parent.get()); }
    void TearDown() override {
        // The display goes while its parent window still exists; the pumping after it handles
        // messages its end left in the queue, so they do not run into the next test.
        d.reset();
        pump_until([] { return false; }, 20);
    }
    HWND hwnd() const { return parent->hwnd(); }
    // The order counts: the metrics give the display a frame to decode into, start_drawing() lets
    // the window show, and then the stripes arrive. Afterwards the window has been fitted to the
    // picture, one window pixel to one picture pixel.
    void show_source() {
        d->set_image_metrics(W, H, P);
        d->start_drawing();
        feed(*d, source, W, H, P);
        settle(hwnd());
    }
    void set_client(int w, int h) {
        // The size given here is that of the outer window. The tests take it as the client size
        // too, which holds because the popup has no frame: W + 100 by H + 60 gives a client area
        // of 420 x 300.
        SetWindowPos(hwnd(), HWND_TOP, 40, 40, w, h, SWP_SHOWWINDOW);
        settle(hwnd());
    }
};

// the visible top-level window of this thread with the caption, or null
HWND shown_window(const std::wstring& caption) { return dialog_test::window_titled(caption); }

// what a label or button of a window reads
std::vector<std::wstring> child_texts(HWND w) {
    // Hidden children and children without text are left out, so a control that exists but is not
    // shown does not count as something the user can read.
    std::vector<std::wstring> texts;
    for (const auto& c : dialog_test::children_of(w))
        if (c.visible && !c.text.empty()) texts.push_back(c.text);
    return texts;
}

bool has(const std::vector<std::wstring>& all, const std::wstring& text) {
    return std::find(all.begin(), all.end(), text) != all.end();
}

TEST_F(Display, WaitsHiddenBehindTheReceivingDialogThenFitsTheWindowToTheFirstPicture) {
    ds::texts::build_all_for(ds::texts::english);
    EXPECT_FALSE(d->waiting_notice_shown()) << "a display without a notice waits without one";
    // The first display is destroyed before the second is made, so two displays do not hang on the
    // same parent window at once.
    d.reset();
    d = std::make_unique<ds::display>(parent.get(), ds::gui::dialogs::receive_buffer_notice);
    EXPECT_FALSE(IsWindowVisible(hwnd()));
    ASSERT_TRUE(d->waiting_notice_shown());
    const HWND receiving = shown_window(L"Receiving data");
    ASSERT_TRUE(receiving);
    auto* dialog = dynamic_cast<ds::gui::dialogs::ReceiveBufferDialog*>(ds::window::object_of(receiving));
    ASSERT_TRUE(dialog) << "the skinned receiving dialog";
    const auto texts = child_texts(receiving);
    EXPECT_TRUE(has(texts, L"Pleace wait a moment, while receiving data."));
    EXPECT_TRUE(has(texts, L"Cancel"));
    EXPECT_EQ(dialog_test::joined(dialog_test::clipped_texts(receiving)), "");
    // The timer message is sent by hand, so the test does not wait for real time. Two ticks give
    // the label its two dots.
    dialog->send_message(WM_TIMER, dialog->timer_id(), 0);
    dialog->send_message(WM_TIMER, dialog->timer_id(), 0);
    EXPECT_EQ(dialog->receiving_label().get_name(), L"Receiving data..");
    dialog_test::screenshot(receiving, "display_receiving_dialog");
    wide_capture out(std::wcout);
    d->set_image_metrics(W, H, P);
    // The window is centred on the 1280 x 1024 screen: (1280 - 320) / 2 = 480 and (1024 - 240) / 2
    // = 392.
    EXPECT_EQ(out.text(), L"Fit client window. pos: (480,392), dim: (320,240).\n");
    EXPECT_FALSE(IsWindowVisible(hwnd())); // not yet drawing
    d->set_image_metrics(W, H, P);          // the same picture again only clears the frame
    // The capture still holds the single line of the first call, so the second call with equal
    // metrics neither moved the window nor reported a fit.
    EXPECT_EQ(out.text(), L"Fit client window. pos: (480,392), dim: (320,240).\n");
    EXPECT_TRUE(shown_window(L"Receiving data")) << "the dialog waits with the hidden window";
    d->start_drawing();
    EXPECT_TRUE(IsWindowVisible(hwnd()));
    EXPECT_FALSE(d->waiting_notice_shown());
    EXPECT_FALSE(shown_window(L"Receiving data"));
    wide_capture err(std::wcerr);
    d->start_drawing();
    EXPECT_EQ(err.text(), L"display::start_drawing() called but we may already draw!\n");
    // With more parts than rows some part would have no row at all: 10 parts do not go into 8
    // rows. Zero parts are refused as well, checked below through the text message_of() gives when
    // nothing is thrown.
    EXPECT_EQ(message_of([&] { d->set_image_metrics(1280, 8, 10); }),
              L"Host sent a value for image parts greater than the total height. Height was 8, image parts was 10!");
    EXPECT_NE(message_of([&] { d->set_image_metrics(1280, 1024, 0); }), L"(no exception)");
}

// the receiving dialog's Cancel closes the window the display waits in (its owner answers)
TEST_F(Display, TheReceivingDialogsCancelClosesTheWaitingWindow) {
    int closes = 0;
    // The result's true marks the message as handled, so the default processing, which would
    // destroy the window, does not follow. The test can then look at a display that is still
    // waiting.
    parent->set_message_handler(WM_CLOSE, [&](ds::window&, WPARAM, LPARAM) -> ds::message_result {
        ++closes;
        return {0, true};
    });
    d.reset();
    d = std::make_unique<ds::display>(parent.get(), ds::gui::dialogs::receive_buffer_notice);
    const HWND receiving = shown_window(ds::texts::receiving_data_text());
    ASSERT_TRUE(receiving);
    auto* dialog = dynamic_cast<ds::gui::dialogs::ReceiveBufferDialog*>(ds::window::object_of(receiving));
    ASSERT_TRUE(dialog);
    dialog_test::click_button(dialog->cancel_button().hwnd());
    EXPECT_TRUE(pump_until([&] { return closes == 1; }));
    EXPECT_TRUE(d->waiting_notice_shown()) << "the window's owner decides what its close does";
    // The handler holds a reference to the local counter, while the parent window lives on until
    // the fixture is destroyed. It has to be gone before this function returns.
    parent->remove_message_handler(WM_CLOSE);
}

// A first picture larger than the screen maximises the window when it may draw: the empty window
// never shows over the dialog before
TEST_F(Display, APictureLargerThanTheScreenMaximisesTheWindowOnlyWhenItMayDraw) {
    // The test needs a screen narrower than the 1920 pixels of its picture; on a larger one
    // nothing would be maximised.
    ASSERT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
    int shown = 0;
    // (a maximising show sends no WM_SHOWWINDOW)
    parent->set_message_handler(WM_WINDOWPOSCHANGED, [&](ds::window&, WPARAM, LPARAM l) -> ds::message_result {
        // Counts the position changes that make the window visible. The result's false lets the
        // message go on to its usual processing, so watching does not change how the window
        // behaves.
        if (reinterpret_cast<const WINDOWPOS*>(l)->flags & SWP_SHOWWINDOW) ++shown;
        return {0, false};
    });
    wide_capture out(std::wcout);
    d->set_image_metrics(1920, 1200, 10);
    EXPECT_EQ(out.text(), L"Client window too big. Maximizing...\n");
    // Gives a show that was merely posted the chance to arrive, so that the count of 0 says
    // something.
    pump_until([] { return false; }, 50);
    EXPECT_EQ(shown, 0) << "the window showed before its picture";
    EXPECT_FALSE(IsWindowVisible(hwnd()));
    d->start_drawing();
    EXPECT_TRUE(IsWindowVisible(hwnd()));
    EXPECT_TRUE(IsZoomed(hwnd()));
    EXPECT_EQ(shown, 1);
    parent->remove_message_handler(WM_WINDOWPOSCHANGED);
}

TEST_F(Display, ADecodedFrameShownOneToOneIsTheSourcePixelForPixel) {
    show_source();
    const auto shot = client_pixels(hwnd());
    keep_shot(*shot, "display_one_to_one");
    // An assertion that stops the test: differences() reads W columns from the shot and must not
    // be run on a narrower one.
    ASSERT_EQ(shot->width, static_cast<int>(W));
    EXPECT_EQ(differences(*shot, source, W, H), 0);
}

TEST_F(Display, ALargerWindowCentresThePictureBetweenBlackBands) {
    show_source();
    // The client area becomes 420 x 300 and leaves 100 columns and 60 rows over, split evenly: the
    // picture starts at (50, 30) and covers x 50 to 369 and y 30 to 269.
    set_client(W + 100, H + 60);
    const auto shot = client_pixels(hwnd());
    keep_shot(*shot, "display_centred");
    EXPECT_EQ(differences(*shot, source, W, H, 50, 30), 0);
    // The points lie just outside the picture on its four sides (x 49 and 370, y 29 and 270) and
    // in two outer corners, so a picture that is off by one pixel is noticed.
    for (const auto& [x, y] : {std::pair{0, 0}, {49, 100}, {370, 100}, {100, 29}, {100, 270}, {419, 299}})
        EXPECT_EQ(shot->at(x, y), 0u) << x << "," << y;
}

TEST_F(Display, ASmallerWindowScalesTheWholePictureOrScrollsItOneToOne) {
    // a picture of four coloured quarters
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x)
            source[std::size_t(y) * W + x] = (x < W / 2 ? 0xC00000u : 0x00C000u) | (y < H / 2 ? 0x40u : 0xC0u);
    show_source();
    // The client area is now 160 x 120, so the scaled quarters meet at (80, 60). The points read
    // below keep well away from that seam, where halftoning may mix the colours.
    set_client(W / 2, H / 2);
    auto shot = client_pixels(hwnd());
    keep_shot(*shot, "display_scaled");
    // Wine's halftone is not Windows': size and coarse content only
    EXPECT_EQ(shot->at(10, 10), 0xC00040u);
    EXPECT_EQ(shot->at(150, 10), 0x00C040u);
    EXPECT_EQ(shot->at(10, 110), 0xC000C0u);
    EXPECT_EQ(shot->at(150, 110), 0x00C0C0u);
    // one to one, scrolled to the bottom right
    d->set_draw_mode(ds::draw_mode::one_to_one);
    EXPECT_EQ(message_of([&] { d->scroll(10, 10); }), L"display::scroll() called but scrollphase is not enabled!");
    // scroll() is accepted between these two calls and throws outside them, as the line above
    // checks.
    d->enable_scrollphase(true);
    // Far more than can be scrolled: the 320 x 240 picture in a 160 x 120 window has 160 columns
    // and 120 rows to go. The excess is cut off, which leaves the bottom right quarter in view.
    d->scroll(1000, 1000);
    d->enable_scrollphase(false);
    settle(hwnd());
    shot = client_pixels(hwnd());
    keep_shot(*shot, "display_scrolled");
    // The quarter is copied out as a frame of its own, W / 2 wide, since differences() finds a
    // pixel from the width it is given.
    std::vector<std::uint32_t> quarter;
    for (std::uint32_t y = H / 2; y < H; ++y)
        for (std::uint32_t x = W / 2; x < W; ++x) quarter.push_back(source[std::size_t(y) * W + x]);
    EXPECT_EQ(differences(*shot, quarter, W / 2, H / 2), 0);
    // window points map to the picture's
    POINT corner{0, 0};
    ClientToScreen(hwnd(), &corner);
    // The argument is a screen position. The client area's top left corner now shows picture point
    // (160, 120), so the scroll offset has to be part of the mapping.
    EXPECT_EQ(d->to_image_point({static_cast<short>(corner.x), static_cast<short>(corner.y)}),
              (ds::point{static_cast<short>(W / 2), static_cast<short>(H / 2)}));
    // The marker for no position comes through unchanged instead of being mapped like a real
    // point.
    EXPECT_EQ(d->to_image_point(ds::no_position), ds::no_position);

    // a paint that fails is reported and left to the default processing
    wide_capture err(std::wcerr);
    // The unknown mode is accepted here and fails when the window is painted. One line of output
    // is expected, so the failed paint must not repeat: the default processing validates the
    // region, else Windows would go on sending WM_PAINT.
    d->set_draw_mode(7);
    settle(hwnd());
    EXPECT_EQ(err.text(), L"display::on_draw() failed: Invalid draw_mode!\n");
}

TEST_F(Display, StripesFromOutsideAreCheckedNothingIsTrusted) {
    cerr_capture err;
    zbk::raw_vector<unsigned char> junk(64, 0xFF);
    // The stripes go straight to the picture without the packet decoder, so the checks under test
    // are those of the frame. At this point it has no size and no parts yet.
    draw_part(*d, 0, junk); // before any picture
    show_source();
    // The picture has 4 parts, so the valid indexes are 0 to 3.
    draw_part(*d, 9, junk); // no such part
    draw_part(*d, 1, junk); // lengths beyond the data
    // An empty stripe for a part that does exist: there is no first byte to read, and the part has
    // to keep its former pixels.
    zbk::raw_vector<unsigned char> none;
    draw_part(*d, 2, none);
    d->update_window(true);
    settle(hwnd());
    const auto shot = client_pixels(hwnd());
    // The frame is still the source to the last pixel, so a refused stripe leaves no half-decoded
    // rows behind.
    EXPECT_EQ(differences(*shot, source, W, H), 0);
    EXPECT_NE(err.text.str().find("9 no stripe"), std::string::npos) << err.text.str();
}

PROCESS_MEMORY_COUNTERS memory_counters() {
    PROCESS_MEMORY_COUNTERS c{};
    // The structure's size has to be filled in before the call; Windows reads it to tell which
    // layout the caller has.
    c.cb = sizeof c;
    K32GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c);
    return c;
}

// A peer announces a picture a row short of the largest, then the largest: the second picture's
// frame and bitmaps are made once the first's are gone, so the process never holds two (before:
// 808 MiB at the most here against 553 MiB with one picture).
TEST_F(Display, RisingPictureSizesHoldOnePictureAtATime) {
    // At four bytes a pixel one such bitmap takes just under 128 MiB, so a second one held at the
    // same time shows clearly in the peak.
    d->set_image_metrics(8192, 4095, 8);
    const PROCESS_MEMORY_COUNTERS one = memory_counters();
    // The peak covers the whole life of the process and does not fall again. If it already lies
    // more than 64 MiB above the present use, the comparison below could not tell this test's peak
    // from the older one.
    if (one.PeakWorkingSetSize > one.WorkingSetSize + (64u << 20)) GTEST_SKIP() << "an earlier test of this process held more";
    d->set_image_metrics(8192, 4096, 8);
    const PROCESS_MEMORY_COUNTERS two = memory_counters();
    // The margin of 64 MiB is half of one 8192 x 4096 bitmap: enough for small allocations, too
    // little for an old picture kept while the new one is made.
    EXPECT_LT(two.PeakWorkingSetSize, one.WorkingSetSize + (64u << 20))
        << "MiB at the most: " << (two.PeakWorkingSetSize >> 20) << ", with the first picture: " << (one.WorkingSetSize >> 20);
    EXPECT_EQ(d->model().frame().height(), 4096u);
}

// The address space of this process, all but a few MiB for small allocations, while it lives: no
// picture's memory can be had then, as in a 32-bit process whose space is used up.
struct address_space_taken {
    std::vector<void*> blocks;
    address_space_taken() {
        // Room for the list is taken before the address space is, since a vector that had to grow
        // in the middle of the loop could find no memory.
        blocks.reserve(4096);
        // Each size is reserved until that fails and is then halved, from 1 GiB down to 1 MiB, so
        // no free gap of 1 MiB is left. MEM_RESERVE takes addresses without committing memory to
        // them.
        for (std::size_t size = std::size_t(1) << 30; size >= (1u << 20); size >>= 1)
            while (void* p = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS)) blocks.push_back(p);
        // Gives back up to 16 of the blocks taken last. Sizes only fall in the loop above, so
        // these are the smallest ones, and they leave room for the exception and its text.
        for (int i = 0; i < 16 && !blocks.empty(); ++i) {
            VirtualFree(blocks.back(), 0, MEM_RELEASE);
            blocks.pop_back();
        }
    }
    ~address_space_taken() {
        // MEM_RELEASE demands a size of 0 and the address that VirtualAlloc returned, and frees
        // that whole reservation.
        for (void* p : blocks) VirtualFree(p, 0, MEM_RELEASE);
    }
    // A copy would release the same blocks a second time.
    address_space_taken(const address_space_taken&) = delete;
    address_space_taken& operator=(const address_space_taken&) = delete;
};

// The old picture went for the refused one: the display has none (no frame, no size, no
// bitmaps), the window shows black, a pointer and a stripe meanwhile change nothing, and the next
// picture is drawn whole where the old one was.
TEST_F(Display, APictureWhoseMemoryIsRefusedLeavesNoPictureAndTheNextOneIsShown) {
    if (sizeof(void*) != 4) GTEST_SKIP() << "the address space of a 64-bit process is not used up";
    show_source();
    // A window larger than the picture, so that after the refusal both the picture's old place and
    // the bands around it can be seen to be black.
    set_client(W + 100, H + 60);
    std::wstring why;
    {
        // Lives for this block alone. The checks that follow, and the next picture, need the
        // address space again.
        address_space_taken taken;
        why = message_of([&] { d->set_image_metrics(8192, 4096, 8); });
    }
    EXPECT_NE(why.find(L"no memory for a picture of 8192 x 4096 pixels"), std::wstring::npos) << zv_test::narrow(why);
    const ds::display_model& m = d->model();
    EXPECT_EQ(m.frame().width(), 0u);
    EXPECT_EQ(m.frame().parts(), 0u);
    // The capacity is checked, not just the size: a cleared vector could still hold the old
    // picture's memory.
    EXPECT_EQ(m.frame().pixels().capacity(), 0u);
    EXPECT_EQ(m.view().image_width, 0u);
    EXPECT_EQ(m.view().image_height, 0u);

    ds::user_mouse guest;
    guest.id = 9;
    guest.name = L"R&D";
    guest.position = {20, 30};
    d->insert_mouse(guest);
    cerr_capture err;
    // A well-formed stripe of the former picture, so it is the missing frame that turns it away
    // and not broken data.
    draw_part(*d, 0, encoded_part(source, W, H, P, 0));
    d->update_window(true);
    settle(hwnd());
    auto shot = client_pixels(hwnd());
    keep_shot(*shot, "display_refused");
    int lit = 0;
    for (int y = 0; y < shot->height; ++y)
        for (int x = 0; x < shot->width; ++x) lit += shot->at(x, y) != 0;
    EXPECT_EQ(lit, 0);
    // The point lies inside the window, where the old picture was; without a picture the result is
    // an empty spot.
    EXPECT_EQ(d->locate({60, 60}), ds::picture_spot{});

    // The pointer is taken away first, so that it cannot cover pixels of the next picture in the
    // comparison at the end.
    d->erase_mouse(9);
    d->set_image_metrics(W, H, P);
    // No second start_drawing() is needed: the refused picture did not end the drawing that
    // show_source() began.
    feed(*d, source, W, H, P);
    settle(hwnd());
    shot = client_pixels(hwnd());
    keep_shot(*shot, "display_after_refused");
    EXPECT_EQ(differences(*shot, source, W, H, 50, 30), 0);
}

TEST_F(Display, PointersDrawnAndHiddenAgainLeaveTheCleanPicture) {
    show_source();
    ds::user_mouse presenter;
    presenter.id = 0;
    presenter.name = L"Hanna";
    presenter.position = {20, 30};
    ds::user_mouse guest;
    guest.id = 9;
    guest.name = L"R&D";
    guest.position = {150, 100};
    d->insert_mouse(presenter);
    d->insert_mouse(guest);
    settle(hwnd());
    auto shot = client_pixels(hwnd());
    keep_shot(*shot, "display_pointers");

    // where the mask is black the pointer's own image shows, elsewhere the picture
    const auto mask = ds::pointer_art::mask();
    // Copies of the mask and of the pointer's image, whose pixels can be read directly. The
    // expected screen is worked out from these two and the source frame.
    dib mask_bits(mask->width(), mask->height()), image_bits(mask->width(), mask->height());
    {
        ds::device_context screen = ds::device_context::for_window(GetDesktopWindow());
        ds::device_context m = ds::device_context::compatible_with(screen.hdc());
        // Each selection is declared after the context it belongs to, so it is destroyed before
        // that context.
        ds::selected_object s1 = m.select(mask->handle());
        ds::device_context out = ds::device_context::compatible_with(screen.hdc());
        ds::selected_object s2 = out.select(mask_bits.handle);
        BitBlt(out.hdc(), 0, 0, mask->width(), mask->height(), m.hdc(), 0, 0, SRCCOPY);
        // The same two contexts serve again: the target bitmap changes first, then the source from
        // the mask to the image of pointer 9, and the second copy fills image_bits.
        s2.reset(image_bits.handle);
        s1.reset(ds::pointer_art::image_of(9)->handle());
        BitBlt(out.hdc(), 0, 0, mask->width(), mask->height(), m.hdc(), 0, 0, SRCCOPY);
        // GDI may hold drawing calls back in a batch. The bitmaps' memory is read directly below,
        // so the batch has to be carried out first.
        GdiFlush();
    }
    int pointer_pixels = 0, wrong = 0;
    for (int y = 0; y < mask->height(); ++y)
        for (int x = 0; x < mask->width(); ++x) {
            const bool pointer = mask_bits.at(x, y) == 0;
            pointer_pixels += pointer;
            // The guest's pointer was inserted at (150, 100), so mask pixel (x, y) lies over
            // picture pixel (150 + x, 100 + y).
            const std::uint32_t expected = pointer ? image_bits.at(x, y) : source[std::size_t(100 + y) * W + 150 + x] & 0xFFFFFF;
            wrong += shot->at(150 + x, 100 + y) != expected;
        }
    // Without this an entirely white mask would pass: the loop would then compare nothing but the
    // picture with itself.
    EXPECT_GT(pointer_pixels, 50);
    EXPECT_EQ(wrong, 0);

    // the name's "&" is drawn, so the label is as wide as all three characters
    const ds::rect area = d->pointers().pointers().at(9).area;
    ds::device_context screen = ds::device_context::for_window(GetDesktopWindow());
    const ds::font f;
    // The area covers arrow and label, so the wider of the two decides. DT_NOPREFIX keeps the "&"
    // as a character; without it "&" marks a shortcut key and takes no width of its own, which the
    // next line confirms for this font.
    EXPECT_EQ(area.width(), std::max<long>(mask->width(), f.text_size(screen.hdc(), L"R&D", DT_NOPREFIX).cx));
    EXPECT_GT(f.text_size(screen.hdc(), L"R&D", DT_NOPREFIX).cx, f.text_size(screen.hdc(), L"R&D").cx);

    // a new stripe under a pointer shows, and the pointer stays on top of it
    std::vector<std::uint32_t> changed = source;
    // Part 1 covers rows 60 to 119, and the guest's arrow starts at row 100, so the new stripe
    // runs beneath it.
    const std::uint32_t rows = H / P;
    // Inverting changes every pixel of the stripe, whatever its colour, so a pixel left from the
    // old picture cannot pass for a new one.
    for (std::uint32_t y = rows; y < 2 * rows; ++y)
        for (std::uint32_t x = 0; x < W; ++x) changed[std::size_t(y) * W + x] ^= 0xFFFFFF;
    draw_part(*d, 1, encoded_part(changed, W, H, P, 1));
    d->update_window(true);
    settle(hwnd());
    const auto after = client_pixels(hwnd());
    const ds::rect presenters = d->pointers().pointers().at(0).area;
    int stale = 0, covered = 0;
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x) {
            const int px = static_cast<int>(x), py = static_cast<int>(y);
            const bool in_pointer = px >= 150 && px < 150 + mask->width() && py >= 100 && py < 100 + mask->height() &&
                                    mask_bits.at(px - 150, py - 100) == 0;
            // Arrow pixels must equal those of the earlier shot. Pixels outside both pointer areas
            // must equal the new frame. The rest of the two areas, where the names are written, is
            // not judged.
            if (in_pointer) covered += after->at(px, py) != shot->at(px, py);
            else if (!area.contains(ds::basic_point<long>{px, py}) && !presenters.contains(ds::basic_point<long>{px, py}))
                stale += after->at(px, py) != (changed[std::size_t(y) * W + x] & 0xFFFFFF);
        }
    EXPECT_EQ(stale, 0) << "pixels that do not show the new stripe or the picture around it";
    EXPECT_EQ(covered, 0) << "pointer pixels the stripe painted over";

    // moved, then gone: the clean picture again
    d->update_mice({{9, {200, 150}, L"R&D"}, {0, {5, 5}, L"Hanna"}});
    d->erase_mouse(0);
    d->erase_mouse(9);
    settle(hwnd());
    shot = client_pixels(hwnd());
    keep_shot(*shot, "display_pointers_gone");
    // The comparison is with the changed frame: part 1 stays inverted after the pointers have
    // gone.
    EXPECT_EQ(differences(*shot, changed, W, H), 0);
}

TEST_F(Display, AnEmptyNameIsOneLineHighAndListsBeforeDrawingChangeNothing) {
    d->set_image_metrics(W, H, P);
    d->update_mice({{4, {10, 10}, L"x"}});
    // The list came before start_drawing() and is dropped, not kept for later; the pointer appears
    // below because it is inserted anew.
    EXPECT_TRUE(d->pointers().pointers().empty());
    d->start_drawing();
    ds::user_mouse m;
    m.id = 4;
    m.position = {10, 10};
    d->insert_mouse(m);
    const auto mask = ds::pointer_art::mask();
    TEXTMETRICW metrics{};
    ds::device_context screen = ds::device_context::for_window(GetDesktopWindow());
    const ds::font f;
    // GetTextMetricsW measures the font selected into the context, so the font has to be selected
    // first.
    SelectObject(screen.hdc(), f.handle());
    GetTextMetricsW(screen.hdc(), &metrics);
    // An empty name has no width, so the arrow's width decides, but the label keeps the height of
    // one line of text below the arrow.
    EXPECT_EQ(d->pointers().pointers().at(4).area, ds::rect(10, 10, 10 + mask->width(), 10 + mask->height() + metrics.tmHeight));
}

TEST_F(Display, AMinimisedWindowHasNoImagePoint) {
    show_source();
    parent->show_minimized();
    pump_until([] { return false; }, 50);
    // An iconic window without a client area has no pixel that could belong to the picture, so the
    // answer is the marker for no position and not a point worked out from a zero size.
    if (IsIconic(hwnd()) && parent->client_rect().width() == 0) EXPECT_EQ(d->to_image_point({10, 10}), ds::no_position);
    else GTEST_SKIP() << "this window manager keeps a client area for a minimised window";
}

// ---- the presenter's pointer windows

struct PointerWindows : ::testing::Test {
    // Covers x 0 to 599 and y 500 to 799 in plain blue. Pointer windows placed there show blue
    // wherever their region is cut out, which tells a hole from the arrow and from the desktop.
    std::unique_ptr<ds::window> backdrop = popup(0, 500, 600, 300);
    // The id 1 given here is the presenter's own: a test below creates a pointer with it and gets
    // no window.
    ds::host_mouse_windows windows{1};
    void SetUp() override {
        backdrop->set_message_handler(WM_ERASEBKGND, [](ds::window& w, WPARAM wp, LPARAM) {
            const ds::brush blue(RGB(0, 0, 255));
            ds::fill_rect(reinterpret_cast<HDC>(wp), w.client_rect(), blue.handle());
            return ds::message_result{1, true};
        });
        backdrop->show();
        settle(backdrop->hwnd());
    }
    // The capture origin is shared by the whole process and one test moves it; without this the
    // windows of later tests would be shifted.
    void TearDown() override { ds::set_capture_origin({0, 0}); }
};

TEST_F(PointerWindows, AWideNameWithAmpersandsIsShownWholeOnItsGreenLabel) {
    const std::wstring name = L"W&&&&&&&&&&&&&&&&&&&&";
    windows.create(5, name, {100, 520});
    const auto& w = *windows.windows().at(5);
    settle(w.hwnd());
    EXPECT_EQ(w.get_name(), L"ds_mouse");
    // Compared under a mask, so further style bits may be set without failing the test.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(w.hwnd(), GWL_STYLE)) & 0x90000000u, 0x90000000u);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(w.hwnd(), GWL_EXSTYLE)) & 0x08080008u, 0x08080008u);
    const auto arrow = ds::pointer_art::image_size();
    ds::device_context screen = ds::device_context::for_window(GetDesktopWindow());
    const ds::font f;
    const long shown = f.text_size(screen.hdc(), name, DT_NOPREFIX).cx;
    // Measured with prefix handling, where a pair "&&" counts as one character. The assertion
    // below makes sure that the two widths are far enough apart to tell which one was drawn.
    const long eaten = f.text_size(screen.hdc(), name).cx;
    ASSERT_GT(shown, eaten + 20);
    const ds::rect r = w.window_rect();
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 520);
    EXPECT_EQ(r.width(), std::max<long>(shown, arrow.cx));
    EXPECT_EQ(r.height(), arrow.cy + w.label().height());

    dib shot(r.width(), r.height());
    capture(shot, r.left, r.top);
    keep_shot(shot, "pointer_window");
    EXPECT_EQ(shot.at(2, 10), 0x00FF00u);      // inside the arrow
    EXPECT_EQ(shot.at(15, 3), 0x0000FFu);      // beside it: the region cuts it out
    int text_right = -1, not_on_label = 0;
    for (int y = arrow.cy; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x) {
            const std::uint32_t p = shot.at(x, y);
            // green or white text on green: the green channel is full all over the label
            not_on_label += (p & 0x00FF00) != 0x00FF00;
            // The label's green has no red in it and the white text has, so red above half marks a
            // text pixel. The rightmost one tells how far the name was really drawn.
            if ((p >> 16) > 0x80) text_right = std::max(text_right, x);
        }
    EXPECT_EQ(not_on_label, 0);
    EXPECT_GT(text_right, eaten); // every "&" is there
}

TEST_F(PointerWindows, OwnDuplicateUnknownHiddenMovesAndTheCaptureOrigin) {
    cerr_capture err;
    windows.create(1, L"me", {10, 510});
    EXPECT_TRUE(windows.windows().empty());
    windows.create(2, L"Gustav", {10, 510});
    windows.create(2, L"Gustav", {50, 510});
    windows.move(3, {0, 0});
    windows.remove(4);
    // The messages are compared as one text, in the order of the calls. The own id at the start is
    // passed over without a message.
    EXPECT_EQ(err.text.str(), "Mouse with id 2 already in host mouse display!\n"
                              "Mouse with id 3 cannot be updated because it is not known to the host mouse display!\n"
                              "Can't erase mouse with id 4 from host mouse display!\n");
    const HWND w = windows.windows().at(2)->hwnd();
    windows.hide_all();
    // the picture lies at the capture area's origin, in x and in y (a monitor above the primary)
    ds::set_capture_origin({100, -300});
    // The capture origin is added to the picture's point: 200 + 100 = 300 and 900 - 300 = 600. The
    // window is hidden at this time, so the move has to take effect without showing it.
    windows.move(2, {200, 900});
    EXPECT_FALSE(IsWindowVisible(w));
    EXPECT_EQ(ds::window_rect_of(w).left, 300);
    windows.show_all();
    EXPECT_TRUE(IsWindowVisible(w));
    EXPECT_EQ(ds::window_rect_of(w).top, 600);
    windows.remove(2);
    EXPECT_FALSE(IsWindow(w));

    // a peer's endless name is cut for the screen
    windows.create(6, std::wstring(5000, L'm'), {0, 510});
    // The cut is made in the stored name itself, so the label is measured and drawn from the short
    // text.
    EXPECT_EQ(windows.windows().at(6)->name().size(), ds::max_shown_name);
    EXPECT_LT(ds::window_rect_of(windows.windows().at(6)->hwnd()).width(), 1000);
}

// A participant who points past the picture's edge, or near the screen's edge: the arrow's tip
// where he points as long as that is on the screen, and all of his name's label on it, read back
// from the screen.
TEST_F(PointerWindows, TheLabelStaysWholeOnTheScreenAtEveryEdge) {
    // The edges come from the real screen, so the cases hold at other resolutions too. The casts
    // are needed because a picture point has short coordinates.
    const long width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    const auto arrow = ds::pointer_art::image_size();
    const struct {
        const char* what;
        ds::point at;    // in the picture
        POINT tip;       // where the arrow's tip shows
    } cases[] = {
        {"inside", {300, 300}, {300, 300}},
        {"above the top", {300, -60}, {300, 0}},
        {"left of the screen", {-80, 300}, {0, 300}},
        {"at the bottom", {300, static_cast<short>(height - 4)}, {300, height - 4}},
        {"at the right", {static_cast<short>(width - 3), 300}, {width - 3, 300}},
        {"beyond the bottom right", {static_cast<short>(width + 50), static_cast<short>(height + 50)}, {width - 1, height - 1}},
    };
    windows.create(7, L"Gustav Ganz Lang", {300, 300});
    const auto& w = *windows.windows().at(7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        windows.move(7, c.at);
        settle(w.hwnd());
        const ds::rect r = w.window_rect();
        const ds::pointer_window_layout& l = w.layout();
        // The arrow's place inside the window is not fixed: near an edge the window is laid out so
        // that the label stays on the screen, and the layout says where the tip went. Window
        // corner plus layout offset gives the tip on the screen.
        EXPECT_EQ(r.left + l.arrow.x, c.tip.x);
        EXPECT_EQ(r.top + l.arrow.y, c.tip.y);
        const ds::rect label(r.left + l.label.left, r.top + l.label.top, r.left + l.label.right, r.top + l.label.bottom);
        // These stop the test, since the capture below takes the label's rectangle from the screen
        // and would read beyond the edge.
        ASSERT_GE(label.left, 0);
        ASSERT_GE(label.top, 0);
        ASSERT_LE(label.right, width);
        ASSERT_LE(label.bottom, height);
        ASSERT_GT(label.width(), arrow.cx);
        dib shot(label.width(), label.height());
        // The window may reach the screen a little after its paint, so the capture is repeated
        // while messages are pumped. Text and ground both have full green, so a single pixel
        // without it means that the label is not whole yet.
        const bool green = pump_until([&] {
            capture(shot, label.left, label.top);
            for (int y = 0; y < shot.height; ++y)
                for (int x = 0; x < shot.width; ++x)
                    if ((shot.at(x, y) & 0x00FF00) != 0x00FF00) return false;
            return true;
        });
        EXPECT_TRUE(green) << "the label on the screen at " << label.left << "," << label.top;
        // and the arrow beside it: its tip's body green where it shows
        if (c.tip.x + 2 < width && c.tip.y + 10 < height) {
            // Read two pixels right of the tip and ten below. At the right edge that is column
            // width - 1, still on the screen; with the tip at height - 4 it would be row height +
            // 6, so the two bottom cases leave this out.
            dib tip(1, 1);
            capture(tip, c.tip.x + 2, c.tip.y + 10);
            EXPECT_EQ(tip.at(0, 0), 0x00FF00u);
        }
    }
    dib whole(width, height);
    capture(whole, 0, 0);
    keep_shot(whole, "pointer_window_at_the_edge");
}

// A window of another thread beneath a participant's arrow, as another application's would be:
// it counts what the mouse does to it.
struct window_beneath {
    // Static because a window procedure has no object to write to, and atomic because the window's
    // thread counts while the test's thread reads. They are not reset, so a reader compares with
    // values taken earlier.
    static inline std::atomic<int> downs{0}, ups{0}, right_downs{0}, moves{0};
    static LRESULT CALLBACK procedure(HWND w, UINT m, WPARAM wp, LPARAM lp) {
        switch (m) {
        case WM_LBUTTONDOWN: ++downs; return 0;
        case WM_LBUTTONUP: ++ups; return 0;
        case WM_RBUTTONDOWN: ++right_downs; return 0;
        case WM_MOUSEMOVE: ++moves; return 0;
        default: return DefWindowProcW(w, m, wp, lp);
        }
    }
    explicit window_beneath(RECT r) {
        // A window's messages go to the thread that created it, so creation, message loop and
        // destruction all happen in here. The thread starts in the constructor's body, when the
        // members declared after it are already initialised.
        thread = std::thread([this, r] {
            WNDCLASSW c{};
            c.lpfnWndProc = procedure;
            c.hInstance = GetModuleHandleW(nullptr);
            c.lpszClassName = L"zv_test_beneath";
            c.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
            RegisterClassW(&c);
            handle = CreateWindowExW(0, c.lpszClassName, L"beneath", WS_POPUP | WS_VISIBLE, r.left, r.top, r.right - r.left,
                                     r.bottom - r.top, nullptr, nullptr, c.hInstance, nullptr);
            thread_id = GetCurrentThreadId();
            // Set last: the constructor waits for this flag, and once it is seen the handle and
            // the thread id written before it can be read from the other thread.
            ready = true;
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
            // A window can be destroyed by its own thread alone, so this follows the loop here
            // instead of standing in the destructor.
            DestroyWindow(handle);
        });
        while (!ready) Sleep(1);
    }
    ~window_beneath() {
        // WM_QUIT makes GetMessageW return 0, which ends the loop. The thread has a message queue
        // by now, as it made a window before it reported ready. The join then keeps the members
        // alive until the thread is done with them.
        PostThreadMessageW(thread_id, WM_QUIT, 0, 0);
        thread.join();
    }
    std::thread thread;
    std::atomic<bool> ready{false};
    HWND handle = nullptr;
    DWORD thread_id = 0;
};

// A participant's arrow shows where he points and nothing more: the presenter's clicks on it,
// on its tip as on its name, go to the window beneath, and it never takes the keyboard.
TEST_F(PointerWindows, TheArrowTakesNoClickAndNoKeyboard) {
    window_beneath beneath({200, 150, 500, 350});
    ASSERT_NE(beneath.handle, nullptr);
    SetForegroundWindow(beneath.handle);
    windows.create(5, L"Gustav", {250, 200});
    const auto& w = *windows.windows().at(5);
    settle(w.hwnd());
    EXPECT_TRUE(GetWindowLongPtrW(w.hwnd(), GWL_EXSTYLE) & WS_EX_TRANSPARENT);
    const ds::rect r = w.window_rect();
    // The same point of the arrow's body that the edge test reads, two right of the tip and ten
    // below, so it lies on the drawn shape and not in a cut-out part.
    const POINT on_arrow{r.left + w.layout().arrow.x + 2, r.top + w.layout().arrow.y + 10};
    const POINT on_name{r.left + (w.label().left + w.label().right) / 2, r.top + (w.label().top + w.label().bottom) / 2};
    for (const POINT p : {on_arrow, on_name}) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        // Makes sure that the arrow really covers the point. Otherwise a click would reach the
        // window beneath for the wrong reason. White text passes as well, as just the green
        // channel is looked at.
        dib shot(1, 1);
        capture(shot, p.x, p.y);
        ASSERT_EQ(shot.at(0, 0) & 0x00FF00, 0x00FF00u) << "the arrow is not on the screen there";
        EXPECT_EQ(WindowFromPoint(p), beneath.handle);
        // The counts run on over both points, so each round looks for exactly one more than these.
        const int downs = window_beneath::downs, ups = window_beneath::ups, rights = window_beneath::right_downs;
        SetCursorPos(p.x, p.y);
        // With no movement given, the button events happen where SetCursorPos has just put the
        // cursor.
        mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
        mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
        mouse_event(MOUSEEVENTF_RIGHTDOWN, 0, 0, 0, 0);
        mouse_event(MOUSEEVENTF_RIGHTUP, 0, 0, 0, 0);
        EXPECT_TRUE(pump_until([&] {
            return window_beneath::downs == downs + 1 && window_beneath::ups == ups + 1 &&
                   window_beneath::right_downs == rights + 1;
        })) << "the click went elsewhere: " << window_beneath::downs << " " << window_beneath::ups << " "
            << window_beneath::right_downs;
        EXPECT_NE(GetForegroundWindow(), w.hwnd());
        EXPECT_NE(GetActiveWindow(), w.hwnd());
    }
    EXPECT_GT(window_beneath::moves.load(), 0);
}

// ---- the control monitor

std::vector<std::uint32_t> solid(std::uint32_t w, std::uint32_t h, std::uint32_t colour) {
    return std::vector<std::uint32_t>(std::size_t(w) * h, colour);
}

// A control monitor that has its picture size and parts but is not opened. create_image() comes
// last, after the three values that describe the picture.
struct ControlMonitor : ::testing::Test {
    static constexpr std::uint32_t W = 640, H = 480, P = 8;
    ds::controlmonitor monitor;
    void SetUp() override {
        ensure_class();
        monitor.set_width(W);
        monitor.set_height(H);
        monitor.set_parts(P);
        monitor.create_image();
    }
    // Valid while the monitor is open: before show_control_monitor(true) and after a close
    // monitor_window() is null.
    HWND hwnd() { return monitor.monitor_window()->hwnd(); }
    static ds::controlmonitor::picture top_down(const std::vector<std::uint32_t>& f) {
        // The picture is a pointer to its top row and the step from one row to the next, counted
        // in pixels. It points into the caller's vector, which has to live through the call.
        return {f.data(), static_cast<std::ptrdiff_t>(W)};
    }
};

TEST_F(ControlMonitor, OpensAQuarterOfThePictureAtTheTopRightAndShowsStripesAsTheyChange) {
    EXPECT_EQ(message_of([&] { monitor.set_parts(0); }), L"controlmonitor: a picture of 0 parts!");
    monitor.show_control_monitor(true);
    ASSERT_NE(monitor.monitor_window(), nullptr);
    // a quarter of the picture, its client area then snapped to a multiple of the parts
    const ds::rect opened = ds::window_rect_of(hwnd());
    // Placed by the picture's width, not the screen's: 640 - 640 / 4 - 30 = 450. The height starts
    // from 480 / 4 = 120, and the snap to 8 parts takes off at most 7.
    EXPECT_EQ(opened.left, 450);
    EXPECT_EQ(opened.top, 30);
    EXPECT_EQ(opened.width(), 160);
    EXPECT_GT(opened.height(), 120 - static_cast<int>(P));
    EXPECT_EQ(ds::client_rect_of(hwnd()).height() % P, 0);
    EXPECT_TRUE(monitor.refresh());
    const auto red = solid(W, H, 0xC00000);
    // With true the whole picture is taken, not just stripe 0: the loop below finds red in the
    // parts that got no notice of their own. The next notice, with false, changes part 3 alone.
    monitor.stripe_notice(0, true, top_down(red));
    settle(hwnd());
    // bottom-up pictures read the same
    auto blue = solid(W, H, 0x0000C0);
    // Here the top row is the last one in memory, cell 479 x 640 = 306560, and the step of -640
    // walks back from there.
    monitor.stripe_notice(3, false, {blue.data() + std::size_t(H - 1) * W, -static_cast<std::ptrdiff_t>(W)});
    settle(hwnd());
    const auto shot = client_pixels(hwnd());
    keep_shot(*shot, "control_monitor");
    const int stripe = shot->height / static_cast<int>(P);
    ASSERT_GT(stripe, 2);
    for (std::uint32_t part = 0; part < P; ++part) {
        // The middle row of each stripe, away from the seams between neighbours.
        const int y = static_cast<int>(part) * stripe + stripe / 2;
        EXPECT_EQ(shot->at(shot->width / 2, y), part == 3 ? 0x0000C0u : 0xC00000u) << part;
    }

    // opening it again only brings it forward
    const HWND before = hwnd();
    monitor.show_control_monitor(true);
    EXPECT_EQ(hwnd(), before);
    // closed: it hears no more stripes, and opens anew
    SendMessageW(before, WM_CLOSE, 0, 0);
    EXPECT_FALSE(monitor.shown());
    EXPECT_EQ(monitor.monitor_window(), nullptr);
    // With the window closed there is nothing to paint into; the notice has to pass without
    // effect.
    monitor.stripe_notice(1, false, top_down(red));
    monitor.show_control_monitor(true);
    EXPECT_NE(monitor.monitor_window(), nullptr);
}

TEST_F(ControlMonitor, AHeightThatIsNoMultipleOfThePartsSnapsDown) {
    monitor.show_control_monitor(true);
    settle(hwnd());
    const ds::rect outer = ds::window_rect_of(hwnd()), inner = ds::client_rect_of(hwnd());
    const int frame = outer.height() - inner.height();
    // The frame's height is added to ask for a client height of exactly 203. With 8 parts it comes
    // down to 25 x 8 = 200.
    SetWindowPos(hwnd(), nullptr, 0, 0, outer.width(), 203 + frame, SWP_NOMOVE | SWP_NOZORDER);
    settle(hwnd());
    EXPECT_EQ(ds::client_rect_of(hwnd()).height(), 200);
}

TEST_F(ControlMonitor, TheSnapStopsAtTheWindowsSmallestSize) {
    monitor.set_parts(16);
    monitor.show_control_monitor(true);
    settle(hwnd());
    ds::window& w = *monitor.monitor_window();
    const ds::rect outer = ds::window_rect_of(hwnd()), inner = ds::client_rect_of(hwnd());
    // the smallest window the system allows has a client height of 16 x 5 + 3
    const int smallest = 83 + outer.height() - inner.height();
    w.set_message_handler(WM_GETMINMAXINFO, [smallest](ds::window&, WPARAM, LPARAM lp) {
        // The smallest track size is that of the whole window, so the frame is included. The snap
        // wants a client height of 80 and Windows holds it at 83.
        reinterpret_cast<MINMAXINFO*>(lp)->ptMinTrackSize.y = smallest;
        return ds::message_result{0, true};
    });
    int resizes = 0;
    w.set_message_handler(WM_WINDOWPOSCHANGING, [&resizes](ds::window&, WPARAM, LPARAM lp) {
        // Counts the requests that change the size and passes over pure moves and changes of
        // order.
        resizes += !(reinterpret_cast<WINDOWPOS*>(lp)->flags & SWP_NOSIZE);
        return ds::message_result{0, false};
    });
    SetWindowPos(hwnd(), nullptr, 0, 0, outer.width(), smallest, SWP_NOMOVE | SWP_NOZORDER);
    settle(hwnd());
    EXPECT_EQ(ds::client_rect_of(hwnd()).height(), 83);
    const auto red = solid(W, H, 0xC00000);
    // Twenty notices with a paint after each: a snap tried again at every paint would add a resize
    // each time and go well past the limit of 3. Parts 0 to 7 of the 16 fill the upper half, where
    // row 10 is read at the end.
    for (int i = 0; i < 20; ++i) {
        monitor.stripe_notice(static_cast<std::uint32_t>(i % 8), false, top_down(red));
        settle(hwnd());
    }
    // one refused snap, then the stripes are painted as they come
    EXPECT_LE(resizes, 3);
    EXPECT_EQ(ds::client_rect_of(hwnd()).height(), 83);
    const auto shot = client_pixels(hwnd());
    EXPECT_EQ(shot->at(shot->width / 2, 10), 0xC00000u);
}

// a monitor whose picture cannot be painted
struct failing_monitor : ds::controlmonitor {
    // Replaces the step that paints a stripe's rows, so the failure arises inside the monitor's
    // own paint handling.
    void paint_rows(HDC, const ds::rect&, std::uint32_t, std::uint32_t) override {
        throw ds::exception(L"the picture cannot be painted");
    }
};

TEST(ControlMonitorPaint, AFailedPaintIsLoggedAndTheMonitorGoesOn) {
    ensure_class();
    failing_monitor monitor;
    monitor.set_width(640);
    monitor.set_height(480);
    monitor.set_parts(8);
    monitor.create_image();
    log_capture log;
    monitor.show_control_monitor(true);
    // The exception has to be caught within the monitor, for it must not pass through the system
    // code that calls a window procedure. The log then shows that the paint was tried, and the
    // monitor stays open.
    EXPECT_NO_THROW(settle(monitor.monitor_window()->hwnd()));
    EXPECT_NE(log.text.str().find("the picture cannot be painted"), std::string::npos) << log.text.str();
    EXPECT_TRUE(monitor.shown());
}

// the grabber's own control monitor: what it takes from the screen shows in the monitor window
TEST(ControlMonitorOfTheGrabber, ShowsTheScreenAsTheGrabberTakesIt) {
    ensure_class();
    const auto coloured = [](int x, int y, int w, int h, COLORREF c) {
        auto p = popup(x, y, w, h);
        // The colour is captured by value: the handler runs long after this call has returned, as
        // long as the window lives.
        p->set_message_handler(WM_ERASEBKGND, [c](ds::window& self, WPARAM wp, LPARAM) {
            const ds::brush b(c);
            ds::fill_rect(reinterpret_cast<HDC>(wp), self.client_rect(), b.handle());
            return ds::message_result{1, true};
        });
        p->show();
        settle(p->hwnd());
        return p;
    };
    const auto left = coloured(0, 0, 640, GetSystemMetrics(SM_CYSCREEN), RGB(200, 0, 0));
    const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    const auto corner = coloured(sw - 500, sh - 400, 500, 400, RGB(0, 0, 200));
    ds::grab::grab_settings settings;
    settings.interval_ms = 50;
    settings.max_parts = 16;
    ds::grabber grabber(ds::color_depth::bits_24, settings);
    grabber.share_desktop(true);
    grabber.share_own_windows(true);
    // A grab that throws is passed over and the next step tries again; the limits on the loops
    // below decide when to give up.
    const auto step = [&] {
        try {
            grabber.grab();
        } catch (const ds::exception&) {
        }
        pump_until([] { return false; }, 5);
    };
    // opened before the first step, it has no picture and no size yet
    grabber.show_control_monitor(true);
    // The grabber opens the window itself, so it is looked up by window class and caption.
    const HWND monitor = FindWindowW(ds::default_class_name.c_str(), ds::texts::control_monitor_text().c_str());
    ASSERT_NE(monitor, nullptr);
    EXPECT_LT(ds::window_rect_of(monitor).width(), sw / 4);
    // At most 50 steps until the grabber knows the size of its area; if it does not get there, the
    // checks that follow fail.
    for (int i = 0; i < 50 && grabber.core().area().width == 0; ++i) step();
    // then the picture's quarter, 30 pixels from the top right
    EXPECT_EQ(ds::window_rect_of(monitor).left, sw - sw / 4 - 30);
    EXPECT_EQ(ds::window_rect_of(monitor).width(), sw / 4);
    ASSERT_GT(ds::client_rect_of(monitor).width(), 0);
    std::unique_ptr<dib> shot;
    const auto shows = [&] {
        const ds::rect c = ds::client_rect_of(monitor);
        shot = client_pixels(monitor);
        // At 1280 x 1024 the first point stands for screen position (160, 512), inside the red
        // window, and the second for about (1200, 960), inside the blue one, which starts at (780,
        // 624). RGB(200, 0, 0) reads back as 0xC80000.
        return shot->at(c.width() / 8, c.height() / 2) == 0xC80000u &&
               shot->at(c.width() - c.width() / 16, c.height() - c.height() / 16) == 0x0000C8u;
    };
    // Stripes arrive over several steps, so the test looks again after each one, for up to 20
    // seconds.
    const ULONGLONG end = GetTickCount64() + 20000;
    bool shown = false;
    while (!shown && GetTickCount64() < end) {
        step();
        shown = shows();
    }
    keep_shot(*shot, "grabber_control_monitor");
    EXPECT_TRUE(shown);
    EXPECT_EQ(ds::client_rect_of(monitor).height() % static_cast<int>(grabber.core().parts()), 0);
}

} // namespace

namespace {

// The player's display in a window of 800 x 600. It differs from the display above in what the
// tests check: no complaint at a repeated start, no maximising, no taking of the focus.
struct PlayerDisplay : ::testing::Test {
    static constexpr std::uint32_t W = 320, H = 240, P = 4;
    std::unique_ptr<ds::window> player = popup(10, 10, 800, 600);
    std::unique_ptr<ds::sp::player_display> d = std::make_unique<ds::sp::player_display>(player.get());
    std::vector<std::uint32_t> source = zv_test::synthetic_frame(W, H, 5);

    void TearDown() override {
        d.reset();
        pump_until([] { return false; }, 20);
    }
    HWND hwnd() const { return player->hwnd(); }
};

} // namespace

TEST_F(PlayerDisplay, DrawsAgainAndAgainWithoutComplaintOrFocus) {
    // Hidden first, so that start_drawing() really has to show the window, while another window
    // holds the foreground that must not be taken from it.
    ShowWindow(hwnd(), SW_HIDE);
    const auto other = popup(900, 700, 50, 50);
    ShowWindow(other->hwnd(), SW_SHOW);
    SetForegroundWindow(other->hwnd());
    const HWND before = GetForegroundWindow();
    ASSERT_EQ(before, other->hwnd());
    wide_capture err(std::wcerr);
    d->start_drawing();
    d->start_drawing();
    // The plain display writes a complaint to std::wcerr at a second start; here the output stays
    // empty.
    EXPECT_EQ(err.text(), L"");
    EXPECT_TRUE(IsWindowVisible(hwnd()));
    EXPECT_TRUE(d->drawing());
    EXPECT_EQ(GetForegroundWindow(), before);
    EXPECT_FALSE(d->waiting_notice_shown());
    EXPECT_EQ(message_of([&] { d->scroll(1, 1); }), L"player_display::scroll() called but scrollphase is not enabled!");
}

TEST_F(PlayerDisplay, ARecordingLargerThanTheScreenLeavesTheWindowCentredAtItsSize) {
    ASSERT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
    ASSERT_EQ(GetSystemMetrics(SM_CYSCREEN), 1024);
    // Drawing starts before the size is known, so the large picture meets a window that is already
    // visible.
    d->start_drawing();
    wide_capture out(std::wcout);
    d->set_image_metrics(1920, 1200, 10);
    EXPECT_EQ(out.text(), L"Client window too big, but we do not maximize...\n");
    EXPECT_FALSE(IsZoomed(hwnd()));
    RECT r{};
    GetWindowRect(hwnd(), &r);
    // The window keeps its 800 x 600 and is centred: (1280 - 800) / 2 = 240 and (1024 - 600) / 2 =
    // 212.
    EXPECT_EQ(r.left, 240);
    EXPECT_EQ(r.top, 212);
    EXPECT_EQ(r.right - r.left, 800);
    EXPECT_EQ(r.bottom - r.top, 600);
}

TEST_F(PlayerDisplay, ASeekChangesTheFrameUnseenButAnUncoveredWindowShowsIt) {
    d->set_image_metrics(W, H, P);
    d->start_drawing();
    // A plain frame first, so that the screen holds something other than the source and the final
    // comparison cannot succeed by a leftover.
    feed(*d, std::vector<std::uint32_t>(std::size_t(W) * H, 0x203040u), W, H, P);
    settle(hwnd());
    // From here on decoded parts still go into the frame but no longer invalidate the window, so
    // the picture on the screen stays while the frame changes.
    d->clear_drawing();
    feed(*d, source, W, H, P);
    RECT pending{};
    EXPECT_FALSE(GetUpdateRect(hwnd(), &pending, FALSE)); // nothing invalidated for the parts
    // Nothing is waiting to be drawn, so even a direct request reports false.
    EXPECT_FALSE(d->update_window(true));
    // the window is uncovered: its paint shows the frame as it now is
    InvalidateRect(hwnd(), nullptr, FALSE);
    settle(hwnd());
    const auto shot = client_pixels(hwnd());
    keep_shot(*shot, "player_display_seek");
    EXPECT_EQ(differences(*shot, source, W, H), 0);
}

