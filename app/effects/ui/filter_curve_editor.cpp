/*
 * Draws an equaliser curve and turns mouse input on it into new lists of points. The editor holds
 * the axes, the points and the id of the dragged point; the canvas and its dots read these as
 * friends and call back into addAt(), dragTo(), endDrag() and removeWith(). A change made there or
 * by the Flatten button goes through edit(), which stores the list with setPoints(), lays out the
 * dots again and then emits pointsEdited. The embedder's own setPoints() call takes the same path
 * without the signal. The curve arithmetic is left to the curve functions.
 */
#include "effects/ui/filter_curve_editor.h"

#include "theme/app_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace morrowdale {

namespace {

// Also indents the row of frequency labels under the canvas, so a change moves both.
constexpr int kGainColumnWidth = 28;
constexpr int kRowSpacing = 4;
constexpr double kDotDiameter = 12.0;
constexpr double kCanvasCorner = 4.0;
constexpr int kFlattenInset = 6;
constexpr int kLabelFontSize = 9;
constexpr double kLabelInsetX = 4.0;
constexpr double kLabelInsetY = 1.0;
constexpr double kGainLabelHeight = 14.0;
const char* const kFrequencyLabels[] = {"20 Hz", "100", "1k", "10k", "20k"};

QFont smallFont(QFont::Weight weight, bool mono) {
    QFont font = mono ? fonts::mono(fonts::caption()) : fonts::caption();
    font.setPixelSize(kLabelFontSize);
    font.setWeight(weight);
    return font;
}

} // namespace

// One point's dot: a drag on it moves the point, a double-click removes it. The press starts
// the drag at once, so even a click without movement sets the point under the pointer.
class CurveHandle : public QWidget {
  public:
    CurveHandle(FilterCurveEditor& editor, QWidget* canvas) : QWidget(canvas), editor_(editor) {
        setFixedSize(int(kDotDiameter), int(kDotDiameter));
        setCursor(Qt::OpenHandCursor);
    }
    // Set again by layoutHandles(): a handle belongs to a place in the list, not to a point. After
    // a removal, the handle at index 1 takes the id of whichever point is now at index 1.
    QUuid id;
    // Where the point itself is on the canvas; the dot may sit inward of it at an edge.
    QPointF pointAt;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(colors::accent());
        p.setPen(QPen(colors::withOpacity(Qt::white, 0.6), 1.0));
        p.drawEllipse(QRectF(0.5, 0.5, kDotDiameter - 1, kDotDiameter - 1));
    }
    // The press is accepted here and does not travel on to the canvas, where it would add a point.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        // The drag keeps the pointer's offset from the point, so a press on a dot held inside
        // the canvas at an edge leaves the point where it is.
        grabOffset_ = pointAt - canvasPoint(event);
        // For a point at x 0 the dot is held at 0 to 12. A press at x 8 gives an offset of -8, so
        // the point stays at 0; moving the pointer to 20 then takes it to 12.
        editor_.dragTo(id, canvasPoint(event) + grabOffset_);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (event->buttons() & Qt::LeftButton) editor_.dragTo(id, canvasPoint(event) + grabOffset_);
    }
    void mouseReleaseEvent(QMouseEvent*) override { editor_.endDrag(); }
    void mouseDoubleClickEvent(QMouseEvent*) override { editor_.removeWith(id); }

  private:
    // The dot moves under the pointer during a drag, so its own coordinates would shift with it;
    // those of the canvas stay put.
    QPointF canvasPoint(QMouseEvent* event) const { return mapToParent(event->position()); }
    FilterCurveEditor& editor_;
    QPointF grabOffset_;
};

// The drawing: grid, zero line, curve and the value labels; a click on it adds a point.
class CurveCanvas : public QWidget {
  public:
    CurveCanvas(FilterCurveEditor& editor, QWidget* parent) : QWidget(parent), editor_(editor) {
        setObjectName(u"quillbarrow.curve.canvas"_qs);
    }

    // Matches the dots to the editor's points, one handle for each index, and must run after a
    // change of points or size. It raises the dots it shows, so both callers raise the Flatten
    // button again afterwards.
    void layoutHandles() {
        const auto& points = editor_.points_;
        while (handles_.size() < points.size()) handles_.append(new CurveHandle(editor_, this));
        for (qsizetype i = 0; i < handles_.size(); ++i) {
            CurveHandle* handle = handles_[i];
            // Spare handles are hidden and kept for reuse. Deleting one here could destroy the
            // handle whose double-click is still being handled. Clearing the name stops a lookup
            // from finding a point that is gone.
            if (i >= points.size()) {
                handle->hide();
                handle->setObjectName(QString());
                continue;
            }
            handle->id = points[i].id;
            handle->setObjectName(u"quillbarrow.curve.point.%1"_qs.arg(i));
            // A point at an end of the axes (20 Hz, 20 kHz, the gain limits) would leave half its
            // dot outside the canvas, where it is cut off: the dot stays whole at the edge.
            const QPointF dot = dotAt(points[i]);
            handle->pointAt = dot;
            // On a canvas 316 wide the left edge of a dot may go up to 304: a point at x 316 asks
            // for 310 and gets 304, while pointAt keeps 316. The lower bound of 0 matters on a
            // canvas smaller than a dot, as std::clamp needs its limits in order.
            const double maxX = std::max(0.0, width() - kDotDiameter);
            const double maxY = std::max(0.0, height() - kDotDiameter);
            handle->move(int(std::lround(std::clamp(dot.x() - kDotDiameter / 2, 0.0, maxX))),
                         int(std::lround(std::clamp(dot.y() - kDotDiameter / 2, 0.0, maxY))));
            handle->show();
            handle->raise();
        }
        update();
    }

    // Used for the handles and the value labels alike, so both start from the same place; holding
    // a dot inside the canvas is left to layoutHandles().
    QPointF dotAt(const curve::CurvePoint& p) const {
        return {curve::xForFrequency(p.freqHz, width(), editor_.axes_),
                curve::yForGain(p.gainDb, height(), editor_.axes_)};
    }

  protected:
    void resizeEvent(QResizeEvent*) override {
        layoutHandles();
        // Found by name, so a resize before the button exists just skips this part.
        if (auto* flatten = findChild<QPushButton*>(u"quillbarrow.curve.flatten"_qs)) {
            flatten->adjustSize();
            flatten->move(width() - flatten->width() - kFlattenInset, kFlattenInset);
            flatten->raise();
        }
    }
    // Presses on a dot stay with the dot, so this sees those beside them. The canvas keeps the
    // mouse until release, so moving on after this press does not drag the new point; that takes a
    // second press, on its dot.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) editor_.addAt(event->position());
    }
    // Paints from back to front: background, shaded band, grid, zero line, curve, labels. It reads
    // the editor's state and changes none of it.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double w = width(), h = height();
        const auto& axes = editor_.axes_;
        QPainterPath back;
        back.addRoundedRect(QRectF(rect()), kCanvasCorner, kCanvasCorner);
        p.fillPath(back, QColor(0, 0, 0, int(0.04 * 255)));
        // A dark window shows black at 4 % as nothing: a faint light wash keeps the canvas seen.
        p.fillPath(back, QColor(255, 255, 255, 8));
        const QColor secondary = colors::secondaryText();
        // Above the highest frequency a point may take (the audio's Nyquist frequency is under
        // the axis's end) nothing can be drawn: that band is shaded.
        if (axes.pointFreqHi < axes.freqHi) {
            const double edge = curve::xForFrequency(axes.pointFreqHi, w, axes);
            p.fillRect(QRectF(edge, 0, w - edge, h), colors::withOpacity(secondary, 0.14));
        }
        p.setPen(QPen(colors::withOpacity(secondary, 0.18), 0.5));
        for (const double f : curve::kGridFrequencies) {
            const double x = curve::xForFrequency(f, w, axes);
            p.drawLine(QPointF(x, 0), QPointF(x, h));
        }
        p.setPen(QPen(colors::withOpacity(secondary, 0.12), 0.5));
        for (const double g : curve::gridGains(axes)) {
            const double y = curve::yForGain(g, h, axes);
            p.drawLine(QPointF(0, y), QPointF(w, y));
        }
        p.setPen(QPen(colors::withOpacity(secondary, 0.55), 0.8));
        const double zero = curve::yForGain(0, h, axes);
        p.drawLine(QPointF(0, zero), QPointF(w, zero));
        const QList<QPointF> line = curve::curvePolyline(editor_.points_, w, h, axes);
        // There are no points until the embedder first calls setPoints().
        if (!line.isEmpty()) {
            p.setPen(QPen(colors::accent(), 1.5));
            p.drawPolyline(line.data(), int(line.size()));
        }
        // The value labels sit over the dots' layer but take no clicks: drawn here. Close points
        // would stack their labels on each other, so each label takes a free row of its own.
        const QFont font = smallFont(QFont::DemiBold, true);
        p.setFont(font);
        const QFontMetricsF metrics(font);
        const auto& points = editor_.points_;
        // Dots, sizes and the boxes made from them run parallel to the points: the drawing loop
        // below takes boxes[i] for points[i], so order and length must match.
        QList<QPointF> dots;
        QList<QSizeF> sizes;
        qsizetype dragged = -1;
        for (qsizetype i = 0; i < points.size(); ++i) {
            dots.append(dotAt(points[i]));
            // Text 20 wide gives a label 28 wide, with 4 free on each side.
            sizes.append(QSizeF(metrics.horizontalAdvance(curve::valueLabelText(points[i].gainDb)) +
                                    2 * kLabelInsetX,
                                metrics.height() + 2 * kLabelInsetY));
            // With no drag under way the optional is empty and equals no id, so dragged stays -1
            // and no label is highlighted.
            if (editor_.draggingID_ == points[i].id) dragged = i;
        }
        QList<QRectF> keepClear;
        // The button is a child of the canvas, so its geometry is already in canvas coordinates.
        // It paints over the canvas and would cover a label placed beneath it.
        if (editor_.flatten_ && editor_.flatten_->isVisible())
            keepClear.append(QRectF(editor_.flatten_->geometry()));
        const QList<QRectF> boxes =
            curve::valueLabelBoxes(dots, sizes, QSizeF(w, h), keepClear, dragged);
        for (qsizetype i = 0; i < points.size(); ++i) {
            const bool isDragged = i == dragged;
            const QRectF& capsule = boxes[i];
            QPainterPath shape;
            shape.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
            p.fillPath(shape, isDragged ? colors::withOpacity(colors::accent(), 0.9)
                                        : QColor(0, 0, 0, int(0.35 * 255)));
            p.setPen(isDragged ? QColor(Qt::white) : secondary);
            p.drawText(capsule, Qt::AlignCenter, curve::valueLabelText(points[i].gainDb));
        }
    }

  private:
    FilterCurveEditor& editor_;
    QList<CurveHandle*> handles_;
};

// The gain labels beside the canvas, at the heights of their values.
class GainLabels : public QWidget {
  public:
    // Keeps its own copy of the axes. A later frequency limit does not reach it, which does no
    // harm since just the gain side is used here.
    GainLabels(const curve::CurveAxes& axes, QWidget* parent) : QWidget(parent), axes_(axes) {
        setFixedWidth(kGainColumnWidth);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(smallFont(QFont::Normal, true));
        p.setPen(colors::secondaryText());
        for (const int v : curve::gainLabelValues(axes_.gainHi)) {
            // The labels at the ends of the axis stay whole inside the column.
            const double y = curve::yForGain(v, height(), axes_);
            // In a column 140 high, a label for y 0 would start at -7 and is held at 0; one for y
            // 140 would start at 133 and is held at 126, so its 14 pixels still fit.
            const double top = std::clamp(y - kGainLabelHeight / 2, 0.0,
                                          std::max(0.0, height() - kGainLabelHeight));
            p.drawText(QRectF(0, top, kGainColumnWidth - 2, kGainLabelHeight),
                       Qt::AlignRight | Qt::AlignVCenter, curve::gainLabelText(v));
        }
    }

  private:
    curve::CurveAxes axes_;
};

// The gain column and the canvas get the same height, which is what lines the labels up with the
// grid. The canvas is made before the Flatten button and the help text, so code reached from it
// has to allow for their absence.
FilterCurveEditor::FilterCurveEditor(double height, curve::CurveAxes axes, QWidget* parent)
    : QWidget(parent), axes_(axes) {
    setObjectName(u"quillbarrow.curve.editor"_qs);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kRowSpacing);

    auto* top = new QHBoxLayout;
    top->setSpacing(kRowSpacing);
    auto* gains = new GainLabels(axes_, this);
    gains->setFixedHeight(int(height));
    top->addWidget(gains, 0, Qt::AlignTop);
    canvas_ = new CurveCanvas(*this, this);
    canvas_->setFixedHeight(int(height));
    top->addWidget(canvas_, 1);
    column->addLayout(top);
    // Sits on the canvas outside any layout, so resizeEvent() and setPoints() place it by hand. On
    // a canvas 316 wide, a button 50 wide goes to x 316 - 50 - 6 = 260.
    flatten_ = new QPushButton(u"Flatten"_qs, canvas_);
    flatten_->setObjectName(u"quillbarrow.curve.flatten"_qs);
    flatten_->setFlat(true);
    flatten_->setFont(fonts::caption());
    flatten_->setCursor(Qt::PointingHandCursor);
    flatten_->setStyleSheet(
        u"QPushButton { color: rgba(255,255,255,230); background: rgba(0,0,0,46); border: none;"
        " border-radius: 8px; padding: 2px 6px; }"_qs);
    // Reads axes_ at the time of the click, so the limit then in force applies, and the reset is
    // reported like other edits.
    connect(flatten_, &QPushButton::clicked, this, [this] { edit(curve::flatten(axes_)); });

    auto* frequencies = new QHBoxLayout;
    frequencies->setSpacing(kRowSpacing);
    frequencies->setContentsMargins(0, 1, 0, 0);
    frequencies->addSpacing(kGainColumnWidth);
    const QFont labelFont = smallFont(QFont::Medium, false);
    // A stretch between neighbours, and none at the ends, spreads the labels over the full row.
    for (size_t i = 0; i < std::size(kFrequencyLabels); ++i) {
        if (i > 0) frequencies->addStretch(1);
        auto* label = new QLabel(QString::fromUtf8(kFrequencyLabels[i]), this);
        label->setFont(labelFont);
        label->setStyleSheet(u"color: %1;"_qs.arg(colors::secondaryText().name(QColor::HexArgb)));
        frequencies->addWidget(label);
    }
    column->addLayout(frequencies);
    help_ = new QLabel(this);
    help_->setObjectName(u"quillbarrow.curve.help"_qs);
    help_->setWordWrap(true);
    help_->setFont(fonts::caption2());
    help_->setStyleSheet(u"color: %1;"_qs.arg(
        colors::withOpacity(colors::secondaryText(), 0.6).name(QColor::HexArgb)));
    column->addWidget(help_);
    refreshHelp();
}

// Depends on the number of points and on the frequency limit, so it is called after a change to
// either.
void FilterCurveEditor::refreshHelp() {
    QString text =
        points_.size() >= axes_.maxPoints
            ? u"At most %1 points · drag to move · double-click to remove"_qs.arg(axes_.maxPoints)
            : u"Click to add a point · drag to move · double-click to remove"_qs;
    if (axes_.pointFreqHi < axes_.freqHi)
        text += u" · up to %1 Hz (this audio’s limit)"_qs.arg(std::lround(axes_.pointFreqHi));
    help_->setText(text);
}

void FilterCurveEditor::setPointFrequencyLimit(double hz) {
    if (hz == axes_.pointFreqHi) return;
    // Stored before edit() emits: a listener that answers by setting the same limit again, as the
    // effects panel does, then returns at the check above.
    axes_.pointFreqHi = hz;
    const QList<curve::CurvePoint> held = curve::heldWithin(points_, axes_);
    // Points that had to move are reported; otherwise setPoints() just redraws, as the shaded band
    // has changed. Former places are not kept: a point brought down from 15000 to 10000 Hz stays
    // there when the limit rises again.
    if (held != points_)
        edit(held);
    else
        setPoints(points_);
    refreshHelp();
}

// Defined here because the header merely declares CurveCanvas, and the conversion to QWidget needs
// the full class.
QWidget* FilterCurveEditor::canvas() const {
    return canvas_;
}

// Emits nothing, so an embedder can call it without hearing its own change back. It leaves
// draggingID_ alone, because each step of a drag passes through here.
void FilterCurveEditor::setPoints(QList<curve::CurvePoint> points) {
    points_ = std::move(points);
    canvas_->layoutHandles();
    flatten_->adjustSize();
    flatten_->move(canvas_->width() - flatten_->width() - kFlattenInset, kFlattenInset);
    flatten_->raise();
    if (help_) refreshHelp();
}

// The signal carries a reference to points_ itself, so a listener that means to call setPoints()
// should copy the list first.
void FilterCurveEditor::edit(QList<curve::CurvePoint> points) {
    setPoints(std::move(points));
    emit pointsEdited(points_);
}

// Whatever list addPoint() returns is reported, with no separate case for an unchanged curve.
void FilterCurveEditor::addAt(QPointF at) {
    edit(curve::addPoint(points_, at, canvas_->width(), canvas_->height(), axes_));
}

// Called on the press and on each move. When movePoint() returns nothing, no edit is reported, but
// the canvas is still redrawn to highlight the label of the dragged point.
void FilterCurveEditor::dragTo(const QUuid& id, QPointF at) {
    draggingID_ = id;
    if (auto moved = curve::movePoint(points_, id, at, canvas_->width(), canvas_->height(), axes_))
        edit(std::move(*moved));
    else
        canvas_->update();
}

// Reports no edit, as the last dragTo() has already done so; the redraw takes the highlight off
// the label.
void FilterCurveEditor::endDrag() {
    draggingID_.reset();
    canvas_->update();
}

// If removePoint() returns nothing, the curve stays as it is and no signal goes out.
void FilterCurveEditor::removeWith(const QUuid& id) {
    if (auto kept = curve::removePoint(points_, id)) edit(std::move(*kept));
}

} // namespace morrowdale
