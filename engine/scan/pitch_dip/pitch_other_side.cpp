/*
 * Takes a vote over a run's frames on the shift track's non-leading side; a tie counts as at
 * pitch.
 */
#include "scan/pitch_dip/pitch_other_side.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {
namespace {

constexpr double kValidMatch = 0.5;

} // namespace

bool otherSideAtPitch(const ShiftTrack& track, size_t start, size_t end, bool afterLeads,
                      double heldCents) {
    const auto& cents = afterLeads ? track.centsBefore : track.centsAfter;
    const auto& atPitch = afterLeads ? track.atPitchBefore : track.atPitchAfter;
    end = std::min({end, cents.size(), atPitch.size()});
    // Without this an empty range would pass the vote below as 0 >= 0.
    if (start >= end) return false;
    size_t held = 0;
    // The track also stores 0 cents for a frame that matched nothing, so small cents count only
    // together with a good match at pitch.
    for (size_t f = start; f < end; ++f)
        held += atPitch[f] >= kValidMatch && std::abs(cents[f]) < heldCents;
    // Doubling avoids a rounded-down half: 2 of 4 frames pass, 2 of 5 do not.
    return 2 * held >= end - start;
}

} // namespace quillbarrow::scan
