#pragma once

#include "scan/clash/clash_added_rises.h"
#include "scan/clash/clash_phases.h"
#include "scan/scan_types.h"

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <utility>
#include <vector>

// Another deck's drums laid over a breakbeat a little off its sixteenths. Over a track that
// strikes most of its sixteenths (kicks and snares off the beat, hats between), hits landing
// 15–30 ms before the track's own fall inside the 30-ms rise of the clash onset envelope: each
// merges into the track's hit after it and the phase windows see one phase only. The hats and
// snares of such a deck stand apart in the rises above 2200 Hz over a few milliseconds: folded
// on the beat finely, they sound as a phase struck beat after beat that the music a few seconds
// either side, on the same grid, does not play. A fill, a section or a filter sweep of the
// track keeps its hits where its grid has them, or changes the music either side too. Pure
// functions; any thread.
namespace quillbarrow::scan {

// How the window [first, end) of `rises` (values `u` seconds apart, a beat `beat` values long)
// stands against the music of the 16 s ending 4 s before it and the 16 s starting 4 s after it,
// each folded on 64 bins of the beat and lined up on the window within two bins: the share of the
// window's onset weight in the phase (a bin and its neighbours) struck on at least half of its
// beats that stands most above what either side holds there, and that phase's bin. Drums laid
// over the track for longer than the window sound in the music next to it too: where a near side
// holds half of what the window holds in a phase, the 16 s further out that way stand for it
// when they hold less there and, leaving out that phase's sixteenths, are the window's music.
// Read only where each near side follows the window's beat (a tempo or grid move or a breakdown
// folds otherwise). The phases weighed are those off the sixteenths of each side's fullest phase
// (the track's own hits, a fill's too, fall on them) where, leaving out the phase's sixteenths,
// each side matches the window clearly better than with them (the rest of the window is the
// music either side); a phase on the track's sixteenths that stands out more does not hide one
// of them. A side under 8 s inside the audio is left out. {-1, -1} when nothing is read or no
// phase holding 0.05 of the weight passes. `kept`, when given, keeps the sides' peaks for the
// next windows.
struct AddedTrain {
    double excess = -1.0;
    int bin = -1;
};
// The sides' onset peaks, kept for the windows after: a stretch one window reads next to it
// another reads a side further out.
struct AddedSidePeaks {
    std::map<std::pair<size_t, size_t>, std::vector<OnsetPeak>> peaks;
};
AddedTrain addedTrain(std::span<const float> rises, size_t first, size_t end, double beat, double u,
                      AddedSidePeaks* kept = nullptr);

// A run of consecutive clash windows (each 8 s from its `start`) whose added phase, one phase
// throughout, held `excess` of each window's weight (0.05 or more): reported over the windows
// from the first to the last holding 0.07 or more where two do, over all of it where it is three
// windows long and one does, not at all otherwise; heard apart where the windows it is reported
// over are three or more and hold 0.06 on average.
struct AddedWindow {
    double start = 0.0;
    double excess = 0.0;
};
struct AddedRun {
    double start = 0.0;
    double end = 0.0;
    bool reported = false;
    bool heardApart = false;
};
AddedRun addedRunOf(const std::vector<AddedWindow>& run);

// The beat clashes where another deck's drums play such a train: the clash windows (8 s every
// 4 s from `firstWindow`, while 28 s of audio follow, folded on the window tempos) whose added
// phase holds 0.05 of their weight or more, in runs whose added phase stays within two bins of
// where it lay on the sixteenth (its last hits folded on the next window's beat), each reported
// as addedRunOf has it. Windows that replay one recording (a loop, a produced drum loop) are left
// out: `clashEnvelope` is the clash onset envelope the loop test reads. The runs addedGroupsOf
// reads across one window that misses the phase are reported as addedGroupRunOf has it, where no
// run reported already meets them: faint ones too, where their phase comes and goes
// (addedComesAndGoes). A run whose phase comes and goes is heard apart too. `rises`, when given,
// are addedDrumRises of the same audio, read already.
// `heardApart`, when given, gets the stretch of each run heard apart: drums that clearly stand
// apart. `envelopeReady`, when given, is asked before `clashEnvelope` is first read, and may wait
// until it is there: the rises before that are read meanwhile; false leaves without a finding.
void addAddedDrumTrains(std::span<const float> mono, uint32_t rate, int32_t hop,
                        const std::vector<float>& clashEnvelope,
                        const std::vector<double>& windowTempos, double firstWindow,
                        Findings& findings, const std::vector<float>* rises = nullptr,
                        std::vector<std::pair<double, double>>* heardApart = nullptr,
                        const std::function<bool()>& envelopeReady = {});

// The high-band rises addAddedDrumTrains folds: highBandRises over the few milliseconds that keep
// the added hits apart. They depend on the audio alone, so they may be read while other work runs.
std::vector<float> addedDrumRises(std::span<const float> mono, uint32_t rate, int32_t hop);

} // namespace quillbarrow::scan
