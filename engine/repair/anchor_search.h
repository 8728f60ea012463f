#pragma once

#include "analysis/band_features.h"
#include "model/audio_graph.h"
#include "repair/match_types.h"

#include <cstdint>
#include <span>
#include <vector>

namespace quillbarrow::repair {

// Finding a re-recorded transition in the mix. Everything runs on three-band feature rows (25 per
// second): a coarse scan over mix positions and five speeds for an anchor near each end of the
// recording, refinement of the best distinct alignments, optionally following the recording
// through the mix to see where it stops agreeing, and in guided mode placing a missing end from
// the other. Failures are std::runtime_error with the message the user sees.

using FeatureRows = std::span<const BandTriple>;

// The values of a match request as the search uses them: a value that is not finite takes its
// default, and the radii are clamped to what the search handles.
MatchParams usableMatchParams(const MatchParams& requested);

// The best alignment of the start (which = 0) or end (which = 1) anchor of the recording.
MatchEnd searchAnchor(FeatureRows mix, FeatureRows recording, int which, const MatchParams& params);

// How far the recording keeps agreeing with the mix on both sides of `anchor`, walking windows of
// `rows` rows; `lowThreshold` keeps the walk going, `acceptThreshold` extends the found stretch.
FollowResult followRecording(FeatureRows mix, FeatureRows recording, const MatchEnd& anchor,
                             int32_t rows, double lowThreshold, double acceptThreshold);

// Both joins from the features alone (no speed refinement).
MatchResult findTransitionAnchors(FeatureRows mix, FeatureRows recording,
                                  const MatchParams& params);

// The recording's feature rows from kRowPhases starts a fraction of a row apart: phase j starts
// j ÷ kRowPhases of a row late. Drums change within a row, so an alignment that falls between
// two rows of the mix matches well only on rows that line up with it; scored on one phase alone,
// a repeated bar elsewhere whose rows happen to line up outscores the true place.
inline constexpr int kRowPhases = 4;
using RecordingPhases = std::vector<std::vector<BandTriple>>;
RecordingPhases recordingPhases(const PlanarChannels& recording, uint32_t sampleRate);

// Both joins, every alignment scored on the best of the recording's row phases (phases[0] the
// plain rows); a join that disagrees with the other by more than the search radius is searched
// again where the other puts it.
MatchResult findTransitionAnchors(FeatureRows mix, std::span<const FeatureRows> phases,
                                  const MatchParams& params);

// The whole search on prepared audio: recording features, both joins (once more over the whole
// recording when the first try fails without both recording hints), then each found join's speed
// refined on the samples, and each found join moved where recording and mix hold the same music
// when its anchor's centre lies in a blend (join_placement.h).
MatchResult searchTransition(MatchParams params, const PlanarChannels& mixChannels,
                             FeatureRows mixFeatures, uint32_t sampleRate,
                             const PlanarChannels& recording);

} // namespace quillbarrow::repair
