// Accuracy of the analysis and the mix check on generated music with exact truth: tempo over a
// four-on-the-floor sweep and over six club styles, beat grids (first beats and bar starts of
// the styles, every beat of three-minute ranges), keys, window tempos of generated mixes, and
// the joins of re-recorded transitions of generated club mixes. Prints one table row per
// measure (the share of cases within each target).
// Every analysis row has three columns: the generator the constants were fitted to, its held-out
// seeds, and a second generator written apart from it (groove_music.h).
// `accuracy_bench quick` runs a smaller sample of each; `accuracy_bench tempo` only the tempo,
// style and key rows; `accuracy_bench keys` the key over the sweep and the style tracks, and
// why the second generator's tracks miss; `accuracy_bench grids` only the style and grid rows;
// `accuracy_bench repair` only the repair rows; `accuracy_bench styles` only the style rows (tempo,
// first beat, bar and phrase starts, key); a mode ending in `-quick` runs a smaller sample of
// its rows. `seeds=N` after the mode draws the held-out and new-generator tracks from other seeds.
// `accuracy_bench octaves` prints the tempo per style on the tuning columns alone.
// `accuracy_bench grid-held-out` prints only the totals of the second generator's grid rows on
// seeds kept out of every change to the grid (bench/held_out.md): measured once, when a round
// of work on the grid ends.

#include "analysis/band_features.h"
#include "analysis/beat_grid.h"
#include "analysis/key_estimation.h"
#include "analysis/tempo_estimation.h"
#include "bench_support.h"
#include "repair/transition_match.h"
#include "support/club_music.h"
#include "support/club_rerecording.h"
#include "support/groove_music.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

using namespace quillbarrow;
using testaudio::ClubStyle;
using testaudio::ClubTrack;

namespace {

constexpr uint32_t kRate = 11025;
bool gQuick = false;

struct Share {
    int hits = 0, total = 0;
    void count(bool hit) {
        hits += hit;
        ++total;
    }
    double percent() const { return total ? 100.0 * hits / total : 0.0; }
};

// A share of no cases (no wrong join to call ambiguous) misses nothing.
void row(const std::string& measure, const Share& s, double target, const std::string& note = "") {
    std::printf("| %-52s | %4d | %6.1f %% | >= %5.1f %% | %s | %5.0f MiB | %s\n", measure.c_str(),
                s.total, s.percent(), target,
                s.total == 0 || s.percent() >= target ? "ok  " : "MISS", bench::peakMemoryMiB(),
                note.c_str());
    std::fflush(stdout);
}

// The material a measure is taken on: the generator the analysis constants were fitted to, that
// generator on seeds, tempos, keys and offsets it was never run on, and a second generator
// written apart from the first.
enum class Source { Tuning, HeldOut, Groove };
constexpr Source kSources[] = {Source::Tuning, Source::HeldOut, Source::Groove};
constexpr uint32_t kHeldOutSeeds = 7001;
// `seeds=N` moves the seeds of the held-out and the new generator's tracks by N: a check on
// tracks no change was ever looked at on.
uint32_t gSeedOffset = 0;
// The seed offset of the second generator's grid tracks held out from tuning the grid.
constexpr uint32_t kGridHeldOutSeedOffset = 31400;
// Set by `grid-held-out`: the style rows run on the second generator alone and print totals.
bool gGridHeldOut = false;

// One row with a column per source; the misses of the two sources the constants were not fitted
// to follow.
void row3(const std::string& measure, const Share (&s)[3], double target,
          const std::string (&misses)[3]) {
    std::printf("| %-50s | %4d | %6.1f %% | %6.1f %% | %6.1f %% | >= %5.1f %% | %s |",
                measure.c_str(), s[2].total, s[0].percent(), s[1].percent(), s[2].percent(), target,
                s[1].percent() >= target && s[2].percent() >= target ? "ok  " : "MISS");
    if (!misses[0].empty()) std::printf(" tuning:%s", misses[0].substr(0, 160).c_str());
    if (!misses[1].empty()) std::printf(" held-out:%s", misses[1].substr(0, 160).c_str());
    if (!misses[2].empty()) std::printf(" new:%s", misses[2].substr(0, 240).c_str());
    std::printf("\n");
    std::fflush(stdout);
}

bool withinPercent(double got, double truth, double percent) {
    return std::abs(got - truth) <= truth * percent / 100.0;
}

// A generated track with its truth.
struct Case {
    std::vector<float> audio;
    double bpm = 0.0, firstBeat = 0.0;
    int root = 0;
    bool minor = false;
    std::string style;
};

Case clubCase(const ClubTrack& t) {
    return {testaudio::clubTrack(t),          t.bpm, t.firstBeat, t.root, t.minor,
            testaudio::clubStyleName(t.style)};
}

Case grooveCase(const testaudio::GrooveTrack& t) {
    return {testaudio::grooveTrack(t),          t.bpm, t.firstBeat, t.root, t.minor,
            testaudio::grooveStyleName(t.style)};
}

// Runs f(i) for i in [0, n) on four threads (the machine is shared).
void parallelFor(size_t n, const std::function<void(size_t)>& f) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < n;) f(i);
        });
    for (auto& w : workers) w.join();
}

// Largest distance of the grid's beats over [from, to) from the nearest true beat, in s.
double gridError(const BeatGridEstimate& g, const Case& t, double from, double to) {
    if (!(g.bpm > 0.0)) return 1e9;
    const double b = 60.0 / g.bpm;
    const double tb = 60.0 / t.bpm;
    double worst = 0.0;
    const double k0 = std::ceil((from - g.firstBeatSeconds) / b);
    for (double k = k0;; ++k) {
        const double at = g.firstBeatSeconds + k * b;
        if (at >= to) break;
        const double nearest = t.firstBeat + std::round((at - t.firstBeat) / tb) * tb;
        worst = std::max(worst, std::abs(at - nearest));
    }
    return worst;
}

std::string describe(const Case& t, double got) {
    char text[96];
    std::snprintf(text, sizeof text, " %s %.1f->%.1f", t.style.c_str(), t.bpm, got);
    return text;
}

// Four-on-the-floor tracks every `step` BPM over 70 … 180.
std::vector<double> sweepTempos(Source s) {
    std::vector<double> tempos;
    const double step = gQuick ? 2.5 : 0.5;
    // Held-out tempos sit between the tuning ones.
    const double offset = s == Source::Tuning ? 0.0 : step * (s == Source::HeldOut ? 0.37 : 0.61);
    for (double bpm = 70.0 + offset; bpm <= 180.0 + 1e-9; bpm += step) tempos.push_back(bpm);
    return tempos;
}

Case sweepCase(Source s, double bpm, int i) {
    if (s == Source::Groove) {
        testaudio::GrooveTrack t;
        t.style = i % 2 ? testaudio::GrooveStyle::Techno : testaudio::GrooveStyle::House;
        t.bpm = bpm;
        t.seconds = 40.0;
        t.firstBeat = 0.07 + 0.29 * (i % 6);
        t.root = (i * 5) % 12;
        t.minor = i % 3 != 0;
        t.seed = gSeedOffset + 500 + i;
        return grooveCase(t);
    }
    ClubTrack t;
    t.style = ClubStyle::House;
    t.bpm = bpm;
    t.seconds = 40.0;
    const int j = s == Source::HeldOut ? i + 3 : i;
    t.root = j % 12;
    t.minor = j % 2;
    t.seed = (s == Source::HeldOut ? kHeldOutSeeds + gSeedOffset : 0) + 100 + i;
    t.offBeatBass = j % 3 == 1;
    if (j % 3 == 2) t.breakdownFrom = 14.0, t.breakdownTo = 26.0;
    if (s == Source::HeldOut) t.firstBeat = 0.03 + 0.23 * (i % 4);
    return clubCase(t);
}

// Whether every tempo error is a whole octave (or none).
bool octaveOrRight(double got, double truth) {
    for (double f : {1.0, 2.0, 0.5})
        if (withinPercent(got, truth * f, 4.0)) return true;
    return false;
}

void fourOnTheFloorSweep() {
    Share within4[3], withinHalf[3], octave[3];
    std::string misses[3], missesHalf[3];
    for (Source s : kSources) {
        const int c = static_cast<int>(s);
        const auto tempos = sweepTempos(s);
        std::vector<double> got(tempos.size());
        std::vector<std::string> labels(tempos.size());
        parallelFor(tempos.size(), [&](size_t i) {
            const Case t = sweepCase(s, tempos[i], static_cast<int>(i));
            got[i] = tempo::estimate(t.audio).bpm;
            labels[i] = describe(t, got[i]);
        });
        for (size_t i = 0; i < tempos.size(); ++i) {
            within4[c].count(withinPercent(got[i], tempos[i], 4.0));
            withinHalf[c].count(std::abs(got[i] - tempos[i]) <= 0.5);
            octave[c].count(octaveOrRight(got[i], tempos[i]));
            if (!withinPercent(got[i], tempos[i], 4.0))
                misses[c] += labels[i];
            else if (std::abs(got[i] - tempos[i]) > 0.5)
                missesHalf[c] += labels[i];
        }
    }
    row3("tempo, four-on-the-floor 70-180, within 4 %", within4, 97.0, misses);
    row3("tempo, four-on-the-floor 70-180, within 0.5 BPM", withinHalf, 95.0, missesHalf);
    const std::string none[3];
    row3("tempo, four-on-the-floor, right or an octave off", octave, 100.0, none);
}

struct ClubRange {
    ClubStyle style;
    double low, high;
};
const ClubRange kClubStyles[] = {
    {ClubStyle::House, 118, 130},       {ClubStyle::Techno, 124, 140},
    {ClubStyle::DrumAndBass, 164, 176}, {ClubStyle::Dubstep, 138, 142},
    {ClubStyle::HalfTime, 136, 150},    {ClubStyle::HipHop, 84, 98},
};

struct GrooveRange {
    testaudio::GrooveStyle style;
    double low, high;
};
const GrooveRange kGrooveStyles[] = {
    {testaudio::GrooveStyle::House, 118, 130},       {testaudio::GrooveStyle::Techno, 124, 145},
    {testaudio::GrooveStyle::Garage, 128, 138},      {testaudio::GrooveStyle::Breakbeat, 120, 140},
    {testaudio::GrooveStyle::DrumAndBass, 164, 178}, {testaudio::GrooveStyle::Dubstep, 138, 142},
    {testaudio::GrooveStyle::Trap, 140, 160},        {testaudio::GrooveStyle::HipHop, 82, 98},
};

// The second generator's style tracks, `perStyle` of each style.
std::vector<testaudio::GrooveTrack> grooveStyleTracks(int perStyle, double seconds) {
    std::vector<testaudio::GrooveTrack> tracks;
    int i = 0;
    for (const GrooveRange& r : kGrooveStyles)
        for (int j = 0; j < perStyle; ++j, ++i) {
            testaudio::GrooveTrack t;
            t.style = r.style;
            t.bpm = r.low + (r.high - r.low) * (j + 0.5) / perStyle;
            t.seconds = seconds;
            t.firstBeat = 0.04 + 0.31 * (i % 6);
            t.root = (i * 5 + 2) % 12;
            t.minor = i % 3 != 1;
            t.seed = gSeedOffset + 2000 + i;
            tracks.push_back(t);
        }
    return tracks;
}

// The style tracks of a source, `perStyle` of each style.
std::vector<std::function<Case()>> styleCases(Source s, int perStyle, double seconds) {
    std::vector<std::function<Case()>> cases;
    int i = 0;
    if (s == Source::Groove) {
        for (const testaudio::GrooveTrack& t : grooveStyleTracks(perStyle, seconds))
            cases.push_back([t] { return grooveCase(t); });
        return cases;
    }
    const bool held = s == Source::HeldOut;
    for (const ClubRange& r : kClubStyles)
        for (int j = 0; j < perStyle; ++j, ++i) {
            ClubTrack t;
            t.style = r.style;
            t.bpm = r.low + (r.high - r.low) * (j + (held ? 0.25 : 0.5)) / perStyle;
            t.seconds = seconds;
            t.firstBeat = held ? 0.09 + 0.29 * (i % 7) : 0.05 + 0.37 * (i % 5);
            t.root = held ? (i * 5 + 3) % 12 : (i * 7) % 12;
            t.minor = held ? i % 3 != 2 : (i / 2) % 2;
            t.seed = (held ? kHeldOutSeeds + gSeedOffset : 0) + 1000 + i;
            t.untunedKick = (i + held) % 2;
            cases.push_back([t] { return clubCase(t); });
        }
    return cases;
}

bool breakbeatStyle(const std::string& style) {
    return style != "house" && style != "techno";
}

void styles() {
    Share tempo4[3], breaks[3], octave[3], firstBeat[3], key[3], agree[3], bars[3], phrases[3];
    std::string tempoMisses[3], breakMisses[3], gridMisses[3], keyMisses[3], agreeMisses[3],
        barMisses[3], phraseMisses[3];
    const std::string none[3];
    for (Source s : kSources) {
        if (gGridHeldOut && s != Source::Groove) continue;
        const int c = static_cast<int>(s);
        const auto cases = styleCases(s, gQuick ? 3 : 8, 60.0);
        struct Outcome {
            double bpm = 0.0, stretchBpm = 0.0, gridBpm = 0.0, firstError = 0.0;
            double gridFirst = 0.0;
            int downbeat = 0;
            bool gridValid = false;
            key::KeyEstimate key;
            Case truth;
        };
        std::vector<Outcome> out(cases.size());
        parallelFor(cases.size(), [&](size_t i) {
            Outcome& o = out[i];
            o.truth = cases[i]();
            const auto& audio = o.truth.audio;
            o.bpm = tempo::estimate(audio).bpm;
            const PlanarChannels channels{audio};
            const BeatGridEstimate g =
                estimateBeatGrid(channels, kRate, 0.0, 60.0, o.bpm, 3.0, -1.0);
            o.firstError =
                gridError(g, o.truth, 0.0, 60.0 / o.truth.bpm + g.firstBeatSeconds + 1e-6);
            o.gridValid = g.valid;
            o.gridFirst = g.firstBeatSeconds;
            o.downbeat = g.downbeat;
            // The grid of a 20-s stretch asked without a hint, as the beat grid request does.
            const auto stretch = std::span<const float>(audio).subspan(20 * kRate, 20 * kRate);
            o.stretchBpm = tempo::estimate(stretch).bpm;
            const double hint = o.stretchBpm > 0.0 ? o.stretchBpm : kBeatGridDefaultBpm;
            o.gridBpm = estimateBeatGridWithoutDownbeat(channels, kRate, 20.0, 40.0, hint,
                                                        o.stretchBpm > 0.0
                                                            ? kBeatGridHintTolerancePercent
                                                            : kBeatGridDefaultTolerancePercent)
                            .bpm;
            o.key = key::estimate(audio);
            o.truth.audio.clear();
        });
        for (const Outcome& o : out) {
            const Case& t = o.truth;
            const bool right = withinPercent(o.bpm, t.bpm, 4.0);
            tempo4[c].count(right);
            octave[c].count(octaveOrRight(o.bpm, t.bpm));
            if (!right) tempoMisses[c] += describe(t, o.bpm);
            if (breakbeatStyle(t.style)) {
                breaks[c].count(right);
                if (!right) breakMisses[c] += describe(t, o.bpm);
            }
            const bool agrees = withinPercent(o.gridBpm, o.bpm, 4.0);
            agree[c].count(agrees);
            if (!agrees) {
                char text[96];
                std::snprintf(text, sizeof text, " %s %.1f:%.1f/%.1f", t.style.c_str(), t.bpm,
                              o.bpm, o.gridBpm);
                agreeMisses[c] += text;
            }
            const bool firstGood = o.gridValid && o.firstError <= 0.020;
            firstBeat[c].count(firstGood);
            if (!firstGood) {
                char text[80];
                std::snprintf(text, sizeof text, " %s %.0f:%s%.0fms", t.style.c_str(), t.bpm,
                              o.gridValid ? "" : "invalid ",
                              std::min(o.firstError, 9.999) * 1000.0);
                gridMisses[c] += text;
            }
            // Beat 0 of every track starts a bar: where the grid's beats are right, its bar
            // starts should be the track's.
            if (firstGood) {
                const auto zero = std::lround((o.gridFirst - t.firstBeat) * t.bpm / 60.0);
                const bool bar = ((o.downbeat + zero) % 4 + 4) % 4 == 0;
                bars[c].count(bar);
                if (!bar) {
                    char text[64];
                    std::snprintf(text, sizeof text, " %s %.0f:%+ld", t.style.c_str(), t.bpm,
                                  static_cast<long>(((o.downbeat + zero) % 4 + 4) % 4));
                    barMisses[c] += text;
                }
                // Beat 0 starts a 16-beat phrase too: the phrase cues stand on it.
                const long phrase = ((o.downbeat + zero) % 16 + 16) % 16;
                phrases[c].count(phrase == 0);
                if (phrase != 0) {
                    char text[64];
                    std::snprintf(text, sizeof text, " %s %.0f:%+ld", t.style.c_str(), t.bpm,
                                  phrase);
                    phraseMisses[c] += text;
                }
            }
            const bool exact = o.key.root == t.root && o.key.minor == t.minor;
            key[c].count(exact);
            if (!exact) {
                char text[64];
                std::snprintf(text, sizeof text, " %d%s->%d%s", t.root, t.minor ? "m" : "",
                              o.key.root, o.key.minor ? "m" : "");
                keyMisses[c] += text;
            }
        }
    }
    if (gGridHeldOut) {
        const int g = static_cast<int>(Source::Groove);
        std::printf("Second generator, held-out grid seeds (totals only):\n");
        row("grid, styles, valid and first beat within 20 ms", firstBeat[g], 85.0);
        row("grid, styles, bar starts right (first beat right)", bars[g], 90.0);
        row("grid, styles, phrase starts right (first beat right)", phrases[g], 75.0);
        return;
    }
    row3("tempo, styles, within 4 %", tempo4, 95.0, tempoMisses);
    row3("tempo, breakbeat styles, within 4 %", breaks, 90.0, breakMisses);
    row3("tempo, styles, right or an octave off", octave, 100.0, none);
    row3("tempo, grid of a stretch without hint agrees", agree, 100.0, agreeMisses);
    row3("grid, styles, valid and first beat within 20 ms", firstBeat, 90.0, gridMisses);
    row3("grid, styles, bar starts right (first beat right)", bars, 90.0, barMisses);
    row3("grid, styles, phrase starts right (first beat right)", phrases, 75.0, phraseMisses);
    row3("key, styles, exact", key, 90.0, keyMisses);
}

// Tempo Acc1 (within 4 %) per style, of whole tracks and of 20-s stretches, on the columns a
// tempo constant may be tuned on: the first generator's tuning seeds and the second generator
// (`seeds=N` moves the latter). Misses read an octave off are counted apart. The held-out column
// is not run.
void octavesPerStyle() {
    for (Source s : {Source::Tuning, Source::Groove}) {
        const auto cases = styleCases(s, gQuick ? 3 : 8, 60.0);
        struct Outcome {
            double bpm = 0.0, stretchBpm = 0.0, truth = 0.0;
            std::string style;
        };
        std::vector<Outcome> out(cases.size());
        parallelFor(cases.size(), [&](size_t i) {
            const Case t = cases[i]();
            out[i].truth = t.bpm;
            out[i].style = t.style;
            out[i].bpm = tempo::estimate(t.audio).bpm;
            out[i].stretchBpm =
                tempo::estimate(std::span<const float>(t.audio).subspan(20 * kRate, 20 * kRate))
                    .bpm;
        });
        std::printf("%s:\n| %-12s | %3s | %7s | %7s | %7s | %s\n",
                    s == Source::Tuning ? "First generator, tuning seeds" : "Second generator",
                    "style", "n", "track", "20 s", "octave", "misses (truth: track/20 s)");
        Share allTracks, allStretches;
        for (size_t first = 0; first < out.size();) {
            size_t last = first;
            while (last < out.size() && out[last].style == out[first].style) ++last;
            Share track, stretch, octave;
            std::string misses;
            for (size_t i = first; i < last; ++i) {
                const Outcome& o = out[i];
                const bool t = withinPercent(o.bpm, o.truth, 4.0);
                const bool w = withinPercent(o.stretchBpm, o.truth, 4.0);
                track.count(t);
                stretch.count(w);
                allTracks.count(t);
                allStretches.count(w);
                octave.count((!t && octaveOrRight(o.bpm, o.truth)) ||
                             (!w && octaveOrRight(o.stretchBpm, o.truth)));
                if (!t || !w) {
                    char text[64];
                    std::snprintf(text, sizeof text, " %.1f:%.1f/%.1f", o.truth, o.bpm,
                                  o.stretchBpm);
                    misses += text;
                }
            }
            std::printf("| %-12s | %3d | %5.1f %% | %5.1f %% | %7d |%s\n", out[first].style.c_str(),
                        track.total, track.percent(), stretch.percent(), octave.hits,
                        misses.c_str());
            first = last;
        }
        std::printf("| %-12s | %3d | %5.1f %% | %5.1f %% |\n", "all", allTracks.total,
                    allTracks.percent(), allStretches.percent());
        std::fflush(stdout);
    }
}

// The key signature a key is written in (its major key's root): a key and its relative
// minor or major share it.
int keySignature(int root, bool minor) {
    return minor ? (root + 3) % 12 : root;
}

std::string keyMiss(int root, bool minor, const key::KeyEstimate& k) {
    char text[32];
    std::snprintf(text, sizeof text, " %d%s->%d%s", root, minor ? "m" : "", k.root,
                  k.minor ? "m" : "");
    return text;
}

// The key over the four-on-the-floor sweep in three columns, and why the second generator's
// style tracks miss: each is rendered again without its drums, so that a miss whose music alone
// is named right is the drums' doing, and one whose music alone is missed too lies in the
// harmony (a key signature missed by the music alone means the notes it plays fit two
// signatures, as when a minor key's second degree never sounds).
void keys() {
    Share sweep[3], signature[3];
    std::string misses[3];
    const std::string none[3];
    for (Source s : kSources) {
        const int c = static_cast<int>(s);
        const auto tempos = sweepTempos(s);
        std::vector<key::KeyEstimate> got(tempos.size());
        std::vector<Case> truth(tempos.size());
        parallelFor(tempos.size(), [&](size_t i) {
            truth[i] = sweepCase(s, tempos[i], static_cast<int>(i));
            got[i] = key::estimate(truth[i].audio);
            truth[i].audio.clear();
        });
        for (size_t i = 0; i < tempos.size(); ++i) {
            const Case& t = truth[i];
            const bool exact = got[i].root == t.root && got[i].minor == t.minor;
            sweep[c].count(exact);
            signature[c].count(got[i].root >= 0 && keySignature(got[i].root, got[i].minor) ==
                                                       keySignature(t.root, t.minor));
            if (!exact) misses[c] += keyMiss(t.root, t.minor, got[i]);
        }
    }
    row3("key, four-on-the-floor sweep, exact", sweep, 90.0, misses);
    row3("key, four-on-the-floor sweep, signature right", signature, 90.0, none);

    // The style tracks of every source (the key row of the style measures, without their tempo
    // and grid work).
    Share styleKey[3], styleSignature[3];
    std::string styleMisses[3];
    for (Source s : kSources) {
        const int c = static_cast<int>(s);
        const auto cases = styleCases(s, gQuick ? 3 : 8, 60.0);
        std::vector<key::KeyEstimate> got(cases.size());
        std::vector<Case> truth(cases.size());
        parallelFor(cases.size(), [&](size_t i) {
            truth[i] = cases[i]();
            got[i] = key::estimate(truth[i].audio);
            truth[i].audio.clear();
        });
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& t = truth[i];
            const bool exact = got[i].root == t.root && got[i].minor == t.minor;
            styleKey[c].count(exact);
            styleSignature[c].count(got[i].root >= 0 && keySignature(got[i].root, got[i].minor) ==
                                                            keySignature(t.root, t.minor));
            if (!exact) styleMisses[c] += keyMiss(t.root, t.minor, got[i]);
        }
    }
    row3("key, styles, exact", styleKey, 90.0, styleMisses);
    row3("key, styles, signature right", styleSignature, 90.0, none);

    const auto tracks = grooveStyleTracks(gQuick ? 3 : 8, 60.0);
    struct Outcome {
        key::KeyEstimate full, music;
    };
    std::vector<Outcome> out(tracks.size());
    parallelFor(tracks.size(), [&](size_t i) {
        testaudio::GrooveTrack musicOnly = tracks[i];
        musicOnly.drums = 0.0;
        out[i] = {key::estimate(testaudio::grooveTrack(tracks[i])),
                  key::estimate(testaudio::grooveTrack(musicOnly))};
    });
    Share full, music, fullSignature, musicSignature;
    int drumsSpoil = 0, harmony = 0, harmonySignature = 0, drumsMend = 0;
    std::string spoilt, ambiguous;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const auto& t = tracks[i];
        const Outcome& o = out[i];
        auto exact = [&](const key::KeyEstimate& k) {
            return k.root == t.root && k.minor == t.minor;
        };
        auto sameSignature = [&](const key::KeyEstimate& k) {
            return k.root >= 0 && keySignature(k.root, k.minor) == keySignature(t.root, t.minor);
        };
        full.count(exact(o.full));
        music.count(exact(o.music));
        fullSignature.count(sameSignature(o.full));
        musicSignature.count(sameSignature(o.music));
        if (!exact(o.full) && exact(o.music)) {
            ++drumsSpoil;
            spoilt += keyMiss(t.root, t.minor, o.full);
        }
        if (exact(o.full) && !exact(o.music)) ++drumsMend;
        if (!exact(o.full) && !exact(o.music)) {
            ++harmony;
            harmonySignature += !sameSignature(o.music);
            ambiguous += keyMiss(t.root, t.minor, o.music);
        }
    }
    std::printf("Key of the second generator's style tracks (%d), with and without their drums:\n",
                full.total);
    std::printf("  exact: %.1f %% with drums, %.1f %% music alone; signature right: %.1f %% with "
                "drums, %.1f %% music alone\n",
                full.percent(), music.percent(), fullSignature.percent(), musicSignature.percent());
    std::printf("  misses the drums make (music alone right): %d:%s\n", drumsSpoil, spoilt.c_str());
    std::printf(
        "  misses of the music alone too: %d (signature missed by the music alone: %d):%s\n",
        harmony, harmonySignature, ambiguous.c_str());
    std::printf("  right only with drums: %d\n", drumsMend);
    std::fflush(stdout);
}

Case longCase(Source s, double bpm, int i) {
    if (s == Source::Groove) {
        testaudio::GrooveTrack t;
        t.style = i % 2 ? testaudio::GrooveStyle::Techno : testaudio::GrooveStyle::House;
        t.bpm = bpm;
        t.seconds = 190.0;
        t.firstBeat = 0.13 + 0.09 * (i % 4);
        t.root = (i * 7) % 12;
        t.seed = gSeedOffset + 800 + i;
        return grooveCase(t);
    }
    ClubTrack t;
    t.bpm = bpm;
    t.seconds = 190.0;
    t.firstBeat = 0.11 + 0.07 * (i % 4) + (s == Source::HeldOut ? 0.02 : 0.0);
    t.root = i % 12;
    t.seed = (s == Source::HeldOut ? kHeldOutSeeds + gSeedOffset : 0) + 300 + i;
    t.offBeatBass = i % 2;
    return clubCase(t);
}

void grids() {
    Share all[3];
    std::string misses[3];
    const double step = gQuick ? 22.0 : 5.5;
    for (Source s : kSources) {
        const int c = static_cast<int>(s);
        std::vector<double> tempos;
        const double offset = s == Source::Tuning ? 0.0 : s == Source::HeldOut ? 2.1 : 3.3;
        for (double bpm = 70.0 + offset; bpm <= 180.0 + 1e-9; bpm += step) tempos.push_back(bpm);
        std::vector<double> errors(tempos.size());
        parallelFor(tempos.size(), [&](size_t i) {
            const Case t = longCase(s, tempos[i], static_cast<int>(i));
            const PlanarChannels channels{t.audio};
            const double hint =
                tempo::estimate(std::span(t.audio).subspan(5 * kRate, 20 * kRate)).bpm;
            const BeatGridEstimate g =
                estimateBeatGrid(channels, kRate, 5.0, 185.0, hint, 3.0, -1.0);
            errors[i] = g.valid ? gridError(g, t, 5.0, 185.0) : 1e9;
        });
        for (size_t i = 0; i < tempos.size(); ++i) {
            all[c].count(errors[i] <= 0.010);
            if (errors[i] > 0.010) {
                char text[64];
                std::snprintf(text, sizeof text, " %.1f:%.0fms", tempos[i],
                              std::min(errors[i], 9.999) * 1000.0);
                misses[c] += text;
            }
        }
    }
    row3("grid, 180 s ranges 70-180, every beat within 10 ms", all, 100.0, misses);
}

// Mixes of style tracks, 90 s each with 15-s crossfades; windows wholly inside one track's
// solo part are compared with that track's tempo.
void mixWindows() {
    Share within4[3], withinHalf[3];
    std::string misses[3], none[3];
    for (Source s : kSources) {
        const int c = static_cast<int>(s);
        const auto cases = styleCases(s, gQuick ? 2 : 4, 105.0);
        std::vector<Case> tracks(cases.size());
        parallelFor(cases.size(), [&](size_t k) { tracks[k] = cases[k](); });
        const double solo = 90.0, fade = 15.0;
        std::vector<float> mix(static_cast<size_t>((tracks.size() * solo + fade) * kRate), 0.0f);
        for (size_t k = 0; k < tracks.size(); ++k) {
            const auto& audio = tracks[k].audio;
            const auto offset = static_cast<size_t>(k * solo * kRate);
            for (size_t i = 0; i < audio.size() && offset + i < mix.size(); ++i) {
                const double t = i / double(kRate);
                const double in = k == 0 ? 1.0 : std::min(1.0, t / fade);
                const double out = std::clamp((solo + fade - t) / fade, 0.0, 1.0);
                mix[offset + i] += static_cast<float>(audio[i] * in * out);
            }
        }
        const auto windows = tempo::estimateSegments(mix, 30.0);
        for (size_t w = 0; w < windows.size(); ++w) {
            const double from = w * 30.0, to = from + 30.0;
            const size_t k = static_cast<size_t>(from / solo);
            if (k >= tracks.size() || from < k * solo + fade || to > (k + 1) * solo) continue;
            const double truth = tracks[k].bpm;
            within4[c].count(withinPercent(windows[w].bpm, truth, 4.0));
            withinHalf[c].count(std::abs(windows[w].bpm - truth) <= 0.5);
            if (std::abs(windows[w].bpm - truth) > 0.5)
                misses[c] += describe(tracks[k], windows[w].bpm);
        }
    }
    row3("tempo, 30 s windows of generated mixes, within 4 %", within4, 97.0, none);
    row3("tempo, 30 s windows of generated mixes, within 0.5", withinHalf, 95.0, misses);
}

// Re-recorded transitions of generated club mixes (three tracks of 64 bars at one tempo, 8-bar
// crossfades, 44.1 kHz): speeds -3 … +3 %, -30 … +30 cents, the incoming track cued up to 16
// beats away from where it is in the mix. Each case is matched with tempo and pitch matching, as
// a user would; a join counts when its mix position lies within 20 ms of where its recording
// position truly sits. A case whose joins are not both right must be called ambiguous. Cases run
// on three threads (the machine is shared).
struct RepairCase {
    double bpm, speed, cents;
    int cue;
};

struct RepairOutcome {
    bool refused = false;
    double startError = 0.0, endError = 0.0; // s
    double startScore = 0.0, endScore = 0.0;
    bool ambiguous = false;
    std::string label;
};

RepairOutcome matchRerecording(const RepairCase& k, uint32_t seed) {
    const testaudio::ClubMix m = testaudio::clubMix(k.bpm, 3, 64, 8, seed);
    const PlanarChannels mix{testaudio::renderClubMix(m)};
    const auto rate = static_cast<uint32_t>(m.rate);
    const auto features = threeBandFeatures(mix, rate);
    const testaudio::Rerecording r =
        testaudio::benchRerecording(m, seed % 2, k.speed, k.cents, k.cue);
    const testaudio::RenderedRecording rec = testaudio::renderRerecording(m, r);
    RepairOutcome o;
    char label[96];
    std::snprintf(label, sizeof label, " %.0fbpm %+.1f%% %+.0fc cue%+d:", k.bpm,
                  (k.speed - 1.0) * 100.0, k.cents, k.cue);
    o.label = label;
    try {
        const repair::TransitionMatch t = repair::matchPreparedRecording(
            mix, rate, features, PlanarChannels{rec.audio}, repair::MatchParams{}, true, true);
        const auto& j = t.report;
        // Recording times of the prepared recording, in the rendered recording's time.
        const double scale = 1.0 / j.appliedSpeed;
        o.startError = rec.joinError(j.clipStart * scale, j.mixStart);
        o.endError = rec.joinError(j.clipEnd * scale, j.mixEnd);
        o.startScore = j.startScore;
        o.endScore = j.endScore;
        o.ambiguous = j.ambiguous;
    } catch (const std::runtime_error&) {
        o.refused = true;
    }
    return o;
}

void repairJoins() {
    std::vector<RepairCase> cases;
    const double speeds[] = {0.97, 0.985, 1.0, 1.015, 1.03};
    const double cents[] = {-30.0, -15.0, 0.0, 15.0, 30.0};
    const int cues[] = {-16, -8, -4, 0, 1, 4, 8, 16};
    const double tempos[] = {122.0, 128.0, 136.0, 174.0, 140.0, 90.0};
    const int n = gQuick ? 6 : 30;
    for (int i = 0; i < n; ++i)
        cases.push_back({tempos[i % 6], speeds[(i * 3) % 5], cents[(i * 2 + i / 5) % 5],
                         cues[(i * 5 + i / 8) % 8]});
    std::vector<RepairOutcome> outcomes(cases.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w)
        workers.emplace_back([&] {
            for (size_t c; (c = next++) < cases.size();)
                outcomes[c] = matchRerecording(cases[c], static_cast<uint32_t>(c * 3 + 1));
        });
    for (auto& w : workers) w.join();

    Share joins, flagged;
    std::string misses;
    double worstKept = 0.0;
    for (const RepairOutcome& o : outcomes) {
        if (o.refused) {
            joins.count(false);
            joins.count(false);
            flagged.count(true); // a refusal is not a wrong answer
            misses += o.label + " refused";
            continue;
        }
        const bool startGood = std::abs(o.startError) <= 0.020;
        const bool endGood = std::abs(o.endError) <= 0.020;
        joins.count(startGood);
        joins.count(endGood);
        if (startGood && endGood) {
            worstKept = std::max({worstKept, std::abs(o.startError), std::abs(o.endError)});
            continue;
        }
        flagged.count(o.ambiguous);
        char text[160];
        std::snprintf(text, sizeof text, "%s %.0f/%.0fms %.2f/%.2f%s", o.label.c_str(),
                      o.startError * 1000.0, o.endError * 1000.0, o.startScore, o.endScore,
                      o.ambiguous ? " ambiguous" : "");
        misses += text;
    }
    char note[64];
    std::snprintf(note, sizeof note, "worst join kept %.1f ms;", worstKept * 1000.0);
    row("repair, joins within 20 ms (speed, cents, cue 16 beats)", joins, 100.0, note + misses);
    row("repair, cases with a wrong join called ambiguous", flagged, 100.0);
}

} // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "seeds=", 6) == 0) {
            gSeedOffset = static_cast<uint32_t>(std::strtoul(argv[i] + 6, nullptr, 10));
            if (i == 1) mode.clear();
        }
    if (mode == "octaves" || mode == "octaves-quick") {
        gQuick = mode == "octaves-quick";
        octavesPerStyle();
        return 0;
    }
    if (mode == "grid-held-out") {
        gSeedOffset = kGridHeldOutSeedOffset;
        gGridHeldOut = true;
        styles();
        return 0;
    }
    gQuick = mode.size() > 6 && mode.substr(mode.size() - 6) == "-quick";
    if (gQuick) mode = mode.substr(0, mode.size() - 6);
    if (mode == "quick") gQuick = true, mode = "";
    const bool all = mode.empty();
    if (all || mode == "tempo" || mode == "grids" || mode == "keys" || mode == "styles") {
        std::printf("Columns: the generator the constants were fitted to (club_music.h), its "
                    "held-out seeds,\ntempos, keys and offsets, and a second generator written "
                    "apart from it (groove_music.h).\n");
        std::printf("| %-50s | %4s | %8s | %8s | %8s | %10s | %s |\n", "measure", "n", "tuning",
                    "held-out", "new gen", "target", "    ");
    }
    if (all || mode == "tempo") fourOnTheFloorSweep();
    if (all || mode == "keys") keys();
    if (all || mode == "tempo" || mode == "grids") styles();
    if (mode == "styles") styles();
    if (all || mode == "grids") grids();
    if (all || mode == "tempo") mixWindows();
    if (all || mode.rfind("repair", 0) == 0) {
        std::printf("Repair (the tuning generator only):\n");
        std::printf("| %-52s | %4s | %8s | %10s | %s | %9s | %s\n", "measure", "n", "share",
                    "target", "    ", "peak mem", "misses");
        repairJoins();
    }
    return 0;
}
