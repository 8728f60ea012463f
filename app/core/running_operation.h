#pragma once

#include "core/app_environment.h"

#include <QPointer>

namespace morrowdale {

// Counts an operation's coroutine among the state's running flows (`runningFlows`) from its
// construction to its destruction, while the state exists: operations that callers await run
// outside `launch`, yet tests and the benchmark wait for them like any flow.
class RunningOperation {
  public:
    explicit RunningOperation(AppEnvironment& env) : env_(&env) { ++env.runningFlows_; }
    ~RunningOperation() {
        if (env_) --env_->runningFlows_;
    }
    RunningOperation(const RunningOperation&) = delete;
    RunningOperation& operator=(const RunningOperation&) = delete;

  private:
    QPointer<AppEnvironment> env_;
};

} // namespace morrowdale
