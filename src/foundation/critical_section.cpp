/*
 * Makes the lock only while none is marked initialised; a repeated init just prints a warning and
 * returns.
 */
#include "foundation/critical_section.hpp"

#include <iostream>

namespace ds {

void critical_section_init() {
    if (critical_section_initialised()) {
        std::wcout << L"WARN: Skipping call to \"InitializeCriticalSection(&cs)\". FUnction has already been called once!"
                   << std::endl;
        return;
    }
    critical_section_make();
}

} // namespace ds
