#include "core/running_flows.h"

#include "core/operation_support.h"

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

std::shared_ptr<void> RunningFlows::token() {
    return std::make_shared<RunningFlow>(*this);
}

} // namespace morrowdale
