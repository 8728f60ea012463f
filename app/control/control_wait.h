#pragma once

#include "control/control_error.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace morrowdale {

class AppEnvironment;

// How a command's wait for the application ended.
enum class WaitEnd { done, timedOut, gone };

// The wait of a command that started work finishing later: tests `done` at once and then after
// every 100 ms pause (a GUI-thread timer, so the interface and other connections run meanwhile)
// until it holds or `limit` has passed. `done` is only called while `env` still exists.
QCoro::Task<WaitEnd> pollUntil(QPointer<AppEnvironment> env, std::function<bool()> done,
                               std::chrono::milliseconds limit);

// The error for a wait that did not end in `done`: "Timed out waiting for " + `waitedFor`, or a
// failure when the application went away meanwhile.
ControlError waitError(WaitEnd end, const QString& waitedFor);

inline constexpr std::chrono::milliseconds kPollInterval{100};

} // namespace morrowdale
