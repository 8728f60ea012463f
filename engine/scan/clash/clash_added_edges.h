#pragma once

#include <span>
#include <vector>

// Whether a faint added phase comes and goes. Another deck's drums laid over a track for a few
// bars fade in and out over a bar or two: the phase they add sounds in their stretch and hardly
// at all in the music a few seconds either side of it. A part the track plays itself a few
// milliseconds off its sixteenths (a flam, a hat pushed ahead) builds up over a section and
// sounds in the music next to the stretch much as inside it. Pure functions; any thread.
namespace quillbarrow::scan {

// How far either side of its stretch addedEdges reads, in seconds.
inline constexpr double kAddedEdgesReach = 12.0;

// The share of the onset weight of `rises` (values `u` seconds apart) held by the phase of the
// beat (`beat` values long) where a hit at value `position` falls: in the stretch [start, end)
// (seconds), and the most either of the 8 s ending 4 s before it or the 8 s starting 4 s after it
// holds within a bin of it (64 bins of the beat). `outside` is −1 when either lies partly outside
// the audio.
struct AddedEdges {
    double inside = 0.0;
    double outside = -1.0;
};
AddedEdges addedEdges(std::span<const float> rises, double u, double start, double end, double beat,
                      double position);

// Whether the phase comes and goes: the music either side holds under half of its share inside.
bool addedComesAndGoes(const AddedEdges& edges);

} // namespace quillbarrow::scan
