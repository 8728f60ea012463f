/*
 * Shows an audio waveform and turns mouse and wheel input into edits of the view, the selection
 * and the edit cursor. Inputs are kept in scene_, which WaveformPainter draws in two passes: slow
 * layers cached in a pixmap, and lines that move, painted over it. Setters skip equal values and
 * emit no edit signal of their own; gestures go through the apply methods, which call the setter
 * first and then emit, so an owner handing the same value back ends the loop. Detailed peaks
 * arrive through an asynchronous task that restarts when view, width or revision changes and drops
 * answers to superseded requests.
 */
#include "waveform/waveform_canvas.h"

#include "theme/app_icons.h"
#include "theme/app_style.h"
#include "waveform/waveform_painter.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <cmath>

namespace morrowdale::waveform {

namespace {

// Compared with a strict greater-than: a move of exactly 2.0 points is still a click, 2.5 is a
// drag.
constexpr double kClickSlop = 2.0; // horizontal points before a press becomes a drag
// A wheel notch reports 120 in angle delta (eighths of a degree); devices with pixel deltas
// (touchpads) give points directly. One notch pans 40 points, about what a desktop's list
// scrolls per notch.
constexpr double kAngleUnitsPerNotch = 120.0;
constexpr double kPointsPerNotch = 40.0;

} // namespace

WaveformCanvas::WaveformCanvas(QWidget* parent) : QWidget(parent) {
    setObjectName(u"quillbarrow.waveform"_qs);
    // Hovering over a selection edge needs move events while no button is held, which Qt sends
    // only with tracking on.
    setMouseTracking(true);
    // The cached pixmap starts out transparent, so Qt has to go on painting the background beneath
    // it before each paint event.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setMinimumHeight(40);

    zoomButton_ = new QToolButton(this);
    zoomButton_->setObjectName(u"quillbarrow.waveform.zoomToSelection"_qs);
    zoomButton_->setToolTip(u"Zoom in to the selected range"_qs);
    zoomButton_->setText(u"Zoom"_qs);
    zoomButton_->setIcon(appIcon(AppIcon::zoomIn, colors::primaryText()));
    zoomButton_->setIconSize(QSize(10, 10));
    zoomButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    zoomButton_->setFixedSize(static_cast<int>(kZoomButtonWidth),
                              static_cast<int>(kZoomButtonHeight));
    QFont font = fonts::caption2();
    font.setWeight(QFont::Medium);
    zoomButton_->setFont(font);
    zoomButton_->setCursor(Qt::PointingHandCursor);
    zoomButton_->setStyleSheet(
        u"QToolButton { background: rgba(40,40,44,0.85); color: #f2f2f7;"
        " border: 0.5px solid rgba(255,159,10,0.6); border-radius: 9px; padding: 0 4px; }"
        " QToolButton:pressed { background: rgba(70,70,76,0.9); }"_qs);
    zoomButton_->hide();
    // The range is read when the click happens, not when connecting, so the signal carries what
    // layoutZoomButton stored last.
    connect(zoomButton_, &QToolButton::clicked, this,
            [this] { emit zoomToSelectionRequested(zoomButtonRange_); });
}

WaveformCanvas::~WaveformCanvas() = default;

// --- Inputs ---

void WaveformCanvas::setViewport(const WaveformViewport& viewport) {
    if (viewport == scene_.viewport) return;
    scene_.viewport = viewport;
    staticInputChanged();
    layoutZoomButton();
    schedulePeakTask();
}

void WaveformCanvas::setSelection(const std::optional<WaveformSelection>& selection) {
    if (selection == scene_.selection) return;
    scene_.selection = selection;
    // The selection can move away from under a resting pointer without a mouse move, so the
    // pointer's place is looked up here and a stale resize cursor is dropped.
    if (!edgeHit(scene_.viewport, selection, mapFromGlobal(QCursor::pos()).x())) clearHover();
    staticInputChanged();
    layoutZoomButton();
}

void WaveformCanvas::setEditCursorFrame(int64_t frame) {
    if (frame == scene_.editCursorFrame) return;
    // The old position has to be worked out before the frame is overwritten, or the strip where
    // the line stood would never be repainted.
    const auto oldX = lineX(scene_.viewport, scene_.editCursorFrame, canvasWidth());
    scene_.editCursorFrame = frame;
    repaintLine(oldX, lineX(scene_.viewport, frame, canvasWidth()));
}

void WaveformCanvas::setPlayheadFrame(int64_t frame) {
    if (frame == scene_.playheadFrame) return;
    const auto oldX = lineX(scene_.viewport, scene_.playheadFrame, canvasWidth());
    scene_.playheadFrame = frame;
    repaintLine(oldX, lineX(scene_.viewport, frame, canvasWidth()));
    // The edit cursor hides while it sits on the playhead: its strip may need a repaint too.
    if (const auto cursor = lineX(scene_.viewport, scene_.editCursorFrame, canvasWidth()))
        repaintLine(cursor, std::nullopt);
}

// A token that differs from consumedFitToken_ means a fit is due. On a hidden canvas the
// difference simply stays, and showEvent's forced run picks it up.
void WaveformCanvas::setFitToken(int64_t token) {
    fitToken_ = token;
    // A fit asked for after the viewport of a new file was published would otherwise wait for
    // the next change of the view; run the task for it now.
    if (fitToken_ != consumedFitToken_) schedulePeakTask(true);
}

// The revision is part of both the task identity and the peak key, so changed audio is loaded
// again even when view and width stay the same.
void WaveformCanvas::setRevision(int64_t revision) {
    if (revision == scene_.revision) return;
    scene_.revision = revision;
    staticInputChanged();
    schedulePeakTask();
}

// Nothing is repainted, because the lock only affects input: dragChanged stops editing the
// selection, and wheelEvent passes the flag on to scrolledViewport.
void WaveformCanvas::setLocked(bool locked) {
    locked_ = locked;
}

void WaveformCanvas::setHighlightRange(const std::optional<FrameRange>& range) {
    if (range == scene_.highlightRange) return;
    scene_.highlightRange = range;
    staticInputChanged();
}

void WaveformCanvas::setTargetPeakDbfs(std::optional<double> peakDbfs) {
    if (peakDbfs == scene_.targetPeakDbfs) return;
    scene_.targetPeakDbfs = peakDbfs;
    staticInputChanged();
}

void WaveformCanvas::setBeatGrid(const std::optional<BeatGrid>& grid) {
    if (grid == scene_.beatGrid) return;
    scene_.beatGrid = grid;
    staticInputChanged();
}

void WaveformCanvas::setIssueMarkers(const QList<IssueMarker>& markers) {
    if (markers == scene_.issueMarkers) return;
    scene_.issueMarkers = markers;
    staticInputChanged();
}

void WaveformCanvas::setPeaksProvider(AsyncPeaksProvider provider) {
    peaksProvider_ = std::move(provider);
    // Forgetting the last key makes the new provider get asked even for a range the previous one
    // has already answered. The forced run is needed because the identity has not changed.
    lastRequested_.reset();
    schedulePeakTask(true);
}

void WaveformCanvas::setSynchronousPeaksProvider(SyncPeaksProvider provider) {
    synchronousPeaks_ = std::move(provider);
    staticInputChanged();
}

void WaveformCanvas::setGhostPeaksProvider(SyncPeaksProvider provider) {
    ghostPeaks_ = std::move(provider);
    staticInputChanged();
}

// For changes the scene does not hold: setters given an equal value return early and would leave
// the old pixmap in place.
void WaveformCanvas::invalidateLayers() {
    staticInputChanged();
}

void WaveformCanvas::staticInputChanged() {
    staticLayersValid_ = false;
    update();
}

// --- Drawing ---

void WaveformCanvas::paintEvent(QPaintEvent* event) {
    const QSizeF size = this->size();
    const WaveformPainter painter{synchronousPeaks_, ghostPeaks_};
    const qreal ratio = devicePixelRatioF();
    // Compared in device pixels, so a new scale factor also rebuilds the layers: 800 by 100 points
    // at ratio 2 needs a pixmap of 1600 by 200.
    if (!staticLayersValid_ || staticLayers_.size() != (size * ratio).toSize()) {
        staticLayers_ = QPixmap((size * ratio).toSize());
        staticLayers_.setDevicePixelRatio(ratio);
        staticLayers_.fill(Qt::transparent);
        QPainter layers(&staticLayers_);
        layers.setRenderHint(QPainter::Antialiasing);
        painter.paintStatic(layers, scene_, size);
        staticLayersValid_ = true;
    }
    QPainter screen(this);
    // After repaintLine the region is just narrow strips, so moving the playhead costs a partial
    // copy of the pixmap instead of a full redraw.
    screen.setClipRegion(event->region());
    screen.drawPixmap(0, 0, staticLayers_);
    screen.setRenderHint(QPainter::Antialiasing);
    painter.paintMoving(screen, scene_, size);
}

void WaveformCanvas::repaintLine(std::optional<double> oldX, std::optional<double> newX) {
    // With the layers due for a rebuild, a strip alone would put new content beside old, so the
    // whole canvas is repainted.
    if (!staticLayersValid_) return update();
    for (const auto& x : {oldX, newX}) {
        if (!x) continue;
        // Five points wide around the line: x = 100.7 floors to 100 and covers 98 to 102, leaving
        // room for line width and antialiasing.
        update(QRect(static_cast<int>(std::floor(*x)) - 2, 0, 5, height()));
    }
}

void WaveformCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    staticLayersValid_ = false;
    // The refit comes before canvasWidthChanged, so listeners to the width find the view already
    // fitted to it. Widths of 1 or less are neither fitted nor reported.
    const double width = canvasWidth();
    // A view fitted to the old width follows the new one (a scrollbar appearing beside the column
    // narrows the canvas), so the whole audio stays on screen.
    if (isFitted(scene_.viewport, event->oldSize().width()) && width > 1)
        applyViewport(fittedViewport(scene_.viewport, width));
    if (width != lastReportedWidth_ && width > 1) {
        lastReportedWidth_ = width;
        emit canvasWidthChanged(width);
    }
    layoutZoomButton();
    schedulePeakTask();
}

void WaveformCanvas::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    schedulePeakTask(true); // a first showing runs the task (a fit may be due)
}

// --- Peak task ---

void WaveformCanvas::schedulePeakTask(bool force) {
    // Like a view task, the task runs only while the canvas is on screen: a hidden canvas has no
    // width of its own yet, and a fit made with it would be wrong. Showing it runs the task.
    if (!isVisible()) return;
    const QString identity = peakTaskIdentity(scene_.viewport, canvasWidth(), scene_.revision);
    // Several setters may ask for a run after one change; those that leave the identity as it was
    // stop here unless forced.
    if (identity == peakTaskIdentity_ && !force) return;
    peakTaskIdentity_ = identity;
    // Answers carry the generation they were requested under, so raising it cancels a request in
    // flight without the provider's help.
    ++peakTaskGeneration_;
    // The request in flight is now cancelled and its answer will be dropped. If its key stayed in
    // lastRequested_, a forced run for the same key, as from showEvent, would count it as done and
    // the peaks would never arrive.
    if (runningPeakKey_ && lastRequested_ == runningPeakKey_) lastRequested_.reset();
    runningPeakKey_.reset();
    runPeakTask();
}

void WaveformCanvas::runPeakTask() {
    const double width = canvasWidth();
    if (fitToken_ != consumedFitToken_ && scene_.viewport.totalFrames > 0 && width > 1) {
        // Marked as consumed before the view changes, because applyViewport leads back through
        // setViewport into this method, and the nested run must not take the same fit again.
        consumedFitToken_ = fitToken_;
        // a new identity: the next run loads the peaks
        applyViewport(fittedViewport(scene_.viewport, width));
        return;
    }
    if (!peaksProvider_ || width <= 0) return;
    const PeakKey key{scene_.viewport.startFrame, visibleEnd(scene_.viewport, width),
                      peakBucketCount(width), scene_.revision};
    if (lastRequested_ == key) return;
    lastRequested_ = key;
    // Set before the provider is called, so that an answer delivered within the call finds it and
    // clears it.
    runningPeakKey_ = key;
    const uint64_t generation = peakTaskGeneration_;
    // The answer may come after the canvas is destroyed; the guarded pointer is then null and the
    // answer is ignored.
    QPointer<WaveformCanvas> self(this);
    peaksProvider_(key.start, key.end, key.buckets,
                   [self, generation, key](std::optional<PeakArray> answer) {
                       if (self) self->receivePeaks(generation, key, std::move(answer));
                   });
}

void WaveformCanvas::receivePeaks(uint64_t generation, const PeakKey& key,
                                  std::optional<PeakArray> answer) {
    if (generation != peakTaskGeneration_) return; // cancelled: the identity changed
    runningPeakKey_.reset();
    // Without an answer the earlier detailed peaks stay in the scene.
    if (!answer) return; // not retried for the same key
    DetailedPeaks detailed;
    // The layout is told from the length alone, and must be read before the array is moved away:
    // with 800 buckets, 4000 values mean a stride of 5, while 1600, or any other length, means 2.
    detailed.stride = answer->size() == static_cast<qsizetype>(key.buckets) * 5 ? 5 : 2;
    detailed.peaks = std::move(*answer);
    detailed.start = key.start;
    detailed.end = key.end;
    detailed.revision = key.revision;
    scene_.detailed = std::move(detailed);
    staticInputChanged();
}

// --- Gestures ---

void WaveformCanvas::applyViewport(const WaveformViewport& viewport) {
    setViewport(viewport);
    emit viewportEdited(viewport);
}

void WaveformCanvas::applySelection(const std::optional<WaveformSelection>& selection) {
    setSelection(selection);
    emit selectionEdited(selection);
}

void WaveformCanvas::applyEditCursor(int64_t frame) {
    setEditCursorFrame(frame);
    emit editCursorEdited(frame);
}

void WaveformCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    swallowRelease_ = false;
    dragStart_ = event->position();
    didDrag_ = false;
    // The hit is decided once at the press, so the drag keeps its mode even when the pointer later
    // leaves the edge.
    const auto edge = edgeHit(scene_.viewport, scene_.selection, event->position().x());
    dragMode_ = !edge                 ? DragMode::newSelection
                : *edge == Edge::left ? DragMode::leftEdge
                                      : DragMode::rightEdge;
    // The edge that stays put. Taken once, at the press: re-reading it from the selection on
    // every move would, once the dragged edge passed it, make the dragged edge its own anchor
    // and shrink the selection to nothing.
    if (const auto range = orderedSelection(scene_.selection))
        dragAnchor_ = dragMode_ == DragMode::leftEdge ? range->end : range->start;
}

void WaveformCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (dragStart_ && (event->buttons() & Qt::LeftButton))
        dragChanged(event->position());
    else
        updateHover(event->position().x());
}

void WaveformCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    if (swallowRelease_) {
        // Qt's double-click event stands in for the second press; its release is no click.
        swallowRelease_ = false;
        dragStart_.reset();
        didDrag_ = false;
        return;
    }
    if (!dragStart_) return;
    // The release position counts as a last move, so a quick drag that produced no move event
    // before the release is still recognised as one.
    dragChanged(event->position());
    if (didDrag_)
        dragEnded(event->position());
    else
        click(event->position().x(), event->modifiers());
    dragStart_.reset();
    didDrag_ = false;
    dragMode_ = DragMode::newSelection;
}

// Qt sends press, release, double-click, release. The first pair has already acted as a click,
// clearing the selection and moving the edit cursor; this adds the playhead seek and has the
// second release ignored.
void WaveformCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    dragStart_.reset();
    didDrag_ = false;
    swallowRelease_ = true;
    emit playheadSeekRequested(frameAtPointer(scene_.viewport, event->position().x()));
}

void WaveformCanvas::dragChanged(QPointF location) {
    // Once set it stays set until the gesture ends, so returning to the start point does not make
    // it a click. It is set before the lock check, so a drag on a locked canvas does not end as a
    // click that clears the selection.
    if (std::abs(location.x() - dragStart_->x()) > kClickSlop) didDrag_ = true;
    if (!didDrag_ || locked_) return;
    const int64_t frame = frameAtPointer(scene_.viewport, location.x());
    const auto& selection = scene_.selection;
    switch (dragMode_) {
    case DragMode::leftEdge:
    case DragMode::rightEdge:
        if (!selection) return;
        // Ordering against the fixed anchor lets an edge cross the other: with 1000 to 5000
        // selected, pulling the left edge to 7000 gives 5000 to 7000.
        applySelection(
            WaveformSelection{std::min(frame, dragAnchor_), std::max(frame, dragAnchor_)});
        break;
    case DragMode::newSelection:
        // Kept in drag order, so dragging leftwards gives a start after the end. Code that needs
        // the bounds goes through orderedSelection.
        applySelection(WaveformSelection{frameAtPointer(scene_.viewport, dragStart_->x()), frame});
        break;
    }
}

// Editing continues from the earlier end of the range, whichever way the drag went.
void WaveformCanvas::dragEnded(QPointF) {
    const auto range = orderedSelection(scene_.selection);
    if (!range) return;
    applyEditCursor(range->start);
    emit seekRequested(range->start);
}

// Alt is tested first and so wins over Shift; with downbeatEnabled_ off, an Alt-click falls
// through to the other cases.
void WaveformCanvas::click(double x, Qt::KeyboardModifiers modifiers) {
    const int64_t frame = frameAtPointer(scene_.viewport, x);
    // Alt-click marks a bar start.
    if ((modifiers & Qt::AltModifier) && downbeatEnabled_) {
        emit setDownbeatRequested(frame);
        return;
    }
    if (modifiers & Qt::ShiftModifier) {
        const int64_t cursor = scene_.editCursorFrame;
        // With the cursor at 4000, Shift-clicking at 1000 selects between the two and moves the
        // cursor to 1000; at 9000 the cursor stays at 4000. Clicking on the cursor's own frame
        // clears the selection instead of making an empty one.
        applySelection(cursor == frame ? std::nullopt
                                       : std::optional(WaveformSelection{cursor, frame}));
        applyEditCursor(std::min(frame, cursor));
        emit seekRequested(scene_.editCursorFrame);
        return;
    }
    applySelection(std::nullopt);
    applyEditCursor(frame);
    emit seekRequested(frame);
}

void WaveformCanvas::updateHover(double x) {
    const auto edge = edgeHit(scene_.viewport, scene_.selection, x);
    if (edge == hoveredEdge_) return;
    // Both edges share one cursor shape, so it is set only when coming from no edge; going
    // straight from one edge to the other just updates hoveredEdge_.
    if (!hoveredEdge_) setCursor(Qt::SizeHorCursor);
    if (!edge) unsetCursor();
    hoveredEdge_ = edge;
}

void WaveformCanvas::clearHover() {
    if (!hoveredEdge_) return;
    unsetCursor();
    hoveredEdge_.reset();
}

void WaveformCanvas::leaveEvent(QEvent* event) {
    clearHover();
    QWidget::leaveEvent(event);
}

void WaveformCanvas::wheelEvent(QWheelEvent* event) {
    QPointF delta = event->pixelDelta();
    // Without pixel deltas the angle is scaled, and fractions of a notch are kept: an angle delta
    // of 30 gives 30 / 120 * 40 = 10 points.
    if (delta.isNull())
        delta = QPointF(event->angleDelta()) / kAngleUnitsPerNotch * kPointsPerNotch;
    ScrollInput input;
    input.deltaX = delta.x();
    input.deltaY = delta.y();
    input.x = event->position().x();
    // Ctrl turns the wheel into zoom.
    input.zoomModifier = event->modifiers() & Qt::ControlModifier;
    if (const auto next = scrolledViewport(scene_.viewport, canvasWidth(), locked_, input))
        applyViewport(*next);
    event->accept(); // swallowed: nothing else in the window scrolls with it
}

// The position depends on view, selection and width, so a change to any of these has to call this.
void WaveformCanvas::layoutZoomButton() {
    const auto offset = zoomButtonOffset(scene_.viewport, scene_.selection, canvasWidth());
    if (!offset) {
        zoomButton_->hide();
        return;
    }
    // Dereferenced unchecked: this relies on zoomButtonOffset giving a position only when there is
    // a selection to order.
    zoomButtonRange_ = *orderedSelection(scene_.selection);
    zoomButton_->move(static_cast<int>(std::round(*offset)), static_cast<int>(kZoomButtonTop));
    zoomButton_->show();
}

} // namespace morrowdale::waveform
