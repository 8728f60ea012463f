#pragma once

#include <cstdint>
#include <span>

namespace quillbarrow::repair {

// Sample-level measures of a splice that removes the audio between an out point and an in
// point (both in seconds) of one channel (the mono analysis buffer). Used by the splice search
// and by the measure of a splice the user has nudged. Pure: safe on any number of threads.

// Moves the in point by up to `radius` seconds so that the half second before it correlates
// best with the half second before the out point: every fourth offset on every second sample
// first, then the nine offsets around the winner at full resolution. Returns the in point
// unchanged when the out point lies less than half a second after the start of the channel
// or past its end.
double refineSpliceIn(std::span<const float> channel, uint32_t sampleRate, double out, double in,
                      double radius);

// Pearson correlation of the bass (below 200 Hz) and of the mids (200–2000 Hz) of the four beats
// (at least one second) before the out point and before the in point. Both are 0 when either
// point lies less than that window after the start or past the end of the channel.
void joinBandMatch(std::span<const float> channel, uint32_t sampleRate, double out, double in,
                   double beatSeconds, double& bass, double& mids);

} // namespace quillbarrow::repair
