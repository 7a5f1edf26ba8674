#pragma once
// The process-wide lock, and speech for the grabber's diagnostics.
#include "foundation/critical_section.hpp"

namespace ds {

// Speaks a text synchronously through the Windows speech interface (diagnostics only).
void Text_to_speech(const wchar_t* text);

// the process-wide object through which the grabber's diagnostic mode speaks
struct speaker {
    void speak(const wchar_t* text) const { Text_to_speech(text); }
};
const speaker& get_speaker();

} // namespace ds
