#pragma once

#include "model/audio_graph.h"
#include "repair/match_types.h"

#include <cstdint>

namespace quillbarrow::repair {

// Where a join of a re-recorded transition may lie. An anchor window only says that ten seconds
// of the recording agree with the mix as a whole; its centre can still fall where the recording's
// own transition (or the mix's) has begun, and a splice there drops or doubles the other track.
// Along the join's alignment, short windows tell where the recording keeps agreeing with the mix;
// the start join must lie before that stretch ends, the end join after it begins.

// The stretch of the recording (seconds) around a join's anchor over which the recording agrees
// with the mix along the join's alignment; `found` is false when not even the anchor agrees.
struct AgreeingStretch {
    double clipFrom = 0.0;
    double clipTo = 0.0;
    bool found = false;
};

// The stretch found by comparing spectra of recording and mix every tenth of a second along the
// join's alignment: the share of bins whose levels differ by what the recording's own level
// explains, averaged over a second. Where both hold the same music nearly every bin agrees; a
// second track on either side, even a soft one, puts partials where the other has next to
// nothing. The stretch reaches from the best frame of the anchor's window, or of the recording
// beyond it on the join's side (before it for a start join, after it for an end join), as far as
// the agreement holds up on either side. Only that side of the recording and two seconds past
// the anchor are mapped: a stretch reaching that far holds the join.
AgreeingStretch agreeingStretch(const PlanarChannels& mix, const PlanarChannels& recording,
                                uint32_t sampleRate, const MatchEnd& join, bool isStart);

// The recording's beats near a join (seconds of the recording): beat `first` and every `period`
// before and after it; period 0 when no grid is known.
struct BeatLine {
    double first = 0.0;
    double period = 0.0;
};

// The beats of the recording over [from, to) (seconds), from its beat grid when one is clear.
BeatLine recordingBeats(const PlanarChannels& recording, uint32_t sampleRate, double from,
                        double to);

// Moves a join along its alignment (recording and mix positions together) into `stretch`, `inset`
// seconds clear of the stretch's inner edge: a start join no later than clipTo − inset, an end
// join no earlier than clipFrom + inset. Of the beats that satisfy this, the one nearest the
// join's place wins; without beats the bound itself. A join already inside, an inferred join and
// a stretch not found are left alone. Returns whether the join moved.
bool placeJoinInStretch(MatchEnd& join, bool isStart, const AgreeingStretch& stretch,
                        const BeatLine& beats, double inset);

// The whole rule for one found join of a search: its agreeing stretch, the recording's beats
// near the stretch's inner edge when the join lies beyond it, and the move. Returns whether the
// join moved.
bool placeJoinWhereMusicAgrees(MatchEnd& join, bool isStart, const PlanarChannels& mix,
                               const PlanarChannels& recording, uint32_t sampleRate);

} // namespace quillbarrow::repair
