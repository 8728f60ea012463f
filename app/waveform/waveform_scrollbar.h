#pragma once

#include "base/app_environment_values.h"

#include <QWidget>

#include <optional>

class QLabel;

namespace morrowdale::waveform {

// The thin bar under the waveform (objectName "quillbarrow.waveform.scrollbar", 8 points high)
// that shows which part of the audio is visible and moves it: dragging the thumb keeps the grab
// point under the pointer, a press on the track puts the thumb's left edge under the pointer.
// Carries a near-invisible text "quillbarrow.viewport.debug" with the viewport for automation.
class WaveformScrollbar : public QWidget {
    Q_OBJECT

  public:
    explicit WaveformScrollbar(QWidget* parent = nullptr);

    void setViewport(const WaveformViewport& viewport);
    const WaveformViewport& viewport() const { return viewport_; }

  signals:
    void viewportEdited(const morrowdale::WaveformViewport& viewport);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void dragTo(double x);

    WaveformViewport viewport_;
    std::optional<double> grabOffset_;
    QLabel* debugText_ = nullptr;
};

} // namespace morrowdale::waveform
