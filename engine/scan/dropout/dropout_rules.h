#pragma once

#include "scan/dropout/dropout_grid.h"
#include "scan/dropout/dropout_stutter.h"
#include "scan/scan_types.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// How the levels stage judges a dropout, rule by rule. A run is a stretch of 10-ms frames of the
// level curve `level` that falls under its near context `near`; `g` is the seconds of one frame.
// Each run is first shaped as the mix losing signal would have cut it, then kept where it has a
// dropout's size with music either side, no silence, rest, gate or stop of the song explains it,
// and the music's own grid does not make it.
namespace quillbarrow::scan {

struct DropRun {
    uint64_t start = 0;
    uint64_t end = 0; // first frame after the run
    float depth = 0.0f;
    float floor = 0.0f; // lowest level in the run, dBFS
    // A mute in a rest of the music, judged only because a mute the music does not make lies
    // near it: it counts as stuttering for itself, and adds to no other run's count.
    bool besideMute = false;
};

// For each run, how many mutes to digital zero lie within a second of it (a run beside a mute
// counts one for itself).
std::vector<size_t> zeroMutesPerRun(const std::vector<float>& level,
                                    const std::vector<DropRun>& runs, double g);

// Shaping. A mute that lands in a quiet moment of the music joins that moment's frames to its
// run: the run slides into the mute, but the mute itself cuts at once, and so does the part of
// the run under which the music of the bars around goes on at one distance. The run is cut to
// that part.
DropRun cutAtMuteInside(const std::vector<float>& level, const std::vector<float>& near,
                        const DropRun& run, size_t minFrames,
                        const std::vector<double>& windowTempos, double g);
// A loss that lands in the quiet tail of a note cuts at once from there on, by as much as a
// dropout holds; a brief cut after a tail is the rest the tail dies into, and a smaller step the
// music's own. The run is cut to where the loss starts.
DropRun cutAtStepInTail(const std::vector<float>& level, const std::vector<float>& near,
                        const DropRun& run, const Options& options, double g);
// A loss that cut in during a quiet moment reads as brief against a sparse context: it goes on as
// long as the music under it stays far under what the bars around play there.
DropRun lengthenUnderBars(const std::vector<float>& level, const std::vector<float>& near,
                          const DropRun& run, const Options& options,
                          const std::vector<double>& windowTempos, double g);

// Size and surroundings. Deep and long enough, and no longer than a dropout lasts.
bool hasDropoutSize(const DropRun& run, const Options& options, double g);
// The music plays either side: the level reaches that of the music around it within a few frames
// (a beat where the tempo is known) after the run and in the half second before it.
bool musicEitherSide(const std::vector<float>& level, const std::vector<float>& near,
                     const DropRun& run, const std::vector<double>& windowTempos, double g);

// What explains the fall without a loss of signal.
// The edge of one of `silences` (seconds `startSec` … `endSec`).
bool atSilenceEdge(std::span<const Finding> silences, double startSec, double endSec);
// Lies within a silence judged the music's own.
bool withinQuietOfTheSong(const std::vector<FrameSpan>& quietOfTheSong, const DropRun& run);
// The level slid into the run, or reached digital zero through the trace of releases: notes
// dying away before a rest.
bool slidesIn(const std::vector<float>& level, const DropRun& run);
// One of a rhythm of deep cuts (a gate), unless a mute with few long neighbours.
bool oneOfAGate(const DropRun& run, const Options& options, size_t neighbours,
                size_t longNeighbours);
// The stop between two parts of the song, told over two seconds and, at a known `tempo`, bars.
bool stopBetweenParts(const PlanarChannels& channels, uint32_t rate, double startSec, double endSec,
                      double tempo);

// What the music's grid says. Starts and ends on the sixteenths, or comes back at the same place
// of the bar with no music of the bars either side going on over it.
bool writtenOnTheGrid(const std::vector<float>& level, const std::vector<float>& near,
                      const DropRun& run, const FallOnGrid& grid, const Options& options, double g);
// A rest the notes were released into, the music back on the sixteenth, with no fall as deep as a
// dropout at once.
bool releasedIntoRest(const std::vector<float>& level, const DropRun& run, const FallOnGrid& grid,
                      const Options& options, double g);
// A rest the bar beside makes at the same place, or a beat beside that rests deeper still.
bool restOfTheBarOrBeat(const std::vector<float>& level, const std::vector<float>& near,
                        const DropRun& run, const FallOnGrid& grid, double g);
// Any of the music's own falls: the rules above, a band ringing on, the lows ending under the
// highs, a break a phrase away, a rest begun a few frames early.
bool musicsOwnFall(const PlanarChannels& channels, uint32_t rate, const std::vector<float>& level,
                   const std::vector<float>& near, const DropRun& run, const FallOnGrid& grid,
                   const Options& options, double g);

// The finding of a run judged a dropout, its confidence lowered where it may be the record's own
// (on the beat, a note left out, brief or shallow); `zeroMutes` as zeroMutesPerRun counts them.
Finding dropoutFinding(const std::vector<float>& level, const DropRun& run, const FallOnGrid& grid,
                       const Options& options, size_t zeroMutes, double g);

} // namespace quillbarrow::scan
