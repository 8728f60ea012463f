// True peak: the engine's reading against libebur128's, and the ceilings of the limiter and the
// loudness normalisation checked by libebur128 on the processed audio.
#include "model/metrics.h"
#include "model/true_peak.h"
#include "support/loud_master.h"
#include "tools/true_peak_limiter.h"
#include "tools_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace quillbarrow;
using namespace tooltest;

namespace {

constexpr uint32_t kRate = 44100;

ToolParams numbers(std::initializer_list<std::pair<const std::string, double>> values) {
    ToolParams p;
    p.values = values;
    return p;
}

} // namespace

TEST(TruePeak, ReadsAsLibebur128DoesAtEveryOversampling) {
    // A tone near a quarter of the rate between its samples, noise, and a click, at rates that
    // oversample four, two and one times.
    for (uint32_t rate : {44100u, 48000u, 96000u, 192000u}) {
        PlanarChannels audio = testaudio::sine(rate / 4.1, 0.7, rate, 20000);
        const PlanarChannels hiss = testaudio::noise(0.5, 20000, 2, rate);
        audio[1] = hiss[1];
        audio[0][9998] = 0.9f;
        audio[0][9999] = -0.9f;
        const double ours = metrics::truePeak(audio, rate, 3);
        const double reference =
            std::pow(10.0, testaudio::ebur128Read(audio, rate).truePeakDb / 20);
        EXPECT_NEAR(ours, reference, 1e-5 * reference) << rate;
        if (rate < 192000) EXPECT_GT(ours, 0.9 * 1.001) << rate; // sees between the samples
        EXPECT_NEAR(metrics::compute(makeGraph(audio, rate)).truePeakDbtp, 20 * std::log10(ours),
                    1e-6);
    }
}

TEST(TruePeak, NoReadingExceedsTheDetectorsBound) {
    // The worst case for the point halfway between two samples: every sample pushes it the same
    // way (signs alternating outward from the pair). Readers skip blocks by this bound, so it
    // must hold there and be close to what that signal reaches.
    using Detector = metrics::TruePeakDetector;
    for (uint32_t rate : {44100u, 96000u, 192000u})
        for (Detector::Precision precision :
             {Detector::Precision::asLibebur128, Detector::Precision::fine}) {
            const Detector detector(rate, precision);
            constexpr int kCentre = 200;
            std::vector<float> x(2 * kCentre + 1);
            for (int k = 0; k < kCentre; ++k) {
                const float sign = k % 2 == 0 ? 1.0f : -1.0f;
                x[size_t(kCentre + 1 + k)] = x[size_t(kCentre - k)] = sign;
            }
            std::vector<float> out(x.size());
            const size_t r = size_t(detector.reach());
            detector.detect(x.data() + r, x.size() - 2 * r, out.data());
            const float top = *std::max_element(out.begin(), out.end());
            EXPECT_LE(top, detector.bound()) << rate;
            EXPECT_GT(top, 0.99f * detector.bound()) << rate;
        }
}

TEST(TruePeak, LimiterHoldsTheOversampledPeakAtItsCeiling) {
    // Full-band music with sample peaks at −0.1 dBFS reads higher in true peak; the limiter holds
    // it at its ceiling with and without input gain, over a range too, and leaves what lies outside
    // the range alone.
    const PlanarChannels music = testaudio::loudMusic(8.0);
    ASSERT_GT(testaudio::ebur128Read(music, kRate).truePeakDb, -0.05);
    struct Case {
        double ceilingDb, inputGainDb;
        ProcessRange range;
    };
    const Case cases[] = {{-1.0, 0, {}}, {-0.3, 6, {}}, {-3.0, 0, {kRate * 2, kRate * 6}}};
    for (const Case& c : cases) {
        auto audio = makeGraph(music);
        ASSERT_EQ(run(audio, "apply_limiter",
                      numbers({{"ceiling", c.ceilingDb}, {"input_gain_db", c.inputGainDb}}),
                      c.range),
                  "");
        if (c.range.endFrame == 0) {
            const auto reading = testaudio::ebur128Read(audio.channels, kRate);
            EXPECT_LE(reading.truePeakDb, c.ceilingDb + 1e-3) << c.ceilingDb;
            EXPECT_GT(reading.truePeakDb, c.ceilingDb - 0.2) << c.ceilingDb; // held, not crushed
        } else {
            const uint64_t from = c.range.startFrame + kRate / 100; // past the 5 ms edge blend
            const uint64_t to = c.range.endFrame - kRate / 100;
            EXPECT_LE(20 * std::log10(tools::truePeakOfRange(audio, from, to)), c.ceilingDb + 1e-3);
            for (size_t ch = 0; ch < 2; ++ch) {
                EXPECT_TRUE(std::equal(music[ch].begin(), music[ch].begin() + c.range.startFrame,
                                       audio.channels[ch].begin()));
                EXPECT_TRUE(std::equal(music[ch].begin() + c.range.endFrame, music[ch].end(),
                                       audio.channels[ch].begin() + c.range.endFrame));
            }
        }
    }
}

TEST(TruePeak, LimitingInPlaceGivesWhatTheTrialMeasured) {
    // Longer than two of the limiter's stretches (25.6 s), so stretches read their neighbours'
    // input while those are being written: the written audio must be what the read-only trial
    // saw. A low rate keeps it quick.
    constexpr uint32_t kLowRate = 8000;
    const PlanarChannels music = testaudio::loudMusic(60.0, kLowRate);
    auto audio = makeGraph(music, kLowRate);
    const tools::TruePeakLimit limit{-1.0, 80.0, 2.0f, 0, audio.frameCount()};
    const auto trial = tools::limitTruePeak(audio, limit, false, true);
    EXPECT_EQ(audio.channels, music); // a trial leaves the audio alone
    tools::limitTruePeak(audio, limit, true, false);
    const auto written = testaudio::ebur128Read(audio.channels, kLowRate);
    EXPECT_NEAR(written.lufs, trial.lufs, 0.01);
    EXPECT_NEAR(written.truePeakDb, 20 * std::log10(trial.truePeak), 0.01);
    EXPECT_LE(written.truePeakDb, -1.0 + 1e-3);
}

TEST(LoudnessNormalize, MeetsEachTargetUnderItsTrueCeiling) {
    // The three delivery targets on music that needs the limiter for two of them; the tool
    // takes the bridge's reading of the loudness before, or measures it itself, and libebur128
    // checks the result.
    const PlanarChannels music = testaudio::loudMusic(10.0);
    const double start = testaudio::ebur128Read(music, kRate).lufs;
    struct Case {
        const char* name;
        double lufs, ceilingDb;
        bool told;
    };
    for (const Case& c : {Case{"streaming", -14, -1, true}, Case{"broadcast", -23, -1, false},
                          Case{"club", -8, -0.3, true}}) {
        auto audio = makeGraph(music);
        ToolParams p = numbers({{"target_lufs", c.lufs}, {"true_peak_db", c.ceilingDb}});
        if (c.told) p.values["__pre_lufs"] = start;
        ASSERT_EQ(run(audio, "apply_loudness_normalize", p), "") << c.name;
        const auto reading = testaudio::ebur128Read(audio.channels, kRate);
        EXPECT_NEAR(reading.lufs, c.lufs, 0.3) << c.name;
        EXPECT_LE(reading.truePeakDb, c.ceilingDb) << c.name;
    }
}

TEST(LoudnessNormalize, AMisjudgedGainIsMendedOnTheWrittenAudio) {
    // The gain is written as the loudness model finds it and the result measured; here the
    // model is misled by ±0.6 LU, so the first write lands too quiet (mended by more gain into
    // the limiter) or too loud (mended by a gain alone). Either way the master must still be
    // on target under its ceiling.
    const PlanarChannels music = testaudio::loudMusic(10.0);
    for (const double misleadLu : {0.6, -0.6}) {
        auto audio = makeGraph(music);
        ASSERT_EQ(run(audio, "apply_loudness_normalize",
                      numbers({{"target_lufs", -8},
                               {"true_peak_db", -0.3},
                               {"__model_error_lu", misleadLu}})),
                  "")
            << misleadLu;
        const auto reading = testaudio::ebur128Read(audio.channels, kRate);
        EXPECT_NEAR(reading.lufs, -8, 0.15) << misleadLu;
        EXPECT_LE(reading.truePeakDb, -0.3) << misleadLu;
    }
}

TEST(LoudnessNormalize, AudioOfUnevenLevelStillMeetsTheTarget) {
    // Every fourth of the limiter's stretches (25.6 s each) is quiet and needs no limiting while
    // the rest are loud and need much: the gain is searched on a model of the limited loudness,
    // which must hold for both kinds, and checked on the real pass. A low rate keeps it quick.
    constexpr uint32_t kLowRate = 8000;
    constexpr size_t kStretch = 25 * kLowRate + kLowRate * 6 / 10;
    constexpr size_t kStretches = 9;
    const PlanarChannels piece = testaudio::loudMusic(25.6, kLowRate);
    PlanarChannels music(1, Channel(kStretch * kStretches));
    for (size_t s = 0; s < kStretches; ++s) {
        const float scale = s % 4 == 0 ? 0.2f : 1.0f;
        for (size_t i = 0; i < kStretch; ++i) music[0][s * kStretch + i] = scale * piece[0][i];
    }
    struct Target {
        const char* name;
        double lufs, ceilingDb;
    };
    for (const Target& t : {Target{"streaming", -14, -1}, Target{"louder", -12, -1}}) {
        auto audio = makeGraph(music, kLowRate);
        ASSERT_EQ(run(audio, "apply_loudness_normalize",
                      numbers({{"target_lufs", t.lufs}, {"true_peak_db", t.ceilingDb}})),
                  "")
            << t.name;
        const auto reading = testaudio::ebur128Read(audio.channels, kLowRate);
        EXPECT_NEAR(reading.lufs, t.lufs, 0.3) << t.name;
        EXPECT_LE(reading.truePeakDb, t.ceilingDb) << t.name;
    }
}

TEST(LoudnessNormalize, RefusesATargetTheCeilingForbidsAndLeavesTheAudio) {
    // A steady tone cannot get louder than its peak allows: held under −1 dBTP it reads at most
    // −1 LUFS, so −0.5 LUFS is out of reach and the tool says so before changing a sample.
    const PlanarChannels tone = testaudio::sine(997, 0.5, kRate, kRate * 3);
    auto audio = makeGraph(tone);
    EXPECT_EQ(run(audio, "apply_loudness_normalize",
                  numbers({{"target_lufs", -0.5}, {"true_peak_db", -1}})),
              "The loudness target of -0.5 LUFS cannot be reached under the -1.0 dBTP ceiling; "
              "limited to that ceiling it reaches -1.2 LUFS. Lower the target or raise the "
              "ceiling.");
    EXPECT_EQ(audio.channels, tone);
    EXPECT_EQ(audio.revision, 0);
}
