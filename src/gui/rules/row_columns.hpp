#pragma once
// A row whose text lines up two columns with a run of blanks, as the colour depths do
// ("Good quality       (32T Colors)"). The run was measured for another font: drawn as it stands
// the second column is cut off in a narrow box, so the box draws the columns apart instead.
#include <string>

namespace ds::gui::controls {

struct row_columns {
    std::wstring left;  // up to the first run of two or more blanks
    std::wstring right; // the rest, without its leading blanks; empty for a row of one column
};

row_columns split_row_columns(const std::wstring& text);

} // namespace ds::gui::controls
