#pragma once

#include "base/transition_repair_item.h"

#include <QWidget>

#include <optional>

namespace morrowdale::repairui {

// The whole mix above the whole corrected recording, each strip with its caption outside it (the
// mix's above, the recording's below): the replaced stretch of the mix shaded,
// an arrow from each splice point of the recording to its place in the mix, bar ticks of the
// recording and its recording-side hints. A click on the recording strip places the hint of the
// join the row is placing. objectName "quillbarrow.transition.clipStrip" (its click band).
class MatchOverview : public QWidget {
    Q_OBJECT

  public:
    explicit MatchOverview(QWidget* parent = nullptr);

    // The mix's peaks and length in seconds, the item shown.
    void setContent(std::optional<WaveformPeaks> mix, double mixSeconds,
                    const TransitionRepairItem& item);
    QSize sizeHint() const override { return {480, kHeight}; }

    static constexpr int kHeight = 96;

  signals:
    // A click on the recording strip at `seconds` of the recording.
    void recordingClicked(double seconds);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    std::optional<WaveformPeaks> mix_;
    double mixSeconds_ = 0.0;
    TransitionRepairItem item_;
};

} // namespace morrowdale::repairui
