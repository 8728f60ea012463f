#pragma once

#include <cstddef>

// Every threshold of the false starts in one place, with what it means. A false start is the DJ
// starting the next deck audibly too early: another record's music comes in over the playing
// music for a few seconds and is cut again. The measure: the share of the mid-band power a short
// rise of the mids adds in frequencies where the music either side of it had next to nothing
// (another record's notes), read where the mids rose at once and fell back within seconds. The
// other rules each keep a kind of the record's own music from reading as one. Beside those here:
// a silence, dropout or gap over the burst, or a silence or gap within kAfterSeconds after it, is
// what the mids stayed down over; and a burst the record plays again band for band
// (record_repeats.h, against a rise of Options::falseStartRiseDb) is its own part.
namespace quillbarrow::scan::false_start_rules {

// ---- Where the mids rise and fall back (mid-band level, a second at a time)

// The level a rise is measured from: the median of the seven seconds that end a second before it.
inline constexpr size_t kBaseSeconds = 8;
// No rise is looked for in a recording's first seconds, where an intro brings the track's own
// parts in one by one before any level holds.
inline constexpr size_t kFirstSecond = 16;
// Under this the music is too quiet for a level to mean anything.
inline constexpr double kFloorDb = -60.0;
// The rise itself is Options::falseStartRiseDb (3 dB: two records at one level) over the first
// three seconds, and each of the first five seconds within this much of it.
inline constexpr double kHeldMarginDb = 1.0;
// A record started comes in at once: its mids rise this much within two seconds around the
// start, where another deck faded in over bars rises slower.
inline constexpr double kStepDb = 2.75;
inline constexpr size_t kStepSeconds = 2;
inline constexpr size_t kStepLeadSeconds = 2; // the step may begin this many seconds early
// Gone: three seconds back within this much of the base level, or three seconds each this far
// under the held level (the playing track may have moved on under the burst).
inline constexpr double kGoneDb = 1.5;
inline constexpr double kFallDb = 3.0;
// And staying down: the median of the seconds after the fall lies nearer the base than the rise.
inline constexpr size_t kAfterSeconds = 8;

// ---- The shape of the burst (band features at their own resolution)

// A record started by mistake is cut within seconds; music added for longer is an overlap the DJ
// meant (a transition, layered drums).
inline constexpr double kMaxHeldSeconds = 10.0;
// Another record at a playing level adds at least as much energy to the mids as the playing
// track holds; a fill or a filter opening raises the quiet between hits while the energy barely
// moves.
inline constexpr double kMinEnergyRiseDb = 3.0;
// A band falling by more than this while the mids rise is the DJ's EQ moving between decks (a
// bass swap) or a deck leaving as another's part comes in.
inline constexpr double kMaxBandFallDb = 1.0;

// ---- The measure: the notes the burst adds

// The mid band of the fine spectrum, in frames of about a third of a second (2.7 Hz bins at
// 11025 Hz: neighbouring semitones apart down to the bottom of the mids).
inline constexpr double kLowHz = 180.0;
inline constexpr double kHighHz = 2200.0;
inline constexpr double kFrameSeconds = 0.37;
// The sides are four seconds (two bars at 120 BPM) kept clear of the onset and the cut; the burst
// is read without half a second at either end.
inline constexpr double kSideSeconds = 4.0;
inline constexpr double kEdgeClearSeconds = 0.3;
inline constexpr double kHeldClearSeconds = 0.5;
// A bin is new where the burst adds five times what the louder side holds there (7 dB over it).
inline constexpr double kNewOverSide = 5.0;
// A false start puts at least half of the power it adds in new bins: another record's notes.
// The playing record's own changes (a filter opening, a fill, its drums coming back) add power
// where the music either side already had it.
inline constexpr double kMinNewShare = 0.5;

// ---- Heard before: the record's own part comes again

// The minute before the burst is searched, four seconds at a time stepped by a second, for the
// new notes: a stretch that plays them within 3 dB of the burst holds them.
inline constexpr double kHeardReachSeconds = 60.0;
inline constexpr double kHeardStretchSeconds = 4.0;
inline constexpr double kHeardStepSeconds = 1.0;
inline constexpr double kSamePowerRatio = 2.0;
// Where one stretch plays this share of the new power, the burst is the record's own part again.
inline constexpr double kMaxHeardShare = 0.5;

// ---- Off the playing beat

// A record started by mistake plays its hits wherever the DJ pressed play, off the grid of the
// playing track: it adds at least this much of a beat of its own to the bars either side
// (readGridAcross's addedPhases). The record's own parts play on that grid. Where no grid is read
// either side nothing is known, and the burst is not judged by it.
inline constexpr double kMinBeatAdded = 0.04;

// ---- Confidence

// On real records a short part of the record's own that comes once reads as a false start by
// every measure above, as often as a DJ's slip does: a false start is listed below the default
// filter, between these two as its share of new notes goes from the least to all.
inline constexpr double kLeastConfidence = 0.45;
inline constexpr double kMostConfidence = 0.65;

} // namespace quillbarrow::scan::false_start_rules
