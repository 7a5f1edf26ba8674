#include "windows/critical_section.hpp"

#include <iostream>

#include <windows.h>

namespace ds {

namespace {
CRITICAL_SECTION section;
bool initialised = false;
} // namespace

void critical_section_init() {
    if (initialised) {
        std::wcout << L"WARN: Skipping call to \"InitializeCriticalSection(&cs)\". FUnction has already been called once!"
                   << std::endl;
        return;
    }
    InitializeCriticalSection(&section);
    initialised = true;
}

void critical_section_delete() {
    if (!initialised) return;
    DeleteCriticalSection(&section);
    initialised = false;
}

bool critical_section_initialised() { return initialised; }

critical_section_guard::critical_section_guard() { EnterCriticalSection(&section); }
critical_section_guard::~critical_section_guard() { LeaveCriticalSection(&section); }

const speaker& get_speaker() {
    static const speaker instance;
    return instance;
}

} // namespace ds
