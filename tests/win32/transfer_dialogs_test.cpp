// The file transfer windows and the link and clipboard dialogs for real: clicks, keys, modal
// questions answered from thread timers, a chooser of the test's own where a path is needed.
#include "dialog_support.hpp"

#include "foundation/config.hpp"
#include "foundation/texts.hpp"
#include "gui/dialogs/file_transfer.hpp"
#include "gui/dialogs/link_dialogs.hpp"
#include "gui/dialogs/message_box.hpp"
#include "windows/gdi.hpp"

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

using namespace dialog_test;
namespace dlg = ds::gui::dialogs;
namespace txt = ds::texts;

namespace {

// what a person sees of a window: drawn, nothing cut, nothing covering another control
void looks_whole(HWND w, const std::string& name) {
    settle();
    // Each check compares with an empty string instead of a bool, so a failure prints what was
    // cut, covered or wrongly drawn. The checks are not fatal, so the screenshot at the end is
    // taken even when one of them fails.
    EXPECT_EQ(joined(clipped_texts(w)), "") << name;
    EXPECT_EQ(joined(overlapping_children(w)), "") << name;
    EXPECT_EQ(drawing_fault(w, text_areas(w)), "") << name;
    screenshot(w, name);
}

// A driver step that answers the modal box with this caption by its button with this text.
std::function<bool()> answer(const std::wstring& caption, const std::wstring& button, std::vector<std::wstring>* seen = nullptr) {
    // The captures are copies because the step runs later, when the arguments of this call are
    // gone. `seen` is copied as a pointer only, so the vector behind it has to outlive the driver.
    // Returning false means "not yet": the box or its button is not there, and the step has done
    // nothing that would matter on a second try.
    return [=] {
        const HWND box = window_titled(caption);
        if (!box) return false;
        const child_info* b = child_with_text(children_of(box), button);
        if (!b) return false;
        // The caption is noted before the click, because the click can end the modal loop and let
        // the test go on to its checks.
        if (seen) seen->push_back(caption);
        click_button(b->handle);
        return true;
    };
}

// Clicks a button that runs a modal box, and answers that box; true when it was answered.
bool click_answering(HWND button, const std::wstring& caption, const std::wstring& reply,
                     std::vector<std::wstring>* seen = nullptr) {
    // The driver has to exist before the click. The click runs the modal box inside itself and
    // comes back only when the box has closed, so code placed after it could not give the answer.
    modal_driver drive({answer(caption, reply, seen)});
    click_button(button);
    return drive.finished();
}

// a file of the size in the test's temp folder, removed at the end
struct temp_file {
    // The object owns the file at this path and deletes it when it goes. Two objects alive at the
    // same time need different names, otherwise they write the same file and the first one
    // destroyed takes it from the other.
    std::wstring path;
    explicit temp_file(std::size_t size, const wchar_t* name = L"zv_transfer_test.bin") {
        wchar_t folder[MAX_PATH] = {0};
        GetTempPathW(MAX_PATH, folder);
        path = std::wstring(folder) + name;
        std::ofstream out(path.c_str(), std::ios::binary);
        // The stream closes at the end of the constructor, so the file has its full size on disk
        // before a window measures it.
        out << std::string(size, 'x');
    }
    ~temp_file() { DeleteFileW(path.c_str()); }
};

// What the upload callbacks were called with, in order. The callbacks hold a reference to it, so
// it is declared before the window in each test and destroyed after it.
struct recorded_sends {
    std::vector<std::pair<std::int32_t, std::wstring>> sent;
    int cancels = 0;
    std::vector<std::uint32_t> removed;
};

std::shared_ptr<dlg::upload_callbacks> upload_bundle(recorded_sends& r) {
    // The callbacks are told apart by position: send, cancel, remove.
    return std::make_shared<dlg::upload_callbacks>([&r](std::int32_t to, const std::wstring& p) { r.sent.emplace_back(to, p); },
                                                   [&r] { ++r.cancels; },
                                                   [&r](std::uint32_t id) { r.removed.push_back(id); });
}

// a chooser that hands out a path, or nothing, and notes what it was asked
struct fake_chooser {
    // Empty stands for a chooser closed without a choice. It is read at the moment of the call, so
    // a test can change it after the window has been made.
    std::optional<std::wstring> answer;
    std::vector<std::wstring> asked;
    ds::gui::system::path_chooser get() {
        // The returned function keeps a pointer to this object, so the fake must stay where it is
        // for as long as the window can ask it.
        return [this](ds::window&, const std::wstring& initial) {
            asked.push_back(initial);
            return answer;
        };
    }
};

struct Transfer : ::testing::Test {
    void SetUp() override {
        ensure_class();
        txt::build_all_for(txt::english);
        // The settings are one object for the whole process, and a test here switches the file
        // warning off. Without this reset the "to all" question would stop coming in whichever
        // test runs next.
        auto& settings = ds::config::instance();
        settings.set_ignore_send_all_file(false);
        settings.set_ignore_send_all_link(false);
        settings.set_ignore_send_all_clipboard(false);
    }
};

void deselect(ds::gui::controls::ListView& list) {
    LVITEMW none{};
    // Only the mask is set and the state stays zero, which clears the selection and leaves the
    // other state bits alone. The item index of -1 in the message applies it to every row.
    none.stateMask = LVIS_SELECTED;
    list.send_message(LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
}

// Gives -1 when no row is selected, so that a test can compare with a plain row number.
int selected_row(ds::gui::controls::ListView& list) {
    const auto item = list.selected_item();
    return item ? item->index : -1;
}

} // namespace

// ---- the presenter's window

TEST_F(Transfer, TheUploadWindowAsItOpens) {
    recorded_sends r;
    fake_chooser chooser;
    dlg::FileUploadWindow w(upload_bundle(r), chooser.get());
    w.show();
    EXPECT_EQ(w.get_name(), txt::file_transfer_text(6));
    EXPECT_EQ(w.size().cx, 528);
    EXPECT_EQ(w.size().cy, 420);
    EXPECT_EQ(w.action_button().get_text(), txt::file_transfer_text(3));
    EXPECT_TRUE(w.action_button().is_enabled());
    EXPECT_FALSE(w.delete_button().is_enabled());
    EXPECT_FALSE(IsWindowVisible(w.progress_bar().hwnd()));
    EXPECT_FALSE(IsWindowVisible(w.cancel_button().hwnd()));
    EXPECT_FALSE(IsWindowVisible(w.recipient_store().hwnd()));
    // Key 0 is the "(to all)" entry. It is there and chosen before any participant is added, which
    // is why two added participants make a count of three below.
    EXPECT_EQ(w.recipient_choice().key_of(w.recipient_choice().selection()), 0u);
    w.add_recipient(7, L"Bob");
    w.add_recipient(9, L"Ann");
    EXPECT_EQ(w.recipient_choice().count(), 3);
    w.add_list_item(2, 0, L"never", 10); // id 0 is no item
    EXPECT_EQ(w.item_list().count(), 0);
    looks_whole(w.hwnd(), "upload_window");
    // the chosen participant leaves: "(to all)" again
    for (int i = 0; i < w.recipient_choice().count(); ++i)
        if (w.recipient_choice().key_of(i) == 9) w.recipient_choice().select(i);
    w.remove_recipient(9);
    EXPECT_EQ(w.recipient_choice().count(), 2);
    EXPECT_EQ(w.recipient_choice().key_of(w.recipient_choice().selection()), 0u);
    // Escape hides it
    key(w.hwnd(), VK_ESCAPE);
    EXPECT_TRUE(pump_until([&] { return !IsWindowVisible(w.hwnd()); }));
}

TEST_F(Transfer, SendingToAllAsksAndNoSendsNothingAndLeavesTheWindowHidden) {
    recorded_sends r;
    fake_chooser chooser;
    temp_file file(1023);
    chooser.answer = file.path;
    dlg::FileUploadWindow w(upload_bundle(r), chooser.get());
    w.show();
    // In these tests common_text(1) is Ok, common_text(2) is Yes and common_text(3) is No. Of the
    // captions, file_transfer_text(26) belongs to the question asked before sending to all and
    // file_transfer_text(23) to the plain one.
    EXPECT_TRUE(click_answering(w.action_button().hwnd(), txt::file_transfer_text(26), txt::common_text(3)));
    EXPECT_TRUE(r.sent.empty());
    EXPECT_FALSE(IsWindowVisible(w.hwnd()));
    EXPECT_FALSE(w.transfer_running());
    w.show();
    EXPECT_TRUE(IsWindowVisible(w.action_button().hwnd())) << "the controls are back";
    // Yes sends, to all, and the bar counts the 1023 bytes as one KiB
    EXPECT_TRUE(click_answering(w.action_button().hwnd(), txt::file_transfer_text(26), txt::common_text(2)));
    ASSERT_EQ(r.sent.size(), 1u);
    // Recipient 0 is how "to all" reaches the callback, the same value as the key of that entry in
    // the choice.
    EXPECT_EQ(r.sent[0], std::make_pair(std::int32_t{0}, file.path));
    EXPECT_TRUE(IsWindowVisible(w.hwnd()));
    EXPECT_TRUE(IsWindowVisible(w.cancel_button().hwnd()));
    EXPECT_TRUE(IsWindowVisible(w.progress_bar().hwnd()));
    EXPECT_FALSE(IsWindowVisible(w.action_button().hwnd()));
    EXPECT_EQ(w.chosen_size(), 1023u);
    // With FALSE the message returns the upper limit of the range. The bar rounds up, so 1023
    // bytes still give one step and a file smaller than a KiB has something to fill.
    EXPECT_EQ(w.progress_bar().send_message(PBM_GETRANGE, FALSE, 0), 1);
    looks_whole(w.hwnd(), "upload_window_sending");
    w.add_offered_file(31, L"zv_transfer_test.bin");
    // The row rounds down where the bar rounds up: 1023 / 1024 is 0 here, against a range of 1
    // above. The call passes no size, so the figure has to come from the file chosen before.
    EXPECT_EQ(w.item_list().item_text(0, 1), L"0 KiB");
    EXPECT_TRUE(w.delete_button().is_enabled());
    w.progress_step(1023);
    EXPECT_EQ(w.progress_bar().send_message(PBM_GETPOS, 0, 0), 1);
    w.progress_step(0);
    EXPECT_TRUE(w.transfer_running()) << "a step of no bytes is no end";
    // Reaching the full size does not end the transfer by itself: it still ran after all 1023
    // bytes were counted. This call ends it, swaps the buttons back and sets the bar to 0.
    w.finish_transfer();
    EXPECT_FALSE(w.transfer_running());
    EXPECT_FALSE(IsWindowVisible(w.cancel_button().hwnd()));
    EXPECT_TRUE(IsWindowVisible(w.action_button().hwnd()));
    EXPECT_EQ(w.progress_bar().send_message(PBM_GETPOS, 0, 0), 0);
}

TEST_F(Transfer, SendingToOneNeverAsksTheToAllQuestion) {
    recorded_sends r;
    fake_chooser chooser;
    temp_file file(5);
    chooser.answer = file.path;
    dlg::FileUploadWindow w(upload_bundle(r), chooser.get());
    w.add_recipient(7, L"Bob");
    // The entry is looked up by its key, so the test does not depend on the order in which the
    // choice lists its entries.
    for (int i = 0; i < w.recipient_choice().count(); ++i)
        if (w.recipient_choice().key_of(i) == 7) w.recipient_choice().select(i);
    w.show();
    std::vector<std::wstring> seen;
    // The driver answers only a box with the plain caption. If the "to all" question came instead,
    // this step would find nothing to press and could not finish.
    EXPECT_TRUE(click_answering(w.action_button().hwnd(), txt::file_transfer_text(23), txt::common_text(2), &seen));
    EXPECT_EQ(seen, std::vector<std::wstring>{txt::file_transfer_text(23)});
    ASSERT_EQ(r.sent.size(), 1u);
    EXPECT_EQ(r.sent[0].first, 7);
    // to all with the warning switched off: the plain question still comes
    w.finish_transfer();
    // The transfer was finished first because the Send button is hidden while one runs. This
    // setting stays on for the process until the next SetUp clears it.
    ds::config::instance().set_ignore_send_all_file(true);
    for (int i = 0; i < w.recipient_choice().count(); ++i)
        if (w.recipient_choice().key_of(i) == 0) w.recipient_choice().select(i);
    EXPECT_TRUE(click_answering(w.action_button().hwnd(), txt::file_transfer_text(23), txt::common_text(2), &seen));
    // `seen` is not cleared between the sends, so 2 means one plain question for Bob and one for
    // everybody.
    EXPECT_EQ(seen.size(), 2u);
    ASSERT_EQ(r.sent.size(), 2u);
    EXPECT_EQ(r.sent[1].first, 0);
}

TEST_F(Transfer, NothingChosenOrAMissingFileKeepsTheWindowOpen) {
    recorded_sends r;
    fake_chooser chooser;
    dlg::FileUploadWindow w(upload_bundle(r), chooser.get());
    w.show();
    // The chooser has no answer yet, so no box is expected and the button is clicked without a
    // driver.
    click_button(w.action_button().hwnd());
    EXPECT_TRUE(IsWindowVisible(w.hwnd()));
    EXPECT_TRUE(IsWindowVisible(w.action_button().hwnd()));
    chooser.answer = L"C:\\no\\such\\file.bin";
    EXPECT_TRUE(click_answering(w.action_button().hwnd(), txt::error_occurred_text(), txt::common_text(1)));
    EXPECT_TRUE(r.sent.empty());
    EXPECT_TRUE(IsWindowVisible(w.hwnd()));
    EXPECT_FALSE(w.transfer_running());
    // Both attempts reached the chooser, each with an empty proposal: an upload has no name to
    // suggest. This is checked before the second window below, which shares the chooser and adds
    // to the list.
    EXPECT_EQ(chooser.asked, (std::vector<std::wstring>{L"", L""}));
    // the controller cannot open the file: the transfer ends quietly
    temp_file file(3);
    chooser.answer = file.path;
    // The callback throws only after the path was chosen and the question answered, so the file
    // has to exist for the test to get this far. The exception must be caught inside the window,
    // which then stays open with no transfer running.
    auto refusing = std::make_shared<dlg::upload_callbacks>(
        [](std::int32_t, const std::wstring& p) { throw ds::filesystem::open_failed(p); }, [] {}, [](std::uint32_t) {});
    dlg::FileUploadWindow other(refusing, chooser.get());
    other.show();
    EXPECT_TRUE(click_answering(other.action_button().hwnd(), txt::file_transfer_text(26), txt::common_text(2)));
    EXPECT_FALSE(other.transfer_running());
    EXPECT_TRUE(IsWindowVisible(other.hwnd()));
}

TEST_F(Transfer, CancelEndsTheTransferAndDropsTheFirstRow) {
    recorded_sends r;
    fake_chooser chooser;
    temp_file file(3000);
    chooser.answer = file.path;
    dlg::FileUploadWindow w(upload_bundle(r), chooser.get());
    w.show();
    EXPECT_TRUE(click_answering(w.action_button().hwnd(), txt::file_transfer_text(26), txt::common_text(2)));
    w.add_offered_file(4, L"a");
    // 3000 bytes are 2.93 KiB, which rounds up to 3 steps.
    EXPECT_EQ(w.progress_bar().send_message(PBM_GETRANGE, FALSE, 0), 3);
    click_button(w.cancel_button().hwnd());
    EXPECT_EQ(r.cancels, 1);
    EXPECT_EQ(w.item_list().count(), 0);
    EXPECT_FALSE(w.transfer_running());
    // Cancel took away the only row, so there is nothing left that Delete could act on.
    EXPECT_FALSE(w.delete_button().is_enabled());
}

// the system's file dialog of this thread, once it shows
BOOL CALLBACK find_file_dialog(HWND w, LPARAM p) {
    // #32770 is the window class of the system's dialogs. Returning FALSE ends the enumeration at
    // the first visible one, so a later window cannot replace the one found.
    if (IsWindowVisible(w) && ds::window_class_name(w) == L"#32770") {
        *reinterpret_cast<HWND*>(p) = w;
        return FALSE;
    }
    return TRUE;
}

HWND file_dialog() {
    HWND found = nullptr;
    // Only windows of the calling thread are looked at, so a dialog of another program or thread
    // is not taken for the chooser's.
    EnumThreadWindows(GetCurrentThreadId(), &find_file_dialog, reinterpret_cast<LPARAM>(&found));
    return found;
}

std::function<bool()> press_in_file_dialog(WPARAM command) {
    return [command] {
        const HWND d = file_dialog();
        if (!d) return false;
        // Posted and not sent, so that the step returns first and the dialog handles the command
        // from its own message loop. The command has 0 in its high word, as a click on the button
        // would give.
        PostMessageW(d, WM_COMMAND, command, 0);
        return true;
    };
}

TEST_F(Transfer, TheSystemsSaveDialogStartsWithTheNameAndCancelKeepsThePath) {
    auto owner = popup();
    ds::gui::system::save_file_chooser chooser(L"zv_chooser_test_result.txt");
    {
        // The driver lives in a block of its own, so the one that cancels is gone before the next
        // dialog opens and is to be accepted.
        modal_driver drive({press_in_file_dialog(IDCANCEL)});
        EXPECT_FALSE(chooser.show(owner.get()));
        EXPECT_TRUE(drive.finished());
    }
    EXPECT_EQ(chooser.path(), L"");
    {
        modal_driver drive({press_in_file_dialog(IDOK)});
        ASSERT_TRUE(chooser.show(owner.get()));
        EXPECT_TRUE(drive.finished());
    }
    const std::wstring path = chooser.path();
    const std::wstring name = L"\\zv_chooser_test_result.txt";
    // The subtraction below is unsigned and would wrap round on a path shorter than the name, so
    // the test stops here in that case. Only the end is compared because the folder is the
    // system's choice.
    ASSERT_GT(path.size(), name.size());
    EXPECT_EQ(path.substr(path.size() - name.size()), name);
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << "nothing is written by choosing";
}

// ---- the participant's window

struct recorded_downloads {
    std::vector<std::pair<std::uint32_t, std::wstring>> fetched;
    std::vector<std::wstring> clipboard, links, received;
    std::vector<std::uint32_t> removed;
    int cancels = 0;
};

std::shared_ptr<dlg::download_callbacks> download_bundle(recorded_downloads& r) {
    // The bundle takes its callbacks by position: fetch, cancel, remove, one that is ignored here,
    // clipboard text, link, file received. The last three have the same signature, so swapping
    // them would still compile and only show up as entries in the wrong list.
    return std::make_shared<dlg::download_callbacks>(
        [&r](std::uint32_t id, const std::wstring& p) { r.fetched.emplace_back(id, p); }, [&r] { ++r.cancels; },
        [&r](std::uint32_t id) { r.removed.push_back(id); }, [](std::int32_t) {},
        [&r](const std::wstring& t) { r.clipboard.push_back(t); }, [&r](const std::wstring& t) { r.links.push_back(t); },
        [&r](const std::wstring& p) { r.received.push_back(p); });
}

// Rows are found by the id kept as the item's parameter, so the tests do not rely on the rows
// being in the order they were added.
int row_of(dlg::DUBaseWindow& w, std::uint32_t id) { return w.item_list().find_by_param(static_cast<LPARAM>(id)); }

// a real double click on a row
void double_click_row(dlg::DUBaseWindow& w, int row) {
    RECT r{};
    // LVM_GETITEMRECT reads from `left` which part of the row is wanted, then overwrites the whole
    // rectangle with the answer. It has to be set before the call.
    r.left = LVIR_LABEL;
    w.item_list().send_message(LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(w.item_list().hwnd(), &p);
    mouse_to(p.x, p.y);
    // Two quick press and release pairs at one point, which the system itself turns into a double
    // click. The list gets it the way it would from a user's mouse.
    for (int i = 0; i < 2; ++i) {
        mouse_button(true);
        mouse_button(false);
    }
    // The input is only queued, and this thread also runs the window. Without taking the messages
    // here the caller's checks would run before the list has seen the clicks.
    drain();
}

TEST_F(Transfer, SavingAFileSeedsTheCleanNameAndCountsItsExactSize) {
    recorded_downloads r;
    fake_chooser chooser;
    chooser.answer = L"C:\\users\\x.exe";
    dlg::FileDownloadWindow w(download_bundle(r), chooser.get());
    w.show();
    EXPECT_EQ(w.get_name(), txt::file_transfer_text(7));
    EXPECT_EQ(w.action_button().get_text(), txt::file_transfer_text(4));
    EXPECT_FALSE(IsWindowVisible(w.recipient_choice().hwnd()));
    EXPECT_FALSE(IsWindowVisible(w.recipient_caption().hwnd()));
    EXPECT_FALSE(w.action_button().is_enabled());
    // 5 GiB and one byte, 5368709121, is more than 32 bits hold. The extra byte separates the two
    // roundings: the row shows 5242880 KiB, the bar gets 5242881 steps.
    constexpr std::uint64_t big = 5ull * 1024 * 1024 * 1024 + 1;
    w.add_list_item(2, 11, L"..\\..\\x.exe", 1);
    w.add_list_item(1, 12, L"http://example.org", 18);
    w.add_list_item(0, 13, L"some text", 9);
    w.add_list_item(2, 14, L"big.iso", big);
    EXPECT_TRUE(w.action_button().is_enabled());
    EXPECT_TRUE(w.delete_button().is_enabled());
    EXPECT_EQ(w.item_list().item_text(row_of(w, 14), 1), L"5242880 KiB");
    looks_whole(w.hwnd(), "download_window");
    // a link and a text go to their prompts
    w.item_list().select(row_of(w, 12));
    click_button(w.action_button().hwnd());
    double_click_row(w, row_of(w, 13));
    EXPECT_EQ(r.links, std::vector<std::wstring>{L"http://example.org"});
    EXPECT_EQ(r.clipboard, std::vector<std::wstring>{L"some text"});
    // A link and a text have no file to save, so neither may ask for a path.
    EXPECT_TRUE(chooser.asked.empty());
    // the one-byte file: the name without its folders, a range of one step
    w.item_list().select(row_of(w, 11));
    click_button(w.action_button().hwnd());
    EXPECT_EQ(chooser.asked, std::vector<std::wstring>{L"x.exe"});
    ASSERT_EQ(r.fetched.size(), 1u);
    // The path handed on is the chooser's answer. The offered name serves only as its proposal.
    EXPECT_EQ(r.fetched[0], std::make_pair(std::uint32_t{11}, std::wstring(L"C:\\users\\x.exe")));
    EXPECT_TRUE(w.transfer_running());
    EXPECT_EQ(w.progress_bar().send_message(PBM_GETRANGE, FALSE, 0), 1);
    EXPECT_TRUE(IsWindowVisible(w.hwnd()));
    EXPECT_TRUE(IsWindowVisible(w.cancel_button().hwnd()));
    // a double click on a file while one is fetched is ignored
    double_click_row(w, row_of(w, 14));
    EXPECT_EQ(chooser.asked.size(), 1u);
    EXPECT_EQ(r.fetched.size(), 1u);
    w.progress_step(1);
    EXPECT_EQ(w.progress_bar().send_message(PBM_GETPOS, 0, 0), 1);
    w.transfer_complete();
    w.transfer_complete();
    EXPECT_EQ(r.received, std::vector<std::wstring>{L"C:\\users\\x.exe"}) << "reported once";
    EXPECT_TRUE(IsWindowVisible(w.action_button().hwnd()));
    // When the controls return after a transfer, the recipient choice that the upload window shows
    // must stay hidden here.
    EXPECT_FALSE(IsWindowVisible(w.recipient_choice().hwnd())) << "Save and Delete only";
    // beyond 4 GiB the range still counts every KiB
    double_click_row(w, row_of(w, 14));
    ASSERT_EQ(r.fetched.size(), 2u);
    EXPECT_EQ(chooser.asked.back(), L"big.iso");
    // A size cut to 32 bits would be 1 GiB and one byte and give a range of 1048577 in place of
    // 5242881.
    EXPECT_EQ(w.progress_bar().send_message(PBM_GETRANGE, FALSE, 0), 5 * 1024 * 1024 + 1);
    click_button(w.cancel_button().hwnd());
    EXPECT_EQ(r.cancels, 1);
    EXPECT_FALSE(w.transfer_running());
}

// A long text and a long link arrive whole, through the Save button and through a double click:
// the row shows what fits, the item is kept beside it.
TEST_F(Transfer, ALongTextAndALongLinkAreTakenWhole) {
    recorded_downloads r;
    fake_chooser chooser;
    chooser.answer = L"C:\\users\\f.txt";
    dlg::FileDownloadWindow w(download_bundle(r), chooser.get());
    w.show();
    std::wstring text;
    for (int i = 0; text.size() < 1000; ++i) text += L"line " + std::to_wstring(i) + L" of the clipboard\r\n";
    text.resize(1000);
    std::wstring link = L"https://example.test/";
    while (link.size() < 600) link += L"segment" + std::to_wstring(link.size()) + L"/";
    // Cut to exactly 600, then 4 characters of query and 2 of fragment make 606. Putting these at
    // the very end makes any shortening of the link visible in the comparisons.
    link.resize(600);
    link += L"?x=a";
    link += L"#e";
    ASSERT_EQ(link.size(), 606u);
    // 244 characters with the extension, long for a row but still below MAX_PATH.
    const std::wstring name = std::wstring(240, L'n') + L".txt";
    w.add_list_item(0, 31, text, static_cast<std::uint32_t>(text.size()));
    w.add_list_item(1, 32, link, static_cast<std::uint32_t>(link.size()));
    w.add_list_item(2, 33, name, 10);
    looks_whole(w.hwnd(), "download_window_long_items");
    for (const bool by_button : {true, false}) {
        SCOPED_TRACE(by_button ? "Save" : "double click");
        // The records are emptied for each pass, so what the Save button delivered cannot stand in
        // for what the double click should deliver.
        r.clipboard.clear();
        r.links.clear();
        for (const std::uint32_t id : {31u, 32u}) {
            if (by_button) {
                w.item_list().select(row_of(w, id));
                click_button(w.action_button().hwnd());
            } else {
                double_click_row(w, row_of(w, id));
            }
        }
        EXPECT_EQ(r.clipboard, std::vector<std::wstring>{text});
        EXPECT_EQ(r.links, std::vector<std::wstring>{link});
    }
    // the rows show the text on one line, the link as it came
    EXPECT_EQ(w.item_list().item_text(row_of(w, 31)), dlg::row_text(text));
    EXPECT_EQ(w.item_list().item_text(row_of(w, 32)), link);
    double_click_row(w, row_of(w, 33));
    // One entry in all: the name came whole, and the four openings of the text and the link before
    // it did not ask for a path.
    EXPECT_EQ(chooser.asked, std::vector<std::wstring>{name});
}

TEST_F(Transfer, SaveWithoutSelectionSaysSoAndAFailedOpenEndsTheTransfer) {
    recorded_downloads r;
    fake_chooser chooser;
    chooser.answer = L"C:\\readonly\\f.txt";
    auto bundle = download_bundle(r);
    // Replaced before the window is made, so the first fetch already fails. The other callbacks
    // keep recording.
    bundle->fetch = [](std::uint32_t, const std::wstring& p) { throw ds::filesystem::open_failed(p); };
    dlg::FileDownloadWindow w(bundle, chooser.get());
    w.add_list_item(2, 5, L"f.txt", 2048);
    w.show();
    // Clears any selection the window made when the row was added, since the message box comes
    // only when nothing is selected.
    deselect(w.item_list());
    EXPECT_TRUE(click_answering(w.action_button().hwnd(), txt::file_transfer_text(1), txt::common_text(1)));
    w.item_list().select(0);
    click_button(w.action_button().hwnd());
    EXPECT_FALSE(w.transfer_running());
    // The chosen path is dropped together with the failed transfer, so it does not linger as the
    // destination of a file that was not fetched.
    EXPECT_TRUE(w.destination().empty());
    EXPECT_TRUE(IsWindowVisible(w.action_button().hwnd()));
    EXPECT_FALSE(IsWindowVisible(w.cancel_button().hwnd()));
}

TEST_F(Transfer, DeletingTheLastRowSelectsTheNewLastRow) {
    recorded_downloads r;
    fake_chooser chooser;
    dlg::FileDownloadWindow w(download_bundle(r), chooser.get());
    for (std::uint32_t id : {1u, 2u, 3u}) w.add_list_item(0, id, L"t" + std::to_wstring(id), 1);
    w.show();
    w.item_list().select(2);
    // The id is read from the selected row and not assumed to be 3, because the order of the rows
    // is the window's own matter.
    const auto last = static_cast<std::uint32_t>(w.item_list().selected_item()->param);
    EXPECT_TRUE(click_answering(w.delete_button().hwnd(), txt::delete_file_text(0), txt::common_text(2)));
    EXPECT_EQ(r.removed, std::vector<std::uint32_t>{last});
    EXPECT_EQ(w.item_list().count(), 2);
    // Row 2 of three is gone, two remain, and the selection moves to index 1, the new last one.
    EXPECT_EQ(selected_row(w.item_list()), 1);
    // a middle row: the row after it moves up into its place
    w.item_list().select(0);
    EXPECT_TRUE(click_answering(w.delete_button().hwnd(), txt::delete_file_text(0), txt::common_text(2)));
    EXPECT_EQ(selected_row(w.item_list()), 0);
    // No keeps the row; no selection removes nothing but asks
    EXPECT_TRUE(click_answering(w.delete_button().hwnd(), txt::delete_file_text(0), txt::common_text(3)));
    EXPECT_EQ(w.item_list().count(), 1);
    deselect(w.item_list());
    EXPECT_TRUE(click_answering(w.delete_button().hwnd(), txt::delete_file_text(0), txt::common_text(2)));
    // Still the two from the first deletions: neither the No nor the Yes without a selection
    // reached the callback.
    EXPECT_EQ(r.removed.size(), 2u);
    ASSERT_EQ(w.item_list().count(), 1);
    // the presenter withdrew the last one
    LVITEMW asked{};
    // The zeroed structure already asks for row 0. Only the parameter, which is the id, is
    // requested.
    asked.mask = LVIF_PARAM;
    w.remove_item(static_cast<std::uint32_t>(w.item_list().get_item(asked).lParam));
    EXPECT_EQ(w.item_list().count(), 0);
    EXPECT_FALSE(w.action_button().is_enabled());
    EXPECT_FALSE(w.delete_button().is_enabled());
}

// ---- links and clipboard texts

using user_map = std::map<std::uint32_t, std::wstring>;

TEST_F(Transfer, ALinkToOneIsSentWithoutTheToAllQuestion) {
    std::vector<std::pair<std::int32_t, std::wstring>> sent;
    dlg::OutgoingLinkDialog d([&](std::int32_t to, const std::wstring& l) { sent.emplace_back(to, l); }, 5,
                              user_map{{3, L"Ann"}, {5, L"Bob"}});
    EXPECT_EQ(d.recipient(), 5);
    std::vector<std::wstring> seen;
    // run() does not return until the dialog closes, so everything done to the open dialog happens
    // in these steps. The second step would answer the "to all" question and note it; it is
    // expected not to run, so the test does not ask whether the driver finished.
    modal_driver drive({[&] {
                            if (!IsWindowVisible(d.hwnd())) return false;
                            looks_whole(d.hwnd(), "outgoing_link_dialog");
                            d.link_box().name(L"a@b.c");
                            click_button(d.send_button().hwnd());
                            return true;
                        },
                        answer(txt::outgoing_link_dialog_text(6), txt::common_text(2), &seen)});
    d.run();
    EXPECT_TRUE(seen.empty()) << "the to-all question";
    EXPECT_EQ(sent, (std::vector<std::pair<std::int32_t, std::wstring>>{{5, L"mailto:a@b.c"}}));
    EXPECT_FALSE(IsWindowVisible(d.hwnd()));
    EXPECT_EQ(ds::config::instance().get_links().at(0), L"mailto:a@b.c");
}

TEST_F(Transfer, ALinkToAllAsksAndAnInvalidOneIsRefused) {
    std::vector<std::pair<std::int32_t, std::wstring>> sent;
    // 42 is not in the map, so the dialog falls back to 0, "to all". That is why the question
    // comes in the steps below.
    dlg::OutgoingLinkDialog d([&](std::int32_t to, const std::wstring& l) { sent.emplace_back(to, l); }, 42,
                              user_map{{3, L"Ann"}});
    EXPECT_EQ(d.recipient(), 0) << "a user the list does not have";
    const auto type_and_send = [&](const std::wstring& text) {
        return [&, text] {
            if (!IsWindowVisible(d.hwnd())) return false;
            d.link_box().name(text);
            // Posted because this click opens another modal box. A click that waited would keep
            // this step from returning, and the next step, which answers that box, could not have
            // its turn.
            post_click(d.send_button().hwnd());
            return true;
        };
    };
    modal_driver drive({type_and_send(L"http://localhost"), answer(txt::outgoing_link_dialog_text(0), txt::common_text(1)),
                        type_and_send(L"example.org"), answer(txt::outgoing_link_dialog_text(6), txt::common_text(3)),
                        [&] { return sent.empty() && IsWindowVisible(d.hwnd()); }, type_and_send(L"example.org"),
                        answer(txt::outgoing_link_dialog_text(6), txt::common_text(2))});
    d.run();
    EXPECT_TRUE(drive.finished());
    EXPECT_EQ(sent, (std::vector<std::pair<std::int32_t, std::wstring>>{{0, L"http://example.org"}}));
    const auto links = ds::config::instance().get_links();
    ASSERT_FALSE(links.empty());
    EXPECT_EQ(links[0], L"http://example.org");
    // The link went through Send twice, once declined and once accepted, and the list still holds
    // it a single time.
    EXPECT_EQ(std::count(links.begin(), links.end(), L"http://example.org"), 1);
}

TEST_F(Transfer, TheClipboardDialogShowsTheTextAndSurvivesAHeldClipboard) {
    // The clipboard is filled before the dialog is made, since the dialog has its text as soon as
    // it is constructed, before run().
    ASSERT_TRUE(ds::gui::dialogs::set_clipboard_text_retrying(nullptr, L"from the clipboard"));
    std::vector<std::pair<std::int32_t, std::wstring>> sent;
    {
        dlg::OutgoingClipboardDialog d([&](std::int32_t to, const std::wstring& t) { sent.emplace_back(to, t); }, 0,
                                       user_map{{3, L"Ann"}});
        EXPECT_EQ(d.text_field().get_text(), L"from the clipboard");
        // to all: asked, and No keeps the dialog going; to Ann: sent without a question
        std::vector<std::wstring> seen;
        modal_driver drive({[&] {
                                if (!IsWindowVisible(d.hwnd())) return false;
                                looks_whole(d.hwnd(), "outgoing_clipboard_dialog");
                                post_click(d.send_button().hwnd());
                                return true;
                            },
                            answer(txt::outgoing_clipboard_dialog_text(5), txt::common_text(3), &seen),
                            [&] {
                                // Waits until the No has been dealt with: nothing was sent and the
                                // dialog still shows. Only then is Ann chosen, so that the second
                                // Send goes to her.
                                if (!sent.empty() || !IsWindowVisible(d.hwnd())) return false;
                                for (int i = 0; i < d.recipient_choice().count(); ++i)
                                    if (d.recipient_choice().key_of(i) == 3) d.recipient_choice().select(i);
                                post_click(d.send_button().hwnd());
                                return true;
                            }});
        d.run();
        EXPECT_TRUE(drive.finished());
        EXPECT_EQ(seen.size(), 1u);
        EXPECT_EQ(sent, (std::vector<std::pair<std::int32_t, std::wstring>>{{3, L"from the clipboard"}}));
        EXPECT_FALSE(IsWindowVisible(d.hwnd()));
    }
    // another program holds the clipboard: the dialog opens all the same, and a text to put
    // into it is reported by its length only
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        const bool opened = OpenClipboard(nullptr) != 0;
        // Set whether or not the clipboard could be opened, because the test waits for this flag
        // and would otherwise hang. `opened` decides on its own whether there is anything to hold
        // and close.
        held = true;
        while (opened && !release) Sleep(5);
        if (opened) CloseClipboard();
    });
    while (!held) Sleep(1);
    {
        dlg::OutgoingClipboardDialog d([](std::int32_t, const std::wstring&) {}, 0, user_map{});
        EXPECT_EQ(d.text_field().get_text(), txt::outgoing_clipboard_dialog_text(2));
        wide_capture errors(std::wcerr);
        EXPECT_FALSE(dlg::set_clipboard_text_retrying(d.hwnd(), L"secret text"));
        EXPECT_EQ(errors.text().find(L"secret"), std::wstring::npos) << "only its length reaches the log";
        // "secret text" has 11 characters, and that number has to appear in the captured output.
        EXPECT_NE(errors.text().find(L"11"), std::wstring::npos);
    }
    // The thread must be let go and joined before this scope ends, since it uses both flags and
    // destroying a joinable std::thread terminates the program. The checks above are therefore
    // ones that do not leave the test.
    release = true;
    holder.join();
}

TEST_F(Transfer, AReceivedLinkIsCheckedBeforeItsPromptIsMade) {
    recorded_opener opener;
    int accepted = 0;
    for (const std::wstring bad : {L"example.org", L"http://localhost", L"http://a.b\" --x", L"ftp://a.b", L"mailto:x",
                                   L"mailto:boss@example.com?attach=C:/Users/me/Documents/secret.docx"}) {
        // For a link it refuses, make() still returns a window, a non-modal notice of another
        // type, so the caller has something to show either way. The cast tells the two apart.
        auto made = dlg::IncomingLinkDialog::make(bad, [&] { ++accepted; });
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(dynamic_cast<dlg::IncomingLinkDialog*>(made.get()), nullptr) << zv_test::narrow(bad);
        EXPECT_EQ(made->get_name(), txt::incoming_link_dialog_text(4));
        EXPECT_FALSE(made->is_modal());
    }
    // The constructor does its own check and throws, so a prompt for a refused link cannot be made
    // by going round make().
    EXPECT_THROW(dlg::IncomingLinkDialog(L"example.org", {}), ds::exception);
    auto made = dlg::IncomingLinkDialog::make(L"http://bank.example@evil.example/login", [&] { ++accepted; });
    auto* prompt = dynamic_cast<dlg::IncomingLinkDialog*>(made.get());
    ASSERT_NE(prompt, nullptr);
    // What stands before the @ is user information and not the host. The label has to name
    // evil.example, where the link leads, and not bank.example, which it begins with.
    EXPECT_EQ(prompt->host_label().text(), L"evil.example");
    prompt->show();
    looks_whole(prompt->hwnd(), "incoming_link_dialog");
    click_button(prompt->no_button().hwnd());
    EXPECT_EQ(prompt->result(), dlg::result_no);
    EXPECT_TRUE(opener.opened.empty());
    // The same prompt is shown again after No, so an earlier answer must not stick: the result
    // changes to Yes with the next click.
    prompt->show();
    click_button(prompt->yes_button().hwnd());
    EXPECT_EQ(prompt->result(), dlg::result_yes);
    // One call in all, which covers the earlier No and the refused links as well, since they share
    // this counter.
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(opener.opened, std::vector<std::wstring>{L"http://bank.example@evil.example/login"});
    EXPECT_FALSE(IsWindowVisible(prompt->hwnd()));
    auto mail = dlg::IncomingLinkDialog::make(L"a@b.c", {});
    ASSERT_NE(dynamic_cast<dlg::IncomingLinkDialog*>(mail.get()), nullptr);
    // A bare mail address is accepted and completed with its scheme, while the mailto link with an
    // attach field below is refused.
    EXPECT_EQ(dynamic_cast<dlg::IncomingLinkDialog*>(mail.get())->target(), L"mailto:a@b.c");
    EXPECT_THROW(dlg::IncomingLinkDialog(L"mailto:boss@example.com?attach=C:/x", {}), ds::exception);
}

TEST_F(Transfer, AReceivedTextIsTakenOnYesOnly) {
    std::vector<std::wstring> taken;
    dlg::IncomingClipboardDataDialog d(L"the text", [&](const std::wstring& t) { taken.push_back(t); });
    d.show();
    EXPECT_EQ(d.size().cy, 210);
    looks_whole(d.hwnd(), "incoming_clipboard_dialog");
    key(d.hwnd(), VK_ESCAPE);
    EXPECT_TRUE(pump_until([&] { return !IsWindowVisible(d.hwnd()); }));
    // Escape counts as No and leaves the text untaken, and the dialog can be shown again
    // afterwards.
    EXPECT_EQ(d.result(), dlg::result_no);
    EXPECT_TRUE(taken.empty());
    d.show();
    click_button(d.yes_button().hwnd());
    EXPECT_EQ(taken, std::vector<std::wstring>{L"the text"});
    EXPECT_EQ(d.result(), dlg::result_yes);
}
