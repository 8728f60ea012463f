#pragma once

#include <QList>
#include <QWidget>

namespace morrowdale {

// The before/after picture of an effect: two sets of (min, max) peaks drawn over each other, the
// current audio in the secondary colour and the proposed result in the accent colour, with the
// legend "current" and "proposed". An empty strip shows "preview unavailable".
class EffectPreviewStrip : public QWidget {
  public:
    explicit EffectPreviewStrip(int height, QWidget* parent = nullptr);
    // Empty lists show the placeholder.
    void setPeaks(QList<float> before, QList<float> after);
    bool showsPeaks() const { return !before_.isEmpty(); }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QList<float> before_;
    QList<float> after_;
};

} // namespace morrowdale
