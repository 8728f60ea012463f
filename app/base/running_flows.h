#pragma once

#include "base/flow.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace morrowdale {

// The application's flows that have not returned yet: the ones launched here and the awaited
// operations that hold a token (or a RunningFlow) while they run. Tests and the benchmark wait
// for the count to reach zero. GUI thread only.
class RunningFlows : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;

    int count() const { return count_; }
    // Runs `flow` to its end, counted for as long as it has not returned.
    void launch(QCoro::Task<>&& flow);
    // Counts an operation that its caller awaits for as long as the token lives.
    std::shared_ptr<void> token();

  private:
    friend class RunningFlow;
    int count_ = 0;
};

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

} // namespace morrowdale
