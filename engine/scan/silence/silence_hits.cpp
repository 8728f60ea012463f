#include "scan/silence/silence_hits.h"

#include "scan/level/level_frames.h"

#include <algorithm>

namespace quillbarrow::scan {
namespace {

// A note's attack lifts the level of a 10-ms frame by far more than a floor's noise moves it
// (a dB or two from frame to frame). An attack that lands late in a frame lifts that frame by
// part of it and the next by the rest: the rise is read over one frame and over two.
constexpr float kHitRiseDb = 10.0f;
// … to a level over what a converter's dither or a quiet chain leaves.
constexpr float kHitLevelDb = -80.0f;
constexpr size_t kEdgeFrames = 2;
// Sound that comes back after half a second of digital zero is the signal back after its loss,
// not a hit of the music: a stab's rest between two hits is shorter.
constexpr size_t kLostZeroFrames = 50;

} // namespace

bool quietHoldsHits(const std::vector<float>& level, size_t start, size_t end) {
    end = std::min(end, level.size());
    if (end < start + 2 * kEdgeFrames + 2) return false;
    size_t zeroRun = 0;   // frames at digital zero just before frame i
    size_t zeroRunAt = 0; // … and just before frame i - 1
    for (size_t i = start + kEdgeFrames + 1; i + kEdgeFrames < end; ++i) {
        zeroRunAt = zeroRun;
        zeroRun = level[i - 1] <= kDigitalZeroDb ? zeroRun + 1 : 0;
        if (!(level[i] >= kHitLevelDb)) continue;
        if (level[i] - level[i - 1] >= kHitRiseDb && zeroRun < kLostZeroFrames) return true;
        // Over two frames, both rising: the attack split between them.
        if (level[i - 1] > level[i - 2] && level[i] > level[i - 1] &&
            level[i] - level[i - 2] >= kHitRiseDb && zeroRunAt < kLostZeroFrames)
            return true;
    }
    return false;
}

} // namespace quillbarrow::scan
