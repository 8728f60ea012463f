/*
 * Converts between frames and beat numbers through the length of one beat in frames, and joins an
 * engine answer with the request it belongs to in one grid.
 */
#include "base/beat_grid.h"

#include "base/int64_cast.h"

#include <limits>

namespace morrowdale {

double BeatGrid::periodFrames() const {
    if (!(bpm > 0.0)) return 0.0;
    // At 120 BPM and 48000 Hz a beat lasts 60 / 120 * 48000 = 24000 frames.
    return 60.0 / bpm * double(sampleRate);
}

int64_t BeatGrid::beatIndex(int64_t frame) const {
    const double period = periodFrames();
    // Catches a sample rate of 0 as well as a missing tempo, so the division below never has a
    // zero divisor.
    if (!(period > 0.0)) return 0;
    // The difference of two 64-bit frames may need 65 bits.
    const double d = double(static_cast<__int128>(frame) - firstBeatFrame);
    return roundedInt64(d / period);
}

int64_t BeatGrid::frameOfBeat(int64_t n) const {
    const double period = periodFrames();
    const int64_t offset = roundedInt64(period * double(n));
    int64_t frame = 0;
    if (__builtin_add_overflow(firstBeatFrame, offset, &frame)) {
        // The sum can only overflow in the direction of the offset, so the offset's sign picks the
        // limit to return.
        return offset > 0 ? std::numeric_limits<int64_t>::max()
                          : std::numeric_limits<int64_t>::min();
    }
    return frame;
}

BeatGrid toBeatGrid(const QBBeatGrid& answer, FrameRange range, int64_t sampleRate,
                    int64_t revision) {
    BeatGrid grid;
    grid.bpm = finiteOr(answer.bpm);
    grid.firstBeatFrame = answer.firstBeatFrame;
    grid.downbeat = answer.downbeat;
    grid.strength = finiteOr(answer.strength);
    grid.valid = answer.valid;
    grid.range = range;
    grid.sampleRate = sampleRate;
    grid.revision = revision;
    return grid;
}

} // namespace morrowdale
