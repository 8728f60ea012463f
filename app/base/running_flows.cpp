#include "base/running_flows.h"

#include <QPointer>

namespace morrowdale {

void RunningFlows::launch(QCoro::Task<>&& flow) {
    // The wrapper decrements the count on return, while the counter still exists.
    ++count_;
    start([](QPointer<RunningFlows> self, QCoro::Task<> inner) -> QCoro::Task<> {
        co_await inner;
        if (self) --self->count_;
    }(QPointer<RunningFlows>(this), std::move(flow)));
}

RunningFlow::RunningFlow(RunningFlows& flows) : flows_(&flows) {
    ++flows.count_;
}

RunningFlow::~RunningFlow() {
    if (flows_) --flows_->count_;
}

std::shared_ptr<void> RunningFlows::token() {
    return std::make_shared<RunningFlow>(*this);
}

} // namespace morrowdale
