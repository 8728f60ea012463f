#include "app_test_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

namespace apptest {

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
