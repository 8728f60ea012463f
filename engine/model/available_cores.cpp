/*
 * Counts the cores in the calling thread's affinity mask, or the hardware's when the mask cannot
 * be read.
 */
#include "model/available_cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace quillbarrow {

unsigned availableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    // hardware_concurrency() may return 0 when it cannot tell, hence the floor of 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace quillbarrow
