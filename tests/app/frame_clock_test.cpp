// The frame-rate probe: its arithmetic on made-up times (publishing only on a change of the
// rounded rate, the 2.5 s window, the warm-up), the clock itself on an injected clock, and one
// real stall of the GUI thread.
#include "support/app_test_support.h"
#include "support/event_waits.h"

#include "playback/frame_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace morrowdale;
using namespace std::chrono_literals;

namespace {

constexpr double kInterval = FrameRateEstimator::kProbeInterval;

// Probes every 50 ms from `from` to `to`; the GUI thread answers each at once unless the probe
// falls in [stallFrom, stallTo). Returns what was handed out for publishing, with its time.
struct Published {
    double t;
    FrameRateEstimator::Estimate estimate;
};
std::vector<Published> run(FrameRateEstimator& est, double from, double to, double stallFrom = -1,
                           double stallTo = -1) {
    std::vector<Published> out;
    for (double t = from; t < to - 1e-9; t += kInterval) {
        if (auto e = est.probe(t)) out.push_back({t, *e});
        if (t < stallFrom || t >= stallTo) est.heartbeat(t + 0.001);
    }
    return out;
}

} // namespace

TEST(FrameRateEstimator, SteadyThreadPublishesNothing) {
    FrameRateEstimator est(0.0);
    EXPECT_TRUE(run(est, kInterval, 10.0).empty());
}

TEST(FrameRateEstimator, StallLowersTheRateUntilItLeavesTheWindow) {
    FrameRateEstimator est(0.0);
    // No heartbeat answers the probes from 2.0 s to 2.3 s: a GUI thread blocked for 0.3 s.
    const auto published = run(est, kInterval, 6.0, 2.0, 2.3);
    ASSERT_GE(published.size(), 3u);
    // Falling estimates 1 / (lag − 0.05) while the lag grows, all past the warm-up.
    for (size_t i = 0; i + 1 < published.size(); ++i) {
        EXPECT_TRUE(published[i].estimate.warm);
        if (i > 0) EXPECT_LT(published[i].estimate.fps, published[i - 1].estimate.fps);
    }
    const auto lowest = published[published.size() - 2];
    EXPECT_NEAR(lowest.estimate.fps, 1.0 / (0.35 - kInterval), 0.5);
    // Back to 60 in one step once the stall's samples are 2.5 s old.
    EXPECT_EQ(published.back().estimate.fps, 60.0);
    EXPECT_NEAR(published.back().t, lowest.t + FrameRateEstimator::kWindow, 0.06);
}

TEST(FrameRateEstimator, PublishesOnlyWhenTheRoundedRateChanges) {
    struct Case {
        double lag; // of the one probe after a 60 fps start
        bool published;
    };
    const Case cases[] = {
        {kInterval + 1.0 / 59.6, false}, // 59.6 rounds to 60
        {kInterval + 1.0 / 59.4, true},  // 59.4 rounds to 59
        {kInterval + 1.0 / 30.0, true},
        {kInterval + 0.001, false}, // smooth: 60
    };
    for (const auto& c : cases) {
        FrameRateEstimator est(0.0);
        est.heartbeat(10.0);
        EXPECT_EQ(est.probe(10.0 + c.lag).has_value(), c.published) << c.lag;
    }
    // 30.4 after 30 rounds the same and stays unpublished; 29.4 does not.
    FrameRateEstimator est(0.0);
    est.heartbeat(10.0);
    ASSERT_TRUE(est.probe(10.0 + kInterval + 1.0 / 30.0));
    est.heartbeat(10.5);
    EXPECT_FALSE(est.probe(10.5 + kInterval + 1.0 / 30.4));
    est.heartbeat(11.0);
    const auto e = est.probe(11.0 + kInterval + 1.0 / 29.4);
    ASSERT_TRUE(e);
    EXPECT_NEAR(e->fps, 29.4, 1e-9);
}

TEST(FrameRateEstimator, StallInTheFirstSecondIsNotWarm) {
    FrameRateEstimator est(100.0);
    const auto published = run(est, 100.05, 100.9, 100.3, 100.6);
    ASSERT_FALSE(published.empty());
    for (const auto& p : published) EXPECT_FALSE(p.estimate.warm);
}

// With an injected clock the published values are exact: a stall inside the first second moves
// the estimate but not the minimum; after it both.
TEST(FrameClock, InjectedClockWarmUpAndMinimum) {
    std::atomic<double> now{0.0};
    FrameClock clock([&] { return now.load(); });
    apptest::drainEvents();
    EXPECT_EQ(clock.effectiveFPS(), 60.0);

    // The GUI thread is held while the probe looks (the sleeps stand for a busy window thread);
    // the published values are then waited for as they arrive.
    now = 0.5; // the GUI thread seems to have slept half a second since its last heartbeat
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(apptest::waitUntil([&] { return clock.effectiveFPS() != 60.0; }));
    EXPECT_DOUBLE_EQ(clock.effectiveFPS(), 1.0 / (0.5 - kInterval));
    EXPECT_EQ(clock.minFPS(), 60.0);

    now = 1.5; // now a full second, past the warm-up
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(apptest::waitUntil([&] { return clock.minFPS() != 60.0; }));
    EXPECT_DOUBLE_EQ(clock.effectiveFPS(), 1.0 / (1.0 - kInterval));
    EXPECT_DOUBLE_EQ(clock.minFPS(), 1.0 / (1.0 - kInterval));
}

// One real stall of 300 ms on the GUI thread: the minimum falls to 1 / 0.3 s or below (a loaded
// machine may hold the thread longer still, never shorter).
TEST(FrameClock, RealStallLowersTheMinimum) {
    FrameClock clock;
    apptest::waitForTimer(1200ms); // the warm-up is a second of the clock: it must pass
    const double before = clock.minFPS();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(apptest::waitUntil([&] { return clock.minFPS() < 8.0; }));
    EXPECT_LE(clock.minFPS(), before);
}

TEST(FrameClock, DestroyedWithJobsQueued) {
    auto clock = std::make_unique<FrameClock>();
    std::this_thread::sleep_for(200ms); // heartbeats and an estimate wait in the queue
    clock.reset();
    apptest::drainEvents();
}
