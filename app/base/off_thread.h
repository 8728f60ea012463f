#pragma once

#include "base/result.h"

#include <QFuture>
#include <QPromise>
#include <QString>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace morrowdale {

// What an exception that escaped work on a pool thread says: "out of memory" for bad_alloc,
// the exception's own text otherwise.
QString offThreadFailureText(const std::exception_ptr& caught);

// Who is told of such a failure when the work's value cannot carry it (a bare number, nothing):
// the application sets its error banner here (called on the pool thread; an empty function
// stops it). Every such failure is logged either way.
void setOffThreadFailureReporter(std::function<void(const QString& text)> reporter);
void reportOffThreadFailure(const QString& text);

namespace offthread {

template <typename T> struct ResultTraits : std::false_type {};
template <typename U, typename E> struct ResultTraits<Result<U, E>> : std::true_type {
    using Error = E;
};

inline Failure errorFrom(std::type_identity<Failure>, const QString& text) {
    return Failure{text};
}
inline QBError errorFrom(std::type_identity<QBError>, const QString& text) {
    return quillbarrow::hostFailure(quillbarrow::kQBToolFailed, text.toStdString());
}

template <typename E>
concept ErrorFromText = requires(const QString& text) {
    errorFrom(std::type_identity<E>{}, text);
};

// Whether T is a Result whose error can carry a text.
template <typename T> constexpr bool carriesErrorText() {
    if constexpr (ResultTraits<T>::value)
        return ErrorFromText<typename ResultTraits<T>::Error>;
    else
        return false;
}

// The Result T failed with `text`.
template <typename T>
requires(carriesErrorText<T>()) T failedWith(const QString& text) {
    return T(errorFrom(std::type_identity<typename ResultTraits<T>::Error>{}, text));
}

// The value a work that threw hands back: its own error when it returns a Result whose error
// can carry a text (an error type of a higher floor adds an errorFrom overload beside itself),
// else the value-initialised value, with the failure reported to the user.
template <typename T> void settle(QPromise<T>& promise, const std::exception_ptr& caught) {
    const QString text = offThreadFailureText(caught);
    if constexpr (carriesErrorText<T>()) {
        promise.addResult(failedWith<T>(text));
        return;
    }
    reportOffThreadFailure(text);
    if constexpr (std::is_void_v<T>) {
    } else if constexpr (std::is_default_constructible_v<T>) {
        promise.addResult(T{});
    } else {
        promise.setException(caught);
    }
}

} // namespace offthread

// Runs `work()` on a worker of `pool` and returns its value as a future. `work` captures only
// values: it may run after the caller has gone. An exception never leaves the worker (it would
// end the process): it becomes the work's error (see offthread::settle) and the future finishes.
template <typename Work> auto runOn(QThreadPool& pool, Work work) {
    using T = std::invoke_result_t<Work&>;
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    pool.start([promise, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<T>) {
                work();
            } else {
                promise->addResult(work());
            }
        } catch (...) {
            offthread::settle(*promise, std::current_exception());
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
