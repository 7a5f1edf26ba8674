#pragma once
// The file transfer windows: the presenter's "Send file" window and the participant's list of
// what the presenter offered (files, links, clipboard texts). Their controllers drive them through
// the virtual operations; the windows call back through the bundles of transfer_callbacks.hpp.
#include "gui/controls/button.hpp"
#include "gui/controls/combo_box.hpp"
#include "gui/controls/label.hpp"
#include "gui/controls/list_view.hpp"
#include "gui/controls/progress_bar.hpp"
#include "gui/dialogs/dialog.hpp"
#include "gui/dialogs/file_chooser.hpp"
#include "gui/dialogs/transfer_callbacks.hpp"
#include "gui/rules/transfer_rules.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace ds::gui::dialogs {

class DUBaseWindow : public Dialog {
public:
    DUBaseWindow(const std::wstring& title, std::shared_ptr<du_callbacks> callbacks);
    ~DUBaseWindow() override;

    // the recipient's choice, the action button and Delete back after a transfer
    virtual void show_transfer_controls();
    // the controller's cancel, then the transfer's end
    virtual void cancel_transfer();
    virtual void update_buttons() = 0;
    // bytes of the running transfer (its end is finish_transfer)
    virtual void progress_step(std::int32_t bytes);
    // kind 0 clipboard text, 1 link, 2 file; size in bytes (files) or text units
    virtual void add_list_item(int kind, std::uint32_t id, const std::wstring& name, std::uint64_t size);
    void end_cancel() override; // Close, Escape and the skin close button hide the window

    // the transfer's end: progress and Cancel hidden, the other controls back
    void finish_transfer();
    bool transfer_running() const { return running_; }
    const transfer_progress& progress() const { return progress_; }

    controls::ListView& item_list() { return list_; }
    controls::Label& recipient_caption() { return caption_; }
    controls::ComboBox& recipient_choice() { return choice_; }
    controls::ListView& recipient_store() { return store_; }
    controls::Button& action_button() { return action_; }
    controls::Button& delete_button() { return delete_; }
    controls::ProgressBar& progress_bar() { return bar_; }
    controls::Button& cancel_button() { return cancel_; }
    controls::Button& close_window_button() { return close_; }

protected:
    void hide_transfer_controls();
    void show_transfer_state();
    void start_progress(std::uint64_t size);
    // the exact size and the whole text of a row's item, kept beside the row: the list shows
    // what fits of the text
    std::uint64_t size_of_item(std::uint32_t id, int row);
    std::wstring text_of_item(std::uint32_t id, int row);
    void forget_item(std::uint32_t id) { items_.erase(id); }
    void delete_selected();
    const std::shared_ptr<du_callbacks>& du() const { return du_; }

private:
    void show_progress();

    std::shared_ptr<du_callbacks> du_;
    controls::ListView list_;
    controls::Label caption_;
    controls::ComboBox choice_;
    controls::ListView store_;
    controls::Button action_;
    controls::Button delete_;
    controls::ProgressBar bar_;
    controls::Button cancel_;
    controls::Button close_;
    struct kept_item {
        std::uint64_t size = 0;
        std::wstring text;
    };
    std::map<std::uint32_t, kept_item> items_;
    transfer_progress progress_;
    bool running_ = false;
    bool placed_ = false;
};

class FileUploadWindow : public DUBaseWindow {
public:
    explicit FileUploadWindow(std::shared_ptr<upload_callbacks> callbacks,
                              system::path_chooser chooser = system::system_open_chooser());

    void add_recipient(std::uint32_t user_id, const std::wstring& name);
    void remove_recipient(std::uint32_t user_id);
    // the file the controller offered, with the size of the chosen file
    void add_offered_file(std::uint32_t file_id, const std::wstring& name);
    void update_buttons() override;
    void add_list_item(int kind, std::uint32_t id, const std::wstring& name, std::uint64_t size) override;
    void cancel_transfer() override;

    void set_chooser(system::path_chooser chooser) { chooser_ = std::move(chooser); }
    std::uint64_t chosen_size() const { return chosen_size_; }

private:
    void choose();

    std::shared_ptr<upload_callbacks> callbacks_;
    system::path_chooser chooser_;
    std::uint64_t chosen_size_ = 0;
};

class FileDownloadWindow : public DUBaseWindow {
public:
    explicit FileDownloadWindow(std::shared_ptr<download_callbacks> callbacks,
                                system::path_chooser chooser = system::system_save_chooser());

    void remove_item(std::uint32_t id);
    void update_buttons() override;
    void show_transfer_controls() override;
    // the running download came whole: the transfer ends and the file is reported as received,
    // once
    void transfer_complete();
    void show() override;

    void set_chooser(system::path_chooser chooser) { chooser_ = std::move(chooser); }
    const std::wstring& destination() const { return destination_; }

private:
    void save_selected();
    void take(int row);

    std::shared_ptr<download_callbacks> callbacks_;
    system::path_chooser chooser_;
    std::wstring destination_;
};

} // namespace ds::gui::dialogs
