#pragma once

#include <QList>
#include <QPolygonF>
#include <QWidget>

namespace morrowdale::agentui {

// The before/after miniature of a step: the current envelope in a neutral colour and the
// predicted one in the accent colour over it, with a "current" and a "proposed" legend. Draws what
// it is given; each array is spread over the full width on its own, so an after array with fewer
// bins draws wider bins.
class StepPreviewStrip : public QWidget {
    Q_OBJECT

  public:
    StepPreviewStrip(QList<float> before, QList<float> after, int height,
                     QWidget* parent = nullptr);
    void setPeaks(QList<float> before, QList<float> after);
    const QList<float>& beforePeaks() const { return before_; }
    const QList<float>& afterPeaks() const { return after_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QList<float> before_;
    QList<float> after_;
    QSize cachedSize_; // the size the outlines below were made for (invalid: none)
    QPolygonF beforeOutline_;
    QPolygonF afterOutline_;
};

} // namespace morrowdale::agentui
