/*
 * Turns the age of the last heartbeat into a frame rate: each probe drops expired lags, adds the
 * current one and rates the largest that remains, so one stall keeps the estimate low until it
 * leaves the window.
 */
#include "playback/frame_rate_estimator.h"

#include <algorithm>
#include <cmath>

namespace morrowdale {

FrameRateEstimator::FrameRateEstimator(double startTime)
    : lastHeartbeat_(startTime), warmupUntil_(startTime + kWarmup) {
    samples_.reserve(64);
}

std::optional<FrameRateEstimator::Estimate> FrameRateEstimator::probe(double now) {
    const double cutoff = now - kWindow;
    std::erase_if(samples_, [cutoff](const LagSample& s) { return s.t < cutoff; });
    samples_.push_back({now, now - lastHeartbeat_});
    double maxLag = samples_.front().lag;
    for (const auto& s : samples_) maxLag = std::max(maxLag, s.lag);

    const double excess = maxLag - kProbeInterval;
    // A largest lag of 0.15 s leaves 0.1 s of excess and gives 10 fps; an excess of up to 1/60 s
    // counts as 60.
    const double fps = excess > kSmoothFrame ? 1.0 / excess : kSmoothFps;
    if (std::round(fps) == std::round(lastPublishedFps_)) return std::nullopt;
    lastPublishedFps_ = fps;
    return Estimate{fps, warmupUntil_ < now};
}

} // namespace morrowdale
