// Tempo matching of a Transition Studio deck: key lock (time stretch) and varispeed
// (resampling), whole decks and the windows the render needs.
#include "expected_checks.h"
#include "model/resample.h"
#include "studio/tempo_match.h"
#include "studio/time_stretch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace quillbarrow;
using namespace quillbarrow::studio;

namespace {

// Each channel is a copy of the same sine at amplitude 0.4, so its RMS over whole periods is
// 0.4/√2 ≈ 0.283, the level KeyLockKeepsThePitch expects back.
PlanarChannels tone(double hz, uint32_t rate, double seconds, int channels = 2) {
    Channel ch(size_t(seconds * rate));
    for (size_t i = 0; i < ch.size(); ++i)
        ch[i] = float(0.4 * std::sin(2 * std::numbers::pi * hz * double(i) / rate));
    return PlanarChannels(size_t(channels), ch);
}

// Kicks every half second over a quiet chord: material with both onsets and steady tones.
PlanarChannels music(uint32_t rate, double seconds) {
    PlanarChannels out(2, Channel(size_t(seconds * rate)));
    for (size_t i = 0; i < out[0].size(); ++i) {
        const double t = double(i) / rate;
        // The kick is computed from the time since its own beat, so it starts at phase zero each
        // half second and all kicks have the same shape. By the cut at 0.15 s its envelope has
        // fallen to e^-3, about 5 %.
        const double beat = std::fmod(t, 0.5);
        const double kick =
            beat < 0.15 ? 0.7 * std::sin(2 * std::numbers::pi * 55 * beat) * std::exp(-beat / 0.05)
                        : 0.0;
        const double chord = 0.08 * (std::sin(2 * std::numbers::pi * 220 * t) +
                                     std::sin(2 * std::numbers::pi * 277.2 * t) +
                                     std::sin(2 * std::numbers::pi * 329.6 * t));
        out[0][i] = float(kick + chord);
        // The chord is quieter on the right, so the two channels differ and a swap or a mixdown
        // would show where both are compared.
        out[1][i] = float(kick + 0.8 * chord);
    }
    return out;
}

// Frequency of a steady tone from its rising zero crossings over [from, to).
double frequency(const Channel& x, uint32_t rate, size_t from, size_t to) {
    // n rising crossings enclose n − 1 periods, hence the count − 1 in the result: 441 crossings
    // spread over 22050 frames at 22050 Hz give 440 Hz. With fewer than two there is no period to
    // measure, and the 0.0 returned also avoids dividing by zero.
    size_t first = 0, last = 0, count = 0;
    for (size_t i = from + 1; i < to; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            if (count == 0) first = i;
            last = i;
            ++count;
        }
    return count < 2 ? 0.0 : double(count - 1) * rate / double(last - first);
}

double rms(const Channel& x, size_t from, size_t n) {
    // The caller keeps from + n within the channel and n above zero; neither is checked here.
    double s = 0.0;
    for (size_t i = from; i < from + n; ++i) s += double(x[i]) * x[i];
    return std::sqrt(s / double(n));
}

} // namespace

TEST(StudioTimeStretch, LengthsAndRefusals) {
    const auto in = tone(440, 48000, 1.0);
    const auto stretched = timeStretch(in, 48000, 2.0);
    // A refusal becomes an empty deck here, so the ASSERT on the channel count stops the test with
    // the engine's message before half[0] is indexed.
    const auto half = stretched.value_or({});
    ASSERT_EQ(half.size(), 2u) << stretched.message();
    EXPECT_EQ(half[0].size(), 24000u);
    EXPECT_EQ(half[1].size(), 24000u);
    // The comparison is exact: a factor half a millionth away from 1 has to hand the samples back
    // unaltered.
    EXPECT_EQ(timeStretch(in, 48000, 1.0000005).value_or({}), in);

    EXPECT_TRUE(timeStretch(in, 48000, 0.0).value_or({}).empty());
    EXPECT_TRUE(timeStretch(in, 48000, -1.0).value_or({}).empty());
    EXPECT_TRUE(timeStretch(PlanarChannels{}, 48000, 1.5).value_or({}).empty());
    EXPECT_TRUE(timeStretch(PlanarChannels{Channel{}}, 48000, 1.5).value_or({}).empty());
    // A 4000 Hz deck is refused although its factor and audio are otherwise ordinary. rfind from
    // position 0 can match only at the start, so the check below is a prefix test that leaves the
    // rest of the message open.
    const auto refused = timeStretch(tone(440, 4000, 1.0), 4000, 1.5);
    EXPECT_TRUE(refused.value_or({}).empty());
    const std::string error = refused.message();
    EXPECT_EQ(error.rfind("time stretch engine: ", 0), 0u) << error;
}

TEST(StudioTimeStretch, KeyLockKeepsThePitch) {
    constexpr uint32_t rate = 22050;
    const auto in = tone(440, rate, 6.0, 1);
    // A quarter faster, the faster engine's steady tone comes out about 2 dB low; within the
    // ±8 % of a DJ's tempo fader it keeps its level as the finer engine does.
    struct Case {
        StretchEngine engine;
        double factor;
        // Absolute, against an RMS of 0.283: 2 dB low is about 0.225, which 0.06 just admits,
        // while 0.03 allows roughly 1 dB.
        double rmsTolerance;
    };
    for (const Case c : {Case{StretchEngine::Crisp, 1.25, 0.06},
                         {StretchEngine::Crisp, 0.8, 0.03},
                         {StretchEngine::Crisp, 1.08, 0.03},
                         {StretchEngine::Crisp, 0.92, 0.03},
                         {StretchEngine::Finer, 1.25, 0.03},
                         {StretchEngine::Finer, 0.8, 0.03}}) {
        const auto out = timeStretch(in, rate, c.factor, c.engine).value_or({});
        ASSERT_EQ(out.size(), 1u);
        // The factor is a speed, so the length is divided by it: 132300 frames at 1.25 become
        // 105840.
        EXPECT_EQ(out[0].size(), size_t(std::llround(6.0 * rate / c.factor)));
        // The first and last second are left out to keep the edges of the stretch from affecting
        // the reading. Crossings fall on whole frames, but over the 61740 frames left at 1.25 an
        // error of one frame is below 0.01 Hz.
        EXPECT_NEAR(frequency(out[0], rate, rate, out[0].size() - rate), 440.0, 1.0) << c.factor;
        EXPECT_NEAR(rms(out[0], rate, rate), 0.4 / std::sqrt(2.0), c.rmsTolerance) << c.factor;
    }
}

// A window holds the same material at the same places as the whole deck stretched in one go.
TEST(StudioTimeStretch, WindowMatchesTheWholeStretch) {
    constexpr uint32_t rate = 22050;
    const double factor = 128.0 / 124.0;
    const auto in = music(rate, 12.0);
    const auto whole = timeStretch(in, rate, factor).value_or({});
    ASSERT_EQ(whole.size(), 2u);
    // These are frames of the stretched deck, not of the input: the same numbers index `whole`
    // directly and come back as firstFrame.
    const int64_t from = 4 * rate, to = 8 * rate;
    std::string error;
    const auto window = maybe(timeStretchWindow(in, rate, factor, from, to), &error);
    ASSERT_TRUE(window) << error;
    EXPECT_EQ(window->firstFrame, from);
    EXPECT_EQ(window->totalFrames, int64_t(whole[0].size()));
    ASSERT_EQ(window->channels[0].size(), size_t(to - from));

    // Kicks sit at the same places: the level envelopes (20 ms RMS at 1 ms steps) line up best
    // within the stretcher's own timing wander of a few milliseconds.
    const size_t step = rate / 1000, span = rate / 50;
    // The loop ends with the last span that fits into to − from frames, so both envelopes have the
    // same number of values although `whole` continues past the window.
    auto envelope = [&](const Channel& x, size_t first) {
        std::vector<double> e;
        for (size_t i = first; i + span <= first + size_t(to - from); i += step)
            e.push_back(rms(x, i, span));
        return e;
    };
    const auto ew = envelope(whole[0], size_t(from)), ev = envelope(window->channels[0], 0);
    int bestLag = 0;
    double best = -1.0;
    for (int lag = -20; lag <= 20; ++lag) {
        double sum = 0.0;
        // Leaving out 20 values at either end keeps i + lag inside ev for lags from −20 to 20. The
        // sum is formed in int because lag can be negative.
        for (size_t i = 20; i + 20 < ew.size(); ++i) sum += ew[i] * ev[size_t(int(i) + lag)];
        if (sum > best) best = sum, bestLag = lag;
    }
    // One lag is a step of 22 frames, so three are about 3 ms.
    EXPECT_LE(std::abs(bestLag), 3);
    // Levels agree block by block (100 ms).
    const size_t block = rate / 10;
    for (size_t b = 0; b + block <= window->channels[0].size(); b += block) {
        // The chord sounds throughout, so no block is silent and the ratio in decibels stays
        // finite.
        const double w = rms(whole[0], size_t(from) + b, block);
        const double v = rms(window->channels[0], b, block);
        EXPECT_NEAR(20 * std::log10(v / w), 0.0, 1.0) << b;
    }
}

TEST(StudioTempoMatch, VarispeedWindowEqualsTheWholeDeckResampled) {
    constexpr uint32_t rate = 44100;
    const auto in = music(rate, 10.0);
    const double speed = 0.96875; // resampled to 45523 Hz and played at 44100 Hz
    // Playing slower needs more frames: 44100 / 0.96875 is 45522.6, rounded to 45523, so ten
    // seconds grow from 441000 to about 455230 frames.
    const auto whole = valueOr(resamplePCM(in, rate, 45523));
    const TempoMatch match{speed, false};
    EXPECT_EQ(tempoMatchedFrames(int64_t(in[0].size()), rate, match), int64_t(whole[0].size()));
    // The third range runs past the end of the deck and the last starts before it; the other two
    // lie inside.
    for (FrameRange wanted : {FrameRange{123457, 300001}, FrameRange{0, 50000},
                              FrameRange{400000, 900000}, FrameRange{-10, 10}}) {
        std::string error;
        const auto window = maybe(tempoMatchWindow(in, rate, match, wanted), &error);
        ASSERT_TRUE(window) << error;
        EXPECT_EQ(window->totalFrames, int64_t(whole[0].size()));
        // The expected window is the wanted range cut to the deck, so −10…10 gives the ten frames
        // from 0 and firstFrame is 0, not −10.
        const int64_t from = std::max<int64_t>(wanted.from, 0);
        const int64_t to = std::min<int64_t>(wanted.to, int64_t(whole[0].size()));
        EXPECT_EQ(window->firstFrame, from);
        ASSERT_EQ(window->channels[1].size(), size_t(to - from));
        // The largest difference is collected over both channels and checked once, so a mismatch
        // gives one failure per range instead of one per sample.
        float worst = 0.0f;
        for (size_t c = 0; c < 2; ++c)
            for (int64_t o = from; o < to; ++o)
                worst = std::max(
                    worst, std::fabs(window->channels[c][size_t(o - from)] - whole[c][size_t(o)]));
        EXPECT_LT(worst, 1e-4f) << wanted.from;
    }
}

TEST(StudioTempoMatch, UnchangedSpeedCopiesTheWindow) {
    const auto in = music(8000, 3.0);
    // Key lock is on, yet a speed this close to 1 must give the input's own samples, with the
    // range's end excluded: 1000 frames, compared exactly.
    const auto window = maybe(tempoMatchWindow(in, 8000, {1.0000001, true}, {1000, 2000}));
    ASSERT_TRUE(window);
    EXPECT_EQ(window->totalFrames, 24000);
    EXPECT_EQ(window->channels[0], Channel(in[0].begin() + 1000, in[0].begin() + 2000));
    std::string error;
    // The unchanged speed is no way round the check for audio: a deck without channels still fails
    // with a message.
    EXPECT_FALSE(maybe(tempoMatchWindow(PlanarChannels{}, 8000, {1.0, true}, {0, 10}), &error));
    EXPECT_FALSE(error.empty());
}
