// Accuracy of the analysis and the mix check on generated music with exact truth: tempo over a
// four-on-the-floor sweep and over six club styles, beat grids over three-minute ranges, keys,
// window tempos of generated mixes, and the joins of re-recorded transitions of generated club
// mixes. Prints one table row per measure (the share of cases within each target).
// `accuracy_bench quick` runs a smaller sample of each; `accuracy_bench grids` only the style
// and grid rows; `accuracy_bench repair` (or `repair-quick`) only the repair rows.

#include "analysis/band_features.h"
#include "analysis/beat_grid.h"
#include "analysis/key_estimation.h"
#include "analysis/tempo_estimation.h"
#include "bench_support.h"
#include "repair/transition_match.h"
#include "support/club_music.h"
#include "support/club_rerecording.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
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

bool withinPercent(double got, double truth, double percent) {
    return std::abs(got - truth) <= truth * percent / 100.0;
}

// Largest distance of the grid's beats over [from, to) from the nearest true beat, in s.
double gridError(const BeatGridEstimate& g, const ClubTrack& t, double from, double to) {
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

std::string describe(const ClubTrack& t, double got) {
    char text[96];
    std::snprintf(text, sizeof text, " %s %.1f->%.1f", testaudio::clubStyleName(t.style), t.bpm,
                  got);
    return text;
}

void fourOnTheFloorSweep() {
    Share within4, withinHalf;
    std::string misses;
    const double step = gQuick ? 2.5 : 0.5;
    int i = 0;
    for (double bpm = 70.0; bpm <= 180.0 + 1e-9; bpm += step, ++i) {
        ClubTrack t;
        t.style = ClubStyle::House;
        t.bpm = bpm;
        t.seconds = 40.0;
        t.root = i % 12;
        t.minor = i % 2;
        t.seed = 100 + i;
        t.offBeatBass = i % 3 == 1;
        if (i % 3 == 2) t.breakdownFrom = 14.0, t.breakdownTo = 26.0;
        const auto audio = testaudio::clubTrack(t);
        const double got = tempo::estimate(audio).bpm;
        within4.count(withinPercent(got, bpm, 4.0));
        withinHalf.count(std::abs(got - bpm) <= 0.5);
        if (std::abs(got - bpm) > 0.5 && misses.size() < 150) misses += describe(t, got);
    }
    row("tempo, four-on-the-floor 70-180, within 4 %", within4, 99.0);
    row("tempo, four-on-the-floor 70-180, within 0.5 BPM", withinHalf, 95.0, misses);
}

struct StyleRange {
    ClubStyle style;
    double low, high;
};
const StyleRange kStyles[] = {
    {ClubStyle::House, 118, 130},       {ClubStyle::Techno, 124, 140},
    {ClubStyle::DrumAndBass, 164, 176}, {ClubStyle::Dubstep, 138, 142},
    {ClubStyle::HalfTime, 136, 150},    {ClubStyle::HipHop, 84, 98},
};

std::vector<ClubTrack> styleTracks(int perStyle, double seconds) {
    std::vector<ClubTrack> tracks;
    int i = 0;
    for (const StyleRange& r : kStyles)
        for (int j = 0; j < perStyle; ++j, ++i) {
            ClubTrack t;
            t.style = r.style;
            t.bpm = r.low + (r.high - r.low) * (j + 0.5) / perStyle;
            t.seconds = seconds;
            t.firstBeat = 0.05 + 0.37 * (i % 5);
            t.root = (i * 7) % 12;
            t.minor = (i / 2) % 2;
            t.seed = 1000 + i;
            t.untunedKick = i % 2;
            tracks.push_back(t);
        }
    return tracks;
}

void styles() {
    const auto tracks = styleTracks(gQuick ? 3 : 8, 60.0);
    Share tempo4, firstBeat, key;
    std::string tempoMisses, keyMisses, gridMisses;
    for (const ClubTrack& t : tracks) {
        const auto audio = testaudio::clubTrack(t);
        const double got = tempo::estimate(audio).bpm;
        tempo4.count(withinPercent(got, t.bpm, 4.0));
        if (!withinPercent(got, t.bpm, 4.0) && tempoMisses.size() < 200)
            tempoMisses += describe(t, got);
        const PlanarChannels channels{audio};
        const BeatGridEstimate g = estimateBeatGrid(channels, kRate, 0.0, 60.0, got, 3.0, -1.0);
        const double firstError = gridError(g, t, 0.0, 60.0 / t.bpm + g.firstBeatSeconds + 1e-6);
        firstBeat.count(g.valid && firstError <= 0.020);
        if (!(g.valid && firstError <= 0.020) && gridMisses.size() < 200) {
            char text[80];
            std::snprintf(text, sizeof text, " %s %.0f:%s%.0fms", testaudio::clubStyleName(t.style),
                          t.bpm, g.valid ? "" : "invalid ", std::min(firstError, 9.999) * 1000.0);
            gridMisses += text;
        }
        const key::KeyEstimate k = key::estimate(audio);
        const bool exact = k.root == t.root && k.minor == t.minor;
        key.count(exact);
        if (!exact && keyMisses.size() < 200) {
            char text[64];
            std::snprintf(text, sizeof text, " %d%s->%d%s", t.root, t.minor ? "m" : "", k.root,
                          k.minor ? "m" : "");
            keyMisses += text;
        }
    }
    row("tempo, six styles 80-180, within 4 %", tempo4, 95.0, tempoMisses);
    row("grid, six styles, valid and first beat within 20 ms", firstBeat, 90.0, gridMisses);
    row("key, six styles (tails, moving bass, untuned kicks), exact", key, 90.0, keyMisses);
}

void grids() {
    Share all;
    std::string misses;
    const double step = gQuick ? 22.0 : 5.5;
    int i = 0;
    for (double bpm = 70.0; bpm <= 180.0 + 1e-9; bpm += step, ++i) {
        ClubTrack t;
        t.bpm = bpm;
        t.seconds = 190.0;
        t.firstBeat = 0.11 + 0.07 * (i % 4);
        t.root = i % 12;
        t.seed = 300 + i;
        t.offBeatBass = i % 2;
        const auto audio = testaudio::clubTrack(t);
        const PlanarChannels channels{audio};
        const double hint = tempo::estimate(std::span(audio).subspan(5 * kRate, 20 * kRate)).bpm;
        const BeatGridEstimate g = estimateBeatGrid(channels, kRate, 5.0, 185.0, hint, 3.0, -1.0);
        const double err = g.valid ? gridError(g, t, 5.0, 185.0) : 1e9;
        all.count(err <= 0.010);
        if (err > 0.010 && misses.size() < 150) {
            char text[64];
            std::snprintf(text, sizeof text, " %.1f:%.0fms", bpm, std::min(err, 9.999) * 1000.0);
            misses += text;
        }
    }
    row("grid, 180 s ranges 70-180, every beat within 10 ms", all, 100.0, misses);
}

// Mixes of style tracks, 90 s each with 15-s crossfades; windows wholly inside one track's
// solo part are compared with that track's tempo.
void mixWindows() {
    const auto tracks = styleTracks(gQuick ? 2 : 4, 105.0);
    Share within4, withinHalf;
    std::string misses;
    const double solo = 90.0, fade = 15.0;
    std::vector<float> mix(static_cast<size_t>((tracks.size() * solo + fade) * kRate), 0.0f);
    for (size_t k = 0; k < tracks.size(); ++k) {
        const auto audio = testaudio::clubTrack(tracks[k]);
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
        within4.count(withinPercent(windows[w].bpm, truth, 4.0));
        withinHalf.count(std::abs(windows[w].bpm - truth) <= 0.5);
        if (std::abs(windows[w].bpm - truth) > 0.5 && misses.size() < 150)
            misses += describe(tracks[k], windows[w].bpm);
    }
    row("tempo, 30 s windows of generated mixes, within 4 %", within4, 99.0);
    row("tempo, 30 s windows of generated mixes, within 0.5 BPM", withinHalf, 95.0, misses);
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
    testaudio::Rerecording r;
    r.transition = seed % 2;
    const double fade = m.fadeFrom(r.transition);
    r.from = fade - 24.0;
    r.seconds = 64.0;
    r.speed = k.speed;
    r.cents = k.cents;
    r.fadeFrom = fade + 2.0;
    r.fadeSeconds = 8.0;
    r.cueBeats = k.cue;
    const testaudio::RenderedRecording rec = testaudio::renderRerecording(m, r);
    RepairOutcome o;
    char label[96];
    std::snprintf(label, sizeof label, " %.0fbpm %+.1f%% %+.0fc cue%+d:", k.bpm,
                  (k.speed - 1.0) * 100.0, k.cents, k.cue);
    o.label = label;
    try {
        const repair::TransitionMatch t = repair::matchPreparedRecording(
            mix, rate, features, PlanarChannels{rec.audio}, repair::MatchParams{}, true, true);
        const auto& j = t.result;
        // Recording times of the prepared recording, in the rendered recording's time.
        const double scale = 1.0 / j["appliedSpeed"].get<double>();
        o.startError = rec.joinError(j["clipStart"].get<double>() * scale, j["mixStart"]);
        o.endError = rec.joinError(j["clipEnd"].get<double>() * scale, j["mixEnd"]);
        o.startScore = j["startScore"];
        o.endScore = j["endScore"];
        o.ambiguous = j["ambiguous"];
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
    const std::string mode = argc > 1 ? argv[1] : "";
    gQuick = mode == "quick" || mode == "repair-quick";
    std::printf("| %-52s | %4s | %8s | %10s | %s | %9s | %s\n", "measure", "n", "share", "target",
                "    ", "peak mem", "misses");
    const bool all = mode.empty() || mode == "quick";
    if (all) fourOnTheFloorSweep();
    if (all || mode == "grids") {
        styles();
        grids();
    }
    if (all) mixWindows();
    if (all || mode.rfind("repair", 0) == 0) repairJoins();
    return 0;
}
