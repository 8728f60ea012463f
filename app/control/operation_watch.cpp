/*
 * Collects the signals of the publisher and the environment into plain members that a command
 * reads once its operation is over. The constructor makes the connections, so the watch has to
 * exist before the operation starts, or early signals are missed. The handlers only set or append;
 * nothing recorded is cleared again.
 */
#include "control/operation_watch.h"

#include "core/agent_state_publisher.h"
#include "core/app_environment.h"

namespace morrowdale {

namespace {

bool isLoading(const AgentStatePublisher& publisher) {
    return std::holds_alternative<agent_state::LoadingAudio>(publisher.state());
}

} // namespace

OperationWatch::OperationWatch(AppEnvironment& env) {
    AgentStatePublisher* publisher = &env.publisher();
    sawLoading_ = isLoading(*publisher);
    // `this` as the context object ends the connection together with the watch, so no handler runs
    // after the command's frame is gone.
    connect(publisher, &AgentStatePublisher::stateChanged, this, [this, publisher] {
        if (isLoading(*publisher)) sawLoading_ = true;
    });
    connect(publisher, &AgentStatePublisher::toastChanged, this, [this, publisher] {
        // A change to "no toast" is ignored, so the text stays recorded after the toast
        // disappears.
        if (publisher->toast()) lastToast_ = *publisher->toast();
    });
    connect(publisher, &AgentStatePublisher::lastErrorChanged, this, [this, publisher] {
        if (publisher->lastError()) errors_.append(*publisher->lastError());
    });
    AppEnvironment* state = &env;
    connect(state, &AppEnvironment::audioBusyChanged, this, [this, state] {
        // Idle counts as the end only after a busy state was signalled. When the watch starts
        // while the application is already busy, the change to idle alone sets neither flag.
        if (!state->audioBusy().isIdle())
            busyStarted_ = true;
        else if (busyStarted_)
            busyEnded_ = true;
    });
}

std::optional<QString> OperationWatch::errorStartingWith(const QStringList& prefixes) const {
    // Errors form the outer loop, so the earliest one wins whatever the order of the prefixes.
    for (const QString& error : errors_)
        for (const QString& prefix : prefixes)
            if (error.startsWith(prefix)) return error;
    return std::nullopt;
}

} // namespace morrowdale
