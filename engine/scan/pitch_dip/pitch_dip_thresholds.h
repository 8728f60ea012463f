#pragma once

#include "scan/moves_read_again.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The thresholds of the pitch-dip detector in one place, each with what it means: how a run of
// bent frames is found in the shift track, what makes it a hand on the record rather than a note
// of the music, and how the beats either side must move to confirm it.
namespace quillbarrow::scan::pitch_dip {

inline constexpr double kFrameSeconds = 0.05; // nominal shift hop, used for lengths in frames
inline constexpr double kMinAudioSeconds = 10.0;
inline constexpr size_t kMinShiftFrames = 60;
inline constexpr size_t kEdgeFrames = 30; // runs start this far from either end
inline constexpr double kGoodMatch = 0.5;
inline constexpr double kPoorMatch = 0.4; // the frames after may not match at all during a bend
inline constexpr double kUnmatched = 0.5; // below this no shift is measured at all
inline constexpr double kStartCents = 35.0;
inline constexpr double kStartAfterCents = 14.0;
inline constexpr double kHoldCents = 20.0;
inline constexpr double kHoldAfterCents = 8.0;
inline constexpr double kSingleFrameMatch = 0.6;
inline constexpr double kSingleFrameCents = 100.0;
inline constexpr size_t kMergeGapFrames = 7;
inline constexpr double kPieceDepthRatio =
    3.0; // runs whose peaks differ more are not one bend's pieces
// A run that the other side never saw bent (it matched nothing there) rests on one side's
// reading alone; a frame or two of it is as often a note of the music against a bar that holds
// another chord. It must last this many frames (200 ms).
inline constexpr size_t kOneSidedFrames = 4;
inline constexpr size_t kReturnFrames = 12;    // back to pitch within this many frames …
inline constexpr double kReturnCents = 25.0;   // … to within this many cents
inline constexpr double kMaxPeakCents = 280.0; // larger shifts are a new track or a key change …
// … unless the record slowed with them: a brake pulls the pitch down further and for longer than
// a touch, and leaves the beats late by as much as the record lost. Such bends are reported only
// when the beats confirm them.
inline constexpr double kMaxBrakeSeconds = 2.0;
inline constexpr size_t kBrakeLeadFrames =
    12; // how far back the slow start of a brake is looked for
// A bend that, made by a hand, would have cost the record this much time must show in the
// beats: when they land where they did (less than a third of the loss), one instrument moved,
// not the record (a bass line, a bass swap in a transition, a pitch effect).
inline constexpr double kAudibleLossMs = 10.0;
inline constexpr double kLossShown = 1.0 / 3.0;
inline constexpr double kLossAgreesLow = 0.7;
inline constexpr double kLossAgreesHigh = 2.0;
inline constexpr double kWholeToneCents = 200.0;
inline constexpr double kStepToleranceCents = 15.0;
inline constexpr double kGridReachSeconds = 8.0;
inline constexpr double kGridGapSeconds = 0.2;
inline constexpr double kMinGridSeconds = 4.0;
inline constexpr double kGridTolerancePercent = 3.0;
inline constexpr double kSameTempo = 0.004;
inline constexpr double kScatteredSameTempo = 0.001;
inline constexpr double kSpeedChanged = 0.008;
inline constexpr double kMinShiftMs = 8.0;
inline constexpr double kLevelFallDb = 8.0;
inline constexpr double kNearRadiusSeconds = 2.0;
inline constexpr double kNearExcludedSeconds = 0.5;
inline constexpr double kOnsetReachSeconds = 1.0;
inline constexpr int32_t kOnsetWindowHops = 10;
inline constexpr size_t kMinOnsetValues = 101;
inline constexpr double kOnsetPeakFactor = 3.0;
inline constexpr double kOnsetGridSeconds = 0.008;
inline constexpr double kOnsetLeadSeconds = 0.05;
inline constexpr double kOnsetNearSeconds = 0.03; // an onset this close to a grid's beat is on it
inline constexpr double kMovedHereShare = 0.5;
inline constexpr double kEffectConfidence = 0.55;
inline constexpr double kConfirmedConfidence = 0.85; // a bend the beats' move confirms
// Where a brake whose beats moved is looked for with the warp of its beats: up to a second
// before the frames' first bent one, and a little after it (a frame sounds 93 ms of audio).
inline constexpr double kFitReachSeconds = 1.0;
inline constexpr double kFrameReachSeconds = 0.1;
inline constexpr double kWarpMarginSeconds = 0.3; // music either side of the stretches compared
inline constexpr double kPreWarpSeconds = 1.5;    // music before them that picks the reference bars
inline constexpr int kReferenceChoices = 4;
inline constexpr int kProfileSteps = 200;
inline constexpr size_t kCoarseSteps = 4;
inline constexpr double kMinWarpScore = 0.2;
inline constexpr double kWarpRivalShare = 0.9; // the other profile must fit at most this well
// The music stepping and staying: of the 10 frames before a run, at least 6 match the music
// after them, and most of those lie the bend's depth (within 25 cents) the other way. Fewer
// frames say nothing: the reference after a frame just before a real bend holds the bend.
inline constexpr size_t kStepLookFrames = 10;
inline constexpr double kStepAgreeCents = 25.0;
inline constexpr size_t kStepMinFrames = 6;
// A held bend is placed from its end back by the length that its depth needs to lose the time the
// beats lost; frames up to this many in a row that match nothing may lie inside it.
inline constexpr size_t kHeldGapFrames = 2;
inline constexpr size_t kMaxHeldFrames = 40; // the longest brake
// A hand moves the whole record: against its reference a bent frame matches far better at the
// shift than at pitch. Where one part of the music bends (a lead, a bass slide, a riser) or a
// frame holds other notes that happen to fit a shift, the parts that held still match at pitch and
// the gain of the shift over it stays small. Touches and brakes gain 0.3 or more on average over
// their bent frames; such notes of the music gain under 0.25.
inline constexpr double kMinShiftGain = 0.28;
// Harmonic music matches itself fairly well a minor third away (partials 5:6), so a brake's
// 300-cent frames keep much of their match at pitch: a brake gains less, and the beats must
// confirm it anyway.
inline constexpr double kMinBrakeShiftGain = 0.2;
// A run of at most this many frames (150 ms of audio) shows too little of a bend to tell a hand
// from a note of the music: it is kept only where the beats moved with it, or where no tempo
// is known to read them by.
inline constexpr size_t kBriefFrames = 2;
// A whole tone over at most this many frames (150 ms of audio) is a note of the music stepping (a
// bass or lead note change): a hand would have to pull the platter 12 % off its speed and let it
// go again within it, and the few ms such a bend loses are within what the grids either side of
// changing notes disagree by, so the beats cannot tell it from a hand.
inline constexpr size_t kSnapFrames = 3;
// A brake slows the record for most of a second: it leaves the beats at least this late. A bend
// whose frames lie beyond a touch's depth (most of them, not one misread frame) that moved them
// less is a note or a new sound, not a slowed record.
inline constexpr double kMinBrakeLateMs = 30.0;
// Two grids' moves that agree this well (ms, or share of the move) are one move.
inline constexpr double kSameMoveMs = 5.0;
inline constexpr double kSameMoveShare = 0.25;
// A bend read from a reading or two and the beats: the share of the evidence either way that the
// turn at the bend must hold, and the bands on their own that must read its move.
inline constexpr double kBeatsReadTurnShare = 0.5;
inline constexpr int kBeatsReadBands = 2;
// A move of nearly half a beat is as likely the bars' off-beat hits read as their beats (a
// breakdown's pattern against the groove's).
inline constexpr double kMaxMoveBeats = 0.45;
inline constexpr double kClusterSeconds = 10.0;
inline constexpr size_t kMaxClusterNeighbours = 1;
// A bend whose beats' move the beats around other bends read again, the same way, at least three
// times within four minutes (within 10 ms) is the record turning between parts a fraction of a beat
// apart: a hand slips once, or twice in a set (two slips of one depth read each other once each).
inline constexpr MoveMatch kDipMoveAgain{240.0, 10.0, false};
inline constexpr size_t kDipMoveRepeats = 3;
// Moves under this are not compared: the beats around busy music read moves of up to a couple
// of dozen ms either way at many places, and a touch's move would meet three of them by chance.
inline constexpr double kDipMoveAgainLeastMs = 40.0;
// A bend the record plays again at pitch (bendHeardElsewhere) is its own: 16 s to 2 min from it
// (a record's reach; beyond it a mix has moved on), a stretch whose frames correlate with the
// bent ones by this much on average, and better than any stretch read unbent by the bend's depth.
// Records' steps read 0.53 to 0.99 at pitch; bends planted in real DJ mixes read at most 0.43
// (seeds 1 to 12), their own music unbent most often far better.
inline constexpr double kHeardAtPitchLikeness = 0.5;
// Music heard that well at pitch elsewhere is a hand's bend only where its unbent music, moved by
// the bend's depth, matches the bent frames clearly better still: a record that plays a phrase in
// two keys, or chords that share most of their notes a semitone or a tone apart, matches nearly
// as well both ways (bends read in clean real DJ mixes gain 0.00 to 0.12 moved; bends planted
// there 0.18 and 0.28).
inline constexpr double kUnbentClearGain = 0.15;
inline constexpr double kHeardReachSeconds = 120.0;

} // namespace quillbarrow::scan::pitch_dip
