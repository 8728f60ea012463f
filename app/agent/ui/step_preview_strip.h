#pragma once

#include <QList>
#include <QPolygonF>
#include <QWidget>

namespace morrowdale::agentui {

// The before/after miniature of a change: the current envelope in a neutral colour and the
// predicted one in the accent colour over it, with a "current" and a "proposed" legend. Draws what
// it is given; each array is spread over the full width on its own, so an after array with fewer
// bins draws wider bins. Without before peaks it draws only its background and, when it has one,
// the placeholder text centred on it. The agent's proposal card and the effects panel show it.
class StepPreviewStrip : public QWidget {
    Q_OBJECT

  public:
    StepPreviewStrip(QList<float> before, QList<float> after, int height,
                     QWidget* parent = nullptr);
    void setPeaks(QList<float> before, QList<float> after);
    // The text shown while there are no peaks (none by default).
    void setPlaceholder(QString text);
    bool showsPeaks() const { return !before_.isEmpty(); }
    const QList<float>& beforePeaks() const { return before_; }
    const QList<float>& afterPeaks() const { return after_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QList<float> before_;
    QList<float> after_;
    QString placeholder_;
    QSize cachedSize_; // the size the outlines below were made for (invalid: none)
    QPolygonF beforeOutline_;
    QPolygonF afterOutline_;
};

} // namespace morrowdale::agentui
