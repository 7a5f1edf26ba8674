// Windows of the program's class and subclassed standard controls, for real: dispatch by message
// and by notification code, default processing, handlers that throw, timers, placement.
#include "gui_support.hpp"

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

using namespace gui_test;

namespace {

// DefWindowProcW ignores messages in the WM_USER range and returns 0, so a 0 from sending one of
// these shows that no handler's value came back.
constexpr UINT msg_a = WM_USER + 1;
constexpr UINT msg_b = WM_USER + 2;

// The lambda copies the pointer, not the counter, so the int behind calls must outlive the
// handler. With handled false, value is dropped and default processing supplies the result.
ds::message_handler returning(LRESULT value, bool handled, int* calls = nullptr) {
    return [=](ds::window&, WPARAM, LPARAM) {
        if (calls) ++*calls;
        return ds::message_result{value, handled};
    };
}

TEST(WindowClass, RegisteredOnceWithItsSettings) {
    ensure_class();
    // ensure_class has already registered the class, and Windows refuses the same name twice
    // within a module, so a direct second registration must throw.
    EXPECT_EQ(message_of([] { ds::register_window_class(); }), L"RegisterClassEx() failed");
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    ASSERT_TRUE(GetClassInfoExW(ds::module_instance(), L"DefaultClass", &c));
    EXPECT_EQ(c.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW));
    EXPECT_EQ(c.lpfnWndProc, &ds::window_procedure);
    EXPECT_EQ(c.cbWndExtra, 4);
    EXPECT_EQ(c.hbrBackground, GetStockObject(BLACK_BRUSH));
    // the test resources hold icon 210 only: a class icon shows that 210 was chosen
    EXPECT_NE(c.hIcon, nullptr);
    EXPECT_EQ(ds::class_icon_id(false), 210);
    EXPECT_EQ(ds::class_icon_id(true), 211);
}

TEST(Window, CreationFailsForAnUnknownClass) {
    EXPECT_EQ(message_of([] { ds::window w(L"x", L"NoSuchClass", WS_POPUP, nullptr, 0, 0, 0, 10, 10); }),
              L"CreateWindow() failed!");
}

TEST(Window, DispatchByMessageAndByNotificationCode) {
    auto w = popup();
    int on_notify = 0, on_click = 0;
    w->set_message_handler(msg_a, returning(42, true));
    w->set_message_handler(WM_NOTIFY, returning(1, true, &on_notify));
    // NM_CLICK is a small negative offset that becomes 0xFFFFFFFE as an unsigned 32-bit number.
    // Notification codes therefore lie far from message ids, and both can be registered through
    // the same call.
    w->set_message_handler(static_cast<std::uint32_t>(NM_CLICK), returning(7, true, &on_click));
    EXPECT_EQ(w->send_message(msg_a, 0, 0), 42);

    NMHDR click{w->hwnd(), 1, static_cast<UINT>(NM_CLICK)};
    EXPECT_EQ(w->send_message(WM_NOTIFY, 1, reinterpret_cast<LPARAM>(&click)), 7);
    // No handler is registered for NM_DBLCLK. The 0 expected below is the default result; a
    // fallback to the WM_NOTIFY handler would give 1 and raise on_notify.
    NMHDR other{w->hwnd(), 1, static_cast<UINT>(NM_DBLCLK)};
    EXPECT_EQ(w->send_message(WM_NOTIFY, 1, reinterpret_cast<LPARAM>(&other)), 0);
    EXPECT_EQ(on_click, 1);
    EXPECT_EQ(on_notify, 0); // the code decides, never the message id
}

TEST(Window, UnhandledGoesToTheDefaultAndItsResultIsReturned) {
    auto w = popup();
    int calls = 0;
    // Both handlers run but report the message as unhandled, so their 5 must never be seen: the
    // results are DefWindowProcW's 0 for msg_a and TRUE for WM_SETTEXT, which also stores the
    // title.
    w->set_message_handler(msg_a, returning(5, false, &calls));
    w->set_message_handler(WM_SETTEXT, returning(5, false, &calls));
    EXPECT_EQ(w->send_message(msg_a, 0, 0), 0);
    EXPECT_EQ(w->send_message(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"new title")), TRUE);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(w->get_name(), L"new title");
    // not subclassed: no old procedure, DefWindowProcW behind it
    EXPECT_EQ(w->old_window_procedure(), nullptr);
    EXPECT_EQ(w->parent(), nullptr);
}

TEST(Window, ASecondHandlerReplacesTheFirstEvenWhileItRuns) {
    auto w = popup();
    w->set_message_handler(msg_a, returning(1, true));
    w->set_message_handler(msg_a, returning(2, true));
    EXPECT_EQ(w->send_message(msg_a, 0, 0), 2);

    // The stored handler is replaced while its own call is still on the stack, so dispatch must
    // keep the running callable alive until it returns. The 10 comes from the old handler, the 20
    // from the new one on the next send.
    w->set_message_handler(msg_b, [](ds::window& self, WPARAM, LPARAM) {
        self.set_message_handler(msg_b, returning(20, true)); // the running handler goes
        return ds::message_result{10, true};
    });
    EXPECT_EQ(w->send_message(msg_b, 0, 0), 10);
    EXPECT_EQ(w->send_message(msg_b, 0, 0), 20);

    // An empty function still counts as a registered handler: sending the message is an error and
    // does not fall through to default processing.
    w->set_message_handler(msg_a, ds::message_handler());
    EXPECT_EQ(message_of([&] { w->send_message(msg_a, 0, 0); }), L"wnd callback is 0!");
}

// The exception is held as pending while control returns through the system's message dispatch.
// The pump then rethrows it to its caller and clears the pending state.
TEST(Window, AHandlersExceptionReachesThePumpsCallerAndTheProcessLives) {
    auto w = popup();
    int later = 0;
    w->set_message_handler(msg_a, [](ds::window&, WPARAM, LPARAM) -> ds::message_result {
        throw ds::exception(L"handler failed");
    });
    w->set_message_handler(msg_b, returning(0, true, &later));
    ASSERT_TRUE(PostMessageW(w->hwnd(), msg_a, 0, 0));
    // Posted messages keep their order, so this one waits behind the failing one and shows how far
    // the pump got.
    ASSERT_TRUE(PostMessageW(w->hwnd(), msg_b, 0, 0));
    EXPECT_EQ(message_of([] { ds::pump_window_messages(); }), L"handler failed");
    EXPECT_FALSE(ds::window_exception_pending());
    EXPECT_EQ(later, 0); // still queued: the pump stops at the failure
    // The second pump delivers msg_b, and its silence shows that the first exception is not
    // reported twice.
    EXPECT_NO_THROW(ds::pump_window_messages());
    EXPECT_EQ(later, 1);

    // through SendMessageW, and with a type that is not ours
    w->set_message_handler(msg_a, [](ds::window&, WPARAM, LPARAM) -> ds::message_result {
        throw std::runtime_error("not ours");
    });
    // send_message rethrows to its own caller with the original type kept, so nothing is left
    // pending for a later pump to throw at unrelated code.
    EXPECT_THROW(w->send_message(msg_a, 0, 0), std::runtime_error);
    EXPECT_FALSE(ds::window_exception_pending());
}

TEST(Window, AnExceptionOfAMessageSentFromAnotherThreadReachesThePump) {
    auto w = popup();
    w->set_message_handler(msg_a, [](ds::window&, WPARAM, LPARAM) -> ds::message_result {
        throw ds::exception(L"from a sent message");
    });
    const HWND target = w->hwnd();
    // Starts at -1 so that the 0 expected at the end can only come from a finished SendMessageW.
    std::atomic<LRESULT> answer{-1};
    std::atomic<bool> done{false};
    std::thread sender([&] {
        // A send to another thread's window blocks until that thread retrieves messages, so the
        // handler runs inside the main thread's pump. The exception surfaces there, and the sender
        // just gets a result.
        answer = SendMessageW(target, msg_a, 0, 0);
        done = true;
    });
    std::wstring caught;
    const ULONGLONG deadline = GetTickCount64() + 10000;
    // The sender may not have sent anything yet when the pump first runs, so pumping is repeated,
    // for at most 10 seconds if the exception never arrives.
    while (caught.empty() && GetTickCount64() < deadline) {
        try {
            ds::pump_window_messages();
        } catch (const ds::exception& e) {
            caught = e.message;
        }
        Sleep(1);
    }
    while (!done) Sleep(1); // the sender has its answer once the message was handled
    sender.join();
    EXPECT_EQ(caught, L"from a sent message");
    EXPECT_EQ(answer.load(), 0); // the default result
}

TEST(Window, DestroyedElsewhereLeavesNoStaleHandle) {
    auto w = popup();
    ds::set_active_dialog(w->hwnd());
    // Destroys the window behind the object's back. The object has to learn of it from the
    // window's own messages, drop its handle and clear the active dialog if that was this window.
    ASSERT_TRUE(DestroyWindow(w->hwnd()));
    EXPECT_EQ(ds::active_dialog(), nullptr);
    EXPECT_EQ(message_of([&] { w->hwnd(); }), L"hwnd(): handle is null!");
    w.reset(); // nothing left to destroy

    auto closed = popup();
    closed->close(); // WM_CLOSE's default destroys the window
    EXPECT_EQ(message_of([&] { closed->hwnd(); }), L"hwnd(): handle is null!");
}

// Gives each test its own parent window. Controls made in a test body are locals, so they are
// destroyed before the fixture's parent unless the test resets it first.
struct Children : ::testing::Test {
    std::unique_ptr<ds::window> parent = popup(100, 100, 400, 300);
    std::unique_ptr<ds::window> child(const wchar_t* cls, const wchar_t* title, DWORD style, int x = 10, int y = 20,
                                      int w = 100, int h = 30) {
        return std::make_unique<ds::window>(title, cls, WS_CHILD | WS_VISIBLE | style, parent.get(), 0, x, y, w, h);
    }
};

TEST_F(Children, SubclassedControlsKeepTheirStateAndReachTheirHandlers) {
    auto edit = child(L"EDIT", L"hello", ES_AUTOHSCROLL);
    // For a subclassed control the object keeps the control's original procedure, and messages no
    // handler takes are passed on to it.
    EXPECT_NE(edit->old_window_procedure(), nullptr);
    EXPECT_EQ(edit->parent(), parent.get());
    EXPECT_EQ(edit->get_name(), L"hello"); // not reset by an attaching WM_CREATE
    int seen = 0;
    edit->set_message_handler(msg_a, returning(9, true, &seen));
    // Counts the message but leaves it unhandled, so the text still reaches the edit control. The
    // 2 in seen is one msg_a plus the one WM_SETTEXT that name() causes.
    edit->set_message_handler(WM_SETTEXT, returning(0, false, &seen));
    EXPECT_EQ(edit->send_message(msg_a, 0, 0), 9);
    edit->name(L"typed text");
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(edit->get_name(), L"typed text"); // the control's own procedure did the work
    edit->send_message(EM_SETSEL, 1, 4);
    DWORD from = 0, to = 0;
    edit->send_message(EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    EXPECT_EQ(from, 1u);
    EXPECT_EQ(to, 4u);

    auto combo = child(WC_COMBOBOXW, L"", CBS_DROPDOWN, 10, 60, 150, 120);
    // CB_ADDSTRING returns the new item's zero-based index, so 0 means success here. Setting the
    // text afterwards fills the edit field and adds no item, which keeps the count at 1.
    EXPECT_EQ(combo->send_message(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"first")), 0);
    combo->name(L"chosen");
    pump_until([] { return true; });
    EXPECT_EQ(combo->send_message(CB_GETCOUNT, 0, 0), 1);
    EXPECT_EQ(combo->get_name(), L"chosen");
}

TEST_F(Children, AChildOfTheProgramsClassIsNotSubclassed) {
    auto inner = child(L"DefaultClass", L"inner", 0);
    // If our procedure were stored as the old one, passing on an unhandled message would call it
    // again without end. Such a child falls back to DefWindowProcW, hence the 0 for msg_b below.
    EXPECT_EQ(inner->old_window_procedure(), nullptr); // its class procedure is already ours
    EXPECT_EQ(inner->parent(), parent.get());
    inner->set_message_handler(msg_a, returning(3, true));
    EXPECT_EQ(inner->send_message(msg_a, 0, 0), 3);
    EXPECT_EQ(inner->send_message(msg_b, 0, 0), 0);
    EXPECT_EQ(inner->get_name(), L"inner");
}

// Windows sends WM_DRAWITEM to the control's parent, not to the control. The parent hands it to
// the child named by hwndItem, but only when CtlType says the item is a control.
TEST_F(Children, OwnerDrawnControlsPaintThemselvesButMenusStayWithTheWindow) {
    auto button = child(L"BUTTON", L"b", BS_OWNERDRAW);
    int by_button = 0, by_parent = 0;
    button->set_message_handler(WM_DRAWITEM, returning(TRUE, true, &by_button));
    parent->set_message_handler(WM_DRAWITEM, returning(TRUE, true, &by_parent));

    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_BUTTON;
    item.hwndItem = button->hwnd();
    parent->send_message(WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(by_button, 1);
    EXPECT_EQ(by_parent, 0);

    // a menu item carries a menu where the control would be, even one equal to a control's handle
    item.CtlType = ODT_MENU;
    parent->send_message(WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(by_parent, 1);
    EXPECT_EQ(by_button, 1);

    // and the system's own WM_DRAWITEM when the button is painted
    parent->show();
    // The message sent by hand already made by_button 1, so only a further call proves that real
    // painting arrived.
    EXPECT_TRUE(pump_until([&] { return by_button > 1; }));
}

TEST_F(Children, PlacementInTheParent) {
    auto edit = child(L"EDIT", L"", 0);
    // Rectangles hold edges, not sizes: x 10 plus width 100 gives right 110, and y 20 plus height
    // 30 gives bottom 50.
    EXPECT_EQ(edit->rect_in_parent(), ds::rect(10, 20, 110, 50));
    // Resizing keeps the top left corner (10+50=60, 20+25=45), and the move after it keeps the
    // size (30+50=80, 40+25=65).
    edit->resize({50, 25});
    EXPECT_EQ(edit->rect_in_parent(), ds::rect(10, 20, 60, 45));
    edit->move_to({30, 40});
    EXPECT_EQ(edit->rect_in_parent(), ds::rect(30, 40, 80, 65));
    EXPECT_EQ(message_of([&] { parent->rect_in_parent(); }), L"rect_in_parent(): parent is 0!");

    auto button = child(L"BUTTON", L"ok", BS_PUSHBUTTON);
    button->make_default_push_button();
    EXPECT_TRUE(button->style() & BS_DEFPUSHBUTTON);
    const ds::font bold = ds::font::bold();
    // The control holds this very HFONT, not a copy, so WM_GETFONT returns the same handle and the
    // font must live as long as the control draws with it.
    button->set_font(bold);
    EXPECT_EQ(reinterpret_cast<HFONT>(button->send_message(WM_GETFONT, 0, 0)), bold.handle());

    // a child whose parent goes first loses its window and its parent pointer, not its object
    parent.reset();
    // Windows destroys child windows together with their parent. The raw parent pointer must be
    // cleared too, as the object it pointed to has just been deleted.
    EXPECT_EQ(edit->parent(), nullptr);
    EXPECT_EQ(message_of([&] { edit->hwnd(); }), L"hwnd(): handle is null!");
}

TEST(Window, ShowingPlacingAndNaming) {
    auto w = popup(50, 60, 300, 200, WS_OVERLAPPEDWINDOW);
    EXPECT_EQ(w->position().x, 50);
    EXPECT_EQ(w->position().y, 60);
    EXPECT_EQ(w->size().cx, 300);
    EXPECT_EQ(w->size().cy, 200);
    // The frame takes the same width on the left and right, so half the difference is one border:
    // a client width of 292 would give (300-292)/2 = 4.
    EXPECT_EQ(w->border_width(), (300 - w->client_rect().width()) / 2);
    EXPECT_GT(w->border_width(), 0);

    w->show();
    EXPECT_TRUE(IsWindowVisible(w->hwnd()));
    w->hide();
    EXPECT_FALSE(IsWindowVisible(w->hwnd()));
    w->show_normal();
    EXPECT_TRUE(IsWindowVisible(w->hwnd()));

    // Only the height is passed in; the client width of 500 comes from fit_client_area itself. The
    // outer window grows by its frame while its position stays.
    ds::fit_client_area(*w, 120);
    EXPECT_EQ(w->client_rect(), ds::rect(0, 0, 500, 120));
    EXPECT_EQ(w->position().x, 50);
    EXPECT_EQ(w->position().y, 60);

    w->set_rect(ds::rect(20, 30, 220, 130));
    EXPECT_EQ(w->window_rect(), ds::rect(20, 30, 220, 130));
    // Takes a position and a size, unlike set_rect, which takes edges: 5+170=175 and 6+180=186.
    w->move({5, 6}, {170, 180});
    EXPECT_EQ(w->window_rect(), ds::rect(5, 6, 175, 186));
    w->cover_screen();
    EXPECT_EQ(w->window_rect(), ds::rect(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)));
    w->make_topmost();
    EXPECT_TRUE(GetWindowLongPtrW(w->hwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST);

    // Mixes Latin letters, characters beyond Latin-1 and a surrogate pair, two wchar_t for one
    // character, so a detour through a Western ANSI code page would show as a difference.
    w->name(L"Grüße \x65E5\x672C \xD83D\xDE00");
    EXPECT_EQ(w->get_name(), L"Grüße \x65E5\x672C \xD83D\xDE00");
    EXPECT_EQ(ds::window_class_name(w->hwnd()), L"DefaultClass");

    w->enable(false);
    EXPECT_FALSE(w->is_enabled());
    w->enable(true);
    EXPECT_TRUE(w->is_enabled());

    w->set_alpha(128); // Wine reports Windows 7, where the alpha applies
    BYTE alpha = 0;
    DWORD flags = 0;
    EXPECT_TRUE(GetWindowLongPtrW(w->hwnd(), GWL_EXSTYLE) & WS_EX_LAYERED);
    ASSERT_TRUE(GetLayeredWindowAttributes(w->hwnd(), nullptr, &alpha, &flags));
    EXPECT_EQ(alpha, 128);
}

TEST(Window, RegionsAndCoordinates) {
    auto w = popup(100, 150, 200, 120);
    // A window without a region yields null, which callers must tell apart from an empty region.
    EXPECT_EQ(ds::window_region_on_screen(w->hwnd()), nullptr);
    const ds::region outline = ds::region::rounded(200, 120);
    // SetWindowRgn hands the region it is given over to the system, so set_region must pass a copy
    // if outline is to stay usable and free its own handle.
    w->set_region(outline);
    const ds::rect box = outline.box(); // the caller's region stays its own
    EXPECT_EQ(box.left, 0);
    // The right edge may come out one short of the 200 asked for, so the checks below build on box
    // instead of fixed numbers.
    EXPECT_GE(box.right, 199);
    const auto on_screen = ds::window_region_on_screen(w->hwnd());
    ASSERT_NE(on_screen, nullptr);
    // A window's region is relative to the window's top left corner, so the screen version is
    // shifted by the position (100,150).
    EXPECT_EQ(on_screen->box(), ds::rect(100 + box.left, 150 + box.top, 100 + box.right, 150 + box.bottom));
    EXPECT_FALSE(PtInRegion(on_screen->handle(), 100, 150)); // a rounded corner
    EXPECT_TRUE(PtInRegion(on_screen->handle(), 200, 200));

    const ds::basic_point<long> inside = ds::screen_to_client(w->hwnd(), {110, 170});
    EXPECT_EQ(inside.x, 10);
    EXPECT_EQ(inside.y, 20);
    const ds::basic_point<long> back = ds::client_to_screen(w->hwnd(), inside);
    EXPECT_EQ(back.x, 110);
    EXPECT_EQ(back.y, 170);
    EXPECT_EQ(ds::rect_screen_to_client(w->hwnd(), ds::rect(110, 170, 140, 180)), ds::rect(10, 20, 40, 30));
    // PtInRegion has just put this corner pixel outside the region, so window_contains_point goes
    // by the window's rectangle and not by its shape.
    EXPECT_TRUE(ds::window_contains_point(w->hwnd(), {100, 150}));
    EXPECT_FALSE(ds::window_contains_point(w->hwnd(), {300, 150})); // right edge exclusive
    EXPECT_EQ(ds::to_rect(RECT{1, 2, 3, 4}), ds::rect(1, 2, 3, 4));
    EXPECT_EQ(message_of([] { ds::screen_to_client(reinterpret_cast<HWND>(0x1234), {0, 0}); }),
              L"ScreenToClient() failed!");
    EXPECT_EQ(message_of([] { ds::client_rect_of(nullptr); }), L"GetClientRect() failed!");
    EXPECT_EQ(message_of([] { ds::window_class_name(nullptr); }), L"GetClassName() failed!");
    // Unlike the calls above, asking for the text of a null window does not throw but gives an
    // empty string.
    EXPECT_EQ(ds::window_text(nullptr), L"");

    std::wostringstream out;
    ds::print_size(out, ds::basic_size<long>{3, 4});
    ds::print_point(out, ds::basic_point<short>{-5, 6});
    EXPECT_EQ(out.str(), L"(3,4)(-5,6)");
}

TEST(Window, CursorAndCapture) {
    auto w = popup();
    w->show();
    ASSERT_TRUE(SetCursorPos(120, 200));
    EXPECT_EQ(ds::cursor_position(), (ds::point{120, 200}));
    // The origin is subtracted from the real cursor position: 120-30=90 and 200-(-40)=240.
    ds::set_capture_origin({30, -40});
    EXPECT_EQ(ds::cursor_position(), (ds::point{90, 240}));
    // The origin is not tied to a window and outlives this test, so it is put back to keep later
    // cursor positions unshifted.
    ds::set_capture_origin({0, 0});

    SetCapture(w->hwnd());
    EXPECT_NO_THROW(ds::release_capture());
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST(WindowTimer, IdsStepByOneAndWmTimerReachesTheHandler) {
    EXPECT_EQ(ds::next_timer_id(0), 1u);
    EXPECT_EQ(ds::next_timer_id(1), 2u);
    EXPECT_EQ(ds::next_timer_id(0xFFFFFFFFu), 1u); // 0 is skipped

    auto w = popup();
    std::vector<WPARAM> fired;
    w->set_message_handler(WM_TIMER, [&](ds::window&, WPARAM id, LPARAM) {
        fired.push_back(id);
        return ds::message_result{0, true};
    });
    // SetTimer with an id already in use on the same window replaces that timer, so three timers
    // on one window can coexist only with distinct ids.
    ds::window_timer a(w->hwnd(), 10);
    ds::window_timer b(w->hwnd(), 10);
    ds::window_timer c(w->hwnd(), 10);
    // Ids are compared with each other, not with fixed numbers, since timers made earlier in the
    // process may have advanced the counter.
    EXPECT_EQ(b.id(), a.id() + 1);
    EXPECT_EQ(c.id(), b.id() + 1);
    // WM_TIMER is produced only when the queue holds nothing more urgent, so the test pumps until
    // b has fired and assumes no order among the three.
    EXPECT_TRUE(pump_until([&] { return std::find(fired.begin(), fired.end(), b.id()) != fired.end(); }));

    EXPECT_EQ(message_of([] { ds::window_timer t(reinterpret_cast<HWND>(0x1234), 10); }), L"SetTimer() failed!");
}

TEST(WindowTimer, KillingAGoneTimerOnlyWrites) {
    auto w = popup();
    auto t = std::make_unique<ds::window_timer>(w->hwnd(), 1000);
    // Destroying the window also ends its timers, so the KillTimer in the timer's destructor
    // fails. A destructor must not throw, so the failure is written to std::wcerr, which is
    // captured before t goes.
    w.reset();
    wide_capture err(std::wcerr);
    t.reset();
    EXPECT_EQ(err.text(), L"KillTimer() failed but exception already propagating!\n");
}

TEST(PaintGuard, PaintsTheInvalidArea) {
    auto w = popup(100, 100, 120, 80);
    ds::rect painted;
    int paints = 0;
    w->set_message_handler(WM_PAINT, [&](ds::window& self, WPARAM, LPARAM) {
        // BeginPaint validates the area it reports, without which Windows would keep sending
        // WM_PAINT. As a local, the guard ends the painting before the handler returns.
        ds::paint_guard paint(self.hwnd());
        painted = paint.paint_rect();
        ++paints;
        EXPECT_NE(paint.dc().hdc(), nullptr);
        return ds::message_result{0, true};
    });
    w->show();
    w->update();
    EXPECT_TRUE(pump_until([&] { return paints > 0; }));
    EXPECT_EQ(painted, ds::rect(0, 0, 120, 80));
    // The first paint left nothing invalid, so the next one reports just this rectangle and not
    // the whole 120 by 80 client area.
    ds::invalidate_area(w->hwnd(), ds::rect(10, 10, 20, 20));
    w->update(); // sends WM_PAINT at once
    EXPECT_EQ(painted, ds::rect(10, 10, 20, 20));
}

} // namespace
