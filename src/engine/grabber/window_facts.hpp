#pragma once
// What the grabber knows of the top-level windows of the desktop, read by the Windows layer and
// judged here: the facts of one window, the snapshot of the visible windows that tells whether
// the desktop held still, and the cache of what does not change while a window lives.
#include "foundation/geometry.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ds::grab {

using window_handle = std::uintptr_t;

// style and extended-style bits the rules look at (the values of the Windows headers)
namespace window_style {
constexpr std::uint32_t visible = 0x10000000;  // WS_VISIBLE
constexpr std::uint32_t minimized = 0x20000000; // WS_MINIMIZE
constexpr std::uint32_t caption = 0x00C00000;  // WS_CAPTION
constexpr std::uint32_t layered = 0x00080000;  // WS_EX_LAYERED
} // namespace window_style

// Visible: WS_VISIBLE and a rectangle with width and height, or minimised with a caption.
inline bool is_visible(std::uint32_t style, const rect& bounds) {
    if ((style & window_style::visible) && bounds.width() != 0 && bounds.height() != 0) return true;
    return (style & window_style::minimized) && (style & window_style::caption) == window_style::caption;
}

// Whether the window's rectangle can still make it visible: without that, nothing else of it is
// read (the rules and the snapshots pass it over).
inline bool may_be_visible(std::uint32_t style) {
    return (style & window_style::visible) ||
           ((style & window_style::minimized) && (style & window_style::caption) == window_style::caption);
}

// One top-level window as a pass of the sharing rules sees it. Names and the process are read
// only for visible windows.
struct window_fact {
    window_handle handle = 0;
    std::uint32_t style = 0, ex_style = 0;
    rect bounds;
    std::wstring class_name, title, exe_path;
    std::uint32_t process_id = 0;
    window_handle parent = 0; // GetParent: the owner of a popup
    window_handle owner = 0;  // GW_OWNER
    bool on_current_desktop = true;

    bool visible() const { return is_visible(style, bounds); }
    bool layered() const { return (ex_style & window_style::layered) != 0; }
};

// The visible windows, bottom of the z-order first, with their rectangles.
struct snapshot_record {
    window_handle handle = 0;
    rect bounds;
    friend bool operator==(const snapshot_record& a, const snapshot_record& b) {
        return a.handle == b.handle && a.bounds == b.bounds;
    }
};
using window_snapshot = std::vector<snapshot_record>;

// facts top of the z-order first (as the system lists them) -> snapshot bottom first
window_snapshot snapshot_of(const std::vector<window_fact>& top_first);

// After an encoded stripe, whether the picture must start again: the desktop's worker window
// came or went (only before Windows 8). `previous` becomes `now` in any case.
enum class next_full { no, worker_was_there, worker_is_there };
next_full check_next_full(window_snapshot& previous, const window_snapshot& now,
                          const std::function<bool(window_handle)>& is_worker_window);

// Class and executable of a window, read once per window and process. A handle that the system
// gives to a window of another process reads its record afresh, so it never inherits the old
// window's application.
struct window_record {
    std::wstring class_name;
    std::wstring exe_path;
    std::uint32_t process_id = 0;
};

class window_record_cache {
public:
    using reader = std::function<window_record(window_handle, std::uint32_t process_id)>;
    const window_record& get(window_handle handle, std::uint32_t process_id, const reader& read);
    std::size_t size() const { return records_.size(); }
    void clear() { records_.clear(); }

private:
    std::map<window_handle, window_record> records_;
};

} // namespace ds::grab
