#pragma once

#include "scan/scan_types.h"

#include <span>

// How far the spectrum of each 50-ms frame is shifted in pitch against the 1.3 s of frames
// before it (ending 200 ms earlier) and against the same stretch after it, and, where the tempo
// is known, against the same moment four and eight bars before and after it. A platter or jog
// touch shows as a short run of frames that both sides call shifted by tens of cents.
namespace quillbarrow::scan {

// The samples one shift frame sounds, the hop between frames, and the log-frequency axis of
// their spectra.
inline constexpr size_t kShiftFrameSamples = 1024;
inline constexpr double kShiftHopSeconds = 0.05;
inline constexpr double kShiftMinFrequencyHz = 150.0;
inline constexpr double kShiftMaxFrequencyHz = 4500.0;
inline constexpr double kShiftCentsPerStep = 10.0;

// One entry per shift frame (frame f covers the 1024 samples from f × hop, hop = ⌊rate × 0.05⌋).
// Cents are positive when the frame lies higher than its reference and 0 when the match was not
// valid; a match is the peak correlation of the shift search.
struct ShiftTrack {
    std::vector<double> centsBefore;
    std::vector<double> matchBefore;
    std::vector<double> centsAfter;
    std::vector<double> matchAfter;
    // The correlation of the same reference without a shift: where the whole record moved it lies
    // far under the match, where one part of the music moved and the rest held it stays close.
    std::vector<double> atPitchBefore;
    std::vector<double> atPitchAfter;
};

// Seconds between the starts of two shift frames: hop ÷ rate, a little under 50 ms at most
// rates (551 samples at 11025 Hz). Times of frames must use it: counting 50 ms per frame
// places a frame 0.05 % late, a second after half an hour.
double shiftFrameSeconds(uint32_t rate);

// Both passes are cut into fixed stretches of frames that `workers` threads share; each stretch
// rebuilds its running reference from the 30 frames before it, so the track is the same for any
// number of workers. With the tempos of the mix's windows (windowTempoAt), each frame is also
// measured against the same moment four and eight bars away, which in a loop or a chord
// progression holds the same notes far more often than the running reference does. Empty arrays for
// fewer than hop + 1024 samples.
ShiftTrack measurePitchShifts(std::span<const float> samples, uint32_t rate,
                              const StageReporter& reporter, size_t workers,
                              const std::vector<double>& windowTempos = {});

} // namespace quillbarrow::scan
