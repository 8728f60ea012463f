// The bridge's fix, repair and scan operations: how answers are converted, which arguments are
// refused before they reach the engine, and that the scan runs on the low-priority pool.
#include "host/host_bridge.h"
#include "support/app_test_support.h"
#include "support/await_future.h"
#include "support/mix_signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>

using namespace morrowdale;

// The second and third findings carry kinds 9 and -1, one beyond each end of the known values, so
// four findings give two issues. The gap at 3.0 still comes before the silence at 0.5: a sort on
// that value would swap them and fail here.
TEST(MixCheckBridgeConversions, FindingsKeepTheEngineOrderWithoutUnknownKinds) {
    const std::vector<QBFinding> findings{{QBFindingKind::gap, 3.0},
                                          {static_cast<QBFindingKind>(9), 1.0},
                                          {static_cast<QBFindingKind>(-1), 2.0},
                                          {QBFindingKind::silence, 0.5}};
    const QList<MixIssue> issues = mixIssuesFromFindings(findings);
    ASSERT_EQ(issues.size(), 2);
    EXPECT_EQ(issues[0].kind, MixIssueKind::gap);
    EXPECT_EQ(issues[1].kind, MixIssueKind::silence);
    EXPECT_TRUE(mixIssuesFromFindings({}).isEmpty());
}

TEST(MixCheckBridgeConversions, RecordingPeaksAndMatches) {
    EXPECT_EQ(RecordingPeaks::fromHost({.durationSeconds = 12.5}), (RecordingPeaks{{}, 12.5}));
    EXPECT_EQ(RecordingPeaks::fromHost({.peaks = {-0.5f, 0.25f}}),
              (RecordingPeaks{{-0.5f, 0.25f}, 0.0}));

    QBTransitionMatch answer;
    answer.mixStart = 100.0;
    answer.mixEnd = 110.0;
    answer.startMixWindowStart = 99.0;
    answer.startMixWindowEnd = 98.0;
    answer.endMixWindowStart = 108.0;
    answer.endMixWindowEnd = 112.0;
    const TransitionMatch match = TransitionMatch::fromHost(answer);
    // Nothing above sets a repair id, and the converted match then carries -1.
    EXPECT_EQ(match.repairID, -1);
    // A window whose end lies before its start collapses onto the start: 99 to 98 becomes 99 to
    // 99, so later code never gets a negative length from this answer.
    EXPECT_EQ(match.startMixWindow, (SecondsWindow{99.0, 99.0}));
    // Only the mix side moves. With -2.0 the start goes from 100 to 98 and the end window from
    // 108..112 to 106..110, while the clip times stay as they were.
    const TransitionMatch moved = match.movedInMix(-2.0);
    EXPECT_EQ(moved.mixStart, 98.0);
    EXPECT_EQ(moved.endMixWindow, (SecondsWindow{106.0, 110.0}));
    EXPECT_EQ(moved.clipStart, match.clipStart);
}

TEST(MixCheckBridgeConversions, MatchOptionsSendAbsentHintsAsMinusOne) {
    MatchOptions options;
    options.radius = 30.0;
    options.endClipHint = 4.5;
    QBMatchOptions expected;
    expected.flexible = false;
    expected.startHint = -1.0;
    expected.endHint = -1.0;
    expected.radius = 30.0;
    expected.startClipHint = -1.0;
    expected.endClipHint = 4.5;
    expected.clipRadius = 15.0;
    // Just two options were set. The three hints left empty go out as -1.0, and flexible as false
    // and the clip radius as 15.0 without being asked for.
    EXPECT_EQ(options.hostOptions(), expected);
}

TEST(MixCheckBridgeConversions, MatchTimesRoundAndTheFadeTruncates) {
    TransitionMatch match;
    match.mixStart = 1.99999;
    match.mixEnd = 10.0;
    match.clipStart = 0.5;
    match.clipEnd = 8.5;
    const auto frames = match.framesAt(44100, 0.0159);
    ASSERT_TRUE(frames);
    // 1.99999 s times 44100 is 88199.56, which rounds up to 88200; cutting off the fraction would
    // start one frame early.
    EXPECT_EQ(frames->mixFrom, 88200);
    // 0.0159 s is 701.19 frames, kept as 701.
    EXPECT_EQ(frames->fade, 701);
    EXPECT_EQ(frames->clipEnd, 374850);
    // None of these values has a frame number, and converting such a double to an integer is
    // undefined in C++. framesAt therefore has to give nothing, whether the bad value is a match
    // time or the fade.
    for (double absurd : {std::numeric_limits<double>::infinity(), 1e300,
                          std::numeric_limits<double>::quiet_NaN()}) {
        TransitionMatch bad = match;
        bad.mixEnd = absurd;
        EXPECT_FALSE(bad.framesAt(44100, 0.01)) << absurd;
        EXPECT_FALSE(match.framesAt(44100, absurd)) << absurd;
    }
}

TEST(MixCheckBridge, RefusesArgumentsTheEngineMustNotSee) {
    HostBridge bridge;
    // The range runs backwards, from 100 to 50.
    auto reversed = bridge.beatGrid(100, 50, 120.0, -1, -1, 44100, 0);
    const auto grid = apptest::await(reversed);
    ASSERT_FALSE(grid);
    EXPECT_EQ(grid.error().code, quillbarrow::kQBInvalidArgument);

    auto negative = bridge.recordingPeaks(u"/nonexistent.wav"_qs, -1);
    EXPECT_FALSE(apptest::await(negative));

    TransitionMatch absurd;
    absurd.mixEnd = std::numeric_limits<double>::infinity();
    // The infinite end has no frame number, so the call ends with the bridge's own message.
    auto replacing = bridge.replaceTransition(absurd, 44100, 0.01, 0.0);
    const auto replaced = apptest::await(replacing);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().message, "The match's times do not fit the audio.");

    // Nothing was opened on this bridge, so the scan ends with an error and not with an empty list
    // of issues.
    auto scanning = bridge.scanMixProblems();
    const auto scanned = apptest::await(scanning);
    ASSERT_FALSE(scanned);
    EXPECT_EQ(scanned.error().message, "no audio loaded");
}

namespace {
// Lets the test see which pool a call occupies.
struct PoolProbe : HostBridge {
    // A snapshot that can be out of date once returned. It says something about the scan only when
    // read from inside the scan's own progress call, while that call occupies its thread.
    int busyBackgroundThreads() { return pool(Lane::background).activeThreadCount(); }
};
} // namespace

TEST(MixCheckBridge, ScanRunsOnTheLowPriorityPoolAndReportsItsStages) {
    PoolProbe bridge;
    testaudio::MixPlan plan;
    plan.seconds = 60.0;
    const auto path = apptest::writeTestWav("bridge scan.wav",
                                            testaudio::PlanarChannels{testaudio::plantedMix(plan)},
                                            testaudio::kMixRate);
    auto opening = bridge.open(QString::fromStdString(path));
    ASSERT_TRUE(apptest::await(opening));
    // Starts true and is only ever lowered, so a single progress call seen off the pool is
    // remembered to the end.
    std::atomic<bool> onBackgroundPool{true};
    std::atomic<int> calls{0};
    QString last;
    std::mutex mutex;
    auto scanning = bridge.scanMixProblems([&](double fraction, const QString& stage) {
        // Exactly one thread is expected: zero would mean the scan runs elsewhere, more than one
        // that it spreads over the pool.
        if (bridge.busyBackgroundThreads() != 1) onBackgroundPool = false;
        ++calls;
        // The counters are atomic, but assigning a QString is not, so the stage is written under
        // the lock.
        std::lock_guard lock(mutex);
        last = stage;
    });
    // The callback holds references to the locals above, so the scan must have ended before they
    // go out of scope.
    const auto issues = apptest::await(scanning);
    ASSERT_TRUE(issues) << issues.error().message;
    EXPECT_FALSE(issues->isEmpty());
    // Also keeps the pool check from passing just because the callback never ran.
    EXPECT_GT(calls.load(), 2);
    EXPECT_EQ(last, u"done"_qs);
    EXPECT_TRUE(onBackgroundPool.load());
}
