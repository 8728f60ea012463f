#pragma once
// Calling the application's operations from a test: started the way a menu starts them (and left
// to run on), or run to their end for their outcome.
#include "base/outcome.h"

#include <qcoro/qcorotask.h>

#include <utility>

namespace apptest {

// Starts the operation and lets it run on; false when it was refused before it started.
template <typename T> bool started(QCoro::Task<morrowdale::Outcome<T>> operation) {
    if (!operation.isReady()) return true;
    return !QCoro::waitFor(operation).isRefused();
}

// Runs the operation to its end (the event loop turning meanwhile) and gives its outcome.
template <typename T>
morrowdale::Outcome<T> finished(QCoro::Task<morrowdale::Outcome<T>> operation) {
    return QCoro::waitFor(operation);
}

} // namespace apptest
