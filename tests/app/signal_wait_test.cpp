#include "base/signal_wait.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

using morrowdale::SignalWait;
using morrowdale::waitForSignal;
using namespace std::chrono_literals;

namespace {

SignalWait waitOn(QObject* sender, std::chrono::milliseconds limit) {
    auto waiting = waitForSignal(sender, &QObject::objectNameChanged, limit);
    return QCoro::waitFor(waiting);
}

} // namespace

// What ends the wait, and that an ending before the deadline does not wait the deadline out.
TEST(SignalWait, EndsOnTheSignalTheSendersEndOrTheDeadline) {
    struct Case {
        const char* what;
        std::function<void(QObject*)> act; // run from the event loop while the flow waits
        SignalWait expected;
    };
    const Case cases[] = {
        {"the signal", [](QObject* o) { o->setObjectName(u"changed"_qs); }, SignalWait::signalled},
        {"the sender's end", [](QObject* o) { delete o; }, SignalWait::senderGone},
        {"nothing", [](QObject*) {}, SignalWait::timedOut},
    };
    for (const Case& c : cases) {
        auto* sender = new QObject;
        // A wait that did not end on the signal or the sender's end would end at its deadline
        // and say so: the answer itself shows what ended it, whatever the machine's speed.
        const auto limit = c.expected == SignalWait::timedOut ? 30ms : 120s;
        QTimer::singleShot(5ms, [sender, &c] { c.act(sender); });
        EXPECT_EQ(waitOn(sender, limit), c.expected) << c.what;
        if (c.expected != SignalWait::senderGone) delete sender;
    }
}

// The flow resumes from the event loop once the emitter has returned, so what it looks at is the
// state after the change, and a wait begun on no sender ends at once.
TEST(SignalWait, ResumesAfterTheEmitterAndNotForAMissingSender) {
    QObject sender;
    bool emitterReturned = false;
    QTimer::singleShot(5ms, [&] {
        sender.setObjectName(u"changed"_qs);
        emitterReturned = true;
    });
    auto waiting = waitForSignal(&sender, &QObject::objectNameChanged, 10s);
    QCoro::waitFor(waiting);
    EXPECT_TRUE(emitterReturned);
    EXPECT_EQ(waitOn(nullptr, 10s), SignalWait::senderGone);
}

// A wait for a state: at once when it already holds, only on the change that makes it hold (a
// change that does not is waited past), and the sender's end or the deadline otherwise.
TEST(SignalWait, WaitsUntilTheStateHolds) {
    struct Case {
        const char* what;
        QString start;
        std::function<void(QObject*)> act; // run from the event loop while the flow waits
        SignalWait expected;
    };
    const Case cases[] = {
        {"already there", u"ready"_qs, [](QObject*) {}, SignalWait::signalled},
        {"a change that is not it, then it", u""_qs,
         [](QObject* o) {
             o->setObjectName(u"not yet"_qs);
             QTimer::singleShot(5ms, o, [o] { o->setObjectName(u"ready"_qs); });
         },
         SignalWait::signalled},
        {"the sender's end", u""_qs, [](QObject* o) { delete o; }, SignalWait::senderGone},
        {"a change that is never it", u""_qs, [](QObject* o) { o->setObjectName(u"no"_qs); },
         SignalWait::timedOut},
    };
    for (const Case& c : cases) {
        auto* sender = new QObject;
        sender->setObjectName(c.start);
        const auto limit = c.expected == SignalWait::timedOut ? 40ms : 10s;
        QTimer::singleShot(5ms, [sender, &c] { c.act(sender); });
        auto waiting = morrowdale::waitUntil(
            sender, &QObject::objectNameChanged,
            [sender] { return sender->objectName() == u"ready"_qs; }, limit);
        EXPECT_EQ(QCoro::waitFor(waiting), c.expected) << c.what;
        if (c.expected != SignalWait::senderGone) {
            QCoreApplication::processEvents(); // lets a pending act run before the sender goes
            delete sender;
        }
    }
}
