#pragma once
// The report-style list of the dialogs: applications with check boxes (one column), participants
// (type 1), transfer entries (type 2), and plain lists (type 3). Its notifications arrive on the
// parent and are taken there when they come from this list.
#include "windows/gdi.hpp"
#include "windows/window.hpp"

#include <commctrl.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ds::gui::controls {

class ListView : public window {
public:
    enum list_type : int { participants = 1, transfers = 2, plain = 3 };
    struct item {
        int index = -1;
        std::wstring text;
        int image = 0;
        LPARAM param = 0;
    };

    ListView(std::uint32_t flags, int x, int y, int width, int height, DWORD extra_style, window* parent,
             bool check_boxes, int column_count, int type);

    void set_checkbox_changed_callback(std::function<void(int, bool)> f) { checkbox_changed_ = std::move(f); }
    void set_item_changed_callback(std::function<void(int)> f) { item_changed_ = std::move(f); }
    void set_click_callback(std::function<void(const NMHDR*)> f) { click_ = std::move(f); }

    int add_item(const std::wstring& text, LPARAM param);
    // kind 0 clipboard text, 1 link (size: units of text), 2 file (size: bytes)
    int add_transfer_entry(int kind, LPARAM param, const std::wstring& name, std::uint64_t size);
    int add_application(const std::wstring& name, LPARAM param, bool checked, const std::wstring& executable);
    void remove(LPARAM param);
    void delete_item(int index);
    int find_by_param(LPARAM param);
    void set_column_width(int column, int width);
    void set_column_title(const std::wstring& title); // of column 0
    LVITEMW get_item(LVITEMW item);
    void set_item(const LVITEMW& item);
    std::wstring item_text(int index, int sub_item = 0); // the whole text, however long
    void set_item_text(int index, int sub_item, const std::wstring& text);
    int image_of(int index, int sub_item);
    void set_image(int index, int sub_item, int image); // sub-item -1: the item's own
    void toggle_mouse_image(int index);
    void swap_items(int a, int b);
    void select(int index);
    std::optional<item> selected_item();
    int count();
    void check_all();
    void uncheck_all();
    void uncheck(int index);
    bool is_checked(int index);
    std::wstring tooltip_text(basic_point<long> client_point);

    bool has_mouse_column() const { return mouse_column_; }
    int inserted() const { return counter_; }
    const ImageList& images() const { return images_; }

private:
    void insert_columns(int width, int count);
    void add_images(std::initializer_list<int> ids);
    void set_state_image(int index, int state_image);
    bool from_me(LPARAM lparam) const;

    std::uint32_t flags_;
    int columns_;
    int counter_ = 0;
    ImageList images_;
    bool mouse_column_ = false;
    std::function<void(int, bool)> checkbox_changed_;
    std::function<void(int)> item_changed_;
    std::function<void(const NMHDR*)> click_;
};

} // namespace ds::gui::controls
