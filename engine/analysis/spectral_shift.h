#pragma once

#include <cstdint>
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

// The shift in cents, up to ±maxShiftCents, that best lines b up with a (both made by
// logFrequencySpectrum with the same step). All zero when the spectra are too short for the
// shift range.
PitchOffset spectralShift(std::span<const double> a, std::span<const double> b, double centsPerStep,
                          double maxShiftCents);

} // namespace quillbarrow
