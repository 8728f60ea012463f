#include "playback/frame_clock.h"

#include "playback/monotonic_clock.h"

#include <chrono>

namespace morrowdale {

FrameClock::FrameClock(QObject* parent) : FrameClock(&monotonicSeconds, parent) {}

FrameClock::FrameClock(Clock clock, QObject* parent)
    : QObject(parent), clock_(std::move(clock)), state_(clock_()) {
    probeThread_ = std::thread([this] { run(); });
}

FrameClock::~FrameClock() {
    {
        std::lock_guard lock(wakeMutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    probeThread_.join();
}

void FrameClock::run() {
    using namespace std::chrono;
    const auto interval =
        duration_cast<steady_clock::duration>(duration<double>(FrameRateEstimator::kProbeInterval));
    auto next = steady_clock::now() + interval;
    std::unique_lock lock(wakeMutex_);
    while (!wake_.wait_until(lock, next, [this] { return stopping_; })) {
        lock.unlock();
        probe();
        lock.lock();
        // A late probe (the machine was suspended or overloaded) does not try to catch up.
        next += interval;
        if (const auto now = steady_clock::now(); next < now) next = now + interval;
    }
}

void FrameClock::probe() {
    const double now = clock_();
    std::optional<FrameRateEstimator::Estimate> estimate;
    {
        std::lock_guard lock(stateMutex_);
        estimate = state_.probe(now);
    }
    // The lag above was measured before this heartbeat is posted, so a responsive GUI thread
    // shows a lag of about one probe interval.
    QMetaObject::invokeMethod(
        this, [this] { heartbeat(); }, Qt::QueuedConnection);
    if (estimate)
        QMetaObject::invokeMethod(
            this, [this, e = *estimate] { publish(e); }, Qt::QueuedConnection);
}

void FrameClock::heartbeat() {
    const double now = clock_();
    std::lock_guard lock(stateMutex_);
    state_.heartbeat(now);
}

void FrameClock::publish(FrameRateEstimator::Estimate estimate) {
    effectiveFPS_ = estimate.fps;
    emit effectiveFPSChanged(effectiveFPS_);
    if (estimate.warm && estimate.fps < minFPS_) {
        minFPS_ = estimate.fps;
        emit minFPSChanged(minFPS_);
    }
}

} // namespace morrowdale
