#pragma once

#include <cstddef>
#include <utility>
#include <vector>

// What of a deep fall is the mix losing level under music that goes on. A fader or a channel
// losing gain leaves the music under it as it was, only quieter: at the same place of a bar
// before it and of a bar after it, where the music just before and just after the fall is the
// same as here, the level runs along the fall's at one distance of many dB, frame for frame, and
// the loss ends wherever it ends. A rest of the music itself lies where the other bars rest too; a
// part cut to silence in one bar reads no such distance (its floor has nothing of the music's
// shape); a bar that lacks a note stays quiet until the music's next hit. Pure; any thread.
namespace quillbarrow::scan {

// The longest stretch of frames [start, end) of `level` (dB per frame) that lies under the same
// place of a bar one to four bars of `barFrames` before and of one after by one steady distance of
// many dB, the frames just before and just after [start, end) matching there, the stretch not
// ending where the music there hits, and no bar around about as quiet there; {start, start} when
// there is none, the bar is unknown or no such place lies inside the curve.
std::pair<size_t, size_t> lostUnderBarsMusic(const std::vector<float>& level, size_t start,
                                             size_t end, double barFrames);

// The longest stretch of frames of [start, end) at digital zero, when it lasts `minFrames` or more,
// is not the whole of it, and the sound after it goes on at about the level it had before it;
// {start, start} otherwise. A mute landing in a quiet stretch of the music joins the stretch's
// frames under the context to its own: the mute is judged alone.
std::pair<size_t, size_t> muteInside(const std::vector<float>& level, size_t start, size_t end,
                                     size_t minFrames);

} // namespace quillbarrow::scan
