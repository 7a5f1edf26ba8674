/*
 * Keeps a transfer's byte count and derives the bar's KiB figures from it on request, so rounding
 * never adds up from step to step. The free functions hold no state and work on their arguments
 * alone.
 */
#include "gui/rules/transfer_rules.hpp"

#include <algorithm>
#include <climits>

namespace ds::gui::dialogs {

namespace {

int kib_rounded_up(std::uint64_t bytes) {
    // The remainder is tested apart because adding 1023 first could wrap: 1025 bytes give 1 + 1 =
    // 2.
    const std::uint64_t kib = bytes / 1024 + (bytes % 1024 ? 1 : 0);
    return static_cast<int>(std::min<std::uint64_t>(kib, INT_MAX));
}

} // namespace

void transfer_progress::start(std::uint64_t size) {
    size_ = size;
    done_ = 0;
}

// Progress stops at the size: with 2000 of 3000 done, 5000 more bytes count as 3000 and end at
// 3000.
void transfer_progress::advance(std::uint64_t bytes) { done_ = std::min(size_, done_ + std::min(bytes, size_)); }

int transfer_progress::range() const { return std::max(1, kib_rounded_up(size_)); }

int transfer_progress::position() const {
    // An empty transfer has 0 of 0 bytes done and so stands at its full range of 1.
    if (done_ >= size_) return range();
    return std::min(range(), kib_rounded_up(done_));
}

std::wstring row_text(const std::wstring& text) {
    std::wstring shown;
    shown.reserve(std::min(text.size(), row_text_length + 1));
    bool in_break = false;
    for (const wchar_t c : text) {
        const auto u = static_cast<std::uint32_t>(c);
        const bool control = u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029;
        if (control && in_break) continue;
        in_break = control;
        // Tested only when a further unit is due, so a text of exactly 1024 units gets no
        // ellipsis.
        if (shown.size() == row_text_length) {
            shown += L'\u2026';
            break;
        }
        shown += control ? L' ' : c;
    }
    return shown;
}

std::optional<std::uint64_t> size_column_bytes(const std::wstring& column) {
    std::uint64_t number = 0;
    std::size_t digits = 0;
    for (wchar_t c : column) {
        if (c < L'0' || c > L'9') break;
        // a column longer than any size can be is no size
        if (number > (UINT64_MAX >> 10) / 10) return std::nullopt;
        number = number * 10 + static_cast<std::uint64_t>(c - L'0');
        ++digits;
    }
    // Beyond this limit the multiplication by 1024 would wrap.
    if (digits == 0 || number > (UINT64_MAX >> 10)) return std::nullopt;
    return number * 1024;
}

std::vector<std::wstring> with_link_first(std::vector<std::wstring> history, const std::wstring& link) {
    history.erase(std::remove(history.begin(), history.end(), link), history.end());
    history.insert(history.begin(), link);
    return history;
}

} // namespace ds::gui::dialogs
