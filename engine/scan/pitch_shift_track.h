#pragma once

#include "scan/scan_types.h"

#include <span>

// How far the spectrum of each 50-ms frame is shifted in pitch against the 1.3 s of frames
// before it (ending 200 ms earlier) and against the same stretch after it. A platter or jog
// touch shows as a short run of frames that both sides call shifted by tens of cents.
namespace quillbarrow::scan {

// The samples one shift frame sounds.
inline constexpr size_t kShiftFrameSamples = 1024;

// One entry per shift frame (frame f covers the 1024 samples from f × hop, hop = ⌊rate × 0.05⌋).
// Cents are positive when the frame lies higher than its reference and 0 when the match was not
// valid; a match is the peak correlation of the shift search.
struct ShiftTrack {
    std::vector<double> centsBefore;
    std::vector<double> matchBefore;
    std::vector<double> centsAfter;
    std::vector<double> matchAfter;
};

// Seconds between the starts of two shift frames: hop ÷ rate, a little under 50 ms at most
// rates (551 samples at 11025 Hz). Times of frames must use it: counting 50 ms per frame
// places a frame 0.05 % late, a second after half an hour.
double shiftFrameSeconds(uint32_t rate);

// Both passes are cut into fixed stretches of frames that `workers` threads share; each stretch
// rebuilds its running reference from the 30 frames before it, so the track is the same for any
// number of workers. Empty arrays for fewer than hop + 1024 samples.
ShiftTrack measurePitchShifts(std::span<const float> samples, uint32_t rate,
                              const StageReporter& reporter, size_t workers);

} // namespace quillbarrow::scan
