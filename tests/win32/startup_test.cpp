// What the program's start prepares before its first window, run in this process.
#include "dialog_support.hpp"

#include "foundation/texts.hpp"
#include "program/windows_main.hpp"
#include "windows/system.hpp"

using namespace dialog_test;

namespace {

TEST(StartUp, ALinkTheShellCannotOpenIsReportedInTheProgramsOwnBox) {
    ds::texts::build_all_for(ds::texts::english);
    ds::prepare_user_interface();
    std::wstring shown_in;
    modal_driver drive({[&] {
        const HWND box = window_titled(ds::texts::open_link_error_text(1));
        if (!box) return false;
        shown_in = ds::window_class_name(box);
        // ends the program's box and the system's alike
        PostMessageW(box, WM_CLOSE, 0, 0);
        return true;
    }});
    ds::shell_open(L"C:\\no\\such\\folder\\file.zvtnothing");
    EXPECT_EQ(shown_in, ds::default_class_name);
}

} // namespace
