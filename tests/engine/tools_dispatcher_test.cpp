// The tool dispatcher: ranges, the edge blend, ids, progress and the refusal of bad parameters.
#include "expected_checks.h"
#include "support/test_audio.h"
#include "tools_test_support.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tooltest;
using quillbarrow::tools::isHostNative;

namespace {
// NaN compares false with any bound, so a range check written as "too low or too high" would let
// it through; the refusal cases below therefore expect a message of its own for it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
} // namespace

TEST(ToolDispatcher, RangesAndEdgeBlend) {
    // trim_gain −6 dB on a constant 1.0: processed frames read 0.501, untouched ones 1.0, and
    // a blended frame lies in between.
    const size_t n = 1000;
    // Rounded to float once, because fully processed frames are compared with it for exact
    // equality.
    const float g = static_cast<float>(dbToGain(-6.0));
    struct Case {
        // start and end are what the tool is given; from and to are the frames it should process
        // after clamping, with `to` excluded.
        uint64_t start, end;
        size_t from, to; // processed frames
        size_t blend;    // blend frames on each side
    };
    const Case cases[] = {
        {0, 0, 0, n, 0},             // both 0: the whole audio, no blend
        {0, n, 0, n, 220},           // 0…N is a partial range and blends (5 ms at 44.1 kHz)
        {100, n + 500, 100, n, 220}, // the end is clamped to N
        {10, 11, 10, 11, 0},         // one frame: processed, no blend
        {200, 500, 200, 500, 150},   // shorter than 440 frames: half the range
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << "…" << c.end);
        // A new graph for each case, since the tool changes the audio in place and the next case
        // needs constant 1.0 again.
        auto audio = makeGraph(PlanarChannels(2, std::vector<float>(n, 1.0f)));
        // run returns the error message, so an empty string means success.
        ASSERT_EQ(run(audio, "trim_gain", params({{"db", -6.0}}), {c.start, c.end}), "");
        for (const auto& ch : audio.channels) {
            for (size_t i = 0; i < n; ++i) {
                const bool inside = i >= c.from && i < c.to;
                // The distance to the nearer end of the range, 0 on both its first and its last
                // frame. For 200…500 it peaks at 149 on frames 349 and 350, below the blend of
                // 150, so no frame of that case is expected to reach the full gain.
                const size_t fromEdge = inside ? std::min(i - c.from, c.to - 1 - i) : 0;
                // The order of the branches matters. Frames outside also have distance 0 and must
                // be sorted out first. Full gain comes before the edge rule because with a blend
                // of 0 the first frame is already fully processed: the single frame 10 has
                // distance 0 and must read g, not 1.0.
                if (!inside)
                    EXPECT_EQ(ch[i], 1.0f) << i;
                else if (fromEdge >= c.blend)
                    EXPECT_EQ(ch[i], g) << i;
                else if (fromEdge == 0)
                    EXPECT_EQ(ch[i], 1.0f) << i; // edges keep their values
                else
                    EXPECT_TRUE(ch[i] < 1.0f && ch[i] > g) << i;
            }
        }
    }
}

TEST(ToolDispatcher, RefusesWithoutTouchingTheAudio) {
    struct Case {
        std::string id;
        ToolParams p;
        // Left as {} in most cases, which means the whole audio, so that only the parameter can be
        // the reason for the refusal.
        ProcessRange range;
        std::string message;
    };
    // The audio has 4410 frames, so 100…100 is empty and 5000…6000 starts past the end. 22050 Hz
    // is half the sample rate and already out of range. For the gains, 1000 dB is a factor of
    // 10^50, beyond the float maximum of about 3.4·10^38, and −1000 dB is 10^-50, which becomes
    // zero as a float.
    const std::vector<Case> cases = {
        {"trim_gain", {}, {100, 100}, "invalid range"},
        {"trim_gain", {}, {5000, 6000}, "invalid range"},
        {"Trim_Gain", {}, {}, "unknown toolID: Trim_Gain"},
        {"apply_high_pass", params({{"freq", 22050}}), {}, "apply_high_pass: freq out of range"},
        {"apply_high_pass", params({{"freq", 0}}), {}, "apply_high_pass: freq out of range"},
        {"apply_high_pass",
         params({{"freq", kNaN}}),
         {},
         "apply_high_pass: freq is not a finite number"},
        {"apply_high_pass", params({{"q", kInf}}), {}, "apply_high_pass: q is not a finite number"},
        {"apply_eq_cut", params({{"freq", -50}}), {}, "apply_eq_cut: freq out of range"},
        {"apply_eq_cut", params({{"gain", kNaN}}), {}, "apply_eq_cut: gain is not a finite number"},
        {"filter_curve_eq", params({}, {{100, 3}}), {}, "filter_curve_eq: need ≥2 breakpoints"},
        {"filter_curve_eq",
         params({}, {{100, 3}, {kNaN, 1}}),
         {},
         "filter_curve_eq: points must be finite numbers"},
        {"apply_compressor",
         params({{"attack", -1}}),
         {},
         "apply_compressor: attack must not be negative"},
        {"apply_compressor",
         params({{"release", kInf}}),
         {},
         "apply_compressor: release is not a finite number"},
        {"apply_compressor",
         params({{"threshold", kNaN}}),
         {},
         "apply_compressor: threshold is not a finite number"},
        {"apply_limiter",
         params({{"release", -80}}),
         {},
         "apply_limiter: release must not be negative"},
        {"apply_limiter",
         params({{"ceiling", -kInf}}),
         {},
         "apply_limiter: ceiling is not a finite number"},
        {"apply_limiter",
         params({{"mode", kNaN}}),
         {},
         "apply_limiter: mode is not a finite number"},
        {"apply_exciter",
         params({{"split_freq", 30000}}),
         {},
         "apply_exciter: split_freq out of range"},
        {"apply_exciter",
         params({{"drive", kNaN}}),
         {},
         "apply_exciter: drive is not a finite number"},
        {"trim_gain", params({{"db", kInf}}), {}, "trim_gain: db is not a finite number"},
        // Gains whose linear factor overflows or vanishes would leave ∞ or NaN samples.
        {"trim_gain", params({{"db", 1000}}), {}, "trim_gain: db out of range"},
        {"apply_eq_cut", params({{"gain", 2000}}), {}, "apply_eq_cut: gain out of range"},
        {"apply_limiter",
         params({{"mode", 1}, {"ceiling", -1000}}),
         {},
         "apply_limiter: ceiling out of range"},
        {"apply_limiter",
         params({{"input_gain_db", 900}}),
         {},
         "apply_limiter: input_gain_db out of range"},
        {"apply_stereo_width",
         params({{"width_pct", kNaN}}),
         {},
         "apply_stereo_width: width_pct is not a finite number"},
        {"apply_fade",
         params({{"duration_ms", -1}}),
         {},
         "apply_fade: duration_ms must not be negative"},
        {"apply_fade",
         params({{"direction", kInf}}),
         {},
         "apply_fade: direction is not a finite number"},
        {"apply_loudness_normalize",
         params({{"target_lufs", kNaN}}),
         {},
         "apply_loudness_normalize: target_lufs is not a finite number"},
        {"apply_gain_envelope",
         params({}, {{10, 0}}),
         {},
         "apply_gain_envelope: need ≥2 breakpoints"},
        {"apply_gain_envelope",
         params({}, {{10, 0}, {5, -6}}),
         {},
         "apply_gain_envelope: points must be sorted by frame"},
        {"apply_gain_envelope",
         params({}, {{10, 0}, {20, kInf}}),
         {},
         "apply_gain_envelope: points must be finite numbers"},
        {"apply_gain_envelope",
         params({}, {{10, 0}, {20, 5000}}),
         {},
         "apply_gain_envelope: point gain out of range"},
        {"trim_silence",
         params({{"min_duration_ms", -500}}),
         {},
         "trim_silence: min_duration_ms must not be negative"},
        {"trim_silence",
         params({{"threshold_db", kNaN}}),
         {},
         "trim_silence: threshold_db is not a finite number"},
        // Misspelt names are refused rather than left at their defaults.
        {"apply_loudness_normalize",
         params({{"targetLUFS", -8}, {"ceiling", -0.3}}),
         {},
         "apply_loudness_normalize: unknown parameter 'ceiling' (accepted: target_lufs, "
         "true_peak_db)"},
        {"apply_limiter",
         params({{"ceiling", -1}, {"Release", 50}}),
         {},
         "apply_limiter: unknown parameter 'Release' (accepted: ceiling, release, "
         "input_gain_db, mode)"},
        {"filter_curve_eq",
         params({{"gain", 3}}, {{100, 3}, {1000, -3}}),
         {},
         "filter_curve_eq: unknown parameter 'gain' (it takes none)"},
    };
    // Kept apart from the graphs, which each start from it, so it also serves as the reference
    // afterwards.
    const PlanarChannels original = testaudio::noise(0.5, 4410);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + " → " + c.message);
        auto audio = makeGraph(original);
        std::string error;
        EXPECT_FALSE(
            succeeded(quillbarrow::tools::applyTool(audio, c.id, c.p, c.range, {}), &error));
        // The whole text is compared, including the accepted names and their order, so adding or
        // renaming a tool's parameter can change the expected messages above.
        EXPECT_EQ(error, c.message);
        // Exact equality and a revision still at 0 mean that a tool has to check all its
        // parameters before it writes the first sample.
        EXPECT_EQ(audio.channels, original);
        EXPECT_EQ(audio.revision, 0);
    }
}

TEST(ToolDispatcher, NoAudioAndNullErrorPointer) {
    // A default graph holds no audio, and this is reported even though the tool id and the
    // parameters are fine.
    AudioGraph empty;
    std::string error;
    EXPECT_FALSE(succeeded(quillbarrow::tools::applyTool(empty, "trim_gain", {}, {}, {}), &error));
    EXPECT_EQ(error, "no audio loaded");
    auto audio = makeGraph(testaudio::sine(440, 0.5, 44100, 100));
    // Without a place for the message the failure must still come back as the result.
    EXPECT_FALSE(succeeded(quillbarrow::tools::applyTool(audio, "nope", {}, {}, {})));
}

TEST(ToolDispatcher, HighPassFrequencyJustBelowNyquistIsAccepted) {
    // The counterpart to the refusal of 22050 Hz: the upper limit itself is excluded, but a value
    // 0.1 Hz below it passes.
    auto audio = makeGraph(testaudio::sine(440, 0.5, 44100, 1000));
    EXPECT_EQ(run(audio, "apply_high_pass", params({{"freq", 22049.9}})), "");
}

TEST(ToolDispatcher, KnowsExactlyTheThirteenTools) {
    // A new tool has to be added to this list by hand, as nothing here counts the ids the
    // dispatcher knows.
    for (const char* id :
         {"apply_high_pass", "apply_eq_cut", "filter_curve_eq", "apply_compressor", "apply_limiter",
          "apply_exciter", "trim_gain", "apply_stereo_width", "apply_fade",
          "apply_loudness_normalize", "apply_gain_envelope", "trim_silence", "analyze_state"})
        EXPECT_TRUE(isHostNative(id)) << id;
    // Ids match exactly: a different case, a trailing space or an empty string is not forgiven.
    for (const char* id : {"", "Apply_Limiter", "apply_limiter ", "normalize", "apply_gate"})
        EXPECT_FALSE(isHostNative(id)) << id;
}

TEST(ToolDispatcher, AnalyzeStateChangesNothingAndReportsStartAndEnd) {
    const PlanarChannels original = testaudio::noise(0.3, 5000);
    auto audio = makeGraph(original);
    std::vector<double> seen;
    // The made-up parameter is accepted here, whereas the tools in the refusal test reject names
    // they don't know.
    EXPECT_EQ(run(audio, "analyze_state", params({{"anything", 3}}), {10, 20},
                  [&](double f) { seen.push_back(f); }),
              "");
    // Exactly two reports: the start and the end, with nothing between.
    EXPECT_EQ(seen, (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(audio.channels, original);
    EXPECT_EQ(audio.revision, 0);
}

TEST(ToolDispatcher, ProgressRisesInStepsOfAtMost65536Samples) {
    // 300,000 stereo frames: 600,000 samples, so at most 9 intermediate reports.
    auto audio = makeGraph(testaudio::noise(0.3, 300000));
    for (const char* id : {"trim_gain", "apply_compressor", "apply_limiter", "apply_exciter",
                           "apply_eq_cut", "apply_loudness_normalize"}) {
        SCOPED_TRACE(id);
        std::vector<double> seen;
        // The five tools other than trim_gain must accept __pre_lufs, although the refusal
        // messages expected above for the limiter and the loudness tool don't list it among the
        // accepted names.
        ToolParams p =
            std::string(id) == "trim_gain" ? params({{"db", -1}}) : params({{"__pre_lufs", -20}});
        ASSERT_EQ(run(audio, id, p, {}, [&](double f) { seen.push_back(f); }), "");
        // Three reports mean at least one between start and end; stopping here also keeps front()
        // and back() from reading an empty vector.
        ASSERT_GE(seen.size(), 3u);
        EXPECT_EQ(seen.front(), 0.0);
        EXPECT_EQ(seen.back(), 1.0);
        // The loudness tool reads the audio for its model and may check several gains before
        // its final pass, and adds 0.0 and 0.4.
        const size_t passes = std::string(id) == "apply_loudness_normalize" ? 9 : 1;
        // The division is in integers: 600000 / 65536 is 9, so a single pass may report up to 13
        // times and the loudness tool up to 85. The 4 leaves room for the start, the end and the
        // two extra reports.
        EXPECT_LE(seen.size(), 4 + passes * (600000 / 65536));
        for (size_t i = 1; i < seen.size(); ++i) {
            // Equal neighbours are allowed, so a repeated value is no failure, but a step back is.
            // With the first value at 0.0 this keeps all reports from 0 to 1.
            EXPECT_GE(seen[i], seen[i - 1]);
            EXPECT_LE(seen[i], 1.0);
        }
    }
}

TEST(ToolDispatcher, EveryChangeAdvancesTheRevision) {
    struct Case {
        std::string id;
        ToolParams p;
    };
    // trim_silence and analyze_state are not in this list; the latter is expected to leave the
    // revision alone. The curve and the envelope get two points each, the fewest they accept.
    const std::vector<Case> cases = {
        {"apply_high_pass", {}},
        {"apply_eq_cut", {}},
        {"apply_compressor", {}},
        {"apply_limiter", {}},
        {"apply_exciter", {}},
        {"trim_gain", params({{"db", 1}})},
        {"apply_stereo_width", params({{"width_pct", 50}})},
        {"apply_fade", {}},
        {"filter_curve_eq", params({}, {{100, 2}, {1000, -2}})},
        {"apply_gain_envelope", params({}, {{0, 0}, {100, -6}})},
        {"apply_loudness_normalize", params({{"__pre_lufs", -20}})},
    };
    for (const auto& c : cases) {
        // Each tool gets its own graph, starting at revision 0, so an earlier tool's change can't
        // make a later one pass.
        auto audio = makeGraph(testaudio::noise(0.3, 2000));
        ASSERT_EQ(run(audio, c.id, c.p), "") << c.id;
        // Only an advance is required, not a step of exactly one, so a tool may raise the revision
        // more than once in a run.
        EXPECT_GT(audio.revision, 0) << c.id;
    }
}
