#pragma once

#include "effects/filter_curve_geometry.h"

#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace morrowdale {

class CurveCanvas;

// The multi-point equaliser curve editor: a log-frequency, linear-gain canvas on which a click on
// empty canvas adds a point, a drag on a point's dot moves it, a double-click on a dot removes it
// (never below two points) and "Flatten" resets the curve to two points at 0 dB. Points stay under
// the axes' highest point frequency (the band above it is shaded) and a click adds none once the
// curve holds the most points it may. It owns no curve:
// the embedder hands it the points and gets each edit back as one complete new list through
// pointsEdited (the editor shows the new list at once). Its only state is which point is dragged.
// GUI thread only.
class FilterCurveEditor : public QWidget {
    Q_OBJECT

  public:
    FilterCurveEditor(double height, curve::CurveAxes axes, QWidget* parent = nullptr);

    void setPoints(QList<curve::CurvePoint> points);
    // Holds the points at or under `hz` from now on; points above it move down to it, which is
    // reported as an edit.
    void setPointFrequencyLimit(double hz);
    const QList<curve::CurvePoint>& points() const { return points_; }
    const std::optional<QUuid>& draggingID() const { return draggingID_; }
    const curve::CurveAxes& axes() const { return axes_; }
    QWidget* canvas() const;

  signals:
    void pointsEdited(const QList<curve::CurvePoint>& points);

  private:
    friend class CurveCanvas;
    friend class CurveHandle;
    void edit(QList<curve::CurvePoint> points);
    void addAt(QPointF at);
    void dragTo(const QUuid& id, QPointF at);
    void endDrag();
    void removeWith(const QUuid& id);
    void refreshHelp();

    curve::CurveAxes axes_;
    QList<curve::CurvePoint> points_;
    std::optional<QUuid> draggingID_;
    CurveCanvas* canvas_ = nullptr;
    QPushButton* flatten_ = nullptr;
    QLabel* help_ = nullptr;
};

} // namespace morrowdale
