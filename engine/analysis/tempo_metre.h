#pragma once

#include <span>

// Chooses the metrical level of the beat among the octaves of a period that repeats in an onset
// envelope. The repeating period says how fast the music's pattern runs but not which octave of
// it a listener counts: the eighth notes of a slow four-on-the-floor track, the bar of a half-time
// groove and the beat itself all repeat. The beat is the level at which the drums that carry the
// music (kicks, snares, claps: the envelope below the hats) fall on every pulse: a kick on every
// beat is the beat, a kick and a snare taking turns are two beats of a backbeat. Of two levels
// whose pulses are equally well carried, the faster is the beat; a slower one leaves half its
// hits between its pulses, a faster one has pulses with nothing on them. Where kicks and snares
// can be told apart, the level at which they take turns settles it: that is a backbeat, and its
// snares fall on beats two and four.
//
// Pure functions of their arguments, safe on any thread.
namespace quillbarrow::tempo {

// Onset peaks above a local floor: each value less the mean of the values within about half a
// second on either side, never below 0. Sustained sounds that raise the envelope for seconds
// then add nothing; only the rises that stand out of their neighbourhood remain.
void liftOnsets(std::span<const float> envelope, std::span<float> out);

// The share of the pulses of a train of `period` envelope frames that carry a hit in `onsets` (an
// onset of at least half the typical strong pulse of its stretch). The envelope is read in blocks
// of a few seconds, each with the phase at which `phasing` (lifted onsets of the same frames)
// fits the train best, so a slowly drifting tempo is still followed; blocks count by how strong
// their hits are, so a breakdown without drums hardly counts.
double carriedShare(std::span<const float> onsets, std::span<const float> phasing, double period);

// The beat period (envelope frames) among the octaves of `period`: the level between 50 and
// 200 BPM whose pulses `drums` (lifted onsets of the drum band) carry best, the faster of two
// that carry alike or where the faster carries most of its pulses, unless kicks and snares take
// turns at some level (tempo_bar_placement.h: `kickShaped` and `snareShaped`, lifted onsets that
// sound like kicks, like snares; where no snare-shaped onsets take turns, `snares`, the drum band
// above the kicks), which is then the beat: a syncopated kick that leaves the third beat empty, or
// snare bodies that ring in the kick band, cannot move the level. A level that holds a kick on
// every beat (`kicks`: lifted onsets of the lowest band) with the snares on the kicks' beats and
// half-beats, or whose slower octave holds one on nearly every beat, is four on the floor, not a
// backbeat. A backbeat slower than 81 BPM is a half-time groove counted at twice that tempo unless
// it is four on the floor.
double metricalBeat(std::span<const float> drums, std::span<const float> kicks,
                    std::span<const float> snares, std::span<const float> kickShaped,
                    std::span<const float> snareShaped, double period);

// The share of all onset energy of `onsets` that lies within a frame of the pulses of a train of
// `period` frames, each block phased by `phasing` as in carriedShare.
double shareOnPulses(std::span<const float> onsets, std::span<const float> phasing, double period);

} // namespace quillbarrow::tempo
