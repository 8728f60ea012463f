#pragma once

#include <cstddef>

// Every threshold of the beat-clash measure, in one place. A beat clash is two kick patterns
// sounding at once out of phase: the measure reads kicks (sharp low-band attacks), folds each
// window's kicks on the beat, and calls the window clashing when two places of the beat are each
// held by a kick in most of its beats and the music either side of the run does not play the
// second place itself. The gate values were chosen on the tuning DJ mixes and single records
// (docs/accuracy.md gives what they read there).
namespace quillbarrow::scan::clashrules {

// ---- the frame ----------------------------------------------------------------------------------
inline constexpr double kWindowSeconds = 8.0;       // one window's stretch of the mix, s
inline constexpr double kWindowStepSeconds = 4.0;   // windows start this far apart, s
inline constexpr double kFirstWindowSeconds = 20.0; // the first window's start, s
inline constexpr double kMinAudioSeconds = 48.0;    // a mix this long or shorter has no clash, s
// After the first, a window is read while its start lies this far before the end, s.
inline constexpr double kTailSeconds = 28.0;
inline constexpr double kStepConfidence = 0.25; // confidence per clashing window, capped at 1

// ---- kicks --------------------------------------------------------------------------------------
// The kick band, Hz: below a bass line's upper harmonics and hats, above rumble.
inline constexpr double kKickLowHz = 30.0;
inline constexpr double kKickHighHz = 150.0;
inline constexpr double kHopSeconds = 0.005; // the band's level is read every 5 ms ...
// ... over the last kLevelHops hops (20 ms, a cycle of a 50-Hz kick: a shorter reading ripples
// with the kick's own cycle by as much as a kick rises over another's tail).
inline constexpr size_t kLevelHops = 4;
// A kick's attack: the band's level rises at least kMinAttackDb over kAttackHops hops (20 ms).
inline constexpr size_t kAttackHops = 4;
inline constexpr double kMinAttackDb = 6.0;
inline constexpr double kMaxAttackDb = 12.0; // a rise counts at most this much as a weight
// ... and the band is then within this many dB of the highest level it reaches over the next
// kSwellSeconds: a sound rising from a quiet moment rises fast at first, but a bass note that
// swells in goes on rising well past its first 10 ms.
inline constexpr double kMaxSwellDb = 6.0;
inline constexpr double kSwellSeconds = 0.08;
// Two kicks are at least this far apart, s; the stronger attack within it is the kick.
inline constexpr double kKickSpacingSeconds = 0.05;
// A kick's peak level lies within this many dB of the loudest of its window; fainter attacks are
// the tail of another sound.
inline constexpr double kKickFloorDb = 24.0;

// ---- kick phases --------------------------------------------------------------------------------
inline constexpr int kPhaseBins = 32; // places of the beat a window's kicks are folded into
// A beat holds a place when one of its kicks lands within this many bins of it (1/32 beat each).
inline constexpr int kPhaseSpreadBins = 1;
// A second phase lies at least an eighth of a beat from the main one.
inline constexpr int kMinPhaseDistanceBins = kPhaseBins / 8;
// Fewest kicks a window folds before it reads two phases.
inline constexpr size_t kMinWindowKicks = 8;
// The window's beat is refined within this fraction of its window tempo, in this many steps
// either way: the fold whose main place the most beats hold is the window's beat.
inline constexpr double kTempoSearchFraction = 0.006;
inline constexpr int kTempoSearchSteps = 6;
// The gate: a DJ's clash is two decks each kicking on every beat, so both the main place and a
// second one are held in at least this share of the window's beats. A record's toms, bass plucks
// and syncopated kicks fill a second place in some beats only; on the tuning music, where bass
// plucks fall on most eighths, lower gates flagged finished records.
inline constexpr double kMinPhaseOccupancy = 0.8;

// ---- the music's own pattern
// ---------------------------------------------------------------------- The sides read either side
// of a run of clashing windows, s: far enough out that each deck plays alone there.
inline constexpr double kSideNearSeconds = 16.0;
inline constexpr double kSideFarSeconds = 32.0;
inline constexpr double kMinSideSeconds = 8.0; // a side shorter than this reads nothing
// A side plays the window's second phase itself when that place (at the same distance from the
// side's main place, either way) is held in this share of its beats or more: an off-beat kick,
// a rolling bass or a two-step the record plays all along is no clash.
inline constexpr double kSidePhaseOccupancy = 0.5;
// Each side must also hold its own main place in this share of its beats or more: each deck
// alone kicks on every beat, and a record's burst of kicks between sparse sections is no clash.
inline constexpr double kSteadySideOccupancy = 0.8;

} // namespace quillbarrow::scan::clashrules
