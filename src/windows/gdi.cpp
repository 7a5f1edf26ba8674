/*
 * Wraps GDI handles, selections, the clipboard, cursors and image lists in objects that free or
 * restore them, and gives the drawing calls a common way to report failure. Making or selecting an
 * object throws ds::exception, while most drawing calls are tried several times and then return
 * false. A selection has to end before its context and before the selected object goes, so it is
 * declared after both. Cached bitmaps, the default font and the monitor layout are made on first
 * use and shared from then on.
 */
#include "windows/gdi.hpp"

#include "foundation/bmp_header.hpp"
#include "foundation/exception.hpp"
#include "foundation/logging.hpp"
#include "foundation/strings.hpp"
#include "windows/system.hpp"

#include <climits>
#include <cstring>
#include <iostream>
#include <map>

namespace ds {

namespace {

constexpr const char* log_file = "windows\\gdi";

// The system's text for the last error; a text that cannot be had must not hide the failure.
std::wstring error_text_now() {
    // The code is read first, because looking up its text may itself change the thread's last
    // error.
    const DWORD code = GetLastError();
    try {
        return system_error_text(code);
    } catch (const ds::exception&) {
        return L"error " + std::to_wstring(code);
    }
}

enum class report { logger, console };

// A call of the screen path: a few attempts with GdiFlush between, each failure reported with
// its count, then false (the caller skips its stripe).
template <class Call> bool with_retries(const wchar_t* what, report where, Call call) {
    // With gdi_attempts at 3, a call that keeps failing is made three times, reported as 1, 2 and
    // 3 times, and flushed twice. Success on a later attempt still returns true.
    for (int attempt = 1;; ++attempt) {
        if (call()) return true;
        if (where == report::logger) {
            // __func__ and __LINE__ name this helper, so the text in `what` is what identifies the
            // failed call.
            logger::instance().error_at(log_file, __func__, __LINE__) << what << attempt << " times\n";
        } else {
            std::wcout << what << attempt << L" times\n";
        }
        // Tested after the report, so the last failure is reported too and no flush follows it.
        if (attempt >= gdi_attempts) return false;
        ::GdiFlush();
    }
}

// Checks a handle before a bitmap takes it on. GetObjectW also succeeds for brushes and fonts and
// fills in a different structure, hence the separate test of the type.
BITMAP describe(HBITMAP handle) {
    if (!handle) throw ds::exception(L"Failed to allocate bitmap (BMP is 0)!");
    BITMAP description{};
    if (GetObjectType(handle) != OBJ_BITMAP || GetObjectW(handle, sizeof description, &description) == 0)
        throw ds::exception(L"GetObject() failed!");
    return description;
}

// a handle made here, deleted unless it is handed on
struct made_bitmap {
    HBITMAP handle;
    ~made_bitmap() {
        if (handle) DeleteObject(handle);
    }
    // Clears the member, so the destructor leaves the handle to its new owner.
    HBITMAP release() {
        HBITMAP h = handle;
        handle = nullptr;
        return h;
    }
};

RECT to_win(const rect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }

} // namespace

HINSTANCE module_instance() { return GetModuleHandleW(nullptr); }

// ---- bitmaps

bitmap::bitmap(HBITMAP handle) : handle_(handle), description_(describe(handle)) {}

std::shared_ptr<bitmap> bitmap::from_resource(int id) {
    made_bitmap loaded{static_cast<HBITMAP>(
        LoadImageW(module_instance(), MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR))};
    // If the constructor throws, the bitmap's destructor doesn't run and `loaded` deletes the
    // handle. A resource that can't be loaded arrives here as null and throws in describe().
    std::shared_ptr<bitmap> b(new bitmap(loaded.handle));
    loaded.release();
    return b;
}

// Takes over a handle made elsewhere. If describe() rejects it, the handle is not deleted and
// stays with the caller.
std::shared_ptr<bitmap> bitmap::adopt(HBITMAP handle) { return std::shared_ptr<bitmap>(new bitmap(handle)); }

std::shared_ptr<bitmap> bitmap::compatible(HDC dc, int width, int height) {
    // The new bitmap takes its colour format from `dc`. A fresh memory context holds a monochrome
    // bitmap, so a colour picture needs a window's or the screen's context here.
    made_bitmap made{CreateCompatibleBitmap(dc, width, height)};
    std::shared_ptr<bitmap> b(new bitmap(made.handle));
    made.release();
    return b;
}

std::shared_ptr<bitmap> make_bitmap_from_bmp(const std::uint8_t* data, std::size_t size) {
    return std::make_shared<bitmap>(data, size);
}

// Builds a bitmap in the screen's format from a BMP file held in memory; SetDIBits converts the
// pixels. The data is not needed once the constructor returns.
bitmap::bitmap(const std::uint8_t* bytes, std::size_t size) {
    const bmp_layout layout = check_bmp(bytes, size);
    // an aligned copy of the info header, masks and colour table, all of which lie in the data
    std::vector<std::uint32_t> info((layout.info_size + 3) / 4);
    // The size was rounded up to whole 32-bit words: 40 bytes take (40 + 3) / 4 = 10 words, 66
    // bytes take 17, with the last two bytes left zero.
    std::memcpy(info.data(), bytes + bmp_file_header_size, layout.info_size);

    device_context screen = device_context::for_window(GetDesktopWindow());
    made_bitmap made{CreateCompatibleBitmap(screen.hdc(), layout.width, static_cast<int>(layout.rows))};
    if (!made.handle) throw ds::exception(L"Failed to allocate bitmap (BMP is 0)!");
    if (!setdibits(screen.hdc(), made.handle, 0, layout.rows, bytes + layout.pixel_offset,
                   reinterpret_cast<const BITMAPINFO*>(info.data())))
        throw ds::exception(L"SetDIBits() failed!");
    // The description comes before the release, so a throw here still lets `made` delete the
    // bitmap.
    description_ = describe(made.handle);
    handle_ = made.release();
}

bitmap::~bitmap() {
    if (handle_) DeleteObject(handle_);
}

// The new handle is described first; if that throws, the old bitmap stays in place. Passing the
// handle already held must not delete it, so the two are compared.
void bitmap::reset(HBITMAP handle) {
    const BITMAP description = describe(handle);
    if (handle_ && handle_ != handle) DeleteObject(handle_);
    handle_ = handle;
    description_ = description;
}

std::uint32_t bitmap::byte_size() const {
    // The product is formed in 64 bits, and the height is widened before its sign is changed, so
    // neither step overflows. A 1920 by 1080 bitmap of 32 bits has 66,355,200 bits, which gives
    // 8,294,400 bytes. Padding at the ends of rows is not counted.
    const std::uint64_t bits = static_cast<std::uint64_t>(description_.bmBitsPixel) *
                               static_cast<std::uint64_t>(description_.bmHeight < 0 ? -static_cast<std::int64_t>(description_.bmHeight) : description_.bmHeight) *
                               static_cast<std::uint64_t>(description_.bmWidth);
    return truncation_check_cast<std::uint32_t>(bits / 8);
}

// Callers with the same id share one bitmap, so a reset() on it would change the picture for them
// all. Entries stay until the program ends.
std::shared_ptr<bitmap> cached_bitmap(int id) {
    static std::map<int, std::shared_ptr<bitmap>> cache;
    const auto found = cache.find(id);
    if (found != cache.end()) return found->second;
    // A failed load throws before anything is stored, so the next call for this id tries again.
    std::shared_ptr<bitmap> loaded = bitmap::from_resource(id);
    cache.emplace(id, loaded);
    return loaded;
}

// Describes uncompressed 32-bit pixels. A negative height means that the rows run from the top
// down, and it stays negative in the header.
bitmap_info::bitmap_info(std::int32_t width, std::int32_t height) : header{}, colours{} {
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    // The image size needs the plain number of rows: 800 by -600 gives 800 * 600 * 4 = 1,920,000
    // bytes.
    const std::int64_t rows = height < 0 ? -static_cast<std::int64_t>(height) : height;
    header.biSizeImage = truncation_check_cast<DWORD>(static_cast<std::int64_t>(width) * rows * 4);
}

// ---- device contexts and selections

selected_object::selected_object(selected_object&& other) noexcept
    : previous_(other.previous_), dc_(other.dc_), restored_(other.restored_) {
    // The moved-from selection counts as restored, so the old object is put back once, by the new
    // owner.
    other.restored_ = true;
}

// An exception must not leave a destructor, so a failed restore is logged instead. Call restore()
// directly where the failure has to be noticed.
selected_object::~selected_object() {
    try {
        restore();
    } catch (const ds::exception&) {
        logger::instance().error_at(log_file, __func__, __LINE__) << "SelectObject() failed while restoring\n";
    }
}

void selected_object::restore() {
    if (restored_) return;
    // Set before the attempt, so that after a failure the destructor doesn't try again.
    restored_ = true;
    if (!previous_) return;
    // SelectObject's null counts as a failure only together with an error code, so a code left by
    // an earlier call has to be cleared first.
    SetLastError(0);
    if (!SelectObject(dc_, previous_) && GetLastError() != 0) throw ds::exception(L"SelectObject() failed!");
}

void selected_object::reset(HGDIOBJ object) {
    // The context gets its earlier object back before the new one goes in. previous_ therefore
    // remains the object from before the first selection, not the one being replaced.
    restore();
    SetLastError(0);
    const HGDIOBJ previous = SelectObject(dc_, object);
    // If this throws, restored_ is still true and the destructor leaves the context alone.
    if ((!previous && GetLastError() != 0) || previous == HGDI_ERROR) throw ds::exception(L"SelectObject() failed!");
    previous_ = previous;
    restored_ = false;
}

device_context::device_context(HDC dc, HWND window, ownership owner) : dc_(dc), window_(window), owner_(owner) {
    if (!dc_) throw ds::exception(L"HDC creation failed or wrapped HDC was zero!");
}

// The window is kept because ReleaseDC needs it together with the context.
device_context device_context::for_window(HWND window) {
    return device_context(GetDC(window), window, ownership::released);
}

device_context device_context::compatible_with(HDC dc) {
    return device_context(CreateCompatibleDC(dc), nullptr, ownership::deleted);
}

// Lends select() and the setters to a context that belongs to somebody else; the destructor
// doesn't free it.
device_context device_context::wrap(HDC dc) { return device_context(dc, nullptr, ownership::none); }

device_context::device_context(device_context&& other) noexcept
    : dc_(other.dc_), window_(other.window_), owner_(other.owner_) {
    // The moved-from object keeps its handle but no longer owns it, so the context is freed once.
    other.owner_ = ownership::none;
}

device_context::~device_context() {
    if (owner_ == ownership::released) ReleaseDC(window_, dc_);
    else if (owner_ == ownership::deleted) DeleteDC(dc_);
}

// The result puts the previous object back when it is destroyed. Keep it in a variable: dropped at
// once, it would undo the selection before anything is drawn.
selected_object device_context::select(HGDIOBJ object) {
    SetLastError(0);
    const HGDIOBJ previous = SelectObject(dc_, object);
    if ((!previous && GetLastError() != 0) || previous == HGDI_ERROR) throw ds::exception(L"SelectObject() failed!");
    return selected_object(dc_, previous);
}

bool device_context::set_bk_color_black() {
    return with_retries(L"SetBkColor in gdi failed", report::logger,
                        [&] { return SetBkColor(dc_, RGB(0, 0, 0)) != CLR_INVALID; });
}

bool device_context::set_halftone_stretch_mode() {
    return with_retries(L"SetStrechBltMode in gdi failed", report::console,
                        [&] { return SetStretchBltMode(dc_, HALFTONE) != 0; });
}

// ---- brushes and fonts

brush::brush(COLORREF colour) : handle_(CreateSolidBrush(colour)) {
    if (!handle_) throw ds::exception(L"Creating brush failed!");
}

brush::~brush() { DeleteObject(handle_); }

font_wrapper::~font_wrapper() {
    if (handle_) DeleteObject(handle_);
}

namespace {

// Copies the description of the system's font. The stock handle itself is never passed to a
// font_wrapper, which would delete it.
LOGFONTW stock_gui_logfont() {
    LOGFONTW logfont{};
    if (GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof logfont, &logfont) == 0)
        throw ds::exception(L"Creating the default gui font failed!");
    return logfont;
}

std::shared_ptr<font_wrapper> font_from(const LOGFONTW& logfont) {
    const HFONT handle = CreateFontIndirectW(&logfont);
    if (!handle) throw ds::exception(L"Creating the default gui font failed!");
    return std::make_shared<font_wrapper>(handle);
}

} // namespace

const std::shared_ptr<font_wrapper>& default_gui_font() {
    // If making the font throws, the static stays unset and the next call tries again.
    static const std::shared_ptr<font_wrapper> shared = font_from(stock_gui_logfont());
    return shared;
}

// Combines one flag for each direction. Text at the top wraps between words; centred or bottom
// text is kept on one line, because DrawText honours DT_VCENTER and DT_BOTTOM only with
// DT_SINGLELINE.
UINT draw_text_format(font_alignment_h horizontal, font_alignment_v vertical) {
    UINT format = 0;
    switch (horizontal) {
    case font_alignment_h::left: format = DT_LEFT; break;
    case font_alignment_h::centre: format = DT_CENTER; break;
    case font_alignment_h::right: format = DT_RIGHT; break;
    default: throw ds::exception(L"Invalid font_alignment_h!");
    }
    switch (vertical) {
    case font_alignment_v::top: return format | DT_TOP | DT_WORDBREAK;
    case font_alignment_v::centre: return format | DT_VCENTER | DT_SINGLELINE;
    case font_alignment_v::bottom: return format | DT_BOTTOM | DT_SINGLELINE;
    default: throw ds::exception(L"Invalid font_alignment_v!");
    }
}

LONG font_height_for_resolution(LONG stock_height, int dots_per_inch) {
    // Below 120 dots per inch the stock height stands. From there on it is six points in pixels:
    // 120 gives -10 and 144 gives -12, the minus sign asking for character height rather than cell
    // height.
    return dots_per_inch >= 120 ? -MulDiv(6, dots_per_inch, 72) : stock_height;
}

// Starts with the shared default font and makes one of its own when the screen has 120 dots per
// inch or more.
font::font() : logfont_(stock_gui_logfont()), wrapper_(default_gui_font()) {
    device_context screen = device_context::for_window(GetDesktopWindow());
    const int resolution = GetDeviceCaps(screen.hdc(), LOGPIXELSY);
    if (resolution >= 120) {
        logfont_.lfHeight = font_height_for_resolution(logfont_.lfHeight, resolution);
        create();
    }
}

font font::bold() {
    font f;
    f.make_bold();
    return f;
}

font font::underlined() {
    font f;
    f.make_underlined();
    return f;
}

void font::create() { wrapper_ = font_from(logfont_); }

void font::make_bold() {
    // The change is made on a copy and stored once the font exists, so a failure leaves this
    // object as it was. The old wrapper is replaced, not altered, and other fonts that share it
    // keep their look. An underline set earlier is kept.
    LOGFONTW changed = logfont_;
    changed.lfWeight = FW_BOLD;
    wrapper_ = font_from(changed);
    logfont_ = changed;
}

void font::make_underlined() {
    LOGFONTW changed = logfont_;
    changed.lfUnderline = TRUE;
    wrapper_ = font_from(changed);
    logfont_ = changed;
}

basic_size<long> font::text_size(HDC dc, const std::wstring& text, UINT extra) const {
    // The box is practically unlimited, so lines break at the text's own line breaks and not for
    // lack of width.
    const rect r = calc_text_rect(dc, text, rect(0, 0, INT_MAX, INT_MAX), extra);
    return basic_size<long>{r.width(), r.height()};
}

// Measures without drawing: DT_CALCRECT makes DrawTextW change `area` to the space the text needs.
// The font has to be selected first, since the result depends on it. A zero result is an error
// only if there was text.
rect font::calc_text_rect(HDC dc, const std::wstring& text, const rect& r, UINT extra) const {
    device_context wrapped = device_context::wrap(dc);
    selected_object selection = wrapped.select(handle());
    RECT area = to_win(r);
    if (DrawTextW(dc, text.c_str(), truncation_check_cast<int>(text.size()), &area,
                  DT_CALCRECT | DT_LEFT | DT_TOP | DT_WORDBREAK | extra) == 0 &&
        !text.empty())
        throw ds::exception(L"DrawText() failed!" + error_text_now());
    return rect(area.left, area.top, area.right, area.bottom);
}

void font::draw_text(HDC dc, const rect& r, const std::wstring& text, font_alignment_h horizontal,
                     font_alignment_v vertical, COLORREF colour, bool transparent, UINT extra) const {
    const UINT format = draw_text_format(horizontal, vertical) | extra;
    device_context wrapped = device_context::wrap(dc);
    // Black shows behind the letters when `transparent` is false. The colours and the background
    // mode stay set in the caller's context afterwards; the font alone is put back.
    wrapped.set_bk_color_black();
    set_text_color(dc, colour);
    set_bk_mode(dc, transparent ? TRANSPARENT : OPAQUE);
    selected_object selection = wrapped.select(handle());
    RECT area = to_win(r);
    if (DrawTextW(dc, text.c_str(), truncation_check_cast<int>(text.size()), &area, format) == 0 && !text.empty())
        throw ds::exception(L"DrawText() failed! " + error_text_now());
}

// ---- regions

region::region() : handle_(CreateRectRgn(0, 0, 0, 0)) {
    if (!handle_) throw ds::exception(L"Creating an empty region failed!");
}

// The region owns the handle from here on and deletes it, so the caller must not.
region region::adopt(HRGN handle) {
    if (!handle) throw ds::exception(L"HRGN is 0!");
    return region(handle);
}

region region::from_rect(const rect& r) {
    const RECT area = to_win(r);
    const HRGN handle = CreateRectRgnIndirect(&area);
    if (!handle) throw ds::exception(L"CreateRectRgnIndirect() failed!");
    return region(handle);
}

region region::rounded(int width, int height) {
    const HRGN handle = CreateRoundRectRgn(0, 0, width, height, 15, 15);
    if (!handle) throw ds::exception(L"CreateRoundRectRgn() failed!");
    return region(handle);
}

region::region(region&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

region& region::operator=(region&& other) noexcept {
    // Assigning a region to itself must not delete the handle it is about to keep.
    if (this != &other) {
        if (handle_) DeleteObject(handle_);
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

region::~region() {
    if (handle_) DeleteObject(handle_);
}

void region::offset(int dx) {
    if (OffsetRgn(handle_, dx, 0) == ERROR) throw ds::exception(L"OffsetRgn() failed!");
}

// Changes this region in place and leaves `other` as it was. The result is true when nothing
// remains of the region, not when the call succeeded.
bool region::combine(const region& other, int mode) { return combine_regions(handle_, handle_, other.handle_, mode); }

void region::fill(HDC dc, const brush& b) const {
    if (!FillRgn(dc, handle_, b.handle())) throw ds::exception(L"FillRgn() failed!");
}

rect region::box() const {
    RECT area{};
    // An empty region is not an error: it gives a box of zeros.
    if (GetRgnBox(handle_, &area) == ERROR) throw ds::exception(L"GetRgnBox() failed!");
    return rect(area.left, area.top, area.right, area.bottom);
}

bool combine_regions(HRGN destination, HRGN a, HRGN b, int mode) {
    const int result = CombineRgn(destination, a, b, mode);
    if (result == ERROR) throw ds::exception(L"CombineRgn() failed!");
    // RGN_AND of two regions that don't touch gives true, for instance; a failure has already
    // thrown.
    return result == NULLREGION;
}

// ---- clipboard

global_lock::global_lock(HGLOBAL memory) : memory_(memory), pointer_(GlobalLock(memory)) {
    if (!pointer_) throw ds::exception(L"GlobalLock() failed!");
}

global_lock::~global_lock() { GlobalUnlock(memory_); }

// Holds the clipboard open for its lifetime. It has to exist before set_clipboard_text() or
// get_clipboard_text() is called, as neither opens the clipboard itself.
clipboard_guard::clipboard_guard(HWND owner) {
    if (!OpenClipboard(owner)) throw ds::exception(L"OpenClipboard() failed!");
}

clipboard_guard::~clipboard_guard() { CloseClipboard(); }

void set_clipboard_text(const std::wstring& text) {
    if (!EmptyClipboard()) throw ds::exception(L"EmptyClipboard() failed!");
    // The terminating zero is part of the block: "abc" takes (3 + 1) * 2 = 8 bytes.
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!memory) throw ds::exception(L"GlobalAlloc() failed!");
    try {
        {
            // The inner block ends the lock before the memory goes to the clipboard.
            global_lock lock(memory);
            std::memcpy(lock.get(), text.c_str(), bytes);
        }
        // Once this succeeds the system owns the memory, so it is freed only on the failure path
        // below.
        if (!SetClipboardData(CF_UNICODETEXT, memory)) throw ds::exception(L"SetClipboardData() failed!");
    } catch (...) {
        GlobalFree(memory);
        throw;
    }
}

std::wstring get_clipboard_text() {
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) throw ds::exception(L"Clipboard doesn't contain text!");
    // The handle still belongs to the clipboard; it is locked and read here but not freed.
    const HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (!data) throw ds::exception(L"GetClipboardData() failed!");
    global_lock lock(data);
    // another program's data: never read past its block, terminated or not
    const std::size_t units = GlobalSize(data) / sizeof(wchar_t);
    const wchar_t* text = static_cast<const wchar_t*>(lock.get());
    std::size_t n = 0;
    while (n < units && text[n] != L'\0') ++n;
    // A copy is returned, because the block need not outlive the open clipboard.
    return std::wstring(text, n);
}

// ---- cursors

HCURSOR load_animated_cursor() {
    const HINSTANCE module = module_instance();
    // The cursor is stored as raw data under a resource type of its own, so it is found, loaded
    // and sized by hand before the system builds a cursor from the bytes.
    const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(200), L"ANICURSORS");
    if (!found) throw ds::exception(L"FindResource() failed!");
    const HGLOBAL loaded = LoadResource(module, found);
    if (!loaded) throw ds::exception(L"LoadResource() failed!");
    const DWORD size = SizeofResource(module, found);
    if (size == 0) throw ds::exception(L"SizeofResource() failed!");
    void* bits = LockResource(loaded);
    if (!bits) throw ds::exception(L"LockResource() failed!");
    // FALSE asks for a cursor rather than an icon.
    const HICON cursor = CreateIconFromResource(static_cast<PBYTE>(bits), size, FALSE, 0x30000);
    if (!cursor) throw ds::exception(L"CreateIconFromResource() failed!");
    return static_cast<HCURSOR>(cursor);
}

// Sets the pointer at once, but a window that handles WM_SETCURSOR can replace it at the next
// mouse movement. LoadCursorW returns a shared cursor, which must not be destroyed.
void load_cursor(int id) {
    const HCURSOR cursor = LoadCursorW(module_instance(), MAKEINTRESOURCEW(id));
    if (!cursor) throw ds::exception(L"load_cursor() failed!");
    SetCursor(cursor);
}

// ---- monitor layout

monitor_layout& monitor_layout::instance() {
    // The monitors are read at the first call. Later changes to the desktop show up after another
    // detect().
    static monitor_layout layout = [] {
        monitor_layout l;
        l.detect();
        return l;
    }();
    return layout;
}

// Gathers what the system reports and leaves the evaluation to apply(), which makes no system
// calls and can be given any list of adapters.
void monitor_layout::detect() {
    const int primary_w = GetSystemMetrics(SM_CXSCREEN);
    const int primary_h = GetSystemMetrics(SM_CYSCREEN);
    const int monitors = GetSystemMetrics(SM_CMONITORS);
    std::vector<display_adapter> adapters;
    if (monitors != 1) {
        for (DWORD i = 0; i < 64; ++i) {
            DISPLAY_DEVICEW device{};
            device.cb = sizeof device;
            if (!EnumDisplayDevicesW(nullptr, i, &device, 0)) break;
            display_adapter a;
            a.state_flags = device.StateFlags;
            DEVMODEW mode{};
            mode.dmSize = sizeof mode;
            // The current settings are preferred and the stored ones are the fallback. If neither
            // can be read, the adapter is still listed, with settings_read left unset.
            if (EnumDisplaySettingsW(device.DeviceName, ENUM_CURRENT_SETTINGS, &mode) ||
                EnumDisplaySettingsW(device.DeviceName, ENUM_REGISTRY_SETTINGS, &mode)) {
                a.settings_read = true;
                a.width = static_cast<std::int32_t>(mode.dmPelsWidth);
                a.height = static_cast<std::int32_t>(mode.dmPelsHeight);
                a.x = mode.dmPosition.x;
                a.y = mode.dmPosition.y;
            }
            adapters.push_back(a);
        }
    }
    apply(primary_w, primary_h, monitors, adapters);
}

void monitor_layout::apply(std::int32_t primary_w, std::int32_t primary_h, int monitors,
                           const std::vector<display_adapter>& adapters) {
    *this = monitor_layout{};
    primary_width = primary_w;
    primary_height = primary_h;
    // With one monitor the adapters are not looked at, and the fields for the other monitor keep
    // their defaults.
    if (monitors == 1) {
        count = 1;
        return;
    }
    for (const display_adapter& a : adapters) {
        // Mirroring drivers and adapters outside the desktop are no monitors, so they are not
        // counted.
        if (a.state_flags & DISPLAY_DEVICE_MIRRORING_DRIVER) continue;
        if (!(a.state_flags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)) continue;
        // an adapter whose settings cannot be read counts, but its size is not known
        if (a.settings_read && (a.width != primary_w || a.height != primary_h || a.x != 0 || a.y != 0)) {
            // An adapter that differs from the primary in size or position is the other monitor.
            // Beside a 1920 by 1080 primary, one of equal size at x = 1920 qualifies by its
            // position. With several, the last one listed stays.
            other_width = a.width;
            other_height = a.height;
            other_x = a.x;
            other_y = a.y;
        }
        // The primary monitor is counted here as well, so the two in that example add 2.
        ++count;
    }
}

// ---- drawing calls

bool stretchblt(HDC destination, int x, int y, int w, int h, HDC source, int sx, int sy, int sw, int sh) {
    return with_retries(L"StrechBlt in gdi failed", report::logger,
                        [&] { return StretchBlt(destination, x, y, w, h, source, sx, sy, sw, sh, SRCCOPY) != 0; });
}

bool stretchblt_rect(HDC destination, const rect& d, HDC source, const rect& s) {
    return stretchblt(destination, d.left, d.top, d.width(), d.height(), source, s.left, s.top, s.width(), s.height());
}

bool setdibits(HDC dc, HBITMAP target, UINT first_line, UINT lines, const void* bits, const BITMAPINFO* info) {
    // Drawing calls still waiting in GDI's batch are carried out before the pixels are
    // overwritten.
    gdi_flush();
    return with_retries(L"SetDIBits in gdi failed", report::logger, [&] {
        // SetDIBits returns the number of lines it set, so 0 means failure. The target must not be
        // selected into a context during the call.
        return SetDIBits(dc, target, first_line, lines, bits, info, DIB_RGB_COLORS) != 0;
    });
}

// Unlike its neighbours this makes a single attempt and throws, so callers need not test a result
// but must expect the exception.
void bitblt(HDC destination, int x, int y, int w, int h, HDC source, int sx, int sy, DWORD rop) {
    if (BitBlt(destination, x, y, w, h, source, sx, sy, rop)) return;
    logger::instance().error_at(log_file, __func__, __LINE__) << "bitblt failed " << 1 << " times\n";
    throw ds::exception(L"BitBlt() failed!");
}

void bitblt_rect(HDC destination, const rect& d, HDC source, basic_point<long> s, DWORD rop) {
    bitblt(destination, d.left, d.top, d.width(), d.height(), source, s.x, s.y, rop);
}

void invalidate_rect(HWND window, const std::optional<rect>& r) {
    RECT area{};
    if (r) area = to_win(*r);
    // Without a rectangle the null pointer marks the whole client area. FALSE leaves the
    // background unerased, so the paint handler has to cover the area itself. A failure is
    // reported and otherwise ignored.
    if (!InvalidateRect(window, r ? &area : nullptr, FALSE))
        std::wcerr << L"InvalidateRect in gdi failed" << 1 << L" times\n";
}

void invalidate_area(HWND window, const rect& r) { invalidate_rect(window, r); }

bool gdi_flush() {
    return with_retries(L"GdiFlush in gdi failed", report::logger, [] { return ::GdiFlush() != 0; });
}

bool set_text_color(HDC dc, COLORREF colour) {
    return with_retries(L"SetTextColor in gdi failed", report::console,
                        [&] { return SetTextColor(dc, colour) != CLR_INVALID; });
}

bool set_bk_mode(HDC dc, int mode) {
    return with_retries(L"SetBkMode in gdi failed", report::console, [&] { return SetBkMode(dc, mode) != 0; });
}

bool move_to(HDC dc, int x, int y) {
    return with_retries(L"MoveToEx in gdi failed", report::console, [&] { return MoveToEx(dc, x, y, nullptr) != 0; });
}

bool line_to(HDC dc, int x, int y) {
    return with_retries(L"LineTo in gdi failed", report::console, [&] { return LineTo(dc, x, y) != 0; });
}

bool draw_rectangle(HDC dc, const rect& r) {
    // Uses the pen and brush selected in the context, for the outline and the inside; the right
    // and bottom edges lie outside the figure.
    return with_retries(L"Rectangle in gdi failed", report::console,
                        [&] { return Rectangle(dc, r.left, r.top, r.right, r.bottom) != 0; });
}

bool fill_rect(HDC dc, const rect& r, HBRUSH b) {
    const RECT area = to_win(r);
    return with_retries(L"FillRect in gdi failed", report::console, [&] { return FillRect(dc, &area, b) != 0; });
}

} // namespace ds

// ---- image lists

ImageList::~ImageList() {
    if (list_ && !ImageList_Destroy(list_)) std::wcerr << L"ImageList::~ImageList: ImageList_Destroy failed\n";
}

void ImageList::set_size(std::uint32_t width, std::uint32_t height, std::uint32_t grow) {
    // The new list is made before the old one is destroyed, so a failure leaves the old list
    // usable. After success the list is empty: the images have to be added again, and indexes
    // handed out earlier no longer hold.
    const HIMAGELIST made = ImageList_Create(static_cast<int>(width), static_cast<int>(height), ILC_COLOR32, 0,
                                             static_cast<int>(grow));
    if (!made) throw ds::exception(L"ImageList::set_size:ImageList_Create failed");
    if (list_ && !ImageList_Destroy(list_)) std::wcerr << L"ImageList::~ImageList: ImageList_Destroy failed\n";
    list_ = made;
    width_ = width;
    height_ = height;
    grow_ = grow;
}

// Adds a copy of the bitmap's picture, so `b` may go afterwards. The list has to exist already,
// which set_size() sees to.
int ImageList::add(const ds::bitmap& b) {
    // Cleared so that an old code is not taken for one from ImageList_Add.
    SetLastError(0);
    const int index = ImageList_Add(list_, b.handle(), nullptr);
    if (GetLastError() == ERROR_NOT_ENOUGH_MEMORY) {
        std::wcerr << L"ERROR: After calling ImageList_Add GetLastError returns 8 (to few mem)\n"
                   << L" --> We ignore this and set LastError to 0\n";
        SetLastError(0);
    }
    // The index alone decides about failure; the memory error above may come with a valid index
    // and is then just reported.
    if (index == -1) throw ds::exception(L"ImageList::add:ImageList_Add failed");
    return index;
}
