#pragma once

#include <cstddef>
#include <vector>

// A brief fall that keeps sound under it and ends on the hit the bars around have at the same
// place, where those bars lie as quiet just before that hit as the fall does: the bar's last note
// ended a few frames sooner than theirs (a shorter note, a sample cut off at its end) and the rest
// the whole pattern makes before the hit only began early. The mix losing signal leaves digital
// zero or the music under it far quieter than any rest of it, and its end has nothing to do with
// the next hit. Pure; any thread.
namespace quillbarrow::scan {

// Whether frames [start, end) of `level` (dB per frame), whose lowest level is `floorDb`, end on a
// hit (a note coming in within a couple of frames of `end`) that a bar one or two bars of
// `barFrames` before or after has too (a frame either way), that bar's level over the frames just
// before its hit lying at most a few dB over `floorDb`. A fall to digital zero never is.
bool restBegunEarly(const std::vector<float>& level, size_t start, size_t end, float floorDb,
                    double barFrames);

} // namespace quillbarrow::scan
