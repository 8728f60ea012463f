/*
 * Estimates how far the recording's pitch lies from the mix's by averaging a power spectrum over
 * each of the join's two windows, resampling both onto one log-frequency axis and finding the
 * shift between them. On that axis a pitch ratio becomes a constant offset.
 */
#include "repair/pitch_offset.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow {

namespace {

constexpr int32_t kPitchFftSize = 32768;
// Log-frequency axis: from 60 Hz up to min(rate ÷ 2.5, 8 kHz) in 2-cent steps.
constexpr double kBaseHz = 60.0;
constexpr double kMaxHz = 8000.0;
constexpr double kRateDivisor = 2.5;
constexpr double kLowestUsableTopHz = 240.0;
constexpr double kCentsPerStep = 2.0;
constexpr double kMaxShiftCents = 400.0;

} // namespace

namespace repair {

PitchOffset measurePitchOffset(const MatchEnd& end, const PlanarChannels& mix,
                               const PlanarChannels& recording, uint32_t sampleRate) {
    const double top = std::min(sampleRate / kRateDivisor, kMaxHz);
    // At 16000 Hz the top is 6400 Hz, at 48000 Hz it is 8000. A top of 240 Hz or less gives a
    // default PitchOffset before any spectrum is computed.
    if (!(top > kLowestUsableTopHz)) return {};
    auto frame = [&](double seconds) {
        // Clamping before the multiplication keeps the product within int64_t for any uint32_t
        // rate.
        return static_cast<int64_t>(std::llround(std::clamp(seconds, -1e7, 1e7) * sampleRate));
    };
    const std::vector<double> mixSpectrum = averagedPowerSpectrum(
        mix, frame(end.mixWindowStart), frame(end.mixWindowEnd), kPitchFftSize);
    const std::vector<double> recSpectrum = averagedPowerSpectrum(
        recording, frame(end.clipWindowStart), frame(end.clipWindowEnd), kPitchFftSize);
    const std::vector<double> a =
        logFrequencySpectrum(mixSpectrum, sampleRate, kPitchFftSize, kBaseHz, top, kCentsPerStep);
    const std::vector<double> b =
        logFrequencySpectrum(recSpectrum, sampleRate, kPitchFftSize, kBaseHz, top, kCentsPerStep);
    return spectralShift(a, b, kCentsPerStep, kMaxShiftCents);
}

} // namespace repair
} // namespace quillbarrow
