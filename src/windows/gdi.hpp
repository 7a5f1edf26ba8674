#pragma once
// Owning wrappers of the GDI objects the program draws with, the drawing calls of the screen
// path, clipboard text, the program's cursors and the monitor layout.
//
// Two failure styles: the object wrappers throw ds::exception with a fixed message; the drawing
// calls of the screen path try a few times (GdiFlush between the attempts), log each failure
// with its count and then give up with false, so that the caller skips its stripe instead of
// hanging the GUI thread on a bitmap that never works.
#include "foundation/geometry.hpp"

#include <windows.h>

#include <commctrl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ds {

HINSTANCE module_instance();

class image_blob_base {
public:
    virtual const void* data() const = 0; // the pixels, or null when they live elsewhere
    virtual std::uint32_t byte_size() const = 0;
    virtual ~image_blob_base() = default;
};

// A GDI bitmap; the pixels live in GDI, so data() is null.
class bitmap : public image_blob_base {
public:
    static std::shared_ptr<bitmap> from_resource(int id);
    // Takes ownership once the description is read; a throw leaves the handle with the caller.
    static std::shared_ptr<bitmap> adopt(HBITMAP handle);
    static std::shared_ptr<bitmap> compatible(HDC dc, int width, int height);
    // From the bytes of a BMP file (the broker's logo): every header is checked first.
    bitmap(const std::uint8_t* bytes, std::size_t size);
    ~bitmap() override;
    bitmap(const bitmap&) = delete;
    bitmap& operator=(const bitmap&) = delete;

    // Deletes the old handle and takes the new one; a throw changes nothing.
    void reset(HBITMAP handle);

    const void* data() const override { return nullptr; }
    std::uint32_t byte_size() const override; // bits per pixel x height x width / 8

    HBITMAP handle() const { return handle_; }
    const BITMAP& description() const { return description_; }
    int width() const { return description_.bmWidth; }
    int height() const { return description_.bmHeight; }

private:
    explicit bitmap(HBITMAP handle);
    HBITMAP handle_ = nullptr;
    BITMAP description_{};
};

// The shared bitmap of a resource id, loaded on first request; entries are never removed.
std::shared_ptr<bitmap> cached_bitmap(int id);

// 32 bits per pixel, rows bottom-up for a positive height; room for 256 colours.
struct bitmap_info {
    bitmap_info(std::int32_t width, std::int32_t height);
    BITMAPINFO* get() { return reinterpret_cast<BITMAPINFO*>(this); }
    const BITMAPINFO* get() const { return reinterpret_cast<const BITMAPINFO*>(this); }

    BITMAPINFOHEADER header;
    RGBQUAD colours[256];
};

// Selects the previous object back exactly once: on restore, on reset or on destruction.
class selected_object {
public:
    selected_object(HDC dc, HGDIOBJ previous) : previous_(previous), dc_(dc) {}
    selected_object(selected_object&& other) noexcept;
    selected_object& operator=(selected_object&&) = delete;
    selected_object(const selected_object&) = delete;
    ~selected_object();

    void restore();               // throws "SelectObject() failed!"
    void reset(HGDIOBJ object);   // restores, then selects the object
    HGDIOBJ previous() const { return previous_; }

private:
    HGDIOBJ previous_;
    HDC dc_;
    bool restored_ = false;
};

class device_context {
public:
    // GetDC / ReleaseDC (a null window is the screen, released like any other)
    static device_context for_window(HWND window);
    // CreateCompatibleDC / DeleteDC
    static device_context compatible_with(HDC dc);
    // not owned
    static device_context wrap(HDC dc);

    device_context(device_context&& other) noexcept;
    device_context& operator=(device_context&&) = delete;
    device_context(const device_context&) = delete;
    ~device_context();

    HDC hdc() const { return dc_; }
    selected_object select(HGDIOBJ object); // throws "SelectObject() failed!"
    bool set_bk_color_black();
    bool set_halftone_stretch_mode();

private:
    enum class ownership { none, released, deleted };
    device_context(HDC dc, HWND window, ownership owner);
    HDC dc_;
    HWND window_;
    ownership owner_;
};

class brush {
public:
    explicit brush(COLORREF colour); // throws "Creating brush failed!"
    ~brush();
    brush(const brush&) = delete;
    brush& operator=(const brush&) = delete;
    HBRUSH handle() const { return handle_; }

private:
    HBRUSH handle_;
};

class font_wrapper {
public:
    explicit font_wrapper(HFONT handle) : handle_(handle) {}
    ~font_wrapper();
    font_wrapper(const font_wrapper&) = delete;
    font_wrapper& operator=(const font_wrapper&) = delete;
    HFONT handle() const { return handle_; }

private:
    HFONT handle_;
};

// The process-wide default GUI font, made on first use from the stock DEFAULT_GUI_FONT.
const std::shared_ptr<font_wrapper>& default_gui_font();

enum class font_alignment_h : int { left = 0, centre = 1, right = 2 };
enum class font_alignment_v : int { top = 0, centre = 1, bottom = 2 };

// throws "Invalid font_alignment_h!" / "Invalid font_alignment_v!"
UINT draw_text_format(font_alignment_h horizontal, font_alignment_v vertical);
// The default font's height at a screen resolution: 6 points from 120 dots per inch on.
LONG font_height_for_resolution(LONG stock_height, int dots_per_inch);

class font {
public:
    font();
    static font bold();
    static font underlined();
    void make_bold();       // throws "Creating the default gui font failed!"
    void make_underlined();

    HFONT handle() const { return wrapper_->handle(); }
    const LOGFONTW& logfont() const { return logfont_; }

    // `extra`: further DrawText flags (DT_NOPREFIX for texts that come from peers)
    basic_size<long> text_size(HDC dc, const std::wstring& text, UINT extra = 0) const;
    rect calc_text_rect(HDC dc, const std::wstring& text, const rect& r, UINT extra = 0) const;
    void draw_text(HDC dc, const rect& r, const std::wstring& text, font_alignment_h horizontal,
                   font_alignment_v vertical, COLORREF colour, bool transparent, UINT extra = 0) const;

private:
    void create();
    LOGFONTW logfont_{};
    std::shared_ptr<font_wrapper> wrapper_;
};

class region {
public:
    region(); // empty; throws "Creating an empty region failed!"
    static region adopt(HRGN handle);
    static region from_rect(const rect& r);
    static region rounded(int width, int height); // the outline of every dialog
    region(region&& other) noexcept;
    region& operator=(region&& other) noexcept;
    region(const region&) = delete;
    region& operator=(const region&) = delete;
    ~region();

    HRGN handle() const { return handle_; }
    void offset(int dx);                      // horizontally only
    bool combine(const region& other, int mode); // this := this mode other; true when empty
    void fill(HDC dc, const brush& b) const;
    rect box() const;                         // the bounding box (GetRgnBox)

private:
    explicit region(HRGN handle) : handle_(handle) {}
    HRGN handle_;
};

// true when the result is empty; throws "CombineRgn() failed!"
bool combine_regions(HRGN destination, HRGN a, HRGN b, int mode);

// GlobalLock for a scope; throws "GlobalLock() failed!"
class global_lock {
public:
    explicit global_lock(HGLOBAL memory);
    ~global_lock();
    global_lock(const global_lock&) = delete;
    global_lock& operator=(const global_lock&) = delete;
    void* get() const { return pointer_; }

private:
    HGLOBAL memory_;
    void* pointer_;
};

// Opens the clipboard with a window for a scope; throws "OpenClipboard() failed!"
class clipboard_guard {
public:
    explicit clipboard_guard(HWND owner);
    ~clipboard_guard();
    clipboard_guard(const clipboard_guard&) = delete;
    clipboard_guard& operator=(const clipboard_guard&) = delete;
};

// UTF-16 (CF_UNICODETEXT), so that any text survives; the system offers CF_TEXT from it.
void set_clipboard_text(const std::wstring& text);
std::wstring get_clipboard_text();

// The program's animated cursor (resource "ANICURSORS" 200).
HCURSOR load_animated_cursor();
// Loads a cursor resource of the program and sets it; throws "load_cursor() failed!"
void load_cursor(int id);

struct display_adapter {
    DWORD state_flags = 0;
    bool settings_read = false;
    std::int32_t width = 0, height = 0, x = 0, y = 0;
};

struct monitor_layout {
    std::int32_t count = 0;
    std::int32_t primary_width = 0, primary_height = 0;
    std::int32_t other_width = 0, other_height = 0, other_x = 0, other_y = 0;

    static monitor_layout& instance(); // detected on first use
    void detect();                     // afresh: every field is set again
    // The rule behind detect, from the system's answers.
    void apply(std::int32_t primary_w, std::int32_t primary_h, int monitors, const std::vector<display_adapter>& adapters);
};

// Drawing calls of the screen path. All but bitblt give up with false after gdi_attempts.
constexpr int gdi_attempts = 3;

bool stretchblt(HDC destination, int x, int y, int w, int h, HDC source, int sx, int sy, int sw, int sh);
bool stretchblt_rect(HDC destination, const rect& d, HDC source, const rect& s);
bool setdibits(HDC dc, HBITMAP target, UINT first_line, UINT lines, const void* bits, const BITMAPINFO* info);
void bitblt(HDC destination, int x, int y, int w, int h, HDC source, int sx, int sy, DWORD rop); // throws "BitBlt() failed!"
void bitblt_rect(HDC destination, const rect& d, HDC source, basic_point<long> s, DWORD rop);
void invalidate_rect(HWND window, const std::optional<rect>& r = std::nullopt);
void invalidate_area(HWND window, const rect& r);
bool gdi_flush();
bool set_text_color(HDC dc, COLORREF colour);
bool set_bk_mode(HDC dc, int mode);
bool move_to(HDC dc, int x, int y);
bool line_to(HDC dc, int x, int y);
bool draw_rectangle(HDC dc, const rect& r);
bool fill_rect(HDC dc, const rect& r, HBRUSH b);

} // namespace ds

// A list of 32-bit images of one size.
class ImageList {
public:
    ImageList() = default;
    ~ImageList();
    ImageList(const ImageList&) = delete;
    ImageList& operator=(const ImageList&) = delete;

    void set_size(std::uint32_t width, std::uint32_t height, std::uint32_t grow); // replaces the list
    int add(const ds::bitmap& b);                                                 // the new index
    HIMAGELIST handle() const { return list_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::uint32_t grow() const { return grow_; }

private:
    HIMAGELIST list_ = nullptr;
    std::uint32_t width_ = 0, height_ = 0, grow_ = 0;
};
