// QBHost::applyTool: measuring around the tool, parameters and points from the call, errors,
// progress and the checkpoint of the processed audio.
#include "bridge/qb_host.h"
#include "model/metrics.h"
#include "support/host_error.h"
#include "support/host_fixture.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace testaudio;

namespace {

constexpr uint32_t kRate = 44100;

std::vector<float> channel(QBHost& host, int64_t c) {
    std::vector<float> out(static_cast<size_t>(host.totalFrames()));
    EXPECT_TRUE(host.copyPCMChannel(c, out.data(), static_cast<int64_t>(out.size())));
    return out;
}

QBToolCall call(std::string id, nlohmann::json params = nlohmann::json::object(),
                std::optional<nlohmann::json> points = std::nullopt) {
    return QBToolCall{std::move(id), std::move(params), std::move(points)};
}

// Integrated loudness of generated channels, as the engine measures it.
double lufsOf(const PlanarChannels& channels) {
    quillbarrow::AudioGraph g;
    g.sampleRate = kRate;
    g.channels = channels;
    return quillbarrow::metrics::compute(g).lufsIntegrated;
}

class HostTools : public testing::Test {
  protected:
    void open(const PlanarChannels& channels) { openInHost(host, dir, channels, kRate); }
    QBHost host;
    TempDir dir;
};

} // namespace

TEST_F(HostTools, RefusesWithoutAudioOrCall) {
    QBError error;
    const QBToolCall gain = call("trim_gain");
    EXPECT_FALSE(keepError(host.applyTool(&gain), error));
    EXPECT_EQ(error.code, 8);
    EXPECT_EQ(error.message, "no audio loaded");
    open(sine(440, 0.5, kRate, 1000));
    EXPECT_FALSE(keepError(host.applyTool(nullptr, 0, 0), error));
    EXPECT_EQ(error.code, 8);
    EXPECT_EQ(error.message, "tool call is nil");
}

TEST_F(HostTools, ToolFailuresAreCode4AndChangeNothing) {
    const PlanarChannels original = noise(0.4, 20000);
    open(original);
    struct Case {
        QBToolCall c;
        int64_t start, end;
        std::string message;
    };
    const std::vector<Case> cases = {
        {call("normalize"), 0, 0, "applyTool failed: unknown toolID: normalize"},
        {call("trim_gain"), 30000, 40000, "applyTool failed: invalid range"},
        {call("apply_compressor", {{"attack", -5}}), 0, 0,
         "applyTool failed: apply_compressor: attack must not be negative"},
        {call("apply_high_pass", {{"freq", 30000}}), 0, 0,
         "applyTool failed: apply_high_pass: freq out of range"},
        // A point lacking "gain" is skipped, leaving one.
        {call("filter_curve_eq", {},
              nlohmann::json::array({{{"freq", 100}, {"gain", 3}}, {{"freq", 900}}})),
         0, 0, "applyTool failed: filter_curve_eq: need ≥2 breakpoints"},
    };
    for (const auto& c : cases) {
        QBError error;
        EXPECT_FALSE(keepError(host.applyTool(&c.c, c.start, c.end), error));
        EXPECT_EQ(error.code, 4);
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(channel(host, 0), original[0]);
    }
    EXPECT_EQ(host.takeCheckpoint().value(), 1); // no failed call took one
}

TEST_F(HostTools, ProgressRunsToTheFixedSteps) {
    open(noise(0.4, 300000));
    std::vector<double> seen;
    const QBToolCall c = call("apply_compressor");
    ASSERT_TRUE(host.applyTool(&c, 0, 0, [&](double f) { seen.push_back(f); }));
    ASSERT_GE(seen.size(), 6u);
    const std::vector<double> tail(seen.end() - 4, seen.end());
    EXPECT_EQ(tail, (std::vector<double>{0.85, 0.95, 0.98, 1.0}));
    EXPECT_EQ(seen.front(), 0.0);
    for (size_t i = 0; i + 4 < seen.size(); ++i) {
        EXPECT_GE(seen[i], 0.0);
        EXPECT_LE(seen[i], 0.85);
    }
}

TEST_F(HostTools, CheckpointHoldsTheStateAfterTheTool) {
    open(PlanarChannels(2, std::vector<float>(5000, 0.8f)));
    const QBToolCall c = call("trim_gain", {{"db", -6.0206}});
    QBError error;
    const auto first = keepError(host.applyTool(&c), error);
    ASSERT_TRUE(first) << error.message;
    const auto second = keepError(host.applyTool(&c), error);
    ASSERT_TRUE(second) << error.message;
    EXPECT_EQ(second->newCheckpointID, first->newCheckpointID + 1);
    EXPECT_NEAR(channel(host, 1)[100], 0.2f, 1e-5f);
    ASSERT_TRUE(keepError(host.rollbackTo(first->newCheckpointID), error)) << error.message;
    EXPECT_NEAR(channel(host, 1)[100], 0.4f, 1e-5f);
    // The second call's "before" is the first call's "after".
    EXPECT_NEAR(second->preMetrics.peakDbfs, first->postMetrics.peakDbfs, 1e-9);
    EXPECT_NEAR(first->postMetrics.peakDbfs - first->preMetrics.peakDbfs, -6.02, 0.01);
}

TEST_F(HostTools, ParametersPointsAndRangeFromTheCall) {
    struct Case {
        std::string name;
        QBToolCall c;
        int64_t start, end;
        size_t frame;
        float expected; // value of a 1.0 sample after the tool
    };
    using nlohmann::json;
    const std::vector<Case> cases = {
        {"string parameter ignored: default 0 dB", call("trim_gain", {{"db", "-6"}}), 0, 0, 10,
         1.0f},
        {"number parameter used", call("trim_gain", {{"db", -6.0}}), 0, 0, 10, 0.501187f},
        // −100 and −1 are read as 0: the whole audio, so the first frame is processed too.
        {"negative bounds", call("trim_gain", {{"db", -6.0}}), -100, -1, 0, 0.501187f},
        {"descending points are sorted",
         call("apply_gain_envelope", {},
              json::array({{{"freq", 2000}, {"gain", -6}}, {{"freq", 1000}, {"gain", 0}}})),
         0, 0, 1500, 0.707946f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QBHost h;
        openInHost(h, dir, PlanarChannels(2, std::vector<float>(4000, 1.0f)), kRate);
        QBError error;
        ASSERT_TRUE(keepError(h.applyTool(&c.c, c.start, c.end), error)) << error.message;
        EXPECT_NEAR(channel(h, 0)[c.frame], c.expected, 1e-5f);
    }
}

TEST_F(HostTools, LoudnessNormalizeReachesTheTarget) {
    // A tone at −30 LUFS brought to −14 LUFS with its sample peak at or under −1 dBFS. The
    // caller's "__pre_lufs" (here absurd) is replaced by the measured loudness.
    const double amplitude = 0.05;
    const PlanarChannels tone = sine(997, amplitude, kRate, 10 * kRate);
    const double scaled = amplitude * std::pow(10.0, (-30.0 - lufsOf(tone)) / 20.0);
    open(sine(997, scaled, kRate, 10 * kRate));
    const QBToolCall c = call("apply_loudness_normalize", {{"__pre_lufs", -200.0}});
    QBError error;
    const auto result = keepError(host.applyTool(&c), error);
    ASSERT_TRUE(result) << error.message;
    EXPECT_NEAR(result->preMetrics.lufsIntegrated, -30.0, 0.05);
    EXPECT_NEAR(result->postMetrics.lufsIntegrated, -14.0, 0.1);
    EXPECT_LE(result->postMetrics.peakDbfs, -1.0 + 1e-4);

    // A loud, peaky signal: the limiter holds the ceiling and the loudness lands near target.
    QBHost loud;
    PlanarChannels peaky = noise(0.1, 10 * kRate, 2, 5);
    for (auto& ch : peaky)
        for (size_t i = 0; i < ch.size(); i += 2 * kRate) ch[i] = 0.9f; // sparse clicks
    openInHost(loud, dir, peaky, kRate, "peaky.wav");
    const auto limited = keepError(loud.applyTool(&c), error);
    ASSERT_TRUE(limited) << error.message;
    EXPECT_GT(limited->preMetrics.lufsIntegrated, -38.0); // within the ±24 dB reach
    EXPECT_LE(limited->postMetrics.peakDbfs, -1.0 + 1e-4);
    EXPECT_NEAR(limited->postMetrics.lufsIntegrated, -14.0, 0.5);
}

TEST_F(HostTools, TrimSilenceOfSilentAudioIsRefused) {
    open(silence(3 * kRate));
    const QBToolCall c = call("trim_silence");
    QBError error;
    EXPECT_FALSE(keepError(host.applyTool(&c), error));
    EXPECT_EQ(error.code, 4);
    EXPECT_EQ(error.message, "applyTool failed: trim_silence: the audio is silent throughout");
    EXPECT_EQ(host.totalFrames(), 3 * kRate);
}

// A reading kept from before is reused only while the audio is unchanged: after a cut the
// "before" reading is of the new audio, not the cached one.
TEST_F(HostTools, BeforeReadingFollowsTheCurrentAudio) {
    PlanarChannels audio = sine(440, 0.5, kRate, kRate * 4);
    for (auto& ch : audio)
        for (size_t i = 0; i < kRate * 2; ++i) ch[i] *= 0.1f; // a quiet first half
    open(audio);
    const auto baseline = host.baselineMetrics();
    ASSERT_TRUE(baseline);
    const QBToolCall gain = call("trim_gain", {{"db", 0.0}});
    auto first = host.applyTool(&gain);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->preMetrics.lufsIntegrated, baseline->lufsIntegrated);

    ASSERT_TRUE(host.cutFramesFrom(0, kRate * 2)); // only the loud half is left
    auto second = host.applyTool(&gain);
    ASSERT_TRUE(second);
    const double louder =
        lufsOf(PlanarChannels(2, std::vector<float>(audio[0].begin() + kRate * 2, audio[0].end())));
    EXPECT_NEAR(second->preMetrics.lufsIntegrated, louder, 1e-9);
    EXPECT_GT(second->preMetrics.rmsDbfs, first->postMetrics.rmsDbfs + 2.0);
}
