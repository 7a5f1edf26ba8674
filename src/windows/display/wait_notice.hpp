#pragma once
// Stand-in until the small dialogs land: the notice a guest sees until the host's picture may be
// drawn. A plain top-most window with its title and one line; closing it calls the cancel
// function.
#include "windows/window.hpp"

#include <functional>
#include <memory>
#include <string>

namespace ds {

class wait_notice {
public:
    wait_notice(const std::wstring& title, std::function<void()> cancel);
    void hide();
    void close();
    window& get_window() { return *window_; }

private:
    std::function<void()> cancel_;
    std::unique_ptr<window> window_;
};

} // namespace ds
