#pragma once
// The units that change the order in which a text shows (marks, embeddings, overrides and
// isolates of direction): a text from outside holding one can show itself as another.

namespace ds {

// U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069
bool is_direction_mark(wchar_t c);

} // namespace ds
