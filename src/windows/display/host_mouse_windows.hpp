#pragma once
// The participants' pointers on the presenter's own screen: one tiny top-most, non-activating,
// layered popup per participant, shaped like a green arrow with the name beneath it. The window
// title "ds_mouse" tells the sharing rules that these are the program's own pointer windows.
#include "engine/display/pointer_window_layout.hpp"
#include "engine/host/host_platform.hpp"
#include "windows/gdi.hpp"
#include "windows/window.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace ds {

class host_mouse_windows : public host_mouse_display {
public:
    class host_mouse_window : public window {
    public:
        // the pointer's tip at a point of the picture
        host_mouse_window(const std::wstring& name, point position);
        void show() override { window::show(); }
        void hide() override { window::hide(); }
        // the tip at a point of the picture, the label kept on the screen
        void place(point position);
        const std::wstring& name() const { return name_; }
        // in the window
        const rect& label() const { return layout_.label; }
        const pointer_window_layout& layout() const { return layout_; }

    private:
        void reshape();

        std::wstring name_;
        basic_size<long> label_size_;
        pointer_window_layout layout_;
        region region_;
    };

    explicit host_mouse_windows(std::uint32_t own_user_id) : own_id_(own_user_id) {}

    void create(std::uint32_t id, const std::wstring& name, point position) override;
    void move(std::uint32_t id, point position) override;
    void remove(std::uint32_t id) override;
    void hide_all() override;
    void show_all() override;

    const std::map<std::uint32_t, std::shared_ptr<host_mouse_window>>& windows() const { return windows_; }

private:
    std::uint32_t own_id_;
    std::map<std::uint32_t, std::shared_ptr<host_mouse_window>> windows_;
};

// the title of every pointer window
inline const std::wstring pointer_window_title = L"ds_mouse";

} // namespace ds
