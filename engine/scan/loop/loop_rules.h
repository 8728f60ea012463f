#pragma once

#include <cstddef>
#include <cstdint>

// The loop detector's constants: the positions it tries, the lengths, the alignments and bands
// its comparisons read, and the rules that tell a loop left running from a track's own repetition.
namespace quillbarrow::scan::loops {

constexpr double kMinAudioSeconds = 20.0;
constexpr double kRowsPerSecond = 25.0;
constexpr size_t kPositionStep = 5;  // a position every 0.2 s
constexpr size_t kMinRowsAhead = 50; // positions need 2 s of rows after them
constexpr size_t kProgressHops = 500;
// Rows per unit of work: fixed and a multiple of the position step, so the positions and the
// result do not depend on the number of workers. Two seconds: on real records a few stretches
// (a long breakdown, a track's repeated phrases) cost far more than the rest, and short units
// let the other workers share out the positions around them.
constexpr size_t kStretchRows = 50;
constexpr int32_t kLengths[] = {3, 4, 6, 8, 12, 16}; // beats, tried in this order
// Lengths tried when none of those repeats, and the fewest cycles a loop found with them has.
constexpr int32_t kHalfReadLengths[] = {2, 1};
constexpr int32_t kHalfReadCycles = 4;
constexpr double kHalfReadTempo = 100.0; // BPM: half of any club tempo lies below
constexpr int32_t kMaxDoubledBeats = 8;  // lengths up to this are tried at twice the length
constexpr double kDoubledMidsLead = 0.03;
constexpr double kMinScore = 0.5;
constexpr double kMinCycleRows = 8;
constexpr double kCoarseMatch = 0.6; // coarse waveform check before aligning
constexpr int kCoarseOffset = 16;    // samples
constexpr int kMaxLag = 22;          // alignment lags −22 … 22 samples …
constexpr int kLagStep = 2;          // … in steps of 2, then
constexpr int kOddReach = 3;         // the odd lags within 3 samples of the best
constexpr size_t kCoarseStride = 4;
constexpr size_t kAlignStride = 3;
constexpr size_t kMinCoarseSamples = 20;
constexpr double kAlignSlack = 0.01;
constexpr double kBassHz = 200.0;
constexpr double kMidsHighHz = 2000.0;
constexpr double kEnergyFloor = 1e-12;
constexpr double kFlat = 1e-12;
constexpr double kMergeSlackSeconds = 0.5;
// A loop found at a position may have started up to a cycle later (the material before it
// shares its drums) and may repeat a shorter cycle than the length that first matched: the found
// cycle divided by one of these, shortest first. The division need not give whole beats of the
// window tempo, which may read ¾ or ⅔ of the beat (a one-beat loop is then ¾ of a beat).
constexpr int32_t kCycleDivisors[] = {16, 12, 9, 8, 6, 4, 3, 2};
constexpr double kMinShortCycleBeats = 0.5; // of the window tempo
constexpr double kMaxShortLoopBeats = 2.0;  // loops the lengths themselves cannot see
constexpr int32_t kShortCycleCoverage = 2;  // a shorter cycle must span two found cycles
constexpr double kWholeBeatSlack = 0.02;    // a cycle this close to whole beats is named so
// Placing the start: a window of this length must repeat one cycle later …
constexpr double kStartWindowSeconds = 0.2;
constexpr double kStartSearchBefore = 0.2; // … searched from this long before the position
constexpr double kStartCoarseStep = 0.02;  // in these steps, then sample by sample in
constexpr size_t kStartFineStride = 11;    // steps of 1 ms
constexpr double kStartMatchSlack = 0.01;  // correlation below the loop's own that still repeats
constexpr double kCycleLagShare = 0.005;   // cycle alignment searched ±0.5 % of the cycle …
constexpr size_t kCycleLagStride = 3;      // … on every third sample
// The least waveform and mid-band correlation of two cycles of the same audio: a residual about
// 17 dB (waveform) and 10 dB (mids, where less of the energy lies) below the cycle.
constexpr double kFrozenWave = 0.99;
constexpr double kFrozenMids = 0.95;
// Alike cycles of a loop that need not be the same audio.
constexpr int32_t kLooseCycles = 1;
// A loop is heard as one left running where the track plays for this long (and at least a cycle)
// before it and after it …
constexpr double kTrackAroundSeconds = 10.0;
// … and where it is cut out of the track: the mids of the beats after it (the track further on)
// and of the beats before it (the bars leading in), each against those of its last beats, over
// this many beats of the window tempo (the loop, when shorter; a cycle, when longer), repeat less
// well than this. A DJ's loop repeats past where the record moves on, and the record's bars
// either side line up with its cycle far less (under 0.45 over the tuning mixes' loops); a
// track's own phrase, played alike before its exact cycles or going on after them, repeats
// there, and is reported below the confidence shown by default.
constexpr double kEndingBeats = 8.0;
constexpr double kPhraseGoesOn = 0.55;
constexpr size_t kEndingStride = 2;
constexpr double kTracksOwnConfidence = 0.5;
// A loop of fewer cycles than this is not told by its count alone (its score has not reached
// the count's full share); the cycles either side of it tell. A loop left running is cut out of
// the track, whose bars go on with the cell's pattern before and after it: one of them repeats it
// at least this well (waveform, best lag), but less well than the loop's own alike cycles.
constexpr int32_t kFewCycles = 6;
constexpr double kCellGoesOn = 0.4;
// Only a cell shorter than a bar is heard alike in the beats before and after it: over a bar or
// more the track's chords and bass move on, and its neighbours differ from a loop's cell as much
// as from a part of its own.
constexpr double kBarBeats = 4.0;
// A loop of few short cycles over a held sound: the cycle read this many beats later (between the
// sixteenths, so that no hit of the music lines up with itself) still matches this well.
constexpr double kOffGridBeats = 0.375;
constexpr double kHeldSoundMatch = 0.5;
// Cycles alternate when every other one repeats with a residual (1 − waveform correlation) at
// least this many times smaller than neighbours do; residuals under the floor (−40 dB, far under
// what lossy coding leaves) are the same audio. Three cycles show it.
constexpr double kAlternationRatio = 4.0;
constexpr double kSameAudioResidual = 1e-4;
constexpr int32_t kAlternationCycles = 3;
constexpr double kAlignedLowHz = 1000.0;

} // namespace quillbarrow::scan::loops
