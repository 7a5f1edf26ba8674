#pragma once
// What the presenter's windows call on their controller: the main window's and the application
// chooser's bundles. The controller binds every member; an empty one is skipped by the window.
#include <cstdint>
#include <functional>
#include <string>

namespace ds {

struct main_dialog_callbacks {
    std::function<void()> end_session;
    std::function<void(std::uint32_t, const std::wstring&)> send_link;      // recipient (0 all), link
    std::function<void(std::uint32_t, const std::wstring&)> send_clipboard; // recipient (0 all), text
    std::function<void(std::int32_t)> color_depth;                          // row of the colour box
    std::function<void(bool)> open_close;                                   // true: newcomers may join
    std::function<void(bool)> pause;                                        // true: the picture pauses
    std::function<void(const std::uint32_t&)> kick;
    std::function<void(const std::uint32_t&)> allow_mouse;
    std::function<void(const std::uint32_t&)> start_switchview;
    std::function<void()> show_app_chooser;
    std::function<void()> hide_app_chooser; // every hide of the main window
    std::function<void()> show_control_monitor;
    std::function<void()> show_upload;
    std::function<void()> hide_upload;
};

struct app_choose_dialog_callbacks {
    std::function<void(const std::wstring&, bool)> share_app; // application key, shared
    std::function<void(bool)> share_desktop;
    std::function<void(bool, bool)> share_monitor; // primary, secondary
    std::function<void(bool)> share_transparent_windows;
    std::function<void(bool)> share_own_windows;
    std::function<void(bool)> show_control_monitor;
    std::function<void(bool)> share_taskbar;
    std::function<void(bool)> share_new_apps;
    std::function<void(bool)> allow_web_guests;
    std::function<std::uint32_t(const std::wstring&)> get_app_window_count;
    std::function<void(bool)> share_winui;
    std::function<void()> refresh_app_list; // while the chooser shows: the applications that run now
};

} // namespace ds
