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
                                            const QString& action) {
    Outcome<BusyGate::Hold> taken = [&] {
        // TRANSITIONAL: a file being copied or decoded does not hold the gate yet, and its audio
        // is about to replace the one the operation would act on.
        if (env.pendingOpens_ > 0)
            return Outcome<BusyGate::Hold>::refused(Outcome<BusyGate::Hold>::Refusal::busy,
                                                    BusyGate::kBusyMessage);
        return env.busyGate().take(std::move(shown),
                                   {.holder = BusyHolder::user, .action = action});
    }();
    if (!taken) env.showToast(taken.text(), false, kRefusalToastSeconds);
    return taken;
}

} // namespace morrowdale
