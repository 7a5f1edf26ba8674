// The process-wide lock of the native (test) build.
#include "foundation/critical_section.hpp"

#include <mutex>

namespace ds {

namespace {
std::recursive_mutex section;
bool initialised = false;
} // namespace

void critical_section_make() { initialised = true; }

void critical_section_delete() { initialised = false; }
bool critical_section_initialised() { return initialised; }

critical_section_guard::critical_section_guard() { section.lock(); }
critical_section_guard::~critical_section_guard() { section.unlock(); }

} // namespace ds
