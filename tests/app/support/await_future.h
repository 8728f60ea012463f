#pragma once
// Waits for a future of the application model from the GUI thread the way the application does:
// inside a coroutine (so the result arrives through the event loop), awaited by name.
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <QFuture>

#include <utility>

namespace apptest {

template <typename T> QCoro::Task<T> awaited(QFuture<T> future) {
    co_return co_await future;
}

template <typename T> T await(QFuture<T> future) {
    return QCoro::waitFor(awaited(std::move(future)));
}

} // namespace apptest
