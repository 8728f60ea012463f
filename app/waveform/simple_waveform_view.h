#pragma once

#include "base/engine_values.h"

#include <QColor>
#include <QWidget>

#include <optional>

namespace morrowdale::waveform {

// A static one-colour waveform of a min/max peak array over the size it is given (previews,
// strips). Draws nothing without peaks or with fewer than 2 floats.
class SimpleWaveformView : public QWidget {
    Q_OBJECT

  public:
    explicit SimpleWaveformView(QWidget* parent = nullptr);

    void setPeaks(std::optional<WaveformPeaks> peaks);
    void setColor(QColor color);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::optional<WaveformPeaks> peaks_;
    QColor color_;
};

} // namespace morrowdale::waveform
