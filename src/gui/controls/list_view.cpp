/*
 * Drives a report-style list-view control by messages and turns the notifications it sends to its
 * parent into callbacks. The constructor picks columns, images and handlers; the handlers hold a
 * bare this, so they ask from_me first. A row is known by the param given at insertion, because
 * indices move when rows come and go; find_by_param leads back to the index. Rows name their
 * pictures by number in images_, so the order in which pictures are added matters.
 */
#include "gui/controls/list_view.hpp"

#include "foundation/exception.hpp"
#include "foundation/logging.hpp"
#include "foundation/texts.hpp"

#include <shellapi.h>

#include <algorithm>
#include <iostream>

namespace ds::gui::controls {

namespace {

constexpr const char* log_file = "gui\\controls\\list_view";
// the longest text item_text reads back
constexpr std::size_t max_item_text = std::size_t{1} << 22;

ds::exception list_error(int entry) { return ds::exception(texts::list_view_text(entry)); }

} // namespace

// Below two columns the list reports its check boxes and type is not looked at; from two columns
// on, type picks the images, titles and notifications. With a null parent no handler is set, so
// the callbacks stay silent.
ListView::ListView(std::uint32_t flags, int x, int y, int width, int height, DWORD extra_style, window* parent,
                   bool check_boxes, int column_count, int type)
    : window(L"", WC_LISTVIEWW, extra_style | 0x20400D, parent, 0, x, y, width, height), flags_(flags),
      columns_(column_count) {
    const DWORD extended = check_boxes ? (LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES)
                                       : (LVS_EX_INFOTIP | LVS_EX_FULLROWSELECT | LVS_EX_SUBITEMIMAGES);
    send_message(LVM_SETEXTENDEDLISTVIEWSTYLE, extended, extended);
    // A list view sends its notifications to its parent, so the handler goes there. f is copied
    // into it, as it runs after this constructor has returned; the reference capture serves only
    // the calls made in here.
    auto on_parent = [&](UINT code, std::function<message_result(LPARAM)> f) {
        if (!parent) return;
        parent->set_message_handler(code, [this, f](window&, WPARAM, LPARAM lparam) -> message_result {
            if (!from_me(lparam)) return {0, false};
            set_alpha(254);
            return f(lparam);
        });
    };
    // item_changed_ is copied before the call so that the running function survives if the
    // callback replaces it or destroys the list; the alive test then decides whether the window
    // may still be touched.
    const auto item_change = [this](LPARAM lparam) -> message_result {
        const auto* change = reinterpret_cast<const NMLISTVIEW*>(lparam);
        if (!change) return {0, false};
        if (item_changed_) {
            const auto changed = item_changed_;
            changed(change->iItem);
        }
        if (window::alive(this)) invalidate_rect(hwnd());
        return {0, true};
    };
    if (column_count < 2) {
        images_.set_size(19, 16, 100);
        insert_columns(width, column_count < 1 ? 1 : column_count);
        send_message(LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images_.handle()));
        on_parent(LVN_ITEMCHANGED, [this](LPARAM lparam) -> message_result {
            const auto* change = reinterpret_cast<const NMLISTVIEW*>(lparam);
            // The state image number sits in bits 12 to 15: 1 is an empty box, 2 a ticked one, 0
            // none yet. 0x2000 >> 12 is 2, less 1 gives 1, ticked. A row just inserted goes from
            // -1 to 0 and so is reported as unchecked; changes of selection or focus leave both
            // equal and are dropped.
            const int before = static_cast<int>((change->uOldState & LVIS_STATEIMAGEMASK) >> 12) - 1;
            const int after = static_cast<int>((change->uNewState & LVIS_STATEIMAGEMASK) >> 12) - 1;
            if (before == after) return {0, false};
            logger::instance().debug_at(log_file, __func__, __LINE__) << "bChecked: " << after << "\n";
            if (checkbox_changed_) {
                const auto changed = checkbox_changed_;
                changed(change->iItem, after != 0);
            }
            if (window::alive(this)) invalidate_rect(hwnd());
            return {0, true};
        });
        return;
    }
    images_.set_size(14, 14, 10);
    insert_columns(width, column_count);
    if (type == participants) {
        // The order gives the image numbers: these six take 0 to 5, and 133 and 132 below take 6
        // and 7. add_item starts rows with 4 and 6, and toggle_mouse_image switches between 6 and
        // 7, so a change of order changes what those rows show.
        add_images({112, 139, 111, 172, 110, 174});
        if (flags & 0x10) {
            add_images({133, 132});
            mouse_column_ = true;
        }
        on_parent(static_cast<UINT>(NM_CLICK), [this](LPARAM lparam) -> message_result {
            if (click_) {
                const auto click = click_;
                click(reinterpret_cast<const NMHDR*>(lparam));
            }
            return {0, false};
        });
        on_parent(LVN_ITEMCHANGED, item_change);
    } else if (type == transfers) {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT;
        std::wstring name = texts::list_view_text(11), size = texts::list_view_text(12);
        column.pszText = name.data();
        send_message(LVM_SETCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
        column.pszText = size.data();
        send_message(LVM_SETCOLUMNW, 1, reinterpret_cast<LPARAM>(&column));
        // Numbers 0, 1 and 2 are the kinds of add_transfer_entry, which uses kind as the image
        // number.
        add_images({134, 136, 135});
        on_parent(static_cast<UINT>(NM_DBLCLK), [this](LPARAM lparam) -> message_result {
            if (click_) {
                const auto click = click_;
                click(reinterpret_cast<const NMHDR*>(lparam));
            }
            return {0, false};
        });
        on_parent(LVN_ITEMCHANGED, item_change);
    } else if (type == plain) {
        set_column_title(texts::list_view_text(13));
        on_parent(LVN_ITEMCHANGED, item_change);
    }
}

bool ListView::from_me(LPARAM lparam) const {
    const auto* header = reinterpret_cast<const NMHDR*>(lparam);
    return header && window::alive(this) && header->hwndFrom == hwnd();
}

void ListView::insert_columns(int width, int count) {
    for (int i = 0; i < count; ++i) {
        LVCOLUMNW column{};
        column.mask = LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        column.cx = width / count;
        wchar_t empty[1] = {0};
        column.pszText = empty;
        column.iSubItem = i;
        send_message(LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
    }
}

void ListView::add_images(std::initializer_list<int> ids) {
    for (int id : ids) images_.add(*cached_bitmap(id));
    send_message(LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images_.handle()));
}

int ListView::add_item(const std::wstring& text, LPARAM param) {
    LVITEMW entry{};
    entry.mask = LVIF_TEXT | LVIF_PARAM;
    entry.iItem = counter_;
    std::wstring copy = text;
    entry.pszText = copy.data();
    entry.lParam = param;
    const auto index = static_cast<int>(send_message(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&entry)));
    if (index == -1) throw ds::exception(L"ListView::insert_item failed!");
    if (columns_ >= 2) {
        set_image(index, 1, 4);
        set_image(index, 2, 6);
    }
    ++counter_;
    return index;
}

int ListView::add_transfer_entry(int kind, LPARAM param, const std::wstring& name, std::uint64_t size) {
    // kind becomes the image number below, so a value outside 0 to 2 is refused before a row
    // exists.
    if (kind < 0 || kind > 2) throw ds::exception(L"ListView::get_file_image: unknown mail_type type!");
    LVITEMW entry{};
    entry.mask = LVIF_TEXT | LVIF_PARAM | LVIF_IMAGE;
    // New entries go to the top and push the others down by one, so an index kept from earlier no
    // longer names the same row.
    entry.iItem = 0;
    std::wstring copy = name;
    entry.pszText = copy.data();
    entry.lParam = param;
    entry.iImage = kind;
    const auto index = static_cast<int>(send_message(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&entry)));
    if (index == -1) throw ds::exception(L"ListView::insert_item failed!");
    // A file's size is cut to whole KiB: 1536 >> 10 shows 1, and 1023 shows 0. The other kinds
    // count text units of two bytes, so 10 units show 20 Byte.
    const std::wstring shown = kind == 2 ? std::to_wstring(size >> 10) + L" KiB" : std::to_wstring(size * 2) + L" Byte";
    set_item_text(index, 1, shown);
    ++counter_;
    return index;
}

// Inserts the row, ticks it if asked, then draws a picture for it from the program's icon. The row
// comes first because set_image needs its index. The tick is reported through LVN_ITEMCHANGED
// before this method returns, so a caller that wants no report must mute the callback beforehand.
int ListView::add_application(const std::wstring& name, LPARAM param, bool checked, const std::wstring& executable) {
    const int index = add_item(L" " + name, param);
    if (checked) set_state_image(index, 2);
    HICON small_icon = nullptr;
    UINT found = ExtractIconExW(executable.c_str(), 0, nullptr, &small_icon, 1);
    if (!small_icon) {
        const std::wstring line(35, L'=');
        std::wcerr << line << L"\n" << L"WARNING: (" << found << L" Icons found)\n" << line << L"\n";
        wchar_t folder[MAX_PATH] = {0};
        GetSystemDirectoryW(folder, MAX_PATH);
        found = ExtractIconExW((std::wstring(folder) + L"\\SHELL32.dll").c_str(), 2, nullptr, &small_icon, 1);
        if (!small_icon) {
            const std::wstring again(41, L'=');
            std::wcerr << again << L"\n" << L"WARNING AGAIN: (" << found << L" Icons found)\n" << again << L"\n";
        }
    }
    device_context screen = device_context::for_window(GetDesktopWindow());
    std::shared_ptr<bitmap> picture = bitmap::compatible(screen.hdc(), 19, 16);
    {
        // Selection and memory context end with this block, because a bitmap has to be out of
        // every device context before an image list can take it.
        device_context memory = device_context::compatible_with(screen.hdc());
        selected_object selection = memory.select(picture->handle());
        brush white(RGB(255, 255, 255));
        fill_rect(memory.hdc(), rect(0, 0, 19, 16), white.handle());
        if (small_icon) DrawIconEx(memory.hdc(), 3, 0, small_icon, 16, 16, 0, nullptr, DI_NORMAL);
    }
    if (small_icon) DestroyIcon(small_icon);
    // Each application gets a picture of its own, and delete_item takes none out, so the image
    // numbers of other rows stay right.
    const int image = images_.add(*picture);
    set_image(index, -1, image);
    return index;
}

void ListView::remove(LPARAM param) {
    const int index = find_by_param(param);
    if (index == -1) {
        // another row must not go in its place
        logger::instance().warn_at(log_file, __func__, __LINE__)
            << "ListView::remove: no row holds the param, nothing removed\n";
        return;
    }
    delete_item(index);
}

void ListView::delete_item(int index) {
    if (!send_message(LVM_DELETEITEM, static_cast<WPARAM>(index), 0)) throw list_error(1);
    --counter_;
}

int ListView::find_by_param(LPARAM param) {
    LVFINDINFOW find{};
    find.flags = LVFI_PARAM;
    find.lParam = param;
    // -1 starts before the first row. With equal params the first row found wins, and -1 comes
    // back when there is none.
    return static_cast<int>(send_message(LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
}

void ListView::set_column_width(int column, int width) {
    if (column < 0 || column >= columns_) throw list_error(3);
    if (!send_message(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), MAKELPARAM(width, 0))) throw list_error(4);
}

void ListView::set_column_title(const std::wstring& title) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT;
    wchar_t buffer[256] = {0};
    column.pszText = buffer;
    column.cchTextMax = 256;
    if (!send_message(LVM_GETCOLUMNW, 0, reinterpret_cast<LPARAM>(&column))) throw list_error(5);
    std::wstring copy = title;
    column.mask = LVCF_TEXT;
    column.pszText = copy.data();
    if (!send_message(LVM_SETCOLUMNW, 0, reinterpret_cast<LPARAM>(&column))) throw list_error(6);
}

// The mask of entry says what the control fills in. A caller asking for text must bring its own
// buffer in pszText, since only the pointer is copied.
LVITEMW ListView::get_item(LVITEMW entry) {
    if (!send_message(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&entry))) throw ds::exception(L"ListView::get_item failed!");
    return entry;
}

void ListView::set_item(const LVITEMW& entry) {
    LVITEMW copy = entry;
    if (!send_message(LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&copy))) throw ds::exception(L"ListView::set_item failed!");
}

std::wstring ListView::item_text(int index, int sub_item) {
    // the control copies what fits and says how much: a full buffer may have cut the text
    std::wstring buffer(256, L'\0');
    for (;;) {
        LVITEMW entry{};
        entry.iSubItem = sub_item;
        entry.pszText = buffer.data();
        entry.cchTextMax = static_cast<int>(buffer.size());
        const auto n = send_message(LVM_GETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&entry));
        const auto copied = static_cast<std::size_t>(std::clamp<LRESULT>(n, 0, static_cast<LRESULT>(buffer.size()) - 1));
        // 254 units in a buffer of 256 are known to be whole; 255 may be cut, so the buffer
        // doubles to 512 and the text is read again. Doubling from 256 reaches max_item_text
        // exactly, and there the text is returned even if it was cut, with 4194303 units at most.
        if (copied + 1 < buffer.size() || buffer.size() >= max_item_text) {
            buffer.resize(copied);
            return buffer;
        }
        buffer.assign(buffer.size() * 2, L'\0');
    }
}

void ListView::set_item_text(int index, int sub_item, const std::wstring& text) {
    std::wstring copy = text;
    LVITEMW entry{};
    entry.iSubItem = sub_item;
    entry.pszText = copy.data();
    send_message(LVM_SETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&entry));
}

int ListView::image_of(int index, int sub_item) {
    LVITEMW entry{};
    entry.mask = LVIF_IMAGE;
    entry.iItem = index;
    entry.iSubItem = sub_item < 0 ? 0 : sub_item;
    return get_item(entry).iImage;
}

void ListView::set_image(int index, int sub_item, int image) {
    LVITEMW entry{};
    entry.mask = LVIF_IMAGE;
    entry.iItem = index;
    entry.iSubItem = sub_item < 0 ? 0 : sub_item;
    entry = get_item(entry);
    entry.iImage = image;
    set_item(entry);
}

void ListView::toggle_mouse_image(int index) {
    if (!mouse_column_) return;
    set_image(index, 2, image_of(index, 2) == 6 ? 7 : 6);
}

// Everything is read from both rows before the first write, or b would get back what a had just
// received. Selection is not in the mask, so it stays at its position instead of moving with the
// row.
void ListView::swap_items(int a, int b) {
    LVITEMW first{}, second{};
    // the row's own image is the participant's status: it moves with the row
    first.mask = second.mask = LVIF_PARAM | LVIF_IMAGE;
    first.iItem = a;
    second.iItem = b;
    first = get_item(first);
    second = get_item(second);
    const std::wstring text_a = item_text(a), text_b = item_text(b);
    const int images_a[2] = {image_of(a, 1), image_of(a, 2)};
    const int images_b[2] = {image_of(b, 1), image_of(b, 2)};
    std::swap(first.lParam, second.lParam);
    std::swap(first.iImage, second.iImage);
    set_item(first);
    set_item(second);
    set_item_text(a, 0, text_b);
    set_item_text(b, 0, text_a);
    for (int sub = 1; sub <= 2; ++sub) {
        set_image(a, sub, images_b[sub - 1]);
        set_image(b, sub, images_a[sub - 1]);
    }
}

void ListView::select(int index) {
    SetFocus(hwnd());
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED;
    state.state = LVIS_SELECTED;
    send_message(LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&state));
}

std::optional<ListView::item> ListView::selected_item() {
    const auto index = static_cast<int>(send_message(LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    if (index == -1) return std::nullopt;
    LVITEMW entry{};
    entry.mask = LVIF_IMAGE | LVIF_PARAM;
    entry.iItem = index;
    entry = get_item(entry);
    return item{index, item_text(index), entry.iImage, entry.lParam};
}

int ListView::count() { return static_cast<int>(send_message(LVM_GETITEMCOUNT, 0, 0)); }

void ListView::set_state_image(int index, int state_image) {
    LVITEMW state{};
    state.stateMask = LVIS_STATEIMAGEMASK;
    state.state = INDEXTOSTATEIMAGEMASK(state_image);
    send_message(LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&state));
}

void ListView::check_all() {
    // Rows that were not ticked yet run the checkbox callback one after another inside this loop;
    // those already ticked report nothing.
    for (int i = 0, n = count(); i < n; ++i) set_state_image(i, 2);
}

void ListView::uncheck_all() {
    for (int i = 0, n = count(); i < n; ++i) set_state_image(i, 1);
}

void ListView::uncheck(int index) { set_state_image(index, 1); }

bool ListView::is_checked(int index) {
    const auto state = static_cast<UINT>(send_message(LVM_GETITEMSTATE, static_cast<WPARAM>(index), LVIS_STATEIMAGEMASK));
    // 0x1000 >> 12 is 1, an empty box. Anything else counts as ticked, also 0, a row with no box.
    return ((state & LVIS_STATEIMAGEMASK) >> 12) != 1;
}

// Checks column 0, then column 1, then the mouse column, each area taken from one row's rectangle,
// stretched over n rows and capped at 634. The point is in client coordinates. An empty list gives
// the fallback text.
std::wstring ListView::tooltip_text(basic_point<long> p) {
    const int n = count();
    auto item_rect = [&](int index, int sub_item, int code, UINT message) -> std::optional<rect> {
        RECT r{};
        r.top = sub_item;
        r.left = code;
        if (!send_message(message, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r))) return std::nullopt;
        return to_rect(r);
    };
    if (auto first = item_rect(0, 0, LVIR_SELECTBOUNDS, LVM_GETITEMRECT)) {
        first->bottom = std::min<long>(first->top + n * (first->bottom - first->top), 634);
        if (first->contains(p)) return texts::list_view_text(7);
    }
    if (auto kick = item_rect(1, 1, LVIR_BOUNDS, LVM_GETSUBITEMRECT)) {
        // With rows 17 high starting at 0, row 1 ends at 34; less 17 leaves one row's height, and
        // 3 rows give 51.
        kick->bottom = std::min<long>(n * (kick->bottom - 17), 634);
        kick->top = 0;
        if (kick->contains(p)) return texts::list_view_text(8);
    }
    if (mouse_column_) {
        if (auto mouse = item_rect(1, 2, LVIR_BOUNDS, LVM_GETSUBITEMRECT)) {
            mouse->bottom = std::min<long>(n * (mouse->bottom - 17), 634);
            mouse->top = 0;
            if (mouse->contains(p)) {
                // The area is the whole column, so the row under the point is searched to tell
                // which of the two images it shows.
                for (int i = 0; i < n; ++i) {
                    auto row = item_rect(i, 0, LVIR_BOUNDS, LVM_GETITEMRECT);
                    if (row && row->contains(p)) return texts::list_view_text(image_of(i, 2) == 6 ? 9 : 10);
                }
            }
        }
    }
    return texts::common_text(0);
}

} // namespace ds::gui::controls
