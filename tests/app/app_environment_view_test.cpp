// Navigation of the waveform through the application state: seeking moves cursor and playhead
// and keeps them in view, zoom and fit publish the view, reveal logs and frames a range, the
// synchronous peak sources, and beat grids asked for only when the visible stretch needs one.
#include "loaded_audio.h"

#include "playback/playback_engine.h"
#include "support/event_waits.h"
#include "support/state_access.h"

using namespace morrowdale;

namespace {

constexpr uint32_t kRate = 44100;
constexpr int64_t kFrames = int64_t(40) * kRate;

class AppViewNavigation : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto music = testaudio::clicks(120.0, kRate, size_t(kFrames), 2);
        ASSERT_TRUE(apptest::openAndSettle(state, apptest::writeTestWav("view.wav", music)));
        state.view().setWaveformCanvasWidth(1000.0);
    }
    void show(int64_t start, double framesPerPixel) {
        state.view().setViewport({state.view().viewport().totalFrames, start, framesPerPixel});
    }

    AppEnvironment state{apptest::environment()};
};

} // namespace

TEST_F(AppViewNavigation, SeekMovesCursorAndPlayheadWithinTheAudio) {
    show(0, 441.0); // 10 s visible
    struct Case {
        int64_t from;
        double seconds;
        int64_t cursor;
        int64_t viewStart;
    } cases[] = {
        {0, 5.0, 5 * kRate, 0},                            // stays in view
        {8 * kRate, 5.0, 13 * kRate, 13 * kRate - 330750}, // three quarters across
        {13 * kRate, -12.0, kRate, 0},                     // a quarter across, held at 0
        {kRate, 1000.0, kFrames, kFrames - 441000},        // stops at the end
        {kRate, -1000.0, 0, 0},
    };
    for (const Case& c : cases) {
        state.view().setEditCursorFrame(c.from);
        state.view().seekBy(c.seconds);
        EXPECT_EQ(state.view().editCursorFrame(), c.cursor) << c.seconds;
        EXPECT_EQ(state.playback().playheadFrame(), c.cursor) << c.seconds;
        EXPECT_EQ(state.view().viewport().startFrame, c.viewStart) << c.seconds;
    }
}

TEST_F(AppViewNavigation, ZoomFitScrollAndRevealPublishTheView) {
    const qsizetype logBefore = apptest::logLines().size();
    show(0, 441.0);
    state.playback().seek(5 * kRate); // in view: the zoom anchor
    state.view().zoom(0.5);
    EXPECT_EQ(state.view().viewport().framesPerPixel, 220.5);
    EXPECT_EQ(state.view().viewport().startFrame,
              5 * kRate - 110250); // the playhead keeps its pixel
    state.view().scrollBy(1);
    EXPECT_EQ(state.view().viewport().startFrame, 5 * kRate - 110250 + 220500);

    const int64_t token = state.view().fitToken();
    state.view().fitView();
    EXPECT_EQ(state.view().viewport(), (WaveformViewport{kFrames, 0, 1.0}));
    EXPECT_EQ(state.view().fitToken(), token + 1);

    state.view().revealRange(10 * kRate, 16 * kRate);
    EXPECT_EQ(state.view().viewport(), (WaveformViewport{kFrames, 8 * kRate, 441.0}));
    const QString log = apptest::newLogLines(logBefore).join(u'\n');
    EXPECT_TRUE(log.contains(u"zoom ×0.5"_qs));
    EXPECT_TRUE(log.contains(u"fit viewport"_qs));
    EXPECT_TRUE(log.contains(u"reveal [441000..705600]"_qs));

    // Nothing moves without a laid-out canvas.
    state.view().setWaveformCanvasWidth(1.0);
    state.view().zoom(2.0);
    state.view().revealRange(0, kRate);
    EXPECT_EQ(state.view().viewport(), (WaveformViewport{kFrames, 8 * kRate, 441.0}));
}

TEST_F(AppViewNavigation, PeakSourcesCutTheOverviewToTheRange) {
    const auto whole = state.view().waveformPeaksInRange(0, kFrames, 100);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), 200);
    const auto part = state.view().waveformPeaksInRange(kFrames / 2, kFrames * 2, 10);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->size(), 20);
    EXPECT_EQ(state.view().waveformPeaksInRange(0, kFrames, 0), std::nullopt);
    EXPECT_EQ(state.view().previousStatePeaksInRange(0, kFrames, 10), std::nullopt);
    auto bandsTask = state.view().waveformBandPeaks(0, kRate, 10);
    const auto bands = QCoro::waitFor(bandsTask);
    ASSERT_TRUE(bands);
    EXPECT_EQ(bands->samples.size(), 50);
}

TEST_F(AppViewNavigation, BeatGridFollowsTheVisibleStretch) {
    // The grid of the fitted view after the open covers the whole file: let it come, drop it.
    // Waiting for it (not for a fixed time) keeps a late answer from landing after the drop.
    ASSERT_TRUE(apptest::waitUntil([&] { return state.view().beatGrid().has_value(); }));
    ASSERT_TRUE(apptest::settle(state));
    seed(state).setBeatGrid(std::nullopt);
    show(10 * kRate, 441.0); // 10 s visible: a grid of [0, 35 s]
    ASSERT_TRUE(apptest::waitUntil([&] { return state.view().beatGrid().has_value(); }));
    EXPECT_EQ(state.view().beatGrid()->range, (FrameRange{0, 35 * kRate}));
    EXPECT_EQ(state.view().beatGrid()->revision, state.document().waveformRevision());
    EXPECT_NEAR(state.view().beatGrid()->bpm, 120.0, 1.0);
    const QUuid request = state.view().beatGridRequest();

    show(12 * kRate, 441.0);                               // still covered: no new request
    apptest::waitForTimer(std::chrono::milliseconds(300)); // past the viewport's debounce
    ASSERT_TRUE(apptest::settle(state));
    EXPECT_EQ(state.view().beatGridRequest(), request);

    // A new revision drops the grid and asks again for the same view.
    seed(state).setWaveformRevision(state.document().waveformRevision() + 1);
    EXPECT_EQ(state.view().beatGrid(), std::nullopt);
    ASSERT_TRUE(apptest::waitUntil([&] { return state.view().beatGrid().has_value(); }));
    EXPECT_NE(state.view().beatGridRequest(), request);
    EXPECT_EQ(state.view().beatGrid()->revision, state.document().waveformRevision());

    // An answer for an older request or another revision of the audio is never published.
    QList<int64_t> published;
    QObject::connect(&state.view(), &ViewNavigation::beatGridChanged, [&] {
        if (state.view().beatGrid()) published.append(state.view().beatGrid()->revision);
    });
    seed(state).setBeatGrid(std::nullopt);
    const int64_t old = state.document().waveformRevision();
    state.view().requestBeatGrid();
    seed(state).setWaveformRevision(old + 1);
    ASSERT_TRUE(apptest::settle(state));
    EXPECT_EQ(published, QList<int64_t>{old + 1});
}
