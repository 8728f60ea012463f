#pragma once

#include "model/audio_graph.h"
#include "scan/pitch_dip/pitch_lone_readings.h"
#include "scan/pitch_dip/pitch_shift_track.h"
#include "scan/scan_types.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// How the touches stage finds pitch dips, rule by rule. Runs of frames whose spectrum is shifted
// against the music either side are gathered from the shift track, each run that may be a hand on
// the record becomes a dip with what the track says of its bend, the beats check each dip, the
// pieces of one brake join, and of the bends one move of the beats confirms only the one that
// made it stays; bends in a tight cluster are an effect, not a hand.
namespace quillbarrow::scan {

// Frames [start, end) of the shift track bent by `peak` cents (`sign` +1 up, −1 down).
struct Run {
    size_t start = 0;
    size_t end = 0; // exclusive
    double peak = 0.0;
    double sign = 1.0;
    bool afterLeads = false; // found only against the frames after it
};

// The end of a held bend (seconds), the typical depth of its frames (cents), and the time just
// after the last frame before its run that is clearly at pitch (seconds).
struct HeldExtent {
    double end = 0.0;
    double depth = 0.0;
    double floor = 0.0;
};

// What the shift track says about a bend, for the checks against the beats.
struct Bend {
    double sign = 1.0;
    double peak = 0.0;
    double lossMs = 0.0; // time a hand making this bend would have cost (or gained) the record
    bool brake = false;  // longer or deeper than a touch
    // Kept only when the beats moved with it: a brake, or a touch whose evidence is thin (busy
    // music matches its own past or future too poorly to show the bend clearly on both sides,
    // or to show it come back to pitch).
    bool needsBeats = false;
    bool thin = false;      // one side matched nothing through the run
    double slowStart = 0.0; // where a brake ending with this run may have started (seconds)
    // A single frame: far shorter than a hand can bend a record, and too short for the beats to
    // show. With the beats known to have held it is a note of the track's own.
    bool lone = false;
    int lengthMs = 0; // the length the note gives
    // A run only the frames after it saw holds the end of a bend: the frames before it compare
    // it with music that is often different, and those early in a hold compare it with a
    // reference after it that holds the rest of the hold. Where such a bend ends and how deep
    // its frames lie place its start by the time it lost; none for other runs.
    std::optional<HeldExtent> held;
    // The median depth of the run's frames: a step of the music reads a whole tone on most of
    // them even where a frame against a reference holding both notes reads more.
    double typical = 0.0;
    // At most a couple of frames: where the beats can be read, they must confirm it.
    bool brief = false;
    // Gathered from readings scattered through busy music (see scatteredBends).
    bool scattered = false;
};

// A dip found: its finding, its bend and the end of its note the beats' check writes.
struct Dip {
    Finding finding;
    Bend bend;
    std::string suffix;
};

// The runs a dip may come from: the clear runs (the first `clear`), then those one side never
// matched (up to `gathered`), then readings scattered through busy music and brakes read only
// here and there, each where no run before it lies.
struct GatheredRuns {
    std::vector<Run> runs;
    size_t clear = 0;
    size_t gathered = 0;
};
GatheredRuns gatherBendRuns(const ShiftTrack& track, size_t minFrames, double maxFrames,
                            size_t maxBrakeFrames);

// The dip a run makes, if any: a short and shallow touch or a brake, neither a step of the music
// that stays nor a run its other side heard at pitch, whose shift stands clear of the music's.
// `thin` for a run one side never matched, `scattered` for scattered readings.
std::optional<Dip> dipOfRun(const ShiftTrack& track, Run run, bool thin, bool scattered,
                            double maxFrames, size_t maxBrakeFrames, double frameSeconds,
                            uint32_t rate);

// The dips kept after the beats' check (`checked`, or without a tempo those that need no beats),
// a brake found in pieces joined into one.
std::vector<Dip> joinBrakePieces(std::vector<Dip>& dips, const std::vector<char>& checked,
                                 bool withTempo);

// Whether the beats' moves of two dips a few seconds apart are one move.
bool oneMoveOfTheBeats(const Dip& a, const Dip& b);
// Of two dips one move confirms, whether `a` says less than `b`: a frame or two, or scattered
// readings, say less than a run; else the one whose frames lost further from what the beats lost.
bool weakerBend(const Dip& a, const Dip& b);
// Which of `joined` to drop: a whole tone beside a bend of another depth that one move confirms
// (the bass stepping next to a touch), and the weaker of two other bends one move confirms.
std::vector<bool> movedOnceDrops(const std::vector<Dip>& joined);

// A bend the frames barely show (`readings`), read from the beats, at the window tempos: the dip
// where the bars after it, folded on their own period, play the bars before it moved the bend's
// way by no more than a bend of that depth loses in the longest touch (`maxTouchSeconds`, or a
// brake's for a fall at least 280 cents deep), turning within the reach of such a bend around the
// readings with most of the evidence either way (for a touch, or the onsets either side of it
// showing the move), two bands on their own agreeing. Where the bars vary too much to be read
// across whole bars, a touch's move may be read from the bands folded on their own, the onsets
// either side showing it. Its magnitude is how much later the beats land, its length the time the
// depth needs to lose that much. A whole tone, and a rise deeper than a touch, make none.
std::optional<Dip> dipReadByBeats(const PlanarChannels& channels, uint32_t rate,
                                  const std::vector<double>& windowTempos,
                                  const LoneReadings& readings, double frameSeconds,
                                  double maxTouchSeconds);

// Takes out the pitch dips with more than one other within ten seconds: a scratch routine or a
// pitch effect, not a slip of the hand.
void dropClusteredBends(Findings& findings);

} // namespace quillbarrow::scan
