// The mix check and the timing-jump measurement through the bridge.
#include "bridge/qb_host.h"
#include "scan/worker_threads.h"
#include "support/host_error.h"
#include "support/host_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <system_error>

using namespace quillbarrow;

namespace {

// Every WAV in these tests is written at this rate. Findings are compared in seconds, while a
// timing jump is compared in frames, so its expected values are seconds times this.
constexpr uint32_t kRate = 22050;

// Stereo kicks at 120 BPM with a second of silence at 20 s; from 40.1 s the beats land 40 ms
// later.
testaudio::PlanarChannels kickMix(double seconds) {
    std::vector<float> x(static_cast<size_t>(seconds * kRate), 0.0f);
    // Beats fall at 0.25 s, 0.75 s and so on, values a double holds exactly, so the sum doesn't
    // drift over a long mix.
    for (double t = 0.25; t < seconds; t += 0.5) {
        // The first late beat is the one due at 40.25 s, which lands at 40.29 s and leaves one gap
        // of 0.54 s. The beats after it are again 0.5 s apart.
        const auto first = static_cast<size_t>(std::llround((t >= 40.1 ? t + 0.04 : t) * kRate));
        for (size_t i = 0; i < kRate / 5 && first + i < x.size(); ++i) {
            const double s = static_cast<double>(i) / kRate;
            x[first + i] += static_cast<float>(0.8 * std::exp(-s / 0.05) *
                                               std::sin(2.0 * std::numbers::pi * 60.0 * s));
        }
    }
    // This wipes the kicks at 20.25 s and 20.75 s. In a mix shorter than 20 s the start index is
    // already past the end, so nothing is touched.
    for (size_t i = 20 * kRate; i < 21 * kRate && i < x.size(); ++i) x[i] = 0.0f;
    return {x, x};
}

class HostScan : public ::testing::Test {
  protected:
    // The three files are written once for the whole suite and only read by the tests, while each
    // test gets a fresh host.
    static void SetUpTestSuite() {
        dir_ = new testaudio::TempDir;
        testaudio::writeWav(dir_->file("mix.wav"), kickMix(60.0), kRate);
        testaudio::writeWav(dir_->file("short.wav"), kickMix(5.0), kRate);
        testaudio::writeWav(dir_->file("eight.wav"), kickMix(8.0), kRate);
    }
    static void TearDownTestSuite() { delete dir_; }
    void open(const std::string& name) { ASSERT_TRUE(host.openURL(dir_->file(name))); }

    static inline testaudio::TempDir* dir_ = nullptr;
    QBHost host;
};

} // namespace

TEST_F(HostScan, NoAudioLoaded) {
    QBError error;
    EXPECT_FALSE(keepError(host.scanMixProblems(), error));
    EXPECT_EQ(error.code, 8);
    EXPECT_EQ(error.message, "no audio loaded");
    // This call words its refusal differently from the scan, with a capital and a full stop, and
    // the exact text is checked.
    EXPECT_FALSE(keepError(host.locateTimingJumpFrom(10.0, 14.0, 120.0), error));
    EXPECT_EQ(error.code, 8);
    EXPECT_EQ(error.message, "No audio loaded.");
    EXPECT_FALSE(host.scanMixProblems()); // no place for the error: still no crash
}

TEST_F(HostScan, FindingsWithProgress) {
    open("mix.wav");
    std::vector<std::pair<double, std::string>> calls;
    QBError error;
    const auto result =
        keepError(host.scanMixProblemsWithProgress(
                      [&](double f, const std::string& stage) { calls.emplace_back(f, stage); }),
                  error);
    ASSERT_TRUE(result) << error.message;
    ASSERT_FALSE(result->empty());
    for (const QBFinding& d : *result) {
        EXPECT_NE(qbFindingKindName(d.kind), std::string("?"));
        EXPECT_LE(d.start, d.end);
    }
    EXPECT_TRUE(std::is_sorted(result->begin(), result->end(),
                               [](const auto& a, const auto& b) { return a.start < b.start; }));
    // The ordinary 0.3 s gaps between kicks must not count as silence, or the first match would
    // lie near the start of the mix.
    const auto silence = std::find_if(result->begin(), result->end(), [](const auto& d) {
        return d.kind == QBFindingKind::silence;
    });
    ASSERT_NE(silence, result->end());
    // The kick at 19.75 s lasts 0.2 s, so the quiet starts at 19.95 s and not at the wiped
    // second's own start, 20 s.
    EXPECT_NEAR(silence->start, 19.95, 0.02); // where the last kick ends
    EXPECT_EQ(silence->magnitude, 0.0);
    EXPECT_EQ(silence->period, 0.0);
    EXPECT_EQ(silence->repeats, 0);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), std::make_pair(1.0, std::string("done")));

    // Without progress: the same findings.
    const auto quiet = keepError(host.scanMixProblems(), error);
    ASSERT_TRUE(quiet);
    EXPECT_EQ(*quiet, *result);
}

TEST_F(HostScan, AFewSecondsGiveAnEmptyList) {
    open("short.wav");
    const auto result = host.scanMixProblems();
    // Success with no findings is expected here, which differs from a refused scan.
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->empty());
}

TEST_F(HostScan, AWorkerThatCannotStartIsAnErrorNotACrash) {
    open("mix.wav");
    // The return type has to be spelled out: a body that only throws would be deduced as void.
    scan::setThreadLauncherForTesting([](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread constructor failed");
    });
    QBError error;
    const auto result = keepError(host.scanMixProblems(), error);
    // Restored before any check, so that neither the scan below nor a later test meets the
    // throwing launcher.
    scan::setThreadLauncherForTesting(nullptr);
    EXPECT_FALSE(result);
    EXPECT_EQ(error.code, 8);
    EXPECT_NE(error.message.find("thread constructor failed"), std::string::npos) << error.message;
    // The audio is untouched and the next scan works.
    EXPECT_EQ(host.totalFrames(), static_cast<int64_t>(60 * kRate));
    EXPECT_TRUE(host.scanMixProblems());
}

TEST_F(HostScan, LocatesATimingJumpInFramesOfTheAudio) {
    open("mix.wav");
    // With a hint of 0 the beat length must still come out as that of 120 BPM.
    for (double hint : {120.0, 0.0}) {
        QBError error;
        const auto jump = keepError(host.locateTimingJumpFrom(36.0, 44.0, hint), error);
        ASSERT_TRUE(jump) << error.message;
        EXPECT_EQ(jump->valid, true);
        // The expected frame is about 888394, give or take 441; the step is 882 frames and the
        // beat 11025.
        EXPECT_NEAR(jump->atFrame, (40.25 + 0.04) * kRate, 0.02 * kRate);
        EXPECT_NEAR(jump->stepFrames, 0.04 * kRate, 0.003 * kRate);
        EXPECT_NEAR(jump->beatFrames, 0.5 * kRate, 0.002 * kRate);
    }
}

TEST_F(HostScan, LocateRefusesWhatItCannotMeasure) {
    open("eight.wav");
    QBError error;
    EXPECT_FALSE(keepError(host.locateTimingJumpFrom(2.0, 4.0, 120.0), error));
    EXPECT_EQ(error.code, 8);
    EXPECT_EQ(error.message, "Too little audio around the flag.");

    open("mix.wav");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The first element is spelled as a pair to fix the list's type for the bare braces after it.
    for (const auto& [from, to] : {std::pair{nan, 10.0}, {10.0, inf}, {-inf, 10.0}}) {
        error = {};
        EXPECT_FALSE(keepError(host.locateTimingJumpFrom(from, to, 120.0), error));
        EXPECT_EQ(error.code, 8);
        EXPECT_FALSE(error.message.empty());
    }
    // Far outside the audio, or a reversed range: an answer without a jump, never a crash.
    for (const auto& [from, to] : {std::pair{1e300, 1e300 + 1}, {-50.0, -40.0}}) {
        error = {};
        const auto jump = keepError(host.locateTimingJumpFrom(from, to, 120.0), error);
        if (jump)
            EXPECT_EQ(jump->valid, false);
        else
            EXPECT_EQ(error.message, "Too little audio around the flag.");
    }
    // Unlike a NaN bound, a NaN hint is not refused here: the call succeeds and reports no jump.
    const auto reversed = keepError(host.locateTimingJumpFrom(44.0, 36.0, nan), error);
    ASSERT_TRUE(reversed);
    EXPECT_EQ(reversed->valid, false);
}
