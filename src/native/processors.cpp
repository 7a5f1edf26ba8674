// The native build's processors: those of the calling thread's affinity, which a process pinned
// with taskset or a cgroup's cpuset hands to every thread it starts.
#include "foundation/system_info.hpp"

#include <sched.h>

#include <thread>

namespace ds {

unsigned usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return std::thread::hardware_concurrency();
    return static_cast<unsigned>(CPU_COUNT(&set));
}

} // namespace ds
