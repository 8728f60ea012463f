#include "scan/level/rest_between_notes.h"

#include "scan/grid/bar_places.h"
#include "scan/level/level_note_edges.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quillbarrow::scan {
namespace {

// The bars next to the stretch and the ones after: a pattern of stabs may repeat over two bars.
constexpr int kBars[] = {1, 2};
constexpr int kSlackFrames = 3; // the tempo's rounding and the player's timing
// A note comes in (noteComesInAt) this near the stretch's end.
constexpr std::ptrdiff_t kNoteReachFrames = 2;
// The other bar's rest falls silent itself over this share of the stretch (the note a bar
// left out sounds over the rest of it).
constexpr double kSilentShare = 0.5;

} // namespace

bool restBetweenTheSameNotes(const std::vector<float>& level, size_t start, size_t end,
                             double barFrames, double silenceDb) {
    if (!(barFrames > 0.0) || !std::isfinite(barFrames) || start >= end || end > level.size())
        return false;
    const auto n = static_cast<std::ptrdiff_t>(level.size());
    const auto noteInNear = [&](std::ptrdiff_t k) {
        for (std::ptrdiff_t j = k - kNoteReachFrames; j <= k + kNoteReachFrames; ++j)
            if (noteComesInAt(level, j)) return true;
        return false;
    };
    const auto length = static_cast<std::ptrdiff_t>(end - start);
    // The stretch itself ends on a note: sound that comes back gradually is a fade, not a note.
    if (!noteInNear(static_cast<std::ptrdiff_t>(end))) return false;
    const auto restFits = [&](std::ptrdiff_t k0) {
        return k0 - kNoteEndFrames >= 0 && k0 + length + kNoteReachFrames + 1 < n &&
               noteEndsAt(level, k0) && noteInNear(k0 + length);
    };
    return alikeAtBarPlaces(
        start, end, level.size(), barFrames, kBars, kSlackFrames, kSilentShare,
        [&](size_t, size_t k) { return level[k] < silenceDb; }, restFits);
}

} // namespace quillbarrow::scan
