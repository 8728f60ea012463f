#include "app_test_support.h"
#include "event_waits.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEvent>
#include <QThread>
#include <QTimer>

namespace apptest {
namespace {

// A round that delivers other events may have posted more; a timer that keeps firing (a
// spinner, a playhead) never lets the queue fall quiet, so the rounds are bounded.
constexpr int kMaxDrainRounds = 32;

const QEvent::Type kDrainMarker = static_cast<QEvent::Type>(QEvent::registerEventType());

// Counts what the application delivers and notes when the marker arrives.
class DrainWatcher : public QObject {
  public:
    bool markerSeen = false;
    int othersDelivered = 0;

    bool event(QEvent* e) override {
        if (e->type() != kDrainMarker) return QObject::event(e);
        markerSeen = true;
        return true;
    }
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched != this) ++othersDelivered;
        return false;
    }
};

} // namespace

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::usleep(500);
    }
    return true;
}

bool drainEvents() {
    DrainWatcher watcher;
    QCoreApplication::instance()->installEventFilter(&watcher);
    for (int round = 0; round < kMaxDrainRounds; ++round) {
        watcher.markerSeen = false;
        watcher.othersDelivered = 0;
        QCoreApplication::postEvent(&watcher, new QEvent(kDrainMarker));
        // Posted events are delivered in order, so once the marker is in, all before it are.
        while (!watcher.markerSeen) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QCoreApplication::sendPostedEvents(nullptr, 0);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        if (watcher.othersDelivered == 0) break;
    }
    QCoreApplication::instance()->removeEventFilter(&watcher);
    return watcher.othersDelivered == 0;
}

void waitForTimer(std::chrono::milliseconds span, const std::function<void()>& atExpiry) {
    bool fired = false;
    QTimer marker;
    marker.setSingleShot(true);
    marker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&marker, &QTimer::timeout, [&] {
        if (atExpiry) atExpiry();
        fired = true;
    });
    marker.start(span);
    waitUntil([&] { return fired; }, span + kHangDeadline);
}

void pump(std::chrono::milliseconds duration) {
    QDeadlineTimer deadline(duration);
    // At least one round even when the deadline passed before the first look: on a loaded
    // machine the thread can be off its core for the whole duration, and a pump that delivered
    // nothing would leave what was posted (a layout, a deferred update) for the next assertion.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    } while (!deadline.hasExpired());
}

QString sandboxPath() {
    return qEnvironmentVariable("MORROWDALE_TEST_SANDBOX");
}

std::string writeTestWav(const std::string& name, const testaudio::PlanarChannels& channels,
                         uint32_t rate) {
    const QString dir = sandboxPath() + "/audio";
    QDir().mkpath(dir);
    const std::string path = (dir + "/").toStdString() + name;
    testaudio::writeWav(path, channels, rate, testaudio::WavFormat::Float);
    return path;
}

} // namespace apptest
