#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <type_traits>
#include <utility>

namespace morrowdale {

// Runs `work()` on Qt's global pool and returns its value as a future, for file-system work the
// GUI thread must not wait on. `work` captures only values.
template <typename Work> auto runOffThread(Work work) {
    using T = std::invoke_result_t<Work&>;
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

} // namespace morrowdale
