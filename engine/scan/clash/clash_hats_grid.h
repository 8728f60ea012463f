#pragma once

#include "scan/clash/clash_grid.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The hats' grid across a stretch. Over a transition made on the beat the next track's kicks and
// bass come in with a pattern of their own (hip-hop and trap kicks land off the beat, a new
// track's bars match the old ones' at half), so the onsets of all bands together may fit the
// grid half a beat on about as well as where it carries on. The hats and the noise of the
// snares (above 2200 Hz) of the two tracks still fall on one grid: the bars after such a
// transition match those before where they were clearly better than half a beat on. A track
// brought in half a beat out moves them with the rest of its kit. Pure functions; any thread.
namespace quillbarrow::scan {

// What hatsHalfBeatLean gives where it cannot read the sides.
inline constexpr double kHatsLeanUnread = -2.0;

// How much better the onsets above 2200 Hz after the stretch [start, end) (seconds) of the mono
// audio `mono` (`rate` Hz) match those before it half a beat on than where they were, −2 … 2
// (halfBeatLean on the rises of that band over `riseHops` hops of `hop` samples, values `u`
// seconds apart, as the clash envelope reads them, at `windowTempos`). kHatsLeanUnread where a
// side leaves the audio or the sides' tempos differ. `adjust`, when given, changes the rises
// before they are read (values from the audio's value `origin` on), as undoing a timing jump.
double hatsHalfBeatLean(std::span<const float> mono, uint32_t rate, int32_t hop, int32_t riseHops,
                        double u, double start, double end, const std::vector<double>& windowTempos,
                        const ValuesAdjust& adjust = {});

// hatsHalfBeatLean on the onsets above 2200 Hz already read: `high`, whose first value is the
// audio's value `first`.
double hatsHalfBeatLean(const std::vector<float>& high, size_t first, double u, double start,
                        double end, const std::vector<double>& windowTempos);

} // namespace quillbarrow::scan
