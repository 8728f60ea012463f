#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>

namespace morrowdale {

// How a wait for a signal ended.
enum class SignalWait { signalled, senderGone, timedOut };

// Suspends a flow until `sender` emits `signal`, the sender is destroyed, or `limit` passes,
// whichever comes first. The flow resumes from the event loop, never inside the emitter, so the
// change the signal announces is complete when the flow looks at it. A flow that waits for a
// state loops: look at the state, and wait for its change signal only while it is not there yet
// (nothing runs between the look and the wait, so no change slips through).
//
//     while (!session->settled(id)) {
//         auto waiting = waitForSignal(session, &Session::changed, until - now());
//         if (co_await waiting == SignalWait::timedOut) ...
//     }
template <typename Sender, typename Signal>
QCoro::Task<SignalWait> waitForSignal(Sender* sender, Signal signal,
                                      std::chrono::milliseconds limit) {
    if (!sender) co_return SignalWait::senderGone;
    // The wake-up rides on one timer: the deadline, restarted at zero by the signal or the
    // sender's end. The connections end with the timer, when the wait ends.
    QTimer wake;
    wake.setSingleShot(true);
    SignalWait ending = SignalWait::timedOut;
    QObject::connect(sender, signal, &wake, [&wake, &ending] {
        ending = SignalWait::signalled;
        wake.start(0);
    });
    QObject::connect(sender, &QObject::destroyed, &wake, [&wake, &ending] {
        ending = SignalWait::senderGone;
        wake.start(0);
    });
    wake.start(std::max(limit, std::chrono::milliseconds(0)));
    co_await wake;
    co_return ending;
}

// Waits until `ready()` holds, looking again at each `signal` of `sender`: `signalled` once it
// holds (at once when it already does), `senderGone` when the sender ends first, `timedOut` when
// `limit` passes first. `ready` is copied into the wait: give it what it reads by pointer.
template <typename Sender, typename Signal, typename Ready>
QCoro::Task<SignalWait> waitUntil(Sender* sender, Signal signal, Ready ready,
                                  std::chrono::milliseconds limit) {
    const QPointer<Sender> watched(sender);
    const auto until = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (!watched) co_return SignalWait::senderGone;
        if (ready()) co_return SignalWait::signalled;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0)) co_return SignalWait::timedOut;
        auto waiting = waitForSignal(watched.data(), signal, left);
        co_await waiting;
    }
}

} // namespace morrowdale
