#include "analysis/beat_grid.h"

#include "analysis/band_energy_pass.h"
#include "analysis/band_features.h"
#include "analysis/beat_grid_downbeat.h"
#include "analysis/beat_grid_steps.h"
#include "analysis/envelopes.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace quillbarrow {

namespace {

using beat_grid::CombBest;
using beat_grid::correctHalfBeat;
using beat_grid::correctHalfBeatByBackbeat;
using beat_grid::correctHalfBeatByFlux;
using beat_grid::correctSixteenthPull;
using beat_grid::kEnvelopeWindowHops;
using beat_grid::kFinePhaseStepHops;
using beat_grid::kOnsetLagHops;
using beat_grid::offerPeriod;
using beat_grid::refineOverLongStretch;

// Stretch bounds beyond this many seconds (three years) are no time in any audio.
constexpr double kLongestSeconds = 1e8;
// Shortest stretch the search accepts, in seconds.
constexpr double kMinStretchSeconds = 4.0;
// Envelope hop: rate ÷ kHopsPerSecond frames (integer division), about 1 ms.
constexpr uint32_t kHopsPerSecond = 1000;
// Fewest envelope values (2 s of hops) and smallest envelope mean worth searching.
constexpr int64_t kMinEnvelopeHops = 2000;
constexpr double kFlatEnvelopeMean = 1e-9;
// Coarse search: each period is this factor longer than the one before; phases every 4 hops.
constexpr double kCoarsePeriodFactor = 1.0005;
constexpr double kCoarsePhaseStepHops = 4.0;
// Fine search: ±0.05 % of the period in 0.005 % steps, ±4 hops of phase in half hops, twice.
constexpr double kFinePeriodSpan = 0.0005;
constexpr double kFinePeriodStep = 0.00005;
constexpr int kFinePeriodSteps = 20;
constexpr double kFinePhaseSpanHops = 4.0;
constexpr int kFinePasses = 2;
// A grid is trusted when its comb mean lies this many times above the envelope mean …
constexpr double kValidStrength = 1.5;
// … and when onsets carry its beats: at least this share of them hold an envelope value of a
// quarter of the comb mean and at least a rise of 0.5 in log energy (4.3 dB within the 10-hop
// window). A steady level or a held chord rises once, and that one rise alone would otherwise
// make a comb stand far above an envelope that only ripples after it.
constexpr double kMinOnsetBeatShare = 0.25;
constexpr double kOnsetBeatLevel = 0.25;
constexpr double kMinOnsetRise = 0.5;
// Phrase length in beats.
constexpr int kPhraseBeats = 16;

// Nearest whole number, halves away from zero.
int64_t nearest(double x) {
    return static_cast<int64_t>(std::llround(x));
}

// Whether enough of the best comb's beats hold an onset (see kMinOnsetBeatShare).
bool onsetsCarryTheBeats(const std::vector<float>& e, const CombBest& best) {
    const double level = std::max(kOnsetBeatLevel * best.value, kMinOnsetRise);
    const double n = static_cast<double>(e.size());
    size_t beats = 0, carried = 0;
    for (double t = best.phase; t + 1.0 < n; t += best.period, ++beats) {
        const auto i = static_cast<size_t>(t);
        carried += std::max(e[i], e[i + 1]) >= level;
    }
    return beats > 0 && static_cast<double>(carried) >= kMinOnsetBeatShare * beats;
}

// The onset envelopes of a stretch and, when asked, its band features, from one pass.
struct StretchAnalysis {
    OnsetEnvelopes envelopes;
    std::vector<BandTriple> features;
};

StretchAnalysis analyseStretch(const PlanarChannels& channels, uint32_t sampleRate,
                               int64_t firstFrame, int64_t endFrame, int32_t hop,
                               bool withFeatures) {
    StretchAnalysis out;
    const int64_t frames = static_cast<int64_t>(channels.front().size());
    const int64_t start = std::max<int64_t>(firstFrame, 0);
    const int64_t end = std::min(endFrame, frames);
    if (end <= start) return out;
    BandEnergyRequest rq;
    rq.firstFrame = start;
    const int64_t hops = (end - start) / hop;
    if (hops >= 3 * kEnvelopeWindowHops) {
        rq.envelopeHop = hop;
        rq.envelopeHops = hops;
    }
    if (withFeatures) {
        rq.featureHop = featureHopFrames(sampleRate);
        rq.featureRows = (end - start) / rq.featureHop;
    }
    EnvelopeBuilder builder(rq.envelopeHops, kEnvelopeWindowHops, withFeatures, true);
    std::vector<BandTriple> bands = bandEnergyPass(channels, sampleRate, rq, &builder);
    out.envelopes = builder.take();
    if (withFeatures) out.features = featuresFromSums(std::move(bands));
    return out;
}

BeatGridEstimate estimateGrid(const PlanarChannels& channels, uint32_t sampleRate,
                              double startSeconds, double endSeconds, double bpmHint,
                              double tolerancePercent, double userDownbeatSeconds,
                              bool withDownbeat) {
    const BeatGridEstimate none;
    if (!(std::abs(startSeconds) <= kLongestSeconds) ||
        !(std::abs(endSeconds) <= kLongestSeconds) ||
        !(endSeconds - startSeconds >= kMinStretchSeconds) || !(bpmHint > 0.0) ||
        !std::isfinite(bpmHint) || sampleRate == 0 || channels.empty() ||
        !(tolerancePercent >= 0.0) || !std::isfinite(tolerancePercent))
        return none;

    const double rate = static_cast<double>(sampleRate);
    const int32_t hop = static_cast<int32_t>(std::max<uint32_t>(1, sampleRate / kHopsPerSecond));
    const double hopSeconds = hop / rate;
    const int64_t startFrame = nearest(startSeconds * rate);
    const int64_t endFrame = nearest(endSeconds * rate);
    // The envelope starts at the audio's start when the stretch reaches before it; beat times
    // are counted from where the envelope really begins.
    const double envelopeStart = std::max(startSeconds, 0.0);

    // The downbeat context reaches 30 s beyond each side of the stretch. Where that is the
    // stretch itself (the whole audio), one pass over the samples serves both.
    const bool placeDownbeatFromAudio =
        withDownbeat && !(userDownbeatSeconds >= 0.0 && std::isfinite(userDownbeatSeconds));
    const int64_t frames = static_cast<int64_t>(channels.front().size());
    const double contextStart = std::max(startSeconds - kDownbeatContextSeconds, 0.0);
    const double contextEnd =
        std::min(endSeconds + kDownbeatContextSeconds, static_cast<double>(frames) / rate);
    const int64_t contextFirst = nearest(contextStart * rate);
    const int64_t contextLast = nearest(contextEnd * rate);
    const bool sharedPass = placeDownbeatFromAudio &&
                            contextFirst == std::max<int64_t>(startFrame, 0) &&
                            std::min(contextLast, frames) == std::min(endFrame, frames);

    StretchAnalysis main =
        analyseStretch(channels, sampleRate, startFrame, endFrame, hop, sharedPass);
    const std::vector<float>& e = main.envelopes.full;
    const int64_t n = static_cast<int64_t>(e.size());
    if (n < kMinEnvelopeHops) return none;
    double total = 0.0;
    for (float v : e) total += v;
    const double mean = total / static_cast<double>(n);
    if (!(mean > kFlatEnvelopeMean)) return none;

    // Coarse search over ±tolerance around the hinted period, phases every 4 hops.
    const double p0 = (60.0 / bpmHint) / hopSeconds;
    const double r = 1.0 + tolerancePercent / 100.0;
    // A period below one hop (or beyond any number) is no beat this envelope can show.
    if (!std::isfinite(p0 * r) || !(p0 / r >= 1.0)) return none;
    CombBest best;
    best.period = p0;
    std::vector<double> phases;
    std::vector<double> scratch;
    const double lastPhase = static_cast<double>(n - 1); // later phases have an empty comb
    for (double p = p0 / r; p <= p0 * r; p *= kCoarsePeriodFactor) {
        if (!(p > 0.0)) continue;
        phases.clear();
        for (double phi = 0.0; phi < p && phi < lastPhase; phi += kCoarsePhaseStepHops)
            phases.push_back(phi);
        offerPeriod(e, p, phases, true, scratch, best);
    }

    // Fine search around the best, twice.
    for (int pass = 0; pass < kFinePasses; ++pass) {
        const double period = best.period;
        const double phase = best.phase;
        const double firstPhase = std::max(phase - kFinePhaseSpanHops, 0.0);
        phases.clear();
        for (int j = 0;; ++j) {
            const double phi = firstPhase + j * kFinePhaseStepHops;
            if (phi > phase + kFinePhaseSpanHops) break;
            phases.push_back(phi);
        }
        const double step = kFinePeriodStep * period;
        for (int i = 0; i <= kFinePeriodSteps; ++i) {
            const double p = (1.0 - kFinePeriodSpan) * period + i * step;
            if (p > 0.0) offerPeriod(e, p, phases, false, scratch, best);
        }
    }

    refineOverLongStretch(e, best, phases, scratch);
    correctSixteenthPull(e, channels, std::max<int64_t>(startFrame, 0), hop, best, phases, scratch);
    std::vector<float> snare; // the snare band's energy, once either check needs it
    correctHalfBeatByFlux(e, channels, sampleRate, std::max<int64_t>(startFrame, 0), hop, best,
                          snare, phases, scratch);
    correctHalfBeat(e, channels, rate, std::max<int64_t>(startFrame, 0), hop, best, snare, phases,
                    scratch);
    // The strength is the comb's own: a backbeat that moves the beat half a beat leaves the
    // tempo as clearly followed as the comb found it.
    const double combValue = best.value;
    correctHalfBeatByBackbeat(e, channels, sampleRate, std::max<int64_t>(startFrame, 0), hop, best,
                              snare, phases, scratch);

    BeatGridEstimate grid;
    grid.bpm = 60.0 / (hopSeconds * best.period);
    grid.firstBeatSeconds = envelopeStart + (best.phase - kOnsetLagHops) * hopSeconds;
    grid.strength = combValue / mean;
    grid.valid = grid.strength > kValidStrength && onsetsCarryTheBeats(e, best);
    if (!withDownbeat) return grid;

    const double beat = 60.0 / grid.bpm;
    if (!placeDownbeatFromAudio) {
        const double index = std::round((userDownbeatSeconds - grid.firstBeatSeconds) / beat);
        double slot = std::fmod(index, static_cast<double>(kPhraseBeats));
        if (slot < 0.0) slot += kPhraseBeats;
        grid.downbeat = static_cast<int32_t>(slot);
        return grid;
    }

    const StretchAnalysis context =
        sharedPass ? std::move(main)
                   : analyseStretch(channels, sampleRate, contextFirst, contextLast, hop, true);
    DownbeatInput input;
    input.firstBeatSeconds = grid.firstBeatSeconds;
    input.beatSeconds = beat;
    input.hopSeconds = hopSeconds;
    input.contextStart = contextStart;
    input.contextEnd = contextEnd;
    input.low = &context.envelopes.low;
    input.full = &context.envelopes.full;
    input.features = &context.features;
    input.channels = &channels;
    input.sampleRate = sampleRate;
    grid.downbeat = placeDownbeat(input);
    return grid;
}

} // namespace

BeatGridEstimate estimateBeatGrid(const PlanarChannels& channels, uint32_t sampleRate,
                                  double startSeconds, double endSeconds, double bpmHint,
                                  double tolerancePercent, double userDownbeatSeconds) {
    return estimateGrid(channels, sampleRate, startSeconds, endSeconds, bpmHint, tolerancePercent,
                        userDownbeatSeconds, true);
}

BeatGridEstimate estimateBeatGridWithoutDownbeat(const PlanarChannels& channels,
                                                 uint32_t sampleRate, double startSeconds,
                                                 double endSeconds, double bpmHint,
                                                 double tolerancePercent) {
    return estimateGrid(channels, sampleRate, startSeconds, endSeconds, bpmHint, tolerancePercent,
                        -1.0, false);
}

} // namespace quillbarrow
