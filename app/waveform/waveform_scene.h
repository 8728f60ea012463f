#pragma once

#include "base/app_environment_values.h"
#include "base/beat_grid.h"
#include "base/frame_range.h"

#include <QColor>
#include <QList>

#include <cstdint>
#include <functional>
#include <optional>

namespace morrowdale::waveform {

// A min/max (stride 2) or band (stride 5: min, max, three band levels) peak array.
using PeakArray = QList<float>;
// Immediate peaks of a frame range (from, to, buckets); none when there are none.
using SyncPeaksProvider = std::function<std::optional<PeakArray>(int64_t, int64_t, int)>;

// One mix-check flag to draw.
struct IssueMarker {
    FrameRange range;
    QColor color;
    bool selected = false;
    bool operator==(const IssueMarker&) const = default;
};

// The detailed peaks the canvas holds and the request they answer.
struct DetailedPeaks {
    PeakArray peaks;
    int64_t start = 0;
    int64_t end = 0;
    int64_t revision = 0;
    int stride = 2;
};

// Everything the waveform canvas draws, apart from the providers: its inputs and the detailed
// peaks it holds. A plain value the painter reads and never changes.
struct WaveformScene {
    WaveformViewport viewport;
    std::optional<WaveformSelection> selection;
    int64_t editCursorFrame = 0;
    int64_t playheadFrame = 0;
    int64_t revision = 0;
    std::optional<FrameRange> highlightRange;
    std::optional<double> targetPeakDbfs;
    std::optional<BeatGrid> beatGrid;
    QList<IssueMarker> issueMarkers;
    std::optional<DetailedPeaks> detailed;
};

} // namespace morrowdale::waveform
