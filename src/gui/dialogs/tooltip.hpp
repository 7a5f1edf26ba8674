#pragma once
// ds::tooltip: a light-yellow pop-up with a text that opens when the pointer rests on a window.
// It works through the owner's mouse messages; the owner's own WM_NCMOUSEMOVE handler still sees
// every move (the tooltip passes each on), which is how skin buttons keep their hover look. A
// press on the owner closes it, before the owner's own handling of the press (which may open a
// dialog) runs, and no tip opens while the owner waits for a modal dialog (a hover that ends
// while the dialog is up).
#include "windows/window.hpp"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ds {

class tooltip {
public:
    // the text for a client point of the owner, and whether to show it
    using text_function = std::function<std::pair<std::wstring, bool>(basic_point<long>)>;
    static constexpr int max_text_width = 100;

    tooltip(window& owner, text_function text);
    ~tooltip();
    tooltip(const tooltip&) = delete;
    tooltip& operator=(const tooltip&) = delete;

    window* popup() const { return popup_.get(); }
    const std::wstring& text() const { return text_; }
    // where the pop-up goes for a cursor and a pop-up size on a desktop (rect: the measured text)
    static basic_point<long> place(basic_point<long> cursor, basic_size<long> window_size, const rect& text,
                                   basic_size<long> desktop);

private:
    void close_popup();
    void open_popup();

    window* owner_;
    text_function text_function_;
    basic_point<long> last_{-1, -1};
    std::wstring text_;
    std::unique_ptr<window> popup_;
    // the owner's own handlers of the presses, which the tooltip's pass the presses on to
    std::vector<std::pair<UINT, message_handler>> presses_;
};

} // namespace ds
