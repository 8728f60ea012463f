/*
 * Builds the panel that lines up two decks on one time axis, and turns clicks, drags, slider moves
 * and buttons into calls on the shared studio state. Control runs in a circle: a widget or lane
 * gesture writes to the state, the state's changed signal runs refresh, and refresh copies the
 * state back into the widgets and repaints the lanes. The lanes only tell a click from a drag and
 * pass pixel positions on; the panel converts these to seconds. The only values kept here between
 * events belong to a drag in progress, and ending the drag must clear them.
 */
#include "studio/ui/studio_timeline.h"

#include "base/number_format.h"
#include "studio/ui/studio_lane_painter.h"
#include "theme/app_style.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace morrowdale::studioui {

namespace {

using Deck = StudioState::Deck;

// QSlider holds integers, so the scroll position is stored as a fraction of the scrollable range
// in 10000 steps.
constexpr int kSliderSteps = 10000;
// In seconds, so one fine nudge is 10 ms.
constexpr double kFineStep = 0.01;
constexpr double kLaneCorner = 5.0;
constexpr double kLaneBackground = 0.9;

QLabel* caption(const QString& text, bool secondary = true) {
    auto* label = new QLabel(text);
    label->setFont(fonts::caption());
    if (secondary) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, colors::secondaryText());
        label->setPalette(palette);
    }
    return label;
}

// Auto-default is turned off because push buttons inside a QDialog have it on, and Enter pressed
// in a field could then click one of them.
QPushButton* button(const QString& title, const QString& id = {}) {
    auto* b = new QPushButton(title);
    if (!id.isEmpty()) b->setObjectName(id);
    b->setAutoDefault(false);
    return b;
}

} // namespace

// --- Lane ---

StudioLane::StudioLane(StudioTimeline& panel, int index, QWidget* parent)
    : QWidget(parent), panel_(panel), index_(index) {
    setObjectName(index == 0 ? u"quillbarrow.studio.laneA"_qs : u"quillbarrow.studio.laneB"_qs);
    setAccessibleName(index == 0 ? u"Outgoing track aligned waveform"_qs
                                 : u"Incoming track draggable aligned waveform"_qs);
    setFixedHeight(kHeight);
    setMinimumWidth(120);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void StudioLane::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kLaneCorner, kLaneCorner);
    p.fillPath(shape, colors::withOpacity(Qt::black, kLaneBackground));
    lane::draw(p, panel_.studio(), index_, width(), height());
}

// Only a left press sets pressAt_, and the move and release handlers do nothing without it. The
// press alone changes no state, since it is not yet known whether a click or a drag follows.
void StudioLane::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressAt_ = event->position();
    dragging_ = false;
}

void StudioLane::mouseMoveEvent(QMouseEvent* event) {
    if (!pressAt_) return;
    const QPointF delta = event->position() - *pressAt_;
    // The threshold applies only until the drag starts: a move of (2, 2) is about 2.8 and still a
    // click, (3, 0) is a drag. After that every move counts, so the pointer can come back to its
    // starting point without the drag stopping.
    if (!dragging_ && std::hypot(delta.x(), delta.y()) < kDragStart) return;
    dragging_ = true;
    panel_.dragChanged(index_, *pressAt_, event->position(), width());
}

// A press that never passed the threshold becomes a seek to the release position. A drag has
// already applied its effect during the moves, so its release only clears the panel's drag state.
void StudioLane::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressAt_) return;
    if (dragging_)
        panel_.dragEnded();
    else
        panel_.seekFromTap(event->position().x(), width());
    pressAt_.reset();
    dragging_ = false;
}

// --- Panel ---

StudioTimeline::StudioTimeline(StudioState& studio, QWidget* parent)
    : QWidget(parent), studio_(studio) {
    setObjectName(u"quillbarrow.studio.timeline"_qs);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(u"Align & audition"_qs);
    QFont headline = fonts::body();
    headline.setBold(true);
    title->setFont(headline);
    header->addWidget(title);
    header->addWidget(caption(u"Blue: lows · Orange: mids · White: highs"_qs));
    header->addStretch(1);
    zoomOut_ = button(u"−"_qs, u"quillbarrow.studio.zoomOut"_qs);
    zoomText_ = new QLabel;
    zoomText_->setFont(fonts::mono(fonts::body()));
    zoomText_->setFixedWidth(34);
    zoomText_->setAlignment(Qt::AlignCenter);
    zoomIn_ = button(u"+"_qs, u"quillbarrow.studio.zoomIn"_qs);
    zoomSelection_ = button(u"Zoom selection"_qs, u"quillbarrow.studio.zoomSelection"_qs);
    auto* fit = button(u"Fit"_qs, u"quillbarrow.studio.fit"_qs);
    for (QWidget* w :
         std::initializer_list<QWidget*>{zoomOut_, zoomText_, zoomIn_, zoomSelection_, fit})
        header->addWidget(w);
    column->addLayout(header);
    connect(zoomOut_, &QPushButton::clicked, this,
            [this] { studio_.setTimelineZoom(studio_.timelineZoom() * 0.5); });
    connect(zoomIn_, &QPushButton::clicked, this,
            [this] { studio_.setTimelineZoom(studio_.timelineZoom() * 2); });
    connect(zoomSelection_, &QPushButton::clicked, this, [this] { studio_.zoomToSelection(); });
    // Both values are set because the zoom alone would leave the old scroll position stored in the
    // state.
    connect(fit, &QPushButton::clicked, this, [this] {
        studio_.setTimelineZoomField(1.0);
        studio_.setTimelineStart(0.0);
    });

    auto* listen = new QHBoxLayout;
    const std::pair<const char*, const char*> sections[] = {{"B enters", "entry"},
                                                            {"Mix / bass swap", "swap"},
                                                            {"A leaves", "exit"},
                                                            {"Whole transition", "all"}};
    for (const auto& [title, name] : sections) {
        auto* b = button(QString::fromUtf8(title),
                         u"quillbarrow.studio.section."_qs + QString::fromUtf8(name));
        // The name is copied into a local that the lambda captures by value, since the handler
        // runs long after the loop has ended.
        const QString section = QString::fromUtf8(name);
        connect(b, &QPushButton::clicked, this, [this, section] {
            // The section has to be selected first, because the zoom works on the current
            // selection.
            studio_.selectListenSection(section);
            studio_.zoomToSelection();
        });
        listen->addWidget(b);
    }
    rangeText_ = new QLabel;
    rangeText_->setFont(fonts::mono(fonts::body()));
    listen->addWidget(rangeText_);
    listen->addStretch(1);
    listenA_ = button(u"Hear A here"_qs, u"quillbarrow.studio.listenA"_qs);
    listenB_ = button(u"Hear B here"_qs, u"quillbarrow.studio.listenB"_qs);
    connect(listenA_, &QPushButton::clicked, this, [this] { studio_.auditionDeck(Deck::a); });
    connect(listenB_, &QPushButton::clicked, this, [this] { studio_.auditionDeck(Deck::b); });
    listen->addWidget(listenA_);
    listen->addWidget(listenB_);
    column->addLayout(listen);

    lanes_[0] = new StudioLane(*this, 0);
    lanes_[1] = new StudioLane(*this, 1);
    column->addWidget(lanes_[0]);
    column->addWidget(lanes_[1]);

    auto* scrollRow = new QHBoxLayout;
    scrollRow->addWidget(caption(u"Scroll"_qs, false));
    scroll_ = new QSlider(Qt::Horizontal);
    scroll_->setObjectName(u"quillbarrow.studio.scroll"_qs);
    scroll_->setAccessibleName(u"Transition timeline position"_qs);
    scroll_->setRange(0, kSliderSteps);
    connect(scroll_, &QSlider::valueChanged, this, [this](int v) {
        // Maps the slider to the part of the timeline that can scroll: with 120 s in total and 30
        // s visible the range is 90 s, so step 5000 starts the view at 45 s. The floor of 0.001
        // keeps the range positive when everything is visible; refresh uses the same formula in
        // reverse, so the two must change together.
        const double range = std::max(studio_.timelineLength() - studio_.visibleSpan(), 0.001);
        studio_.setTimelineStart(range * v / kSliderSteps);
    });
    scrollRow->addWidget(scroll_, 1);
    windowText_ = caption({}, false);
    windowText_->setFont(fonts::mono(fonts::caption()));
    scrollRow->addWidget(windowText_);
    column->addLayout(scrollRow);

    // The alignment controls share one parent widget so that refresh can enable or disable them
    // together.
    alignRow_ = new QWidget;
    auto* align = new QHBoxLayout(alignRow_);
    align->setContentsMargins(0, 0, 0, 0);
    snap_ = new QCheckBox(u"Snap to kicks"_qs);
    snap_->setObjectName(u"quillbarrow.studio.snap"_qs);
    connect(snap_, &QCheckBox::toggled, this, [this](bool on) { studio_.setSnapToKicks(on); });
    align->addWidget(snap_);
    align->addWidget(new QLabel(u"Move B"_qs));
    const std::pair<const char*, double> nudges[] = {
        {"← beat", -1}, {"← 10 ms", -kFineStep}, {"10 ms →", kFineStep}, {"beat →", 1}};
    for (const auto& [title, step] : nudges) {
        auto* b = button(QString::fromUtf8(title));
        // A step of exactly 1 or -1 counts beats, any other is already in seconds. The beat length
        // is read at the click, not here, so it follows the loaded tracks: at 0.5 s per beat "←
        // beat" moves B by -0.5 s, while "← 10 ms" gives -0.01 s at any tempo.
        const bool beats = std::abs(step) == 1;
        const double amount = step;
        connect(b, &QPushButton::clicked, this, [this, beats, amount] {
            studio_.nudgeB(beats ? amount * studio_.beatSeconds() : amount);
        });
        align->addWidget(b);
    }
    shiftText_ = new QLabel;
    shiftText_->setObjectName(u"quillbarrow.studio.shift"_qs);
    shiftText_->setFont(fonts::mono(fonts::body()));
    align->addWidget(shiftText_);
    auto* reset = button(u"Reset"_qs, u"quillbarrow.studio.resetShift"_qs);
    // Removes the stored shift in one setSpec call and turns automatic alignment off in a second.
    // Both use the same local copy, so the second call carries the empty shift as well.
    connect(reset, &QPushButton::clicked, this, [this] {
        TransitionSpec spec = studio_.spec();
        spec.bShiftSeconds.reset();
        studio_.setSpec(spec);
        spec.autoAlign = false;
        studio_.setSpec(spec);
    });
    align->addWidget(reset);
    align->addStretch(1);
    autoAlign_ = new QCheckBox(u"Auto-align kicks"_qs);
    autoAlign_->setObjectName(u"quillbarrow.studio.autoAlign"_qs);
    autoAlign_->setToolTip(u"Refines alignment during rendering. Dragging B switches to manual "
                           "alignment. Preview once to see the automatic correction."_qs);
    connect(autoAlign_, &QCheckBox::toggled, this, [this](bool on) {
        TransitionSpec spec = studio_.spec();
        spec.autoAlign = on;
        studio_.setSpec(spec);
    });
    align->addWidget(autoAlign_);
    column->addWidget(alignRow_);

    auto* hint = new QHBoxLayout;
    auto* hintText = caption(u"Drag A to select a preview range; click either lane to seek. Drag B "
                             "to move it and snap to the nearest kick. 10 ms nudges stay exact. "
                             "One phrase = 16 beats."_qs);
    hintText->setWordWrap(true);
    hint->addWidget(hintText, 1);
    follow_ = new QCheckBox(u"Follow playhead"_qs);
    follow_->setObjectName(u"quillbarrow.studio.follow"_qs);
    connect(follow_, &QCheckBox::toggled, this, [this](bool on) { studio_.setFollowPlayhead(on); });
    hint->addWidget(follow_);
    clearSelection_ = button(u"Clear selection"_qs, u"quillbarrow.studio.clearSelection"_qs);
    // The preview end is cleared along with the selection; otherwise the preview would still stop
    // at the old range's end. The preview start stays where it is.
    connect(clearSelection_, &QPushButton::clicked, this, [this] {
        studio_.setSelection(std::nullopt);
        studio_.setPreviewEnd(std::nullopt);
    });
    hint->addWidget(clearSelection_);
    column->addLayout(hint);

    pendingNote_ = caption(u"Automatic alignment is pending: preview to update B’s displayed "
                           "position."_qs,
                           false);
    pendingNote_->setObjectName(u"quillbarrow.studio.pendingNote"_qs);
    QPalette orange = pendingNote_->palette();
    orange.setColor(QPalette::WindowText, colors::orange());
    pendingNote_->setPalette(orange);
    column->addWidget(pendingNote_);

    // Connected and run last, because refresh uses nearly every widget created above. The direct
    // call fills them in before the state first changes.
    connect(&studio_, &StudioState::changed, this, &StudioTimeline::refresh);
    refresh();
}

// Copies the whole state into the widgets on each change, without tracking what changed. It must
// not write to the state, or it would set off another change and call itself again.
void StudioTimeline::refresh() {
    const StudioState& s = studio_;
    const double beat = s.beatSeconds(), length = s.timelineLength(), span = s.visibleSpan();
    zoomOut_->setEnabled(s.timelineZoom() > 1);
    // Truncated, not rounded, so a zoom of 2.7 reads 2×.
    zoomText_->setText(QString::number(int64_t(std::trunc(s.timelineZoom()))) + u"×"_qs);
    // True only while the visible part is longer than two beats. With 64 s and 0.5 s beats, zoom
    // 32 shows 2 s and can go further; zoom 64 shows 1 s, which is the limit.
    zoomIn_->setEnabled(std::max(2 * beat, length / s.timelineZoom()) > 2 * beat);
    zoomSelection_->setEnabled(s.selection().has_value());
    rangeText_->setText(
        QString::asprintf("%.2f–%.2f s", s.previewStart(), s.previewEnd().value_or(length)));
    listenA_->setEnabled(s.trackA().has_value());
    listenB_->setEnabled(s.trackB().has_value());
    {
        // Without the blocker, setValue would fire valueChanged, and its handler would write the
        // start back to the state rounded to a slider step.
        const QSignalBlocker block(scroll_);
        const double range = std::max(length - span, 0.001);
        scroll_->setEnabled(s.timelineZoom() != 1.0);
        scroll_->setValue(int(std::clamp(s.timelineStart() / range, 0.0, 1.0) * kSliderSteps));
    }
    const double start = s.visibleTimelineStart();
    windowText_->setText(QString::asprintf("%.2f–%.2f s", start, start + span));
    alignRow_->setEnabled(s.spec().hasBothTracks() && !s.rendering());
    // An unset autoAlign counts as on, here and in the pending note below.
    const bool automatic = s.spec().autoAlign.value_or(true);
    {
        // Blocked for the same reason as the slider: the toggled handlers write to the state and
        // should answer only to the user.
        const QSignalBlocker a(snap_), b(autoAlign_), c(follow_);
        snap_->setChecked(s.snapToKicks());
        autoAlign_->setChecked(automatic);
        follow_->setChecked(s.followPlayhead());
    }
    // The shift is stored in seconds and shown in signed milliseconds, so 0.012 reads +12 ms; no
    // shift reads as zero.
    shiftText_->setText(formatNumber("%+.0f ms", s.spec().bShiftSeconds.value_or(0.0) * 1000));
    clearSelection_->setVisible(s.selection().has_value());
    // With automatic alignment the correction is known only after a render, so the note stays up
    // until there is a current one.
    pendingNote_->setVisible(automatic && !s.currentRender());
    // The lanes keep no copy of the state and draw from it in paintEvent, so a repaint is enough
    // to update them.
    lanes_[0]->update();
    lanes_[1]->update();
}

// Stops playback before moving the start, then limits the time to the timeline: a click past the
// end of a 90 s timeline gives 90, one before zero gives 0. Dropping the end and the selection
// leaves a plain cue point with no range.
void StudioTimeline::seekFromTap(double x, double w) {
    studio_.stopPreview();
    const double t = lane::timeAt(studio_, x, w);
    studio_.setPreviewStart(std::max(std::min(t, studio_.timelineLength()), 0.0));
    studio_.setPreviewEnd(std::nullopt);
    studio_.setSelection(std::nullopt);
}

// Called for each move with the original press position and the current one, so a result depends
// on the whole distance dragged, not on the previous move. Does nothing unless both tracks are
// loaded and no render is running.
void StudioTimeline::dragChanged(int lane, QPointF start, QPointF current, double w) {
    if (!studio_.spec().hasBothTracks() || studio_.rendering()) return;
    if (lane == 0) {
        // The anchor is kept as a time, not a pixel, so it holds its place if the view scrolls or
        // zooms during the drag. Ordering the two ends lets the drag go left: anchor 12 s and
        // pointer 9 s select 9 to 12 s.
        if (!selectionAnchor_) selectionAnchor_ = lane::timeAt(studio_, start.x(), w);
        const double t = lane::timeAt(studio_, current.x(), w);
        studio_.selectRange(std::min(*selectionAnchor_, t), std::max(*selectionAnchor_, t));
        return;
    }
    if (!dragShift_) {
        // Runs before the shift is read, so that whatever it writes there becomes the base of the
        // drag. The base is taken once per drag; reading it on each move would add the distance
        // again and again.
        studio_.nudgeB(0);
        dragShift_ = studio_.spec().bShiftSeconds.value_or(0.0);
    }
    // Pixels become seconds through the visible span: 20 px right in an 800 px lane showing 40 s
    // is 1 s, so a base of 0.25 s gives 1.25 s. The lower limit on the width avoids dividing by
    // zero.
    const double shift =
        *dragShift_ + (current.x() - start.x()) / std::max(w, 1.0) * studio_.visibleSpan();
    studio_.snapBToKick(studio_.snapToKicks(), shift);
}

// Both starting values must go, or the next drag would continue from the old anchor or base shift.
void StudioTimeline::dragEnded() {
    dragShift_.reset();
    selectionAnchor_.reset();
}

} // namespace morrowdale::studioui
