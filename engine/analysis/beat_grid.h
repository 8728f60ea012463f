#pragma once

#include "model/audio_graph.h"

#include <cstdint>

namespace quillbarrow {

// A beat grid: the tempo, the time of beat 0 and where bars and 16-beat phrases start. Beats
// whose index (counted from beat 0, negative before it) is congruent to `downbeat` modulo 16
// start phrases, those congruent modulo 4 start bars. `strength` is the ratio of the best comb
// mean to the envelope mean; `valid` means strength above 1.5. All zero when no grid was found.
struct BeatGridEstimate {
    double bpm = 0.0;
    double firstBeatSeconds = 0.0;
    int32_t downbeat = 0;
    double strength = 0.0;
    bool valid = false;
};

// Inclusive band of the search around the hint, in percent, used when a tempo is known…
inline constexpr double kBeatGridHintTolerancePercent = 3.0;
// …and the default hint with its wide tolerance when none is known.
inline constexpr double kBeatGridDefaultBpm = 120.0;
inline constexpr double kBeatGridDefaultTolerancePercent = 40.0;

// Finds the beat grid of [startSeconds, endSeconds) by a comb search over beat period and phase
// on the onset envelope, within ±tolerancePercent of bpmHint, then places the downbeat: at the
// user's bar mark when userDownbeatSeconds ≥ 0, otherwise from bass emphasis, chord changes and
// timbre changes in a context reaching 30 s beyond each side (a mark before the audio or that is no
// number counts as none). Gives up (all zero) on fewer than 4 s, a hint not above 0, rate 0, no
// channel, an envelope that is too short or flat, or arguments that are no finite number or
// search no period of at least one envelope hop. A stretch reaching before the audio is the
// stretch from the audio's start.
//
// Pure: keeps no state and may run on any number of threads at once.
BeatGridEstimate estimateBeatGrid(const PlanarChannels& channels, uint32_t sampleRate,
                                  double startSeconds, double endSeconds, double bpmHint,
                                  double tolerancePercent, double userDownbeatSeconds);

// The same grid without its downbeat (left at 0): tempo, first beat, strength and validity are
// those estimateBeatGrid gives, bit for bit, but the 30 s of context either side that placing
// the downbeat reads are not analysed. For callers that never read the downbeat.
BeatGridEstimate estimateBeatGridWithoutDownbeat(const PlanarChannels& channels,
                                                 uint32_t sampleRate, double startSeconds,
                                                 double endSeconds, double bpmHint,
                                                 double tolerancePercent);

} // namespace quillbarrow
