#pragma once

#include "scan/clash/clash_phases.h"
#include "scan/scan_types.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

// How the beat-clash reading judges its windows, rule by rule. The onset envelope (one value every
// `u` seconds) is read in 8-s windows every 4 s from 20 s on; a window clashes where a second beat
// phase recurs beside the fullest one, is not the replay of one recording, and sounds as hits of
// two decks (or a louder deck laid over the track). Lone gaps in a clash are bridged, the phases
// the recording opens with are its own, and the runs of clashing windows become clashes, or short
// and brief runs for the rules after them.
namespace quillbarrow::scan {

enum class WindowVerdict : uint8_t { Unread, Single, Clash };

// One clash window: where it starts (s), its verdict, whether it played a phase new to the music
// around it, and its fullest phase bin where it read two recurring phases (−1 otherwise).
struct ClashWindow {
    double start = 0.0;
    WindowVerdict verdict = WindowVerdict::Unread;
    bool addsPhase = false;
    int fullest = -1;
};

// What a window is read from: the mix's first channel, its onset envelope and the window tempos
// the windows fold on.
struct ClashWindowSource {
    std::span<const float> mono;
    uint32_t rate = 0;
    const std::vector<float>& env;
    double u = 0.0;
    const std::vector<double>& windowTempos;
    size_t windowValues = 0; // envelope values in one window
};

// The windows of a mix of `duration` seconds, all unread: none in a mix too short for a clash, the
// first at 20 s, the last leaving 28 s of the mix after its start.
std::vector<ClashWindow> clashWindows(double duration);

// The window tempos the clash windows fold on. A tempo finder may count the off-beat hats of a
// slow breakbeat (hip-hop) as beats for a window or two and read it at twice its tempo; folded on
// that half beat, the sparse hits of a second deck fall on only every other beat and no clash
// shows. Where most of the neighbourhood reads half the tempo, that is the music's beat.
std::vector<double> beatOfNeighbours(const std::vector<double>& readTempos);

// Whether a window with a recurring second phase clashes: a phase added to the music around it and
// heard as the hits of two decks, or a deck louder than the track taking the fullest phase itself.
// The hit tests are asked only where they decide. A window whose bars replay one another exactly
// may still clash: two decks of music built from exactly repeated bars, matched in tempo, repeat
// together. A loop left running is the loop detector's to report.
bool windowClashes(bool added, const std::function<bool()>& hitsOfTwoDecks,
                   const std::function<bool()>& louderDeck);

// The verdict of the window starting at `t`; where two recurring phases show, whether it played a
// phase new to the music around it goes to `addsPhase` and its fullest bin to `fullestBin`.
WindowVerdict readClashWindow(const ClashWindowSource& source, double t,
                              std::vector<OnsetPeak>& peaks, bool* addsPhase = nullptr,
                              int* fullestBin = nullptr);

// A deck drifting through the other's beat, or a fill of either deck, leaves one window without
// two phases in the middle of a clash: a window read single with two clash windows either side of
// it clashes too.
void bridgeLoneSingles(std::vector<ClashWindow>& windows);

// Two phases heard from before the first window on (`beforeClashes`) are the recording's own: the
// windows of the stretch it opened with are single.
void clearOpeningPhases(std::vector<ClashWindow>& windows, bool beforeClashes);

// The runs of clash windows: each run of clashMinSeconds and more is a clash in `findings`, and a
// brief run besides when it falls short of clashMinSeconds plus one window step; a shorter run is
// a short run. A run none of whose windows played a phase new to the music around it is a run on
// the music's own phases. A run still open at the last window is closed at `duration`.
struct ClashRuns {
    std::vector<std::pair<double, double>> shortRuns;
    std::vector<std::pair<double, double>> briefRuns;
    std::vector<std::pair<double, double>> ownPhaseRuns;
};
ClashRuns clashRuns(const std::vector<ClashWindow>& windows, double duration,
                    const Options& options, Findings& findings);

// Two beat phases read on only one or two windows in a row are a clash all the same where the
// grid moved across them: an incoming track brought in half a beat out, or left a little fast,
// clashes with the outgoing one only while both sound at full level, which in a breakbeat the
// phase test may follow for less than 12 s. Runs this close together are one clash; each is
// reported as a clash of the shortest length reported.
void addShortRunsAcrossAMovedGrid(const std::vector<std::pair<double, double>>& shortRuns,
                                  const std::vector<float>& env, double u,
                                  const std::vector<double>& windowTempos, double reach,
                                  const Options& options, Findings& findings);

} // namespace quillbarrow::scan
