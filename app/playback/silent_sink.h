#pragma once

#include "playback/audio_sink.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace morrowdale {

// The output used when there is no device (CI, servers, containers) or the device refuses the
// stream: a thread that renders one period at a time on the schedule of a real device, paced by
// the monotonic clock, and throws the samples away. Play, pause, the playhead and the end of the
// audio therefore behave exactly as they do with sound.
class SilentSink final : public AudioSink {
  public:
    static constexpr int64_t kFramesPerPeriod = 512;

    SilentSink(RenderState& state, double sampleRate, int channels, Finished finished);
    ~SilentSink() override;

    double sampleRate() const override { return sampleRate_; }
    int channels() const override { return channels_; }
    bool start() override;
    void stop() override;
    double now() const override;
    CallbackStats stats() const override;

  private:
    void run();
    // Sleeps until `deadline` on the monotonic clock; false when stop() woke it.
    bool sleepUntil(double deadline);

    RenderState& state_;
    const double sampleRate_;
    const int channels_;
    Finished finished_;
    std::vector<float> block_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::atomic<int64_t> callbacks_{0};
    std::atomic<double> worstSeconds_{0.0};
};

} // namespace morrowdale
