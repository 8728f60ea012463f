#include "scan/silence/silence_rests.h"

#include "scan/grid/bar_places.h"
#include "scan/level/level_frames.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quillbarrow::scan {
namespace {

// The places looked at: one to four bars either side (a pattern may last two or four bars), a
// few frames either way for the tempo's rounding and the player's timing.
constexpr int kRestBars[] = {1, 2, 3, 4};
constexpr int kRestSlackFrames = 3;
// A frame at that place is quiet when it lies under the silence level, or this far under the
// median level of the two seconds around it (without the half second nearest): in a passage
// faded down, the rests the music makes sink under the silence level while the same rests a bar
// away, at full level, do not.
constexpr double kQuietUnderContextDb = 6.0;
constexpr double kContextRadiusSeconds = 2.0;
constexpr double kContextExcludedSeconds = 0.5;
// The silence is a rest when nearly all its frames are quiet at one such place, the few left
// for the edges of the hits around it. Where a silence was planted over music, the bars around
// it sound somewhere inside the stretch: a single stab of a sparse breakdown taken out with its
// rests either side leaves a tenth of the stretch sounding a bar away.
constexpr double kRestShare = 0.95;

} // namespace

bool silenceIsRest(const std::vector<float>& level, double frameSeconds, size_t start, size_t end,
                   double barSeconds, double silenceDb) {
    if (!(barSeconds > 0.0) || !std::isfinite(barSeconds) || !(frameSeconds > 0.0) ||
        end <= start || end > level.size())
        return false;
    const double barFrames = barSeconds / frameSeconds;
    if (barFrames > static_cast<double>(level.size())) return false; // no bar fits in the audio
    const auto reach = static_cast<std::ptrdiff_t>(
        std::ceil(barFrames * kRestBars[std::size(kRestBars) - 1]) + kRestSlackFrames);
    const auto n = static_cast<std::ptrdiff_t>(level.size());
    const std::ptrdiff_t from =
        std::max<std::ptrdiff_t>(0, static_cast<std::ptrdiff_t>(start) - reach);
    const std::ptrdiff_t to = std::min(n, static_cast<std::ptrdiff_t>(end) + reach);
    // Quiet flags of the frames in reach, the run's own frames left out (they do not count).
    const auto radius = static_cast<size_t>(std::floor(kContextRadiusSeconds / frameSeconds));
    const auto excluded = static_cast<size_t>(std::floor(kContextExcludedSeconds / frameSeconds));
    std::vector<uint8_t> quiet(static_cast<size_t>(to - from), 0);
    std::vector<float> scratch;
    for (std::ptrdiff_t k = from; k < to; ++k) {
        const auto i = static_cast<size_t>(k);
        if (i >= start && i < end) continue;
        quiet[static_cast<size_t>(k - from)] =
            level[i] < silenceDb ||
            level[i] <= contextMedian(level, i, radius, excluded, scratch) - kQuietUnderContextDb;
    }
    return alikeAtBarPlaces(start, end, level.size(), barFrames, kRestBars, kRestSlackFrames,
                            kRestShare, [&](size_t, size_t k) {
                                // `reach` covers every place looked at; the guard keeps it so.
                                const auto at = static_cast<std::ptrdiff_t>(k);
                                return at >= from && at < to &&
                                       quiet[static_cast<size_t>(at - from)];
                            });
}

} // namespace quillbarrow::scan
