#pragma once
// How long the GUI thread went without running its event loop: a timer ticking every `interval`
// milliseconds on the GUI thread, and the longest gap seen between two of its ticks.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace bench {

struct GuiHeartbeat {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;    // ns
    qint64 longest = 0; // ns

    explicit GuiHeartbeat(int intervalMs = 2) {
        timer.setInterval(intervalMs);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
    }
    void start() {
        clock.start();
        last = 0;
        longest = 0;
        timer.start();
    }
    double longestMs() const { return double(longest) / 1e6; }
};

// Runs the GUI thread's events until `done` holds.
inline void pumpUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace bench
