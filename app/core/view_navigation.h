#pragma once

#include "base/app_environment_values.h"
#include "base/engine_values.h"
#include "base/flow.h"
#include "base/frame_range.h"

#include <QList>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace morrowdale {

class AppEnvironment;

// Navigation of the waveform view: seeking the playhead and the edit cursor, scrolling, zooming,
// fitting and revealing a range, the peaks the views draw, and the beat grid of the visible
// stretch. It writes the application state's published viewport, cursor and fit token; what it
// owns is the identifier of the newest beat-grid request, which makes older answers stale. GUI
// thread; each operation does nothing without audio or a laid-out canvas.
class ViewNavigation {
  public:
    explicit ViewNavigation(AppEnvironment& env) : env_(env) {}
    ViewNavigation(const ViewNavigation&) = delete;
    ViewNavigation& operator=(const ViewNavigation&) = delete;

    const QUuid& beatGridRequest() const { return beatGridRequest_; }

    void seekBy(double seconds);
    void scrollBy(int64_t pages);
    void zoom(double factor, std::optional<int64_t> anchor = std::nullopt);
    void fitView();
    int64_t defaultZoomAnchor() const;
    int64_t clampedViewportStart(int64_t start, int64_t totalFrames, double framesPerPixel) const;
    void revealRange(int64_t a, int64_t b);
    void requestBeatGrid();
    QCoro::Task<std::optional<WaveformPeaks>> waveformBandPeaks(int64_t from, int64_t to,
                                                                int64_t buckets);
    std::optional<QList<float>> waveformPeaksInRange(int64_t from, int64_t to,
                                                     int64_t buckets) const;
    std::optional<QList<float>> previousStatePeaksInRange(int64_t from, int64_t to,
                                                          int64_t buckets) const;

  private:
    QCoro::Task<> fetchBeatGrid(QUuid request, int64_t revision, FrameRange range, double bpmHint,
                                int64_t downbeat, int64_t sampleRate);

    AppEnvironment& env_;
    QUuid beatGridRequest_ = QUuid::createUuid();
};

} // namespace morrowdale
