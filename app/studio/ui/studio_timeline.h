#pragma once

#include "studio/studio_state.h"

#include <QWidget>

#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;

namespace morrowdale::studioui {

class StudioTimeline;

// One deck's lane on the shared timeline (0: A, 1: B): a click moves the cue point, a drag in A
// selects a preview range, a drag in B moves B against A (snapping to the nearest kick when kick
// snapping is on).
class StudioLane : public QWidget {
    Q_OBJECT

  public:
    StudioLane(StudioTimeline& panel, int index, QWidget* parent = nullptr);

    static constexpr int kHeight = 105;
    static constexpr double kDragStart = 3.0; // points a press moves before it is a drag

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    StudioTimeline& panel_;
    int index_;
    std::optional<QPointF> pressAt_;
    bool dragging_ = false;
};

// "Align & audition": both decks on one timeline, the listen sections, the auditions, zoom and
// scroll, and the alignment of B by beats, 10 ms steps, dragging or automatic alignment. Keeps
// only the lanes' drag state; everything else is the studio state's.
class StudioTimeline : public QWidget {
    Q_OBJECT

  public:
    explicit StudioTimeline(StudioState& studio, QWidget* parent = nullptr);

    StudioState& studio() const { return studio_; }
    StudioLane* lane(int index) const { return lanes_[index]; }

    // The gestures of the lanes, in lane coordinates.
    void seekFromTap(double x, double w);
    void dragChanged(int lane, QPointF start, QPointF current, double w);
    void dragEnded();

    const std::optional<double>& dragShift() const { return dragShift_; }
    const std::optional<double>& selectionAnchor() const { return selectionAnchor_; }

  private:
    void refresh();

    StudioState& studio_;
    std::optional<double> dragShift_;
    std::optional<double> selectionAnchor_;
    StudioLane* lanes_[2] = {nullptr, nullptr};
    QPushButton* zoomOut_ = nullptr;
    QPushButton* zoomIn_ = nullptr;
    QPushButton* zoomSelection_ = nullptr;
    QLabel* zoomText_ = nullptr;
    QLabel* rangeText_ = nullptr;
    QPushButton* listenA_ = nullptr;
    QPushButton* listenB_ = nullptr;
    QSlider* scroll_ = nullptr;
    QLabel* windowText_ = nullptr;
    QWidget* alignRow_ = nullptr;
    QCheckBox* snap_ = nullptr;
    QLabel* shiftText_ = nullptr;
    QCheckBox* autoAlign_ = nullptr;
    QCheckBox* follow_ = nullptr;
    QPushButton* clearSelection_ = nullptr;
    QLabel* pendingNote_ = nullptr;
};

} // namespace morrowdale::studioui
