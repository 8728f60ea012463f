#pragma once

#include <cstddef>
#include <vector>

// Whether a stretch of silence is a rest the song makes between two of its own notes. Sparse
// music (stabs over a breakdown, a pad played in short chords) dies into silence after a note and
// comes back on the next one; a bar that leaves a note out rests longer than the bars around it,
// from the same note's end to the same next note. The mix losing signal cuts wherever it happens,
// into music that never falls silent there, and gives the sound back wherever the loss ends. Pure;
// any thread.
namespace quillbarrow::scan {

// Whether frames [start, end) of `level` (dB per frame) lie where a bar one or two bars of
// `barFrames` before or after rests too: there a note ends at the stretch's start (a few frames
// either way for the tempo's rounding), the next note comes in where the stretch ends, and the
// level between lies under `silenceDb` over much of the stretch, the song itself falling silent
// in that rest. False when the bar is unknown or the stretch does not end on a note.
bool restBetweenTheSameNotes(const std::vector<float>& level, size_t start, size_t end,
                             double barFrames, double silenceDb);

} // namespace quillbarrow::scan
