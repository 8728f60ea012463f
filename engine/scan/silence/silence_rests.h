#pragma once

#include <cstddef>
#include <vector>

// Whether a stretch of silence in the 10-ms level curve is a rest the music makes itself. Sparse
// music (stabs over a breakdown, a half-empty trap bar, any music faded far down) falls silent
// between its hits at the same place of every bar or every other bar; a mix that loses its
// signal falls silent where the bars around it hold sound.
namespace quillbarrow::scan {

// Whether frames [start, end) of `level` (dB per frame of `frameSeconds`) are quiet at the same
// place one to four bars of `barSeconds` before or after as well: under `silenceDb`, or far under
// the music around that place. False when the bar is unknown (zero or not finite).
bool silenceIsRest(const std::vector<float>& level, double frameSeconds, size_t start, size_t end,
                   double barSeconds, double silenceDb);

} // namespace quillbarrow::scan
