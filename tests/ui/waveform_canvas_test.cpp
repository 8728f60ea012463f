// The waveform canvas under synthetic pointer and wheel events: selections, edge drags, clicks,
// double-clicks, modifier clicks, the lock, the wheel, the zoom button, the hover cursor and the
// detailed-peak requests.
#include "support/ui_test_support.h"

#include "waveform/waveform_canvas.h"

#include <QToolButton>

using namespace morrowdale;
using namespace morrowdale::waveform;

namespace {

// A canvas 1000 × 180 over 1,000,000 frames at 100 frames a point, with what it reports.
struct CanvasFixture : ::testing::Test {
    WaveformCanvas canvas;
    std::vector<int64_t> seeks, playheadSeeks, downbeats;
    std::vector<FrameRange> zooms;
    std::vector<WaveformViewport> viewports;

    void SetUp() override {
        canvas.resize(1000, 180);
        canvas.setViewport({1000000, 0, 100.0});
        QObject::connect(&canvas, &WaveformCanvas::seekRequested,
                         [this](int64_t f) { seeks.push_back(f); });
        QObject::connect(&canvas, &WaveformCanvas::playheadSeekRequested,
                         [this](int64_t f) { playheadSeeks.push_back(f); });
        QObject::connect(&canvas, &WaveformCanvas::setDownbeatRequested,
                         [this](int64_t f) { downbeats.push_back(f); });
        QObject::connect(&canvas, &WaveformCanvas::zoomToSelectionRequested,
                         [this](FrameRange r) { zooms.push_back(r); });
        QObject::connect(&canvas, &WaveformCanvas::viewportEdited,
                         [this](const WaveformViewport& v) { viewports.push_back(v); });
        canvas.show();
    }
    const std::optional<WaveformSelection>& selection() const { return canvas.scene().selection; }
    int64_t cursor() const { return canvas.scene().editCursorFrame; }
};

} // namespace

TEST_F(CanvasFixture, DraggingLeftSelectsBackwardsAndPutsTheCursorAtTheSmallerEnd) {
    uitest::drag(&canvas, {500, 90}, {200, 120});
    EXPECT_EQ(selection(), (WaveformSelection{50000, 20000}));
    EXPECT_EQ(cursor(), 20000);
    EXPECT_EQ(seeks, (std::vector<int64_t>{20000}));
    EXPECT_TRUE(playheadSeeks.empty());
}

TEST_F(CanvasFixture, ClicksPlaceTheCursorAndClearTheSelection) {
    canvas.setSelection(WaveformSelection{1000, 9000});
    // Two points sideways and any distance up and down is still a click.
    uitest::press(&canvas, {300, 20});
    uitest::move(&canvas, {302, 170});
    uitest::release(&canvas, {302, 170});
    EXPECT_EQ(selection(), std::nullopt);
    EXPECT_EQ(cursor(), 30200);
    EXPECT_EQ(seeks, (std::vector<int64_t>{30200}));
    // A click beyond the audio clamps to its ends.
    canvas.setViewport({1000000, 990000, 100.0});
    uitest::click(&canvas, {400, 90});
    EXPECT_EQ(cursor(), 1000000);
}

TEST_F(CanvasFixture, DoubleClickMovesOnlyThePlayhead) {
    uitest::doubleClick(&canvas, {250, 90});
    // The first click is a plain click, the double-click only seeks the playhead, and the release
    // that follows Qt's double-click event is no third click.
    EXPECT_EQ(seeks, (std::vector<int64_t>{25000}));
    EXPECT_EQ(playheadSeeks, (std::vector<int64_t>{25000}));
    EXPECT_EQ(cursor(), 25000);
}

TEST_F(CanvasFixture, ModifierClicks) {
    canvas.setEditCursorFrame(40000);
    // Shift: select from the edit cursor, the cursor goes to the smaller end.
    uitest::click(&canvas, {100, 90}, Qt::ShiftModifier);
    EXPECT_EQ(selection(), (WaveformSelection{40000, 10000}));
    EXPECT_EQ(cursor(), 10000);
    EXPECT_EQ(seeks.back(), 10000);
    // Shift at the cursor's own frame clears the selection and leaves the cursor.
    uitest::click(&canvas, {100, 90}, Qt::ShiftModifier);
    EXPECT_EQ(selection(), std::nullopt);
    EXPECT_EQ(cursor(), 10000);
    // Alt without a bar-1 receiver: Alt+Shift is a Shift-click, Alt alone a plain click.
    uitest::click(&canvas, {300, 90}, Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_EQ(selection(), (WaveformSelection{10000, 30000}));
    uitest::click(&canvas, {600, 90}, Qt::AltModifier);
    EXPECT_EQ(selection(), std::nullopt);
    EXPECT_EQ(cursor(), 60000);
    EXPECT_TRUE(downbeats.empty());
    // With one: Alt marks bar 1 and nothing else changes.
    canvas.setDownbeatEnabled(true);
    uitest::click(&canvas, {700, 90}, Qt::AltModifier);
    EXPECT_EQ(downbeats, (std::vector<int64_t>{70000}));
    EXPECT_EQ(cursor(), 60000);
}

TEST_F(CanvasFixture, EdgeDragsMoveOneEdgeAndKeepTheSelectionOrdered) {
    canvas.setSelection(WaveformSelection{30000, 50000});
    uitest::drag(&canvas, {304, 90}, {250, 90}); // the left edge, 4 points in
    EXPECT_EQ(selection(), (WaveformSelection{25000, 50000}));
    uitest::drag(&canvas, {498, 90}, {700, 90}); // the right edge
    EXPECT_EQ(selection(), (WaveformSelection{25000, 70000}));
    uitest::drag(&canvas, {250, 90}, {900, 90}); // the left edge past the right one: swapped
    EXPECT_EQ(selection(), (WaveformSelection{70000, 90000}));
    EXPECT_EQ(cursor(), 70000);
    // A drag starting within 6 points of both edges of a narrow selection moves the left edge.
    canvas.setSelection(WaveformSelection{40000, 40300});
    uitest::drag(&canvas, {402, 90}, {380, 90});
    EXPECT_EQ(selection(), (WaveformSelection{38000, 40300}));
}

TEST_F(CanvasFixture, LockedCanvasKeepsTheSelectionButStillSeeksAndPans) {
    canvas.setLocked(true);
    canvas.setSelection(WaveformSelection{60000, 20000});
    uitest::drag(&canvas, {100, 90}, {800, 90});
    EXPECT_EQ(selection(), (WaveformSelection{60000, 20000}));
    EXPECT_EQ(cursor(), 20000);
    EXPECT_EQ(seeks, (std::vector<int64_t>{20000}));
    // Clicks behave as usual.
    uitest::click(&canvas, {100, 90});
    EXPECT_EQ(selection(), std::nullopt);
    // The wheel pans but does not zoom.
    uitest::wheel(&canvas, {500, 90}, {0, 120}, {}, Qt::ControlModifier);
    EXPECT_TRUE(viewports.empty());
    canvas.setViewport({1000000, 500000, 100.0});
    uitest::wheel(&canvas, {500, 90}, {0, -120});
    ASSERT_EQ(viewports.size(), 1u);
    EXPECT_EQ(viewports.back().startFrame, 504000); // one notch is 40 points
}

TEST_F(CanvasFixture, WheelZoomsAroundThePointerAndPixelDeltasPanByPoints) {
    canvas.setViewport({1000000, 100000, 100.0});
    uitest::wheel(&canvas, {200, 90}, {0, 120}, {}, Qt::ControlModifier);
    ASSERT_EQ(viewports.size(), 1u);
    EXPECT_DOUBLE_EQ(viewports[0].framesPerPixel, 100 * 0.9);
    EXPECT_EQ(viewports[0].startFrame, 102000); // frame 120000 stays under x 200
    uitest::wheel(&canvas, {200, 90}, {}, {-30, 0});
    ASSERT_EQ(viewports.size(), 2u);
    EXPECT_EQ(viewports[1].startFrame, 102000 + 2700);
}

TEST_F(CanvasFixture, ZoomButtonFollowsTheSelectionAndAsksForItsRange) {
    QToolButton* button =
        uitest::find<QToolButton>(&canvas, u"quillbarrow.waveform.zoomToSelection"_qs);
    EXPECT_FALSE(button->isVisible());
    canvas.setSelection(WaveformSelection{50000, 20000});
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(button->x(), 500 - 74);
    EXPECT_EQ(button->y(), 8);
    button->click();
    EXPECT_EQ(zooms, (std::vector<FrameRange>{{20000, 50000}}));
    canvas.setSelection(WaveformSelection{50000, 50000});
    EXPECT_FALSE(button->isVisible());
}

TEST_F(CanvasFixture, HoverOverAnEdgeShowsTheResizeCursorOnce) {
    canvas.setSelection(WaveformSelection{30000, 50000});
    uitest::move(&canvas, {303, 90});
    EXPECT_EQ(canvas.cursor().shape(), Qt::SizeHorCursor);
    uitest::move(&canvas, {498, 90}); // straight to the other edge
    EXPECT_EQ(canvas.cursor().shape(), Qt::SizeHorCursor);
    uitest::move(&canvas, {400, 90});
    EXPECT_EQ(canvas.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(CanvasFixture, DetailedPeaksAreRequestedOncePerRangeAndLateAnswersAreDropped) {
    struct Request {
        int64_t from, to;
        int buckets;
        PeaksAnswer answer;
    };
    std::vector<Request> requests;
    canvas.setPeaksProvider([&](int64_t from, int64_t to, int buckets, PeaksAnswer answer) {
        requests.push_back({from, to, buckets, std::move(answer)});
    });
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].from, 0);
    EXPECT_EQ(requests[0].to, 100000);
    EXPECT_EQ(requests[0].buckets, 1000);
    // A scroll of a few points keeps the task: no new request.
    canvas.setViewport({1000000, 300, 100.0});
    EXPECT_EQ(requests.size(), 1u);
    // A page further: the old task is dropped, its late answer ignored.
    canvas.setViewport({1000000, 100000, 100.0});
    ASSERT_EQ(requests.size(), 2u);
    requests[0].answer(QList<float>(2000, 0.5f));
    EXPECT_FALSE(canvas.scene().detailed.has_value());
    // The current answer is kept with its range; 5 floats a bucket are band peaks.
    requests[1].answer(QList<float>(5000, 0.25f));
    ASSERT_TRUE(canvas.scene().detailed.has_value());
    EXPECT_EQ(canvas.scene().detailed->stride, 5);
    EXPECT_EQ(canvas.scene().detailed->start, 100000);
    // Going back asks again: the first request was cancelled before it answered.
    canvas.setViewport({1000000, 0, 100.0});
    EXPECT_EQ(requests.size(), 3u);
    // An absent answer is not retried for the same range.
    requests[2].answer(std::nullopt);
    canvas.setViewport({1000000, 8, 100.0});
    EXPECT_EQ(requests.size(), 3u);
}

TEST_F(CanvasFixture, FitTokenFitsTheWholeAudioOnce) {
    canvas.setViewport({1000000, 5000, 1.0});
    viewports.clear();
    canvas.setFitToken(1);
    ASSERT_EQ(viewports.size(), 1u);
    EXPECT_EQ(viewports[0], (WaveformViewport{1000000, 0, 1000.0}));
    canvas.setViewport({1000000, 0, 50.0});
    canvas.setFitToken(1); // already consumed
    EXPECT_EQ(viewports.size(), 1u);
    // No audio: nothing to fit.
    canvas.setViewport({0, 0, 1.0});
    canvas.setFitToken(2);
    EXPECT_EQ(viewports.size(), 1u);
}
