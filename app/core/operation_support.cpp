/*
 * Asks the busy gate for a hold and shows a refusal as a toast.
 */
#include "core/operation_support.h"

namespace morrowdale {

namespace {
constexpr double kRefusalToastSeconds = 2.0;
} // namespace

Outcome<BusyGate::Hold>
OperationGate::take(BusyGate& gate,
                    const std::function<void(const QString&, bool, double)>& showToast,
                    AudioBusyState shown, BusyAdmission admission) {
    Outcome<BusyGate::Hold> taken = gate.take(std::move(shown), std::move(admission));
    if (!taken) showToast(taken.text(), false, kRefusalToastSeconds);
    // A refusal is returned as well as shown, so the caller must test the outcome before working.
    return taken;
}

} // namespace morrowdale
