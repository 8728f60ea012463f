// The step preview's estimate: the gain model of each tool on (minimum, maximum) peak pairs, and
// the cut and resampled overview the proposal card hands it.
#include "agent/step_prediction.h"
#include "base/peak_bins.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace morrowdale;
using namespace morrowdale::step_prediction;

namespace {

AgentPlanStep stepOf(const QString& tool, QMap<QString, double> params = {}) {
    AgentPlanStep step;
    step.toolID = tool;
    step.params = std::move(params);
    return step;
}

// n bins of (−level, +level).
QList<float> flat(int bins, float level) {
    QList<float> peaks;
    for (int i = 0; i < bins; ++i) peaks << -level << level;
    return peaks;
}

float gainOf(double db) {
    return float(std::pow(10.0, db / 20.0));
}

} // namespace

TEST(StepPrediction, ScalingToolsTable) {
    const QList<float> input = flat(4, 0.5f);
    struct Case {
        const char* name;
        AgentPlanStep step;
        float factor;
    } cases[] = {
        {"trim_gain +6 dB", stepOf(u"trim_gain"_qs, {{u"db"_qs, 6.0}}), gainOf(6.0)},
        {"trim_gain default 0 dB", stepOf(u"trim_gain"_qs), 1.0f},
        {"stereo width default 110 %", stepOf(u"apply_stereo_width"_qs), float(1.0 + 0.1 * 0.12)},
        {"stereo width 50 %", stepOf(u"apply_stereo_width"_qs, {{u"width_pct"_qs, 50.0}}),
         float(1.0 - 0.5 * 0.12)},
        {"exciter default drive", stepOf(u"apply_exciter"_qs), 1.054f},
        {"high-pass defaults", stepOf(u"apply_high_pass"_qs), 0.98281f},
        {"high-pass above 500 Hz holds 0.45", stepOf(u"apply_high_pass"_qs, {{u"freq"_qs, 900.0}}),
         0.45f},
        {"high-pass with a high Q gains at most 0.08",
         stepOf(u"apply_high_pass"_qs, {{u"freq"_qs, 20.0}, {u"q"_qs, 10.0}}), 1.08f},
        {"eq cut at 2.5 kHz, −6 dB",
         stepOf(u"apply_eq_cut"_qs, {{u"freq"_qs, 2500.0}, {u"gain"_qs, -6.0}}), gainOf(-6.0)},
        {"eq cut at 20 kHz weighs 0.4",
         stepOf(u"apply_eq_cut"_qs, {{u"freq"_qs, 20000.0}, {u"gain"_qs, -6.0}}),
         gainOf(-6.0 * 0.4)},
        {"analysis has no model", stepOf(u"analyze_state"_qs), 1.0f},
        {"finalize has no model", stepOf(u"finalize_session"_qs), 1.0f},
        {"unknown tool", stepOf(u"apply_magic"_qs), 1.0f},
        {"curve without points", stepOf(u"filter_curve_eq"_qs), 1.0f},
    };
    for (const Case& c : cases) {
        const QList<float> out = predictPeaksAfterStep(input, c.step);
        ASSERT_EQ(out.size(), input.size()) << c.name;
        for (qsizetype i = 0; i < out.size(); ++i)
            EXPECT_NEAR(out[i], input[i] * c.factor, 1e-5) << c.name << " at " << i;
    }
}

TEST(StepPrediction, LimiterCompressorAndLoudness) {
    const QList<float> loud = {-1.0f, 1.0f, -0.2f, 0.3f};
    // The limiter's default ceiling of −0.3 dB.
    const QList<float> limited = predictPeaksAfterStep(loud, stepOf(u"apply_limiter"_qs));
    EXPECT_NEAR(limited[1], 0.966, 1e-3);
    EXPECT_NEAR(limited[0], -0.966, 1e-3);
    EXPECT_FLOAT_EQ(limited[3], 0.3f);
    // Ratio below 1 acts as 1: nothing changes.
    EXPECT_EQ(predictPeaksAfterStep(loud, stepOf(u"apply_compressor"_qs, {{u"ratio"_qs, 0.5}})),
              loud);
    // Threshold −6 dB (≈0.501), ratio 2: 1.0 → 0.501 + 0.499 / 2.
    const float t = gainOf(-6.0);
    const QList<float> squeezed = predictPeaksAfterStep(
        loud, stepOf(u"apply_compressor"_qs, {{u"threshold"_qs, -6.0}, {u"ratio"_qs, 2.0}}));
    EXPECT_NEAR(squeezed[1], t + (1.0f - t) / 2.0f, 1e-6);
    EXPECT_NEAR(squeezed[0], -(t + (1.0f - t) / 2.0f), 1e-6);
    EXPECT_FLOAT_EQ(squeezed[2], -0.2f);
    // An all-zero preview: −60 dB, the gain saturates at +24 dB and zeros stay zeros.
    const QList<float> silent = flat(8, 0.0f);
    EXPECT_DOUBLE_EQ(peaksRMSDecibels(silent), -60.0);
    EXPECT_EQ(predictPeaksAfterStep(silent, stepOf(u"apply_loudness_normalize"_qs)), silent);
    // A quiet preview is raised by target − (RMS − 8) and held at the true-peak ceiling.
    const QList<float> quiet = flat(8, 0.01f); // RMS −40 dB: gain −14 − (−48) = +34 → +24
    const QList<float> normalized =
        predictPeaksAfterStep(quiet, stepOf(u"apply_loudness_normalize"_qs));
    EXPECT_NEAR(normalized[1], 0.01f * 15.848931924611133, 1e-5);
    const QList<float> hot = predictPeaksAfterStep(
        flat(8, 0.5f), stepOf(u"apply_loudness_normalize"_qs, {{u"target_lufs"_qs, 0.0}}));
    EXPECT_NEAR(hot[1], gainOf(-1.0), 1e-6); // clamped at the −1 dB default ceiling
}

TEST(StepPrediction, FadesTable) {
    const QList<float> input = flat(16, 1.0f);
    // Defaults without a range: a raised-cosine fade-in over the first quarter; bin 0 silent.
    const QList<float> in = predictPeaksAfterStep(input, stepOf(u"apply_fade"_qs));
    EXPECT_FLOAT_EQ(in[1], 0.0f);
    EXPECT_NEAR(in[2 * 2 + 1], (1 - std::cos(M_PI * 0.5)) / 2, 1e-6); // bin 2 of 4
    EXPECT_FLOAT_EQ(in[2 * 4 + 1], 1.0f);
    // Linear fade-out over the whole range: the last bin keeps 1/F of its level.
    AgentPlanStep out =
        stepOf(u"apply_fade"_qs,
               {{u"direction"_qs, 1.0}, {u"curve"_qs, 0.0}, {u"duration_ms"_qs, 10000.0}});
    out.targetRange = std::pair<int64_t, int64_t>{0, 48000};
    const QList<float> faded = predictPeaksAfterStep(input, out);
    EXPECT_NEAR(faded[1], 1.0f, 1e-6);
    EXPECT_NEAR(faded[31], 1.0f / 16.0f, 1e-6);
    // A fraction × bins below 1 fades exactly one bin.
    EXPECT_EQ(fadePeaks(input, true, false, 0.01).mid(2), input.mid(2));
    EXPECT_FLOAT_EQ(fadePeaks(input, true, false, 0.01)[1], 0.0f);
    // A zero-length range fades everything.
    AgentPlanStep point = stepOf(u"apply_fade"_qs, {{u"curve"_qs, 0.0}});
    point.targetRange = std::pair<int64_t, int64_t>{100, 100};
    EXPECT_NEAR(predictPeaksAfterStep(input, point)[2 * 8 + 1], 0.5f, 1e-6);
}

TEST(StepPrediction, SilenceEnvelopeAndCurve) {
    const QList<float> mixed = {-0.0001f, 0.0001f, -0.5f, 0.5f, 0.0f, 0.0f, -0.2f, 0.1f};
    const QList<float> trimmed =
        predictPeaksAfterStep(mixed, stepOf(u"trim_silence"_qs, {{u"threshold_db"_qs, -40.0}}));
    EXPECT_EQ(trimmed, (QList<float>{-0.5f, 0.5f, -0.2f, 0.1f}));
    const QList<float> quiet = flat(3, 0.0001f);
    EXPECT_EQ(
        predictPeaksAfterStep(quiet, stepOf(u"trim_silence"_qs, {{u"threshold_db"_qs, -40.0}})),
        quiet); // nothing kept: unchanged

    AgentPlanStep envelope = stepOf(u"apply_gain_envelope"_qs);
    envelope.points = {{0.0, 0.0}}; // last point at frame 0, no range: unchanged
    EXPECT_EQ(predictPeaksAfterStep(flat(4, 0.5f), envelope), flat(4, 0.5f));
    envelope.points = {{400.0, -20.0}, {0.0, 0.0}}; // unsorted on purpose
    const QList<float> ramp = predictPeaksAfterStep(flat(4, 1.0f), envelope);
    EXPECT_NEAR(ramp[1], 1.0, 1e-6);                                // x = 0
    EXPECT_NEAR(ramp[3], gainOf(-5.0), 1e-6);                       // x = 100
    EXPECT_NEAR(ramp[7], gainOf(-15.0), 1e-6);                      // x = 300
    envelope.targetRange = std::pair<int64_t, int64_t>{1000, 1000}; // empty range: unchanged
    EXPECT_EQ(predictPeaksAfterStep(flat(4, 1.0f), envelope), flat(4, 1.0f));
    EXPECT_DOUBLE_EQ(interpolateCurveGain({}, 5.0), 0.0);
    EXPECT_DOUBLE_EQ(interpolateCurveGain({{10, -3}, {20, 3}}, 5.0), -3.0);
    EXPECT_DOUBLE_EQ(interpolateCurveGain({{10, -3}, {20, 3}}, 25.0), 3.0);
    EXPECT_DOUBLE_EQ(interpolateCurveGain({{10, -3}, {20, 3}}, 15.0), 0.0);

    AgentPlanStep curve = stepOf(u"filter_curve_eq"_qs);
    curve.points = {{2500.0, -6.0}, {20000.0, 6.0}}; // weights 1 and 0.2
    const double mean = (-6.0 * 1.0 + 6.0 * 0.2) / 1.2;
    EXPECT_NEAR(predictPeaksAfterStep(flat(2, 1.0f), curve)[1], gainOf(mean), 1e-6);
}

TEST(StepPrediction, SliceAndResampleTable) {
    // Resampling starts both running values at 0.
    const QList<float> positive = {0.2f, 0.4f, 0.3f, 0.5f};
    EXPECT_EQ(resamplePeaks(positive, 1), (QList<float>{0.0f, 0.5f}));
    const QList<float> negative = {-0.4f, -0.2f, -0.5f, -0.1f};
    EXPECT_EQ(resamplePeaks(negative, 1), (QList<float>{-0.5f, 0.0f}));
    EXPECT_EQ(resamplePeaks(positive, 2), positive);
    EXPECT_TRUE(resamplePeaks(positive, 0).isEmpty());
    const QList<float> three = {-0.1f, 0.1f, -0.2f, 0.2f, -0.3f, 0.3f};
    EXPECT_EQ(resamplePeaks(three, 6), (QList<float>{-0.1f, 0.1f, -0.1f, 0.1f, -0.2f, 0.2f, -0.2f,
                                                     0.2f, -0.3f, 0.3f, -0.3f, 0.3f}));
    // Slicing: a range under one bin gives the whole waveform, the whole range the input.
    const QList<float> ten = flat(10, 0.5f);
    EXPECT_EQ(slicePeaks(ten, 0, 5, 1000), ten);
    EXPECT_EQ(slicePeaks(ten, 0, 1000, 1000), ten);
    EXPECT_EQ(slicePeaks(three, 0, 2, 3).size(), 4);
}
