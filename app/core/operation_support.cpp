#include "core/operation_support.h"

#include "core/running_flows.h"

namespace morrowdale {

namespace {
constexpr double kRefusalToastSeconds = 2.0;
} // namespace

RunningFlow::RunningFlow(RunningFlows& flows) : flows_(&flows) {
    ++flows.count_;
}

RunningFlow::~RunningFlow() {
    if (flows_) --flows_->count_;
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
