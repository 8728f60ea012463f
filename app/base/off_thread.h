#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <type_traits>
#include <utility>

namespace morrowdale {

// Runs `work()` on a worker of `pool` and returns its value as a future. `work` captures only
// values: it may run after the caller has gone.
template <typename Work> auto runOn(QThreadPool& pool, Work work) {
    using T = std::invoke_result_t<Work&>;
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    pool.start([promise, work = std::move(work)]() mutable {
        if constexpr (std::is_void_v<T>) {
            work();
        } else {
            promise->addResult(work());
        }
        promise->finish();
    });
    return future;
}

// The same on Qt's global pool, for file-system work the GUI thread must not wait on.
template <typename Work> auto runOffThread(Work work) {
    return runOn(*QThreadPool::globalInstance(), std::move(work));
}

} // namespace morrowdale
