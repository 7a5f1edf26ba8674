#include "windows/critical_section.hpp"

#include <atomic>
#include <mutex>

#include <windows.h>

namespace ds {

namespace {
CRITICAL_SECTION section;
std::atomic<bool> initialised{false};
std::once_flag made;
} // namespace

void critical_section_make() {
    std::call_once(made, [] {
        InitializeCriticalSection(&section);
        initialised = true;
    });
}

void critical_section_delete() {
    if (!initialised) return;
    DeleteCriticalSection(&section);
    initialised = false;
}

bool critical_section_initialised() { return initialised; }

critical_section_guard::critical_section_guard() {
    // a guard taken before the start-up made the lock makes it: an unmade section would hang
    if (!initialised) critical_section_make();
    EnterCriticalSection(&section);
}
critical_section_guard::~critical_section_guard() { LeaveCriticalSection(&section); }

const speaker& get_speaker() {
    static const speaker instance;
    return instance;
}

} // namespace ds
