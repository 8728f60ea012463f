#pragma once

#include "llm/tool_run_mark.h"

#include <sys/types.h>

namespace morrowdale {

// A tool's process group outlives nothing: each run of a command-line tool has a small watchdog
// process that holds one end of a socket pair whose other end only the application keeps. When
// the application ends in any way (a crash, SIGKILL, the out-of-memory killer), the kernel closes
// that end and the watchdog ends the tool's whole group: SIGTERM, then SIGKILL after a grace. A
// run that ends normally tells the watchdog so first, and it leaves quietly.
//
// The watchdog is forked by the tool's own process between its setsid() and its exec, so it
// needs no thread of the application and is gone with the run; it leaves the tool's group (a
// stop of the group does not reach it) and closes every descriptor but its own end (it holds no
// output pipe of the tool open and no other run's lifeline).
//
// A process that leaves the tool's group on purpose (setsid() or setpgid() of its own, as a
// daemon does) is in no group the watchdog knows of: it is found by the run's mark in its
// environment (ToolRunMark) and ended after the group.
class ToolLifeline {
  public:
    ToolLifeline();
    ~ToolLifeline(); // releases
    ToolLifeline(const ToolLifeline&) = delete;
    ToolLifeline& operator=(const ToolLifeline&) = delete;

    // What the tool's environment must carry for its escaped descendants to be found.
    const ToolRunMark& mark() const { return mark_; }

    // Whether the pair could be made; a run without one does not start.
    bool valid() const { return readEnd_ >= 0 && writeEnd_ >= 0; }

    // In the tool's process after setsid(), before exec: forks the watchdog of the group led by
    // the calling process. Async-signal-safe only. False when the watchdog could not start.
    bool startWatchdog(int graceMilliseconds) const noexcept;

    // In the application once the tool has started: its copy of the read end goes.
    void closeReadEnd();

    // The run is over and the application ended the group itself: the watchdog leaves without
    // touching the group (whose id may soon be another's).
    void release();

  private:
    int readEnd_ = -1;
    int writeEnd_ = -1;
    ToolRunMark mark_;
};

} // namespace morrowdale
