/*
 * Runs a thread that renders periods on a clock schedule and discards the samples. stop() sets
 * stopping_ under the mutex, wakes the sleeping loop and joins it. finished_ is called on that
 * thread, and only when the stretch ended without a stop.
 */
#include "playback/silent_sink.h"

#include "playback/monotonic_clock.h"
#include "playback/render_state.h"

#include <chrono>

namespace morrowdale {

SilentSink::SilentSink(RenderState& state, double sampleRate, int channels, Finished finished)
    : state_(state), sampleRate_(sampleRate), channels_(channels), finished_(std::move(finished)),
      block_(static_cast<size_t>(kFramesPerPeriod * channels)) {}

SilentSink::~SilentSink() {
    stop();
}

bool SilentSink::start() {
    // Also joins a thread whose stretch ended by itself; assigning to a joinable std::thread would
    // terminate the program.
    stop();
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void SilentSink::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

double SilentSink::now() const {
    return monotonicSeconds();
}

CallbackStats SilentSink::stats() const {
    return {callbacks_.load(), worstSeconds_.load(),
            static_cast<double>(kFramesPerPeriod) / sampleRate_};
}

bool SilentSink::sleepUntil(double deadline) {
    using namespace std::chrono;
    const auto until =
        steady_clock::time_point(duration_cast<steady_clock::duration>(duration<double>(deadline)));
    std::unique_lock lock(mutex_);
    return !wake_.wait_until(lock, until, [this] { return stopping_; });
}

void SilentSink::run() {
    // Like a double-buffered device: the block rendered at the start of period k is heard during
    // period k + 1.
    const double period = static_cast<double>(kFramesPerPeriod) / sampleRate_;
    const double t0 = monotonicSeconds();
    for (int64_t k = 0;; ++k) {
        // Deadlines count from t0 rather than from the last wake-up, so a late block does not
        // shift the ones after it.
        if (!sleepUntil(t0 + k * period)) return;
        const double dac = t0 + (k + 1) * period;
        const double began = monotonicSeconds();
        const bool ended = state_.render(block_.data(), kFramesPerPeriod, channels_, dac);
        const double took = monotonicSeconds() - began;
        callbacks_.fetch_add(1, std::memory_order_relaxed);
        if (took > worstSeconds_.load(std::memory_order_relaxed))
            worstSeconds_.store(took, std::memory_order_relaxed);
        if (ended) {
            // The last block is heard from dac to dac + period, so the notice waits until it has
            // played out.
            if (sleepUntil(dac + period) && finished_) finished_(state_.token());
            return;
        }
    }
}

} // namespace morrowdale
