#pragma once

#include <cstdint>
#include <memory_resource>
#include <span>
#include <vector>

namespace quillbarrow {

// The shift between two log-frequency spectra. `cents` > 0 means the second spectrum's content
// lies higher than the first's; `confidence` is the correlation at the best whole step,
// `zeroLagCorrelation` the correlation without a shift; `valid` means confidence above 0.5.
struct PitchOffset {
    double cents = 0.0;
    double confidence = 0.0;
    double zeroLagCorrelation = 0.0;
    bool valid = false;
};

// A magnitude spectrum (entry k = bin k of an FFT of size fftSize) resampled onto a log-frequency
// axis from fMin to fMax in steps of `centsPerStep`, as log10 magnitudes with the average of the
// surrounding quarter octave on each side removed. Empty for arguments that give no steps.
std::vector<double> logFrequencySpectrum(std::span<const double> magnitudes, uint32_t sampleRate,
                                         int32_t fftSize, double fMin, double fMax,
                                         double centsPerStep);

// The axis of logFrequencySpectrum for one set of arguments, worked out once: a caller that maps
// many spectra of one size and rate (the mix check maps two per 50-ms frame) keeps it and its
// buffers, and gets the same values bit for bit. Immutable after construction; map() may be
// called from any number of threads, each with its own output and scratch.
class LogFrequencyAxis {
  public:
    LogFrequencyAxis(uint32_t sampleRate, int32_t fftSize, double fMin, double fMax,
                     double centsPerStep);

    // Steps of the axis; 0 for arguments that give none.
    size_t steps() const { return bins_.size(); }
    // logFrequencySpectrum(magnitudes, …) into `out` (resized to steps()).
    void map(std::span<const double> magnitudes, std::vector<double>& out,
             std::vector<double>& scratch) const;
    // The same into the first steps() values of `out` (nothing when it holds fewer): for
    // spectra kept side by side in one block of memory.
    void map(std::span<const double> magnitudes, std::span<double> out,
             std::vector<double>& scratch) const;

  private:
    std::vector<size_t> bins_;      // lower FFT bin of each step
    std::vector<double> fractions_; // position between it and the next
    size_t halfWidth_ = 0;          // steps of the local average on either side
    std::vector<double> weights_;   // one over the steps each local average takes (fewer at the
                                    // edges)
};

// The shift in cents, up to ±maxShiftCents, that best lines b up with a (both made by
// logFrequencySpectrum with the same step). All zero when the spectra are too short for the
// shift range.
PitchOffset spectralShift(std::span<const double> a, std::span<const double> b, double centsPerStep,
                          double maxShiftCents);

// The second spectrum of spectralShift, worked out once for many first ones: the mix check lines
// every frame up with several references, in both directions. Its sums over b are kept, and the
// products skip the zero values of a (rectified spectra are about half zeros), which leaves every
// sum the same bit for bit. against(a) == spectralShift(a, b, centsPerStep, maxShiftCents).
class ShiftTarget {
  public:
    // Its buffers come from `memory`: a caller that keeps thousands of targets on one thread
    // draws them from one pool, where as many allocations of their own would make the allocator
    // grow the thread's heap a few pages at a time.
    explicit ShiftTarget(std::pmr::memory_resource* memory = std::pmr::get_default_resource())
        : padded_(memory), sb_(memory), sbb_(memory) {}

    void prepare(std::span<const double> b, double centsPerStep, double maxShiftCents);
    PitchOffset against(std::span<const double> a) const;

  private:
    size_t size_ = 0;     // values of b
    size_t lags_ = 0;     // whole steps either side
    bool usable_ = false; // the shift range fits b
    bool finite_ = false; // a zero product is zero: no infinity or NaN in b
    double centsPerStep_ = 0.0, maxShiftCents_ = 0.0;
    std::pmr::vector<double> padded_;   // b, then zeros for the unused lags of the last block
    std::pmr::vector<double> sb_, sbb_; // per lag: Σ b[lag + i], Σ b[lag + i]² over the span
};

} // namespace quillbarrow
