#pragma once

#include <cstddef>
#include <vector>

// Whether a deep fall only deepens a rest that the music makes at the same place of other bars.
// A sampled part may cut to silence in one bar where the other bars let a quiet tail ring through
// the same rest: the fall is far deeper than theirs, yet it starts where their rest starts. The
// mix losing signal starts wherever it happens, and where it lands in a quiet stretch of the
// pattern, the other bars are already quiet well before it. Pure; any thread.
namespace quillbarrow::scan {

// Whether frames [start, end) of `level` (dB per frame), measured against their context `near`,
// lie where the bars `barFrames` long one to four bars before or after rest: the level there
// falls into a rest within a few frames of the run's start and stays far under its context over
// most of the run.
bool fallDeepensRest(const std::vector<float>& level, const std::vector<float>& near, size_t start,
                     size_t end, double barFrames);

} // namespace quillbarrow::scan
