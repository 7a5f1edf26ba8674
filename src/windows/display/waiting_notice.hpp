#pragma once
// What a guest's display shows while it waits for the host's picture. The display sits below the
// dialogs: start-up hands it a factory that makes the program's receiving dialog.
#include <functional>
#include <memory>
#include <string>

namespace ds {

class waiting_notice {
public:
    virtual ~waiting_notice() = default; // the notice goes with it
    virtual void hide() = 0;
};

// Makes the notice, shown, under `title`; `cancel` is what its Cancel, close button and Escape do.
using waiting_notice_factory =
    std::function<std::unique_ptr<waiting_notice>(const std::wstring& title, std::function<void()> cancel)>;

} // namespace ds
