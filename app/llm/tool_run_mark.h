#pragma once

#include <cstddef>

namespace morrowdale {

// A mark in the environment of every process a command-line tool starts, so that what leaves the
// tool's process group on purpose (a daemon's setsid(), a setpgid() of its own) can still be found
// and ended with the run: "MORROWDALE_TOOL_RUN=<application>:<run>", where <application> is
// unique to this process of the application and <run> counts its tool runs. The environment is
// inherited by every descendant that does not clear it, whatever session or group it moves to.
//
// What still escapes: a descendant that starts with an emptied or rewritten environment, or one
// of another user (a set-user-ID program).
class ToolRunMark {
  public:
    static constexpr const char* kName = "MORROWDALE_TOOL_RUN";
    static constexpr size_t kCapacity = 96;

    ToolRunMark(); // the next run's mark

    // The value (after "NAME=") and the whole entry, NUL-ended.
    const char* value() const { return entry_ + nameLength(); }
    const char* entry() const { return entry_; }

    // Ends every process of this user (but the caller) whose environment holds this run's exact
    // entry: SIGTERM, then SIGKILL to what is still there after the grace. Async-signal-safe (no
    // allocation, no lock): it also runs in a watchdog forked from a threaded process. Returns
    // how many were found.
    int endMarked(int graceMilliseconds) const noexcept;

    // The same for every run of this process of the application, for its quit.
    static int endAllMarked(int graceMilliseconds) noexcept;

  private:
    static size_t nameLength();
    char entry_[kCapacity] = {};
};

} // namespace morrowdale
