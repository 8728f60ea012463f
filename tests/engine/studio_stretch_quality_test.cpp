// What key lock must keep of club music when the tempo changes: the new tempo, the pitch, and
// kicks that stay sharp and on the grid without the transient smeared into the sound around it.
// Measured on a generated loop (kick with a click, off-beat hats, a sustained two-note pad) for
// both stretch engines, a little slower and a little faster, as DJ tempo matching does.
#include "studio/time_stretch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <random>
#include <vector>

using namespace quillbarrow;
using namespace quillbarrow::studio;

namespace {

constexpr uint32_t kRate = 44100;
constexpr double kBpm = 124.0;
constexpr double kSeconds = 24.0;
constexpr double kPadHz = 440.0;
constexpr double kBassHz = 82.41;
constexpr double kPi = std::numbers::pi;

// A mono club loop: the kick's onset is a sharp click on a decaying 55 Hz body; a bass note and
// a pad hold under it.
Channel clubLoop(uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const double beat = 60.0 / kBpm;
    Channel x(size_t(kSeconds * kRate));
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = double(i) / kRate;
        const double b = std::fmod(t, beat);
        const double off = std::fmod(t + beat / 2, beat);
        const double kick = 0.5 * std::sin(2 * kPi * 55 * b) * std::exp(-b / 0.08) +
                            0.35 * noise(random) * std::exp(-b / 0.002);
        const double hat = 0.06 * noise(random) * std::exp(-off / 0.015);
        const double pad =
            0.08 * (std::sin(2 * kPi * kPadHz * t) + std::sin(2 * kPi * kPadHz * 1.26 * t));
        const double bass = 0.12 * std::sin(2 * kPi * kBassHz * t);
        x[i] = float(kick + hat + pad + bass);
    }
    return x;
}

constexpr size_t kEnvelopeHop = 22; // frames, half a millisecond
constexpr double kEnvelopeStepMs = 1000.0 * kEnvelopeHop / kRate;

// Level in half-millisecond steps of the signal's first difference (which keeps clicks and drops
// the kick body and the pad's low partials), smoothed over 1 ms.
std::vector<double> transientEnvelope(const Channel& x) {
    const size_t hop = kEnvelopeHop, span = 2 * kEnvelopeHop;
    std::vector<double> e;
    for (size_t i = 1; i + span < x.size(); i += hop) {
        double s = 0.0;
        for (size_t j = i; j < i + span; ++j) s += std::pow(double(x[j]) - x[j - 1], 2);
        e.push_back(std::sqrt(s / double(span)));
    }
    return e;
}

struct Hit {
    double onsetMs = 0.0;     // where the level first reaches half its peak
    double riseMs = 0.0;      // from 10 % to 90 % of the peak
    double peakToBedDb = 0.0; // peak level over the level 15 … 5 ms before the onset
};

// The hit nearest `expectedMs` (within ±25 ms).
Hit hitNear(const std::vector<double>& e, double expectedMs) {
    const auto at = [&](double ms) {
        return std::clamp<long>(std::lround(ms / kEnvelopeStepMs), 0, long(e.size()) - 1);
    };
    const long lo = at(expectedMs - 25), hi = at(expectedMs + 25);
    long peak = lo;
    for (long i = lo; i <= hi; ++i)
        if (e[size_t(i)] > e[size_t(peak)]) peak = i;
    const double p = e[size_t(peak)];
    auto firstAbove = [&](double level) {
        long i = peak;
        while (i > lo && e[size_t(i - 1)] >= level) --i;
        return i;
    };
    Hit h;
    h.onsetMs = double(firstAbove(0.5 * p)) * kEnvelopeStepMs;
    h.riseMs = double(firstAbove(0.9 * p) - firstAbove(0.1 * p)) * kEnvelopeStepMs;
    double bed = 0.0;
    const long b0 = at(h.onsetMs - 15), b1 = at(h.onsetMs - 5);
    for (long i = b0; i < b1; ++i) bed += e[size_t(i)] / double(b1 - b0);
    h.peakToBedDb = 20 * std::log10(p / std::max(bed, 1e-9));
    return h;
}

struct Partial {
    double hz = 0.0;
    double level = 0.0;
};

// A steady partial near `nominalHz`: the peak of a Hann-windowed span's magnitude, scanned in
// 0.5 Hz steps around it and then in 0.01 Hz steps around the best of those. The span lies
// between two kicks: a stretcher's phase handling at a transient may move a tone's phase there,
// which must not count as a change of pitch.
Partial partialNear(const Channel& x, size_t from, size_t n, double nominalHz) {
    std::vector<double> windowed(n);
    for (size_t i = 0; i < n; ++i)
        windowed[i] = (0.5 - 0.5 * std::cos(2 * kPi * double(i) / double(n))) * x[from + i];
    auto power = [&](double hz) {
        // A unit phasor turned by one step per sample.
        const double w = 2 * kPi * hz / kRate, c = std::cos(w), s = std::sin(w);
        double pr = 1.0, pi = 0.0, re = 0.0, im = 0.0;
        for (double v : windowed) {
            re += v * pr, im += v * pi;
            const double r = pr * c - pi * s;
            pi = pr * s + pi * c, pr = r;
        }
        return re * re + im * im;
    };
    auto scan = [&](double lo, double hi, double step) {
        Partial best{lo, -1.0};
        for (double hz = lo; hz <= hi; hz += step)
            if (const double p = power(hz); p > best.level) best = {hz, p};
        return best;
    };
    const Partial coarse = scan(nominalHz - 6, nominalHz + 6, 0.5);
    Partial fine = scan(coarse.hz - 0.5, coarse.hz + 0.5, 0.01);
    fine.level = std::sqrt(fine.level);
    return fine;
}

struct Quality {
    double bpm = 0.0;
    double padCents = 0.0;         // shift of the pad's pitch
    double bassCents = 0.0;        // shift of the bass's pitch
    double partialLevelDb = 0.0;   // the larger change of the pad's and the bass's level
    double worstOnsetMs = 0.0;     // largest distance of a kick from where the new grid puts it
    double worstRiseMs = 0.0;      // largest lengthening of a kick's rise
    double worstPeakToBedDb = 0.0; // largest loss of a kick's standing over the sound before it
};

// The input's partials between kicks, by tone and kick: the same for every stretch of one input,
// so each is measured once.
using InputPartials = std::map<std::pair<double, int>, Partial>;

Quality measure(const Channel& in, InputPartials& inputPartials, const Channel& out,
                double factor) {
    const double beatMs = 60000.0 / kBpm;
    const auto ein = transientEnvelope(in), eout = transientEnvelope(out);
    Quality q;
    std::vector<double> onsets;
    // Kicks from the second second to a second before the end, away from the stretcher's edges.
    for (int k = int(std::ceil(1000.0 / beatMs));; ++k) {
        const double inMs = k * beatMs;
        if (inMs / factor > double(out.size()) * 1000.0 / kRate - 1000.0) break;
        const Hit a = hitNear(ein, inMs), b = hitNear(eout, inMs / factor);
        onsets.push_back(b.onsetMs);
        q.worstOnsetMs = std::max(q.worstOnsetMs, std::fabs(b.onsetMs - a.onsetMs / factor));
        q.worstRiseMs = std::max(q.worstRiseMs, b.riseMs - a.riseMs);
        q.worstPeakToBedDb = std::max(q.worstPeakToBedDb, a.peakToBedDb - b.peakToBedDb);
    }
    // Tempo from a least-squares line through the kicks' onsets.
    const double n = double(onsets.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < onsets.size(); ++i) {
        sx += double(i), sy += onsets[i], sxx += double(i) * double(i),
            sxy += double(i) * onsets[i];
    }
    q.bpm = 60000.0 / ((n * sxy - sx * sy) / (n * sxx - sx * sx));
    // Each tone between every pair of kicks (from 150 ms after one, for 250 ms): the median of
    // its shifts of pitch and level against the same span of the input.
    const auto span = size_t(0.25 * kRate);
    for (double hz : {kPadHz, kBassHz}) {
        std::vector<double> cents, levels;
        for (int k = 2;; ++k) {
            const double inStart = (k * beatMs + 150.0) / 1000.0;
            const auto outFrom = size_t(inStart / factor * kRate);
            if (outFrom + span + kRate > out.size()) break;
            const auto [slot, fresh] = inputPartials.try_emplace({hz, k});
            if (fresh) slot->second = partialNear(in, size_t(inStart * kRate), span, hz);
            const Partial a = slot->second;
            const Partial b = partialNear(out, outFrom, span, hz);
            cents.push_back(1200 * std::log2(b.hz / a.hz));
            levels.push_back(20 * std::log10(b.level / a.level));
        }
        auto median = [](std::vector<double> v) {
            std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
            return v[v.size() / 2];
        };
        (hz == kBassHz ? q.bassCents : q.padCents) = std::fabs(median(cents));
        q.partialLevelDb = std::max(q.partialLevelDb, std::fabs(median(levels)));
    }
    return q;
}

} // namespace

// The faster engine's bass wanders in pitch between kicks, by more the larger the tempo change
// (about a sixth of it): its own limit, well short of the 55 cents a tempo change of 3 % makes
// without key lock.
TEST(StudioStretchQuality, ClubLoopKeepsTempoPitchAndKicks) {
    struct Case {
        StretchEngine engine;
        const char* name;
        double targetBpm;
        double bassCents; // the most the bass's pitch may move
    };
    const Case cases[] = {
        {StretchEngine::Crisp, "crisp", 128, 15}, {StretchEngine::Crisp, "crisp", 120, 15},
        {StretchEngine::Crisp, "crisp", 126, 15}, {StretchEngine::Finer, "finer", 128, 3},
        {StretchEngine::Finer, "finer", 120, 3},
    };
    for (uint32_t seed : {1u, 2u}) {
        const Channel in = clubLoop(seed);
        InputPartials inputPartials;
        for (const Case& c : cases) {
            const double factor = c.targetBpm / kBpm;
            const auto stretched = timeStretch({in}, kRate, factor, c.engine);
            const auto out = stretched.value_or({});
            ASSERT_EQ(out.size(), 1u) << stretched.message();
            const Quality q = measure(in, inputPartials, out[0], factor);
            std::printf("%s %.0f→%.0f BPM seed %u: %.3f BPM, pad %.2f cents, bass %.2f cents, "
                        "tones' level within %.2f dB, onsets within %.1f ms, rise +%.1f ms, "
                        "peak over bed −%.1f dB\n",
                        c.name, kBpm, c.targetBpm, seed, q.bpm, q.padCents, q.bassCents,
                        q.partialLevelDb, q.worstOnsetMs, q.worstRiseMs, q.worstPeakToBedDb);
            SCOPED_TRACE(std::string(c.name) + " to " + std::to_string(c.targetBpm));
            EXPECT_NEAR(q.bpm, c.targetBpm, 0.02);
            EXPECT_LT(q.padCents, 3.0);
            EXPECT_LT(q.bassCents, c.bassCents);
            EXPECT_LT(q.partialLevelDb, 1.0);
            EXPECT_LT(q.worstOnsetMs, 4.0);
            EXPECT_LT(q.worstRiseMs, 4.0);
            EXPECT_LT(q.worstPeakToBedDb, 6.0);
        }
    }
}
