#include "scan/pitch_shift_track.h"

#include "analysis/spectral_shift.h"
#include "model/fft.h"
#include "scan/scan_timeline.h"
#include "scan/worker_threads.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>

namespace quillbarrow::scan {
namespace {

constexpr size_t kFftSize = kShiftFrameSamples;
constexpr size_t kBins = kFftSize / 2 + 1;
constexpr double kHopSeconds = 0.05;
constexpr size_t kRingFrames = 30;  // spectra kept: the reference reaches 30 frames back …
constexpr size_t kReferenceGap = 4; // … and stops 5 frames back (200 ms), so a bend does not
                                    // leak into its own reference
constexpr double kMinFrequencyHz = 150.0;
constexpr double kMaxFrequencyHz = 4500.0;
constexpr double kCentsPerStep = 10.0;
constexpr double kMaxShiftCents = 300.0;
constexpr size_t kProgressSteps = 512;
// Steps per stretch of the running references, and frames per unit of work. Fixed, so every
// rounding of the running sums does not depend on the number of workers.
constexpr size_t kStretchFrames = 2048;

// The measurer of one block of frames [a, b), a a multiple of kStretchFrames, in both
// directions: the forward pass measures frame f (step f) against the frames before it, the
// backward pass frame f (step count − 1 − f) against the frames after it. Each pass runs its
// running reference over fixed stretches of kStretchFrames steps, from 30 steps of warm-up
// before each, so every sum rounds the same whatever the blocks and workers. A frame's own log
// spectrum is worked out once, in the forward pass, and kept for the backward one.
class BlockMeasurer {
  public:
    BlockMeasurer(std::span<const float> samples, uint32_t rate, size_t hop, size_t count)
        : samples_(samples), hop_(hop), count_(count), fft_(kFftSize), window_(kFftSize),
          frame_(kFftSize), power_(kBins), spectrum_(kBins),
          ring_(kRingFrames, std::vector<double>(kBins, 0.0)), reference_(kBins, 0.0),
          axis_(rate, static_cast<int32_t>(kFftSize), kMinFrequencyHz, kMaxFrequencyHz,
                kCentsPerStep),
          own_(kStretchFrames) {
        for (size_t k = 0; k < kFftSize; ++k)
            window_[k] = static_cast<float>(
                0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) / kFftSize));
    }

    // Calls onStep after every step measured (for progress).
    template <typename OnStep> void run(size_t a, size_t b, ShiftTrack& track, OnStep&& onStep) {
        // Forward: the block is one stretch.
        restart();
        for (size_t step = a > kRingFrames ? a - kRingFrames : 0; step < b; ++step) {
            powerSpectrum(step);
            if (step >= a) {
                axis_.map(spectrum_, own_[step - a], scratch_);
                if (step >= kRingFrames)
                    measure(step, own_[step - a], track.centsBefore, track.matchBefore);
                onStep(step);
            }
            advance(step);
        }
        // Backward: the block's frames are steps [count − b, count − a), which lie in one or two
        // stretches; each is run from its warm-up up to the end of the block's part of it.
        const size_t first = count_ - b, end = count_ - a;
        for (size_t stretch = first / kStretchFrames * kStretchFrames; stretch < end;
             stretch += kStretchFrames) {
            restart();
            const size_t stop = std::min(stretch + kStretchFrames, end);
            for (size_t step = stretch > kRingFrames ? stretch - kRingFrames : 0; step < stop;
                 ++step) {
                const size_t f = count_ - 1 - step;
                powerSpectrum(f);
                if (step >= std::max(stretch, first)) {
                    if (step >= kRingFrames)
                        measure(f, own_[f - a], track.centsAfter, track.matchAfter);
                    onStep(step);
                }
                advance(step);
            }
        }
    }

  private:
    void powerSpectrum(size_t f) {
        const float* x = samples_.data() + f * hop_;
        for (size_t k = 0; k < kFftSize; ++k) frame_[k] = x[k] * window_[k];
        fft_.power(frame_.data(), power_.data());
        for (size_t k = 0; k < kBins; ++k) spectrum_[k] = power_[k];
    }

    void restart() {
        for (auto& slot : ring_) std::fill(slot.begin(), slot.end(), 0.0);
        std::fill(reference_.begin(), reference_.end(), 0.0);
    }

    void measure(size_t f, const std::vector<double>& own, std::vector<double>& cents,
                 std::vector<double>& match) {
        axis_.map(reference_, logReference_, scratch_);
        const PitchOffset offset = spectralShift(logReference_, own, kCentsPerStep, kMaxShiftCents);
        cents[f] = offset.valid ? offset.cents : 0.0;
        match[f] = offset.confidence;
    }

    // Drops the spectrum of step − 30, stores this one and adds the one of step − 4: the
    // reference of the next step is the sum of steps − 29 … − 4 relative to it.
    void advance(size_t step) {
        auto& slot = ring_[step % kRingFrames];
        if (step >= kRingFrames)
            for (size_t k = 0; k < kBins; ++k) reference_[k] -= slot[k];
        slot = spectrum_;
        if (step >= kReferenceGap) {
            const auto& added = ring_[(step - kReferenceGap) % kRingFrames];
            for (size_t k = 0; k < kBins; ++k) reference_[k] += added[k];
        }
    }

    std::span<const float> samples_;
    size_t hop_;
    size_t count_;
    fft::RealFft fft_;
    std::vector<float> window_;
    std::vector<float> frame_;
    std::vector<float> power_;
    std::vector<double> spectrum_;
    std::vector<std::vector<double>> ring_;
    std::vector<double> reference_;
    LogFrequencyAxis axis_;
    std::vector<double> logReference_, scratch_; // reused by every measurement
    std::vector<std::vector<double>> own_;       // log spectra of the block's frames
};

} // namespace

double shiftFrameSeconds(uint32_t rate) {
    return rate == 0 ? kHopSeconds : std::floor(rate * kHopSeconds) / rate;
}

ShiftTrack measurePitchShifts(std::span<const float> samples, uint32_t rate,
                              const StageReporter& reporter, size_t workers) {
    ShiftTrack track;
    const size_t hop = static_cast<size_t>(std::floor(rate * kHopSeconds));
    if (hop == 0 || samples.size() < hop + kFftSize) return track;
    const size_t count = (samples.size() - kFftSize) / hop;
    track.centsBefore.assign(count, 0.0);
    track.matchBefore.assign(count, 0.0);
    track.centsAfter.assign(count, 0.0);
    track.matchAfter.assign(count, 0.0);

    const size_t blocks = (count + kStretchFrames - 1) / kStretchFrames;
    std::atomic<size_t> next{0};
    std::atomic<size_t> stepsDone{0};
    std::mutex progressMutex;
    const double totalSteps = 2.0 * static_cast<double>(count);
    runWorkers(std::min(workers, blocks), [&](size_t, const ThreadGroup& group) {
        BlockMeasurer measurer(samples, rate, hop, count);
        for (size_t k; !group.stopping() && (k = next.fetch_add(1)) < blocks;) {
            TimelineSpan span("pitch block");
            measurer.run(k * kStretchFrames, std::min((k + 1) * kStretchFrames, count), track,
                         [&](size_t step) {
                             stepsDone.fetch_add(1, std::memory_order_relaxed);
                             if (reporter && step % kProgressSteps == 0) {
                                 std::lock_guard lock(progressMutex);
                                 reporter(static_cast<double>(stepsDone.load()) / totalSteps,
                                          "touches");
                             }
                         });
        }
    });
    return track;
}

} // namespace quillbarrow::scan
