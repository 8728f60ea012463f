#pragma once

#include "base/app_environment_values.h"
#include "base/beat_grid.h"
#include "base/frame_range.h"

#include <QList>

#include <cstdint>
#include <optional>

namespace morrowdale {

// When the waveform needs a new beat grid and for which stretch. A grid is kept while at most
// three minutes are visible; it is asked for again only when the visible stretch leaves the range
// of the last grid or the audio changed, and each request covers the visible stretch plus half
// its length (at least 15 s) on each side, so scrolling and zooming do not flood the engine.
// Pure functions of their arguments.
struct BeatGridPlan {
    enum class Action {
        clearGrid, // nothing to draw a grid over: drop the grid
        keep,      // the grid (or its absence) stays as it is
        request,   // ask the engine for the grid of `range`
    };
    Action action = Action::keep;
    FrameRange range;

    bool operator==(const BeatGridPlan&) const = default;
};

// `sampleRate` ≤ 0 stands for no audio. `grid` is the current grid, `revision` the current
// waveform revision.
BeatGridPlan planBeatGridRequest(int64_t sampleRate, const WaveformViewport& viewport,
                                 double canvasWidth, const std::optional<BeatGrid>& grid,
                                 int64_t revision);

// The user's downbeat mark inside [range.start, range.end] (both ends) nearest to the range's
// middle (the earliest in list order on a tie), or −1 when none lies inside.
int64_t nearestDownbeat(const QList<int64_t>& marks, FrameRange range);

} // namespace morrowdale
