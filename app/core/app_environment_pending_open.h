#pragma once
// Shared by the flows that open audio (a file or a project) in the application state's own files.
#include "core/app_environment.h"

#include <QPointer>

namespace morrowdale {

// Counts an open as running from its start until the engine has answered its decode (or the open
// ended before reaching the engine), while the state exists.
struct AppEnvironment::PendingOpen {
    explicit PendingOpen(AppEnvironment* state) : state_(state) { ++state->pendingOpens_; }
    ~PendingOpen() { end(); }
    PendingOpen(const PendingOpen&) = delete;
    PendingOpen& operator=(const PendingOpen&) = delete;
    void end() {
        if (state_) --state_->pendingOpens_;
        state_ = nullptr;
    }

  private:
    QPointer<AppEnvironment> state_;
};

} // namespace morrowdale
