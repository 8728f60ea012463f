/*
 * Finds a tempo by trying beat rates in turn and keeping the one whose harmonics add up most
 * strongly over an onset envelope. combTempoOf reduces a stretch of audio to its low-band envelope
 * and hands that to combTempo, which scores each rate with combPower. A result of 0 means no
 * reading.
 */
#include "scan/tempo_change/comb_tempo.h"

#include "analysis/envelopes.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace quillbarrow::scan {
namespace {

constexpr int kHarmonics = 4;         // beat, eighths, triplet eighths' neighbour, sixteenths
constexpr double kStepRatio = 0.0005; // the rates tried lie 0.05 % apart
constexpr double kEnvelopeHopSeconds = 0.005; // 5 ms: a sixteenth at 200 BPM spans 15 hops
constexpr int32_t kEnvelopeWindowHops = 2;    // the rise over 10 ms makes an onset

// How much of the envelope's energy the comb at `bpm` gathers in phase.
double combPower(const std::vector<float>& envelope, double hopSeconds, double bpm) {
    double power = 0.0;
    const double beatHz = bpm / 60.0;
    for (int h = 1; h <= kHarmonics; ++h) {
        const double step = -2.0 * std::numbers::pi * beatHz * h * hopSeconds;
        // The rotation of one hop: at 120 BPM and 5 ms hops the first harmonic turns once in 100
        // hops, so onsets 0.5 s apart add in phase.
        const std::complex<double> turn(std::cos(step), std::sin(step));
        std::complex<double> phasor(1.0, 0.0), sum(0.0, 0.0);
        for (size_t k = 0; k < envelope.size(); ++k) {
            sum += static_cast<double>(envelope[k]) * phasor;
            phasor *= turn;
            if ((k & 1023) == 1023) phasor /= std::abs(phasor); // keep the turn on the circle
        }
        // The squared magnitude drops the phase, so it does not matter where in the beat the
        // envelope starts.
        power += std::norm(sum);
    }
    return power;
}

} // namespace

double combTempo(const std::vector<float>& envelope, double hopSeconds, double lowBpm,
                 double highBpm) {
    // The negated comparisons reject NaN as well.
    if (envelope.empty() || !(hopSeconds > 0.0) || !(lowBpm > 0.0) || !(highBpm >= lowBpm))
        return 0.0;
    if (std::none_of(envelope.begin(), envelope.end(), [](float v) { return v > 0.0f; }))
        return 0.0;
    double best = 0.0, bestBpm = 0.0;
    // Steps grow with the rate: 120 is followed by 120.06, and highBpm itself may be stepped over.
    for (double bpm = lowBpm; bpm <= highBpm; bpm *= 1.0 + kStepRatio) {
        const double power = combPower(envelope, hopSeconds, bpm);
        if (power > best) best = power, bestBpm = bpm;
    }
    return bestBpm;
}

double combTempoOf(const PlanarChannels& channels, uint32_t rate, double from, double to,
                   double lowBpm, double highBpm, double minSeconds) {
    if (channels.empty() || rate == 0) return 0.0;
    const double duration = static_cast<double>(channels[0].size()) / rate;
    from = std::max(from, 0.0);
    to = std::min(to, duration);
    if (to - from < minSeconds) return 0.0;
    const auto hop = static_cast<int32_t>(std::max(1.0, std::round(kEnvelopeHopSeconds * rate)));
    const auto envelope =
        lowBandEnvelope(channels, rate, static_cast<int64_t>(from * rate),
                        static_cast<int64_t>(to * rate), hop, kEnvelopeWindowHops, true);
    // The hop is a whole number of samples, so its real length is passed on: 221 samples at 44100
    // Hz, about 5.011 ms.
    return combTempo(envelope, static_cast<double>(hop) / rate, lowBpm, highBpm);
}

} // namespace quillbarrow::scan
