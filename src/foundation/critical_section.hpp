#pragma once
// The one process-wide lock (recursive for its owner) that guards the session connection between
// the GUI thread and the keepalive thread.
namespace ds {

void critical_section_init();   // once at start; a second call only warns
void critical_section_delete(); // once at the end
bool critical_section_initialised();
// the platform's part of init: makes the lock and marks it initialised
void critical_section_make();

class critical_section_guard {
public:
    critical_section_guard();
    ~critical_section_guard();
    critical_section_guard(const critical_section_guard&) = delete;
    critical_section_guard& operator=(const critical_section_guard&) = delete;
};

} // namespace ds
