#pragma once
// The transfer windows' arithmetic and lists, free of windows: a transfer's progress counted in
// KiB from its exact size, the size column's reading, a row's text, the link history.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ds::gui::dialogs {

// A progress bar's range is an int: the bar counts KiB, rounded up, so that sizes beyond 4 GiB
// fit and a file below 1 KiB still has a range of one step.
class transfer_progress {
public:
    void start(std::uint64_t size);
    void advance(std::uint64_t bytes);
    std::uint64_t size() const { return size_; }
    std::uint64_t done() const { return done_; }
    int range() const;    // in KiB, at least 1
    int position() const; // in KiB, the range once every byte is done

private:
    std::uint64_t size_ = 0;
    std::uint64_t done_ = 0;
};

// The size column of a file row ("12 KiB"): its leading number times 1024; nothing when it
// starts with no digit.
std::optional<std::uint64_t> size_column_bytes(const std::wstring& column);

// What a row of the item list shows of an item's text, which is kept whole beside the row: each
// run of line breaks, tabs and other control characters as one blank, at most row_text_length
// units and then an ellipsis.
constexpr std::size_t row_text_length = 1024;
std::wstring row_text(const std::wstring& text);

// The history of sent links: the link first, no later entry equal to it.
std::vector<std::wstring> with_link_first(std::vector<std::wstring> history, const std::wstring& link);

} // namespace ds::gui::dialogs
