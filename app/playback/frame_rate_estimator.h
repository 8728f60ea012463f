#pragma once

#include <optional>
#include <vector>

namespace morrowdale {

// The arithmetic of the frame-rate probe, free of threads and clocks: every probe records how
// long ago the GUI thread last ran a heartbeat, keeps those lags for 2.5 s, and turns the largest
// lag beyond the 50 ms probe interval into a frame rate. A new estimate is handed out only when
// its rounded value differs from the last one handed out. Times are seconds on one monotonic
// clock. Not thread-safe: FrameClock guards it with a lock.
class FrameRateEstimator {
  public:
    static constexpr double kProbeInterval = 0.05; // s, also the expected heartbeat gap
    static constexpr double kSmoothFrame =
        1.0 / 60; // s: a lag beyond the interval under this is smooth
    static constexpr double kSmoothFps = 60.0;
    static constexpr double kWindow = 2.5; // s of lags kept
    static constexpr double kWarmup = 1.0; // s after start before the minimum may fall

    struct Estimate {
        double fps;
        bool warm; // past the warm-up: may lower the minimum
    };

    explicit FrameRateEstimator(double startTime);

    // One probe at `now`: records the lag and returns the estimate when it is to be published.
    std::optional<Estimate> probe(double now);
    // The GUI thread ran a heartbeat at `now`.
    void heartbeat(double now) { lastHeartbeat_ = now; }

  private:
    struct LagSample {
        double t;
        double lag;
    };
    double lastHeartbeat_;
    std::vector<LagSample> samples_;
    double lastPublishedFps_ = kSmoothFps;
    double warmupUntil_;
};

} // namespace morrowdale
