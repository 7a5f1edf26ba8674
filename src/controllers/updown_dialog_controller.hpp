#pragma once
// What the presenter's and the participant's file controllers share: the transfer window they
// own and the three requests that window makes of them.
#include "controller_common/session_failures.hpp"
#include "engine/client.hpp"
#include "foundation/exception.hpp"
#include "gui/dialogs/file_transfer.hpp"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace ds::cc {

class updown_dialog_controller_base {
public:
    explicit updown_dialog_controller_base(std::shared_ptr<client> c) : client_(std::move(c)) {}
    updown_dialog_controller_base(const updown_dialog_controller_base&) = delete;
    updown_dialog_controller_base& operator=(const updown_dialog_controller_base&) = delete;
    virtual ~updown_dialog_controller_base() = default;

    // the presenter: a recipient key (0 everybody) and the chosen file; the participant: the
    // offered file's id and where to save it
    virtual void on_init_filetransfer(std::int64_t id_or_recipient, const std::wstring& path) = 0;
    virtual void on_remove_file(std::uint32_t id) = 0;
    virtual void on_cancel_filetransfer() = 0;
    // a minimised window comes back, then shows
    virtual void show_window();

    gui::dialogs::DUBaseWindow* window() const { return window_.get(); }

protected:
    void set_window(std::shared_ptr<gui::dialogs::DUBaseWindow> w) { window_ = std::move(w); }
    // For the window's start of a transfer: a file that cannot be opened goes back to the
    // window, which ends the transfer; any other failure is kept for the main loop.
    template <class F> static void start_guarded(F&& start) {
        std::exception_ptr refused;
        kept_user_failures().guard([&] {
            try {
                start();
            } catch (const filesystem::open_failed&) {
                refused = std::current_exception();
            }
        });
        if (refused) std::rethrow_exception(refused);
    }

    std::shared_ptr<client> client_;

private:
    std::shared_ptr<gui::dialogs::DUBaseWindow> window_;
};

} // namespace ds::cc
