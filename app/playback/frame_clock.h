#pragma once

#include "playback/frame_rate_estimator.h"

#include <QObject>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace morrowdale {

// How smoothly the GUI thread runs, as an effective frame rate, without touching any drawing: a
// probe thread posts a tiny heartbeat to the GUI thread every 50 ms and measures how long ago the
// last one ran (see FrameRateEstimator). `effectiveFPS` is the current estimate, `minFPS` the
// lowest since the first second; both start at 60 and change only when the rounded estimate does,
// so a steady GUI thread causes no signal at all. Later work uses it to prove that long operations
// never freeze the window.
//
// Made and read on the GUI thread; the probe thread shares only the estimator, under a lock held
// for a few instructions. The clock (monotonic seconds) can be replaced for tests. Destroying the
// clock stops the probe; heartbeats and estimates still queued are dropped with it.
class FrameClock : public QObject {
    Q_OBJECT
    Q_PROPERTY(double effectiveFPS READ effectiveFPS NOTIFY effectiveFPSChanged)
    Q_PROPERTY(double minFPS READ minFPS NOTIFY minFPSChanged)

  public:
    using Clock = std::function<double()>;

    explicit FrameClock(QObject* parent = nullptr);
    explicit FrameClock(Clock clock, QObject* parent = nullptr);
    ~FrameClock() override;

    double effectiveFPS() const { return effectiveFPS_; }
    double minFPS() const { return minFPS_; }

  signals:
    void effectiveFPSChanged(double fps);
    void minFPSChanged(double fps);

  private:
    void run();
    void probe();
    void heartbeat();
    void publish(FrameRateEstimator::Estimate estimate);

    Clock clock_;
    double effectiveFPS_ = FrameRateEstimator::kSmoothFps;
    double minFPS_ = FrameRateEstimator::kSmoothFps;
    std::mutex stateMutex_;
    FrameRateEstimator state_;
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread probeThread_;
};

} // namespace morrowdale
