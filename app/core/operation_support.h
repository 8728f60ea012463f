#pragma once
// What the application's operations share: taking the busy gate with the refusal shown to the
// user (and, through running_flows.h, counting a flow as running).
#include "base/audio_busy_state.h"
#include "base/outcome.h"
#include "base/running_flows.h"
#include "host/busy_gate.h"

#include <QPointer>
#include <QString>

#include <functional>

namespace morrowdale {

struct OperationGate {
    // Takes the busy gate for an operation showing `shown`, admitted as `admission` says (its
    // `action` names the operation in the lock text). A refusal is shown through `showToast`.
    static Outcome<BusyGate::Hold>
    take(BusyGate& gate, const std::function<void(const QString&, bool, double)>& showToast,
         AudioBusyState shown, BusyAdmission admission = {});
};

} // namespace morrowdale
