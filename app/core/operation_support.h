#pragma once
// What the application's operations share: counting a flow as running, and taking the busy gate
// with the refusal shown to the user.
#include "base/audio_busy_state.h"
#include "base/outcome.h"
#include "core/running_flows.h"
#include "host/busy_gate.h"

#include <QPointer>
#include <QString>

#include <functional>

namespace morrowdale {

// Counts the flow whose frame holds it among the running flows for as long as the flow has not
// returned, whether its caller awaits it or lets it run on its own.
class RunningFlow {
  public:
    explicit RunningFlow(RunningFlows& flows);
    ~RunningFlow();
    RunningFlow(const RunningFlow&) = delete;
    RunningFlow& operator=(const RunningFlow&) = delete;

  private:
    QPointer<RunningFlows> flows_;
};

struct OperationGate {
    // Takes the busy gate for an operation showing `shown`, admitted as `admission` says (its
    // `action` names the operation in the lock text). A refusal is shown through `showToast`.
    static Outcome<BusyGate::Hold>
    take(BusyGate& gate, const std::function<void(const QString&, bool, double)>& showToast,
         AudioBusyState shown, BusyAdmission admission = {});
};

} // namespace morrowdale
