#include "scan/pitch_dip/pitch_shift_track.h"

#include "analysis/spectral_shift.h"
#include "model/fft.h"
#include "scan/large_block.h"
#include "scan/scan_timeline.h"
#include "scan/worker_threads.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>

namespace quillbarrow::scan {
namespace {

constexpr size_t kFftSize = kShiftFrameSamples;
constexpr size_t kBins = kFftSize / 2 + 1;
constexpr double kHopSeconds = kShiftHopSeconds;
constexpr size_t kRingFrames = 30;  // the running reference reaches 30 frames back …
constexpr size_t kReferenceGap = 4; // … and stops 5 frames back (200 ms), so a bend does not
                                    // leak into its own reference
// Music repeats by the phrase: a loop or a chord progression (mostly four bars long) plays the
// same notes and drums at the same moment four and eight bars away, where the running reference
// blends every chord and bass note of 1.3 s, and the bar next door often holds another chord.
// Each bar reference is the sum of three frames around that moment (150 ms), so the hop's
// rounding and the time a bend loses keep it on the moment.
constexpr size_t kBarReferences = 2;
constexpr size_t kBarsPerReference[kBarReferences] = {4, 8};
constexpr size_t kBarReferenceSpread = 1; // frames either side of the bar's moment
constexpr size_t kHistoryFrames = 448;    // spectra kept: eight bars at 86 BPM
// A bar reference speaks for a bent frame only where it matched the music at pitch shortly
// before (in the pass's direction): bars of a chord progression a tone apart match each other
// well at the tone, all bar long, and would read as a bend on both sides.
constexpr double kAtPitchCents = 20.0;
// A reading bent this far and this well matched is a frame a dip run would take.
constexpr double kBentMatch = 0.5;
constexpr size_t kTrustFrames = 40; // at pitch within the last 2 s: longer than a brake
constexpr double kMinFrequencyHz = kShiftMinFrequencyHz;
constexpr double kMaxFrequencyHz = kShiftMaxFrequencyHz;
constexpr double kCentsPerStep = kShiftCentsPerStep;
constexpr double kMaxShiftCents = 300.0;
constexpr double kBeatsPerBar = 4.0;
constexpr size_t kProgressSteps = 512;
// Steps per stretch of the running references, and frames per unit of work. Fixed, so every
// rounding of the running sums does not depend on the number of workers.
constexpr size_t kStretchFrames = 2048;
constexpr size_t kLineBytes = 64; // a cache line

size_t roundUpToLine(size_t bytes) {
    return (bytes + kLineBytes - 1) / kLineBytes * kLineBytes;
}

// The measurer of one block of frames [a, b), a a multiple of kStretchFrames, in both
// directions: the forward pass measures frame f (step f) against the frames before it, the
// backward pass frame f (step count − 1 − f) against the frames after it. Each pass runs its
// running reference over the block alone, from a warm-up of the history's length before it in
// the pass's direction, so every sum rounds the same whatever the workers. A frame's power
// spectrum and its own log spectrum are worked out afresh by each pass that reads them: kept
// for the block, they were some 20 MB a worker, and a worker per core ran at once.
class BlockMeasurer {
  public:
    BlockMeasurer(std::span<const float> samples, uint32_t rate, size_t hop, size_t count,
                  std::span<const size_t> barFrames)
        : samples_(samples), hop_(hop), count_(count), barFrames_(barFrames), fft_(kFftSize),
          window_(kFftSize), frame_(kFftSize), power_(kBins), spectrum_(kBins),
          reference_(kBins, 0.0), barReference_(kBins, 0.0),
          axis_(rate, static_cast<int32_t>(kFftSize), kMinFrequencyHz, kMaxFrequencyHz,
                kCentsPerStep) {
        // The large buffers, one after the other in one block: the history and the bar log
        // spectra. The history keeps the power spectra as the transform gives them, in float:
        // every sum over them is still taken in double, of the same values.
        const size_t ringBytes = roundUpToLine(kHistoryFrames * kBins * sizeof(float));
        const size_t barBytes = roundUpToLine(kHistoryFrames * axis_.steps() * sizeof(double));
        block_ = std::make_unique<LargeBlock>(ringBytes + barBytes);
        auto* bytes = static_cast<std::byte*>(block_->data());
        ring_ = std::span(reinterpret_cast<float*>(bytes), kHistoryFrames * kBins);
        barLog_ =
            std::span(reinterpret_cast<double*>(bytes + ringBytes), kHistoryFrames * axis_.steps());
        fft::periodicHann(window_);
    }

    // Calls onStep after every step measured (for progress).
    template <typename OnStep> void run(size_t a, size_t b, ShiftTrack& track, OnStep&& onStep) {
        // Forward.
        restart();
        for (size_t step = a > kHistoryFrames ? a - kHistoryFrames : 0; step < b; ++step) {
            loadSpectrum(step);
            if (step < a && step + kTrustFrames >= a) warmTrust(step, step);
            if (step >= a) {
                if (step >= kRingFrames)
                    measure(step, step, prepareOwn(), track.centsBefore, track.matchBefore,
                            track.atPitchBefore);
                onStep(step);
            }
            advance(step);
        }
        // Backward: the block's frames are steps [count − b, count − a).
        restart();
        const size_t first = count_ - b, end = count_ - a;
        for (size_t step = first > kHistoryFrames ? first - kHistoryFrames : 0; step < end;
             ++step) {
            const size_t f = count_ - 1 - step;
            loadSpectrum(f);
            if (step < first && step + kTrustFrames >= first) warmTrust(f, step);
            if (step >= first) {
                if (step >= kRingFrames)
                    measure(f, step, prepareOwn(), track.centsAfter, track.matchAfter,
                            track.atPitchAfter);
                onStep(step);
            }
            advance(step);
        }
    }

  private:
    // The power spectrum of frame f.
    void loadSpectrum(size_t f) {
        const float* x = samples_.data() + f * hop_;
        for (size_t k = 0; k < kFftSize; ++k) frame_[k] = x[k] * window_[k];
        fft_.power(frame_.data(), power_.data());
        for (size_t k = 0; k < kBins; ++k) spectrum_[k] = power_[k];
    }

    // The loaded frame's own rectified log spectrum, ready to be matched against references.
    const ShiftTarget& prepareOwn() {
        axis_.map(spectrum_, ownLog_, scratch_);
        rectify(ownLog_);
        own_.prepare(ownLog_, kCentsPerStep, kMaxShiftCents);
        return own_;
    }

    // Keeps the peaks of a log spectrum, less its local average, and flattens the valleys
    // between them: in a single frame the valleys are the random troughs of noise (drums), which
    // no reference shares and which would outweigh the partials in the correlation.
    static void rectify(std::span<double> v) {
        for (double& x : v) x = std::max(x, 0.0);
    }

    void restart() {
        std::fill(ring_.begin(), ring_.end(), 0.0f);
        std::fill(reference_.begin(), reference_.end(), 0.0);
        std::fill(std::begin(lastAtPitch_), std::end(lastAtPitch_), kNever);
        lastBent_ = kNever;
        std::fill(barLogStart_.begin(), barLogStart_.end(), kNever);
    }

    // Before the frames to measure: only where the bar references last matched at pitch.
    void warmTrust(size_t f, size_t step) {
        axis_.map(spectrum_, ownLog_, scratch_);
        rectify(ownLog_);
        warmOwn_.prepare(ownLog_, kCentsPerStep, kMaxShiftCents);
        barShift(f, step, warmOwn_, PitchOffset{});
    }

    // The best of `best` (the running reference's match) and the trusted matches of frame f
    // (step `step`) against the bars before it in the pass's direction; every bar's match at
    // pitch renews its trust.
    PitchOffset barShift(size_t f, size_t step, const ShiftTarget& own, PitchOffset best) {
        // The running reference matched at pitch: the frame is not bent, whatever a bar says
        // (bars of a progression a tone apart match each other at the tone).
        // Not while frames read bent lie in the running reference: inside a long hold the
        // reference holds the hold itself and reads its later frames at pitch.
        const bool referenceClean = lastBent_ == kNever || step - lastBent_ > kRingFrames;
        const bool runningAtPitch =
            referenceClean && best.valid && std::abs(best.cents) < kAtPitchCents;
        const size_t bar = f < barFrames_.size() ? barFrames_[f] : 0;
        for (size_t k = 0; bar > kBarReferenceSpread && k < kBarReferences; ++k) {
            const size_t back = kBarsPerReference[k] * bar + kBarReferenceSpread;
            if (back >= kHistoryFrames || back > step) break;
            const PitchOffset atBar = own.against(barLog(step - back));
            if (atBar.valid && std::abs(atBar.cents) < kAtPitchCents) lastAtPitch_[k] = step;
            const bool trusted =
                lastAtPitch_[k] != kNever && step - lastAtPitch_[k] <= kTrustFrames;
            if (!trusted) continue;
            if (!runningAtPitch && atBar.confidence > best.confidence) best = atBar;
        }
        return best;
    }

    // The rectified log spectrum of the bar reference made of the steps start … start + 2.
    // With a steady tempo the eight-bar reference of a step is the four-bar one of the step
    // four bars before, so each is worked out once and kept by its first step; its ring slots
    // are not written again until the history has gone round, after every step that reads it.
    std::span<const double> barLog(size_t start) {
        const size_t slot = start % kHistoryFrames;
        const std::span<double> log(barLog_.data() + slot * axis_.steps(), axis_.steps());
        if (barLogStart_[slot] != start) {
            std::fill(barReference_.begin(), barReference_.end(), 0.0);
            for (size_t d = 0; d <= 2 * kBarReferenceSpread; ++d) {
                const float* spectrum = ringSlot(start + d);
                for (size_t q = 0; q < kBins; ++q) barReference_[q] += spectrum[q];
            }
            axis_.map(barReference_, log, scratch_);
            rectify(log);
            barLogStart_[slot] = start;
        }
        return log;
    }

    // Frame f, the pass's step `step`: against the running reference and the bars before it
    // in the pass's direction (see barShift).
    void measure(size_t f, size_t step, const ShiftTarget& own, std::vector<double>& cents,
                 std::vector<double>& match, std::vector<double>& atPitch) {
        axis_.map(reference_, logReference_, scratch_);
        rectify(logReference_);
        const PitchOffset running = own.against(logReference_);
        const PitchOffset offset = barShift(f, step, own, running);
        cents[f] = offset.valid ? offset.cents : 0.0;
        match[f] = offset.confidence;
        atPitch[f] = offset.zeroLagCorrelation;
        // Only the running reference's own readings count: a bar's reading a tone away must
        // not lift the veto on the bars that follow.
        if (running.valid && std::abs(running.cents) >= kAtPitchCents &&
            running.confidence >= kBentMatch)
            lastBent_ = step;
    }

    // Drops the spectrum of step − 30, stores this one and adds the one of step − 4: the
    // reference of the next step is the sum of steps − 29 … − 4 relative to it. (Slots not
    // written since the restart hold zeros.)
    void advance(size_t step) {
        if (step >= kRingFrames) {
            const float* dropped = ringSlot(step - kRingFrames);
            for (size_t k = 0; k < kBins; ++k) reference_[k] -= dropped[k];
        }
        std::copy(power_.begin(), power_.end(), ringSlot(step)); // spectrum_ exactly
        if (step >= kReferenceGap) {
            const float* added = ringSlot(step - kReferenceGap);
            for (size_t k = 0; k < kBins; ++k) reference_[k] += added[k];
        }
    }

    // The spectrum kept for `step` (its slot of the history).
    float* ringSlot(size_t step) { return ring_.data() + step % kHistoryFrames * kBins; }

    std::span<const float> samples_;
    size_t hop_;
    size_t count_;
    std::span<const size_t> barFrames_; // frames per bar at each frame; 0 where unknown
    fft::RealFft fft_;
    std::vector<float> window_;
    std::vector<float> frame_;
    std::vector<float> power_;
    std::vector<double> spectrum_;
    std::span<float> ring_; // kHistoryFrames spectra of kBins values, one after the other
    std::vector<double> reference_;
    std::vector<double> barReference_;
    static constexpr size_t kNever = static_cast<size_t>(-1);
    size_t lastAtPitch_[kBarReferences] = {}; // step of each bar's last match at pitch
    size_t lastBent_ = kNever;                // step of the pass's last frame read bent
    ShiftTarget warmOwn_;
    ShiftTarget own_; // the frame being measured
    std::vector<double> ownLog_;
    LogFrequencyAxis axis_;
    std::vector<double> logReference_, scratch_; // reused by every measurement
    std::span<double> barLog_; // kHistoryFrames log spectra of axis_.steps() values
    std::vector<size_t> barLogStart_ = std::vector<size_t>(kHistoryFrames, kNever); // of barLog_
    std::unique_ptr<LargeBlock> block_; // of the large buffers
};

} // namespace

double shiftFrameSeconds(uint32_t rate) {
    return rate == 0 ? kHopSeconds : std::floor(rate * kHopSeconds) / rate;
}

ShiftTrack measurePitchShifts(std::span<const float> samples, uint32_t rate,
                              const StageReporter& reporter, size_t workers,
                              const std::vector<double>& windowTempos) {
    ShiftTrack track;
    const size_t hop = static_cast<size_t>(std::floor(rate * kHopSeconds));
    if (hop == 0 || samples.size() < hop + kFftSize) return track;
    const size_t count = (samples.size() - kFftSize) / hop;
    track.centsBefore.assign(count, 0.0);
    track.matchBefore.assign(count, 0.0);
    track.centsAfter.assign(count, 0.0);
    track.matchAfter.assign(count, 0.0);
    track.atPitchBefore.assign(count, 0.0);
    track.atPitchAfter.assign(count, 0.0);

    // The bar at every frame, in whole frames, from the tempo of its window.
    std::vector<size_t> barFrames(windowTempos.empty() ? 0 : count, 0);
    const double frameSeconds = shiftFrameSeconds(rate);
    for (size_t f = 0; f < barFrames.size(); ++f) {
        const double bpm = windowTempoAt(windowTempos, static_cast<double>(f) * frameSeconds);
        if (!(bpm > 0.0) || !std::isfinite(bpm)) continue;
        const auto bar = static_cast<size_t>(std::lround(kBeatsPerBar * 60.0 / bpm / frameSeconds));
        // Both sides read a frame on equal terms or not at all: near either end of the mix only
        // one side would have its bars, and see a step of the music the other side reads
        // against its running reference.
        const size_t reach = kBarsPerReference[0] * bar + kBarReferenceSpread;
        if (f >= reach && f + reach < count) barFrames[f] = bar;
    }
    const size_t blocks = (count + kStretchFrames - 1) / kStretchFrames;
    std::atomic<size_t> next{0};
    std::atomic<size_t> stepsDone{0};
    std::mutex progressMutex;
    const double totalSteps = 2.0 * static_cast<double>(count);
    runWorkers(std::min(workers, blocks), [&](size_t, const ThreadGroup& group) {
        BlockMeasurer measurer(samples, rate, hop, count, barFrames);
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
