#include "model/worker_priority.h"

#include <algorithm>

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace quillbarrow {

namespace {

// Five nice steps weigh a worker at about a third of a normal thread: the window still wins a
// core when it wakes, and the workers still get most of the machine when it is idle.
constexpr int kWorkerNiceSteps = 5;
constexpr int kLowestNice = 19;

thread_local bool keepingPriority = false;

} // namespace

KeepCallersPriority::KeepCallersPriority() : before_(keepingPriority) {
    keepingPriority = true;
}

KeepCallersPriority::~KeepCallersPriority() {
    keepingPriority = before_;
}

bool keepingCallersPriority() {
    return keepingPriority;
}

void lowerWorkerThreadPriority() {
    if (keepingPriority) return;
#if defined(__linux__)
    // On Linux a thread's nice value is its own (PRIO_PROCESS with a thread id).
    const auto self = static_cast<id_t>(gettid());
    const int now = getpriority(PRIO_PROCESS, self);
    setpriority(PRIO_PROCESS, self, std::min(now + kWorkerNiceSteps, kLowestNice));
#endif
}

} // namespace quillbarrow
