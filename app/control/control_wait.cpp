/*
 * Lets a command's coroutine sleep between tests of a condition, and turns a wait that failed into
 * the client's error.
 */
#include "control/control_wait.h"

#include "core/app_environment.h"

#include <QElapsedTimer>

#include <qcoro/qcorotimer.h>

namespace morrowdale {

QCoro::Task<WaitEnd> pollUntil(QPointer<AppEnvironment> env, std::function<bool()> done,
                               std::chrono::milliseconds limit) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (!env) co_return WaitEnd::gone;
        if (done()) co_return WaitEnd::done;
        // Checked after done(), so a condition met during the last pause still counts, even when
        // the limit has passed.
        if (std::chrono::milliseconds(clock.elapsed()) > limit) co_return WaitEnd::timedOut;
        co_await QCoro::sleepFor(kPollInterval);
    }
}

ControlError waitError(WaitEnd end, const QString& waitedFor) {
    if (end == WaitEnd::gone) return ControlError::failed(u"The application is closing."_qs);
    return ControlError::timeout(waitedFor);
}

} // namespace morrowdale
