#pragma once

#include <cstddef>
#include <span>
#include <vector>

// Where in a stretch of repeating music the beats moved by a known step. Music that repeats on a
// cycle (a bar, or two) matches the cycle before it unmoved up to the jump; from the jump on,
// for one cycle and the step, it matches the music a cycle and the step earlier instead (and
// the cycle after the jump matches the one before it moved likewise). Each envelope value is
// compared with the values one and more cycles either side, moved and unmoved, so that a bar
// that varies (a fill, a missing hit) outweighs nothing on its own. Positions are in envelope
// values; all bands share one time base.
namespace quillbarrow::scan {

struct JumpOnset {
    double at = -1.0;      // the first onset on the new grid; negative when none was found
    double turn = -1.0;    // where the evidence turns from the old grid to the new
    double evidence = 0.0; // the evidence for a jump at its strongest (> 0: a jump) …
    double total = 0.0;    // … and all the evidence either way that it sums
};

// `bands`: onset envelopes of one stretch; `cycle` and `step` in values (the step positive when
// the beats land later after the jump); the turn is searched in [first, last). `beat` (values)
// bounds how far after the turn the onset is looked for.
JumpOnset jumpOnset(std::span<const std::span<const float>> bands, double cycle, double step,
                    size_t first, size_t last, double beat);

} // namespace quillbarrow::scan
