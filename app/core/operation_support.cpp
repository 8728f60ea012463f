#include "core/operation_support.h"

#include "core/app_environment.h"

namespace morrowdale {

namespace {
constexpr double kRefusalToastSeconds = 2.0;
} // namespace

RunningFlow::RunningFlow(AppEnvironment& env) : env_(&env) {
    ++env.runningFlows_;
}

RunningFlow::~RunningFlow() {
    if (env_) --env_->runningFlows_;
}

Outcome<BusyGate::Hold> OperationGate::take(AppEnvironment& env, AudioBusyState shown,
                                            BusyAdmission admission) {
    return take(
        env.document().busyGate(),
        [&env](const QString& text, bool success, double seconds) {
            env.showToast(text, success, seconds);
        },
        std::move(shown), std::move(admission));
}

Outcome<BusyGate::Hold>
OperationGate::take(BusyGate& gate,
                    const std::function<void(const QString&, bool, double)>& showToast,
                    AudioBusyState shown, BusyAdmission admission) {
    Outcome<BusyGate::Hold> taken = gate.take(std::move(shown), std::move(admission));
    if (!taken) showToast(taken.text(), false, kRefusalToastSeconds);
    return taken;
}

} // namespace morrowdale
