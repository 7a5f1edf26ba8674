// A presenter and a participant in one process, both through the local broker and session server
// over loopback: the presenter on the process-wide manager, the participant on a link of its own.
// Their file controllers with their real windows move files, a link and a clipboard text; the
// participant's save dialog is the test's, the shell opener records what would be opened.
#include "controllers/guest/download_dialog_controller.hpp"
#include "controllers/host/upload_dialog_controller.hpp"
#include "foundation/config.hpp"
#include "foundation/texts.hpp"
#include "gui/dialogs/link_dialogs.hpp"
#include "gui/dialogs/message_box.hpp"
#include "gui/shell_opener.hpp"
#include "peer/relay.hpp"
#include "windows/gdi.hpp"

#include "dialog_support.hpp"
#include "gui_support.hpp"
#include "session_pair.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class FileTransferSession : public zv_test::session_pair {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zv_transfer_" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "in");
        fs::create_directories(dir_ / "out");
        before_ = ds::gui::set_shell_opener([this](const std::wstring& t) { opened_.push_back(t); });
        session_pair::SetUp();
    }

    void TearDown() override {
        downloads_.reset();
        uploads_.reset();
        guest_popups_.clear();
        host_popups_.clear();
        session_pair::TearDown();
        relay_.reset();
        ds::gui::set_shell_opener(before_);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    void after_turn() override {
        host_popups_.remove_closed();
        guest_popups_.remove_closed();
    }

    // the presenter's session, then the participant in it, each with its file controller
    void both_in_session() {
        presenter_in_session();
        uploads_ = std::make_unique<ds::hc::upload_dialog_controller>(presenter_, host_popups_);
        ds::host_gui_callbacks hc;
        uploads_->bind(hc);
        presenter_->get_host_interface().set_gui_callbacks(hc);

        ds::guest_platform guests;
        guests.make_display = [](ds::window*) { return std::make_unique<zv_test::frame_display>(); };
        participant_joins(guests);
        downloads_ = std::make_unique<ds::gc::download_dialog_controller>(
            participant_, std::function<void()>{}, guest_popups_,
            [this](ds::window&, const std::wstring& initial) -> std::optional<std::wstring> {
                asked_names_.push_back(initial);
                return (dir_ / "out").wstring() + L"\\" + initial;
            });
        ds::guest_gui_callbacks gc;
        downloads_->bind(gc);
        const auto write = gc.file_data_cb;
        gc.file_data_cb = [this, write](const zbk::raw_vector<unsigned char>& b) {
            if (b.size() > 0) blocks_.push_back(b.size());
            write(b);
        };
        participant_->get_guest_interface().set_gui_callbacks(gc);
        wait_participant_idle();
    }

    fs::path source_file(const std::string& name, std::size_t size) {
        const fs::path p = dir_ / "in" / name;
        std::vector<char> b(size);
        for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<char>(i * 37 + size);
        std::ofstream(p, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
        return p;
    }
    std::size_t out_files() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator()));
    }
    static std::vector<char> content(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    template <class D> D* popup() {
        for (const auto& p : guest_popups_.dialogs())
            if (auto* d = dynamic_cast<D*>(p.get()); d && !d->ended()) return d;
        return nullptr;
    }
    // the open message box with this caption
    ds::gui::dialogs::MessageBoxAdvanced* box(const std::wstring& caption) {
        for (const auto& p : guest_popups_.dialogs())
            if (auto* b = dynamic_cast<ds::gui::dialogs::MessageBoxAdvanced*>(p.get());
                b && !b->ended() && b->get_name() == caption)
                return b;
        return nullptr;
    }
    static bool click(ds::gui::dialogs::Dialog* d, const std::wstring& button) {
        if (!d) return false;
        const auto all = dialog_test::children_of(d->hwnd());
        const auto* b = dialog_test::child_with_text(all, button);
        if (!b) return false;
        dialog_test::post_click(b->handle);
        return true;
    }

    // The presenter offers the file (its name on the wire as given), the participant saves the
    // offered row through the window's Save and answers Yes to "Open file?".
    void offer_and_save(const fs::path& file, const std::wstring& name_on_wire = {}) {
        auto& window = downloads_->download_window();
        const int rows = window.item_list().count();
        if (name_on_wire.empty()) {
            uploads_->on_init_filetransfer(0, file.wstring());
        } else {
            // a presenter of its own making: the name as it sends it
            auto& m = presenter_->get_host()->machine();
            const auto size = static_cast<std::uint32_t>(fs::file_size(file));
            auto out = m.sending();
            ASSERT_TRUE(out);
            ds::ps::write_file_offer(**out, name_on_wire, size, 0);
            m.offers.push_back({file.wstring(), size});
        }
        ASSERT_TRUE(run_until([&] { return window.item_list().count() == rows + 1 && IsWindowVisible(window.hwnd()); }));
        window.item_list().select(0);
        dialog_test::post_click(window.action_button().hwnd());
        const std::wstring open_caption = ds::texts::file_transfer_text(14);
        ASSERT_TRUE(run_until([&] { return box(open_caption) != nullptr; })) << "no file received";
        EXPECT_FALSE(downloads_->fetching());
        ASSERT_TRUE(run_until([&] { return click(box(open_caption), ds::texts::common_text(2)); }));
        const std::size_t seen = opened_.size();
        ASSERT_TRUE(run_until([&] { return opened_.size() > seen; }));
    }

    fs::path dir_;
    // the participant's session link, when a test runs it through a relay it cuts
    std::unique_ptr<peer::relay> relay_;
    ds::popup_dialogs host_popups_, guest_popups_;
    std::unique_ptr<ds::hc::upload_dialog_controller> uploads_;
    std::unique_ptr<ds::gc::download_dialog_controller> downloads_;
    ds::gui::shell_opener before_;
    std::vector<std::wstring> opened_;
    std::vector<std::wstring> asked_names_;
    std::vector<std::size_t> blocks_;
};

TEST_F(FileTransferSession, FilesOfEverySizeArriveWholeUnderTheirNames) {
    both_in_session();
    const fs::path large = source_file("large.txt", 100 * 1024 + 1);
    offer_and_save(large);
    ASSERT_GE(blocks_.size(), 2u);
    const std::size_t block = blocks_.front();
    const fs::path sizes[] = {source_file("empty.txt", 0), source_file("one.txt", 1), source_file("blocks.dat", 3 * block)};
    for (const fs::path& f : sizes) offer_and_save(f);
    for (const fs::path& f : {large, sizes[0], sizes[1], sizes[2]}) {
        SCOPED_TRACE(f.filename().string());
        const fs::path saved = dir_ / "out" / f.filename();
        EXPECT_EQ(content(saved), content(f));
        EXPECT_FALSE(fs::exists(saved.string() + ".part"));
    }
    EXPECT_EQ(asked_names_, (std::vector<std::wstring>{L"large.txt", L"empty.txt", L"one.txt", L"blocks.dat"}));
    EXPECT_EQ(out_files(), 4u) << "no part file stays";
    ASSERT_EQ(opened_.size(), 4u);
    EXPECT_EQ(opened_[0], (dir_ / "out").wstring() + L"\\large.txt");
}

TEST_F(FileTransferSession, AProgramWithAPathInItsNameLandsInTheChosenFolderAndIsOnlyShown) {
    both_in_session();
    const fs::path program = source_file("x.exe", 64);
    offer_and_save(program, L"..\\..\\x.exe");
    EXPECT_EQ(asked_names_, (std::vector<std::wstring>{L"x.exe"}));
    const std::wstring saved = (dir_ / "out").wstring() + L"\\x.exe";
    EXPECT_EQ(content(saved), content(program));
    EXPECT_EQ(opened_, (std::vector<std::wstring>{L"explorer /select,\"" + saved + L"\""}));
}

// "Open file?" and Yes opens only a type the system vouches for: what it cannot (no program for
// it, a known running type, a program behind a mark of text direction) is shown in its folder.
TEST_F(FileTransferSession, OnlyATypeTheSystemVouchesForIsOpened) {
    both_in_session();
    const std::wstring out = (dir_ / "out").wstring() + L"\\";
    const struct {
        const char* source;
        std::wstring on_wire, saved;
        bool opened;
    } rows[] = {
        {"notes.txt", L"notes.txt", L"notes.txt", true},
        {"tool.jar", L"tool.jar", L"tool.jar", false},
        {"data.zvtnothing", L"data.zvtnothing", L"data.zvtnothing", false},
        {"invoice.exe", L"invoice\u202Efdp.exe", L"invoicefdp.exe", false}, // listed as "invoiceexe.pdf" before
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.source);
        const fs::path file = source_file(r.source, 32);
        offer_and_save(file, r.on_wire);
        EXPECT_EQ(asked_names_.back(), r.saved);
        EXPECT_EQ(content(out + r.saved), content(file));
        EXPECT_EQ(opened_.back(), r.opened ? out + r.saved : L"explorer /select,\"" + out + r.saved + L"\"");
    }
}

// Texts and links taken from the list arrive whole, however long: the 1000 characters of a text
// reach the clipboard, the 606 of a link the shell.
TEST_F(FileTransferSession, ALongTextAndALongLinkTakenFromTheListArriveWhole) {
    both_in_session();
    std::wstring text;
    for (int i = 0; text.size() < 1000; ++i) text += L"Zeile " + std::to_wstring(i) + L" \x00FC" L"ber alles ";
    text.resize(1000);
    std::wstring link = L"https://example.test/";
    while (link.size() < 606) link += L"p" + std::to_wstring(link.size()) + L"/";
    link.resize(606);
    auto& window = downloads_->download_window();
    const auto take_row = [&](int rows) {
        EXPECT_TRUE(run_until([&] { return window.item_list().count() == rows; }));
        window.item_list().select(0); // the newest row is on top
        dialog_test::post_click(window.action_button().hwnd());
    };

    presenter_->get_host_interface().linkpush(link, 0);
    ASSERT_TRUE(run_until([&] { return popup<ds::gui::dialogs::IncomingLinkDialog>() != nullptr; }));
    guest_popups_.clear(); // the prompt on arrival goes unanswered; the list keeps the link
    take_row(1);
    ASSERT_TRUE(run_until([&] { return click(popup<ds::gui::dialogs::IncomingLinkDialog>(), ds::texts::common_text(2)); }));
    ASSERT_TRUE(run_until([&] { return !opened_.empty(); }));
    EXPECT_EQ(opened_, std::vector<std::wstring>{link});

    presenter_->get_host_interface().clipboard(text, 0);
    ASSERT_TRUE(run_until([&] { return popup<ds::gui::dialogs::IncomingClipboardDataDialog>() != nullptr; }));
    guest_popups_.clear();
    take_row(2);
    ASSERT_TRUE(run_until(
        [&] { return click(popup<ds::gui::dialogs::IncomingClipboardDataDialog>(), ds::texts::common_text(2)); }));
    std::wstring got;
    ASSERT_TRUE(run_until([&] {
        try {
            ds::clipboard_guard open(nullptr);
            got = ds::get_clipboard_text();
        } catch (const ds::exception&) {
        }
        return got == text;
    })) << got.size() << " characters";
}

// and neither reaches the log
TEST_F(FileTransferSession, ALinkAndAClipboardTextReachTheParticipantsPrompts) {
    zv_test::log_capture log;
    both_in_session();
    presenter_->get_host_interface().linkpush(L"https://example.test/page", 0);
    ASSERT_TRUE(run_until([&] { return popup<ds::gui::dialogs::IncomingLinkDialog>() != nullptr; }));
    ASSERT_TRUE(run_until([&] { return click(popup<ds::gui::dialogs::IncomingLinkDialog>(), ds::texts::common_text(2)); }));
    ASSERT_TRUE(run_until([&] { return !opened_.empty(); }));
    EXPECT_EQ(opened_, (std::vector<std::wstring>{L"https://example.test/page"}));

    const std::wstring text = L"Zwischenablage \x00FC" L"ber alles";
    presenter_->get_host_interface().clipboard(text, 0);
    ASSERT_TRUE(run_until([&] { return popup<ds::gui::dialogs::IncomingClipboardDataDialog>() != nullptr; }));
    ASSERT_TRUE(run_until(
        [&] { return click(popup<ds::gui::dialogs::IncomingClipboardDataDialog>(), ds::texts::common_text(2)); }));
    std::wstring got;
    ASSERT_TRUE(run_until([&] {
        try {
            ds::clipboard_guard open(nullptr);
            got = ds::get_clipboard_text();
        } catch (const ds::exception&) {
        }
        return got == text;
    })) << zv_test::narrow(got);
    EXPECT_FALSE(log.contains("example.test"));
    EXPECT_FALSE(log.contains("Zwischenablage"));
}

// A double click during the fetch changes nothing, a cancel leaves no file, the next fetch of
// the same file is whole; a block after the file's end is a fault of order, not a crash.
TEST_F(FileTransferSession, AFetchAskedTwiceOrCancelledLeavesNoStrayFileAndTheSessionGoesOn) {
    both_in_session();
    const fs::path big = source_file("big.bin", 2 * 1024 * 1024);
    uploads_->on_init_filetransfer(0, big.wstring());
    auto& window = downloads_->download_window();
    ASSERT_TRUE(run_until([&] { return window.item_list().count() == 1; }));
    LVITEMW row{};
    row.mask = LVIF_PARAM;
    row.iItem = 0;
    const auto id = static_cast<std::uint32_t>(window.item_list().get_item(row).lParam);
    const fs::path saved = dir_ / "out" / "big.bin";
    // a browser's unfinished file of the same name is none of the download's business
    const fs::path theirs = dir_ / "out" / "big.bin.part";
    std::ofstream(theirs, std::ios::binary) << "a browser's unfinished download";
    const auto start_fetch = [&] {
        window.item_list().select(0);
        dialog_test::post_click(window.action_button().hwnd());
        return run_until([&] { return downloads_->fetching(); });
    };

    ASSERT_TRUE(start_fetch());
    EXPECT_NO_THROW(downloads_->on_init_filetransfer(id, (dir_ / "out" / "other.bin").wstring()));
    EXPECT_FALSE(fs::exists(dir_ / "out" / "other.bin.part"));
    dialog_test::post_click(window.cancel_button().hwnd());
    ASSERT_TRUE(run_until([&] { return !downloads_->fetching(); }));
    EXPECT_FALSE(fs::exists(saved));
    EXPECT_EQ(out_files(), 1u) << "only the browser's file";
    ASSERT_TRUE(run_until([&] {
        return participant_->get_guest()->machine().state_cast<const ds::gm::idle_state*>() != nullptr;
    }));

    ASSERT_TRUE(start_fetch());
    const std::wstring open_caption = ds::texts::file_transfer_text(14);
    ASSERT_TRUE(run_until([&] { return box(open_caption) != nullptr; }));
    EXPECT_EQ(content(saved), content(big));
    const std::string kept = "a browser's unfinished download";
    EXPECT_EQ(content(theirs), std::vector<char>(kept.begin(), kept.end()));
    EXPECT_EQ(out_files(), 2u);
    EXPECT_EQ(zv_test::message_of([&] { downloads_->on_filetransfer_progress_step(zbk::raw_vector<unsigned char>()); }),
              L"File not open in download_dialog_controller::on_filetransfer_progress_step!");
}

// The participant's link is cut: a fetch asked for while it is down, and a download cut off in
// the middle, each end at once with the notice that the connection broke; nothing of the file
// stays on disk and its row stays for the next try. Once the link is back the file comes whole.
TEST_F(FileTransferSession, AFetchDuringACutAndADownloadCutOffEndAndTheFileComesAfterTheReconnect) {
    ds::config::instance().set_enable_reconnect(true);
    relay_ = std::make_unique<peer::relay>(server_->session_port());
    server_->route_sessions_through(0, relay_->port());
    both_in_session();
    const std::size_t size = 2 * 1024 * 1024;
    const fs::path big = source_file("big.bin", size);
    uploads_->on_init_filetransfer(0, big.wstring());
    auto& window = downloads_->download_window();
    ASSERT_TRUE(run_until([&] { return window.item_list().count() == 1; }));
    const fs::path out = dir_ / "out";
    const auto save = [&] {
        window.item_list().select(0);
        dialog_test::post_click(window.action_button().hwnd());
    };
    const std::wstring failed_caption = ds::texts::file_transfer_text(18);
    // the notice, read and closed; the window is ready again with the file's row, nothing on disk
    const auto ended_as_failed = [&](const char* what) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(run_until([&] { return box(failed_caption) != nullptr; })) << server_->report();
        EXPECT_EQ(box(failed_caption)->text_label().text(), ds::texts::connection_interrupted_text(1));
        dialog_test::screenshot(box(failed_caption)->hwnd(), "download_cut_notice");
        EXPECT_EQ(dialog_test::clipped_texts(box(failed_caption)->hwnd()), std::vector<std::string>{});
        EXPECT_FALSE(downloads_->fetching());
        EXPECT_FALSE(window.transfer_running());
        EXPECT_FALSE(IsWindowVisible(window.cancel_button().hwnd()));
        EXPECT_TRUE(IsWindowVisible(window.action_button().hwnd()));
        ASSERT_EQ(window.item_list().count(), 1);
        EXPECT_EQ(window.item_list().item_text(0), L"big.bin");
        EXPECT_TRUE(fs::is_empty(out)) << fs::begin(fs::directory_iterator(out))->path().string();
        ASSERT_TRUE(run_until([&] { return click(box(failed_caption), ds::texts::common_text(1)); }));
        ASSERT_TRUE(run_until([&] { return box(failed_caption) == nullptr; }));
    };
    const auto link_back = [&] {
        ASSERT_TRUE(run_until([&] {
            return link_->is_session_link_up() &&
                   participant_->get_guest()->machine().state_cast<const ds::gm::idle_state*>() != nullptr;
        })) << server_->report();
    };

    // a path that stays broken for now: the participant's link is down and keeps trying
    relay_->refuse(true);
    relay_->cut_now();
    ASSERT_TRUE(run_until([&] { return !link_->is_session_link_up(); }));
    save();
    ASSERT_NO_FATAL_FAILURE(ended_as_failed("a fetch while the link is down"));
    EXPECT_TRUE(blocks_.empty());
    relay_->refuse(false);
    ASSERT_NO_FATAL_FAILURE(link_back());

    // the link goes a part of the way into the file
    relay_->cut_after(size / 8);
    save();
    ASSERT_NO_FATAL_FAILURE(ended_as_failed("a download cut off"));
    const std::size_t came = std::accumulate(blocks_.begin(), blocks_.end(), std::size_t(0));
    EXPECT_GT(came, 0u) << "the cut came before the file did";
    EXPECT_LT(came, size);
    EXPECT_EQ(participant_->get_guest()->machine().state_cast<const ds::gm::receive_file_state*>(), nullptr);
    ASSERT_NO_FATAL_FAILURE(link_back());

    blocks_.clear();
    save();
    const std::wstring open_caption = ds::texts::file_transfer_text(14);
    ASSERT_TRUE(run_until([&] { return box(open_caption) != nullptr; })) << server_->report();
    EXPECT_EQ(content(out / "big.bin"), content(big));
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
    EXPECT_GE(relay_->connections(), 3) << "two reconnects";
}

// The chosen folder cannot take the file: the user hears it could not be saved, nothing is
// fetched, and the window is ready for the next try.
TEST_F(FileTransferSession, AFileThatCannotBeWrittenIsReportedAndNotFetched) {
    both_in_session();
    uploads_->on_init_filetransfer(0, source_file("f.bin", 10).wstring());
    auto& window = downloads_->download_window();
    ASSERT_TRUE(run_until([&] { return window.item_list().count() == 1; }));
    fs::remove_all(dir_ / "out");
    window.item_list().select(0);
    dialog_test::post_click(window.action_button().hwnd());
    ASSERT_TRUE(run_until([&] { return box(ds::texts::file_transfer_text(18)) != nullptr; }));
    EXPECT_FALSE(downloads_->fetching());
    EXPECT_FALSE(window.transfer_running());
    EXPECT_TRUE(participant_->get_guest()->machine().state_cast<const ds::gm::idle_state*>() != nullptr);
}

} // namespace

namespace {

// The server's refusal of an offer: codes 1-4 have their texts, any other an empty one; the
// window's transfer ends each time.
TEST_F(FileTransferSession, ARefusedOfferShowsWhyAndEndsTheTransfer) {
    both_in_session();
    const struct {
        std::uint8_t code;
        std::wstring text;
    } rows[] = {{1, ds::texts::file_transfer_text(9)},  {2, ds::texts::file_transfer_text(10)},
                {3, ds::texts::file_transfer_text(11)}, {4, ds::texts::file_transfer_text(12)},
                {0, L""},                               {5, L""},
                {255, L""}};
    for (const auto& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.code));
        host_popups_.clear();
        uploads_->on_file_send_refused(r.code);
        ASSERT_EQ(host_popups_.size(), 1u);
        auto* b = dynamic_cast<ds::gui::dialogs::MessageBoxAdvanced*>(host_popups_.dialogs().front().get());
        ASSERT_TRUE(b);
        EXPECT_EQ(b->get_name(), ds::texts::file_transfer_text(8));
        EXPECT_EQ(b->text_label().text(), r.text);
        EXPECT_FALSE(uploads_->upload_window().transfer_running());
    }
}

} // namespace
