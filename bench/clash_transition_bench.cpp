// What the beat-clash measure's transition reading reads on DJ mixes kept by
// `dj_mix_bench --keep MIXDIR --build-only` (tuning seeds only), at the mixes' own tempos:
//
//   clash_transition_bench MIXDIR... [--details] [--near S --far S] [--move-band B]
//                          [--show-runs]
//
// For every window (8 s every 4 s from 20 s, read around its middle) it reads the onsets' move
// between the sides, the change of timbre and how far both decks are heard between
// (clash_transition_reading.h), and labels the window: inside a planted clash, over a clean
// transition, near a planted timing jump, dip or tempo change, or a clean mix's. Then how far
// each reading tells windows inside clashes from the others (the chance that a clash window reads
// higher; 0.5 is chance) and, for a table of gates, the planted clashes found (a run of 3 windows
// or more over the truth widened by 4 s), the findings right and wrong and the clean mixes'
// findings. `--near`/`--far` place the sides (12–36 s by default), `--move-band` gates on one
// band's move (0 low, 1 middle, 2 high) instead of all bands together, `--grids` reads the
// engine's beat grid of each side too (how far apart at the moment, in --details), `--show-runs`
// lists every run found and every gate row, `--details` every window's reading.

#include "analysis/beat_grid.h"
#include "clash_transition_reading.h"
#include "support/clash_definition.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace sc = clashreading;
constexpr double kRate = 11025.0;
int gMoveBand = -1;     // --move-band: the band whose move the gates read (-1: all)
bool gShowRuns = false; // --show-runs
bool gGrids = false;    // --grids: the engine's beat grid of each side too (slow)

struct Truth {
    std::string kind;
    double start = 0, end = 0;
};

struct Mix {
    std::string name;
    bool clean = false;
    double bpm = 0;
    std::vector<float> audio;
    std::vector<Truth> defects, tempoSteps;
    std::vector<std::pair<double, double>> transitions; // clean ones: from, to
    std::vector<double> speeds;                         // tempo steps' factors
    double seconds() const { return audio.size() / kRate; }
    double bpmAt(double t) const {
        double b = bpm;
        for (size_t i = 0; i < tempoSteps.size(); ++i)
            if (tempoSteps[i].start <= t) b *= speeds[i];
        return b;
    }
};

bool load(const std::filesystem::path& json, Mix& mix) {
    std::ifstream f(json);
    const auto plan = nlohmann::json::parse(f, nullptr, false);
    if (plan.is_discarded() || plan.value("heldOut", true)) return false;
    mix.name = plan.at("name").get<std::string>();
    mix.clean = plan.at("clean").get<bool>();
    mix.bpm = plan.at("bpm").get<double>();
    for (const auto& t : plan.at("defects"))
        mix.defects.push_back({t.at("kind"), t.at("start"), t.at("end")});
    for (const auto& t : plan.at("tempoSteps")) {
        mix.tempoSteps.push_back({t.at("kind"), t.at("start"), t.at("end")});
        mix.speeds.push_back(t.at("speed"));
    }
    // The plan's transitions: "  177.3 s  -> 32 beats, ..." then the next deck's line, marked
    // "(clash)" when it came in off the beat.
    const std::string text = plan.at("plan");
    size_t pos = 0;
    double from = -1;
    int beats = 0;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        const std::string line = text.substr(pos, end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        double at = 0;
        if (line.find("->") != std::string::npos) {
            std::sscanf(line.c_str(), " %lf s -> %d", &from, &beats);
        } else if (from >= 0 && std::sscanf(line.c_str(), " %lf s", &at) == 1) {
            if (line.find("(clash)") == std::string::npos)
                mix.transitions.push_back({from, from + beats * 60.0 / mix.bpmAt(from)});
            from = -1;
        }
    }
    std::ifstream samples(json.parent_path() / (json.stem().string() + ".f32"),
                          std::ios::binary | std::ios::ate);
    if (!samples) return false;
    mix.audio.resize(static_cast<size_t>(samples.tellg()) / sizeof(float));
    samples.seekg(0);
    samples.read(reinterpret_cast<char*>(mix.audio.data()), mix.audio.size() * sizeof(float));
    return static_cast<bool>(samples);
}

enum Label { kClash, kCleanMix, kTransition, kPlant, kOther, kLabels };
const char* const kLabelNames[] = {"clash", "clean mix", "clean transition", "near a plant",
                                   "other"};

struct Window {
    double start;
    Label label;
    sc::TransitionReading r;
    // The engine's beat grid of each side, placed at the moment: how far apart, beats.
    double gridMove = 0.0;
    bool gridRead = false;
};

struct Read {
    const Mix* mix;
    std::vector<Window> windows;
};

Label labelOf(const Mix& m, double start) {
    for (const Truth& t : m.defects)
        if (t.kind == "beat clash" && start >= t.start - 2 && start + 8 <= t.end + 2) return kClash;
    if (m.clean) return kCleanMix;
    for (const auto& [from, to] : m.transitions)
        if (start + 4 >= from - 8 && start + 4 <= to + 8) return kTransition;
    for (const Truth& t : m.defects)
        if ((t.kind == "timing jump" || t.kind == "pitch dip" || t.kind == "tempo change") &&
            std::abs(start + 4 - t.start) <= 24)
            return kPlant;
    return kOther;
}

struct Gate {
    double move, notes, balance;
    int minLag = 0;        // places: the move is at least this far either way
    double maxRatio = 1.0; // the sides' beats lie within this fraction of each other
    double block = -99.0;  // the least block change
    int heard = 0;         // the fewest stretches between the sides hearing both
};

bool passes(const sc::TransitionReading& r, const Gate& g) {
    const double move = gMoveBand < 0 ? r.move : r.bandMove[static_cast<size_t>(gMoveBand)];
    const int lag = std::min(r.lag, sc::kFoldPlaces - r.lag);
    if (lag < g.minLag || std::abs(r.beatAfter / r.beatBefore - 1.0) > g.maxRatio) return false;
    return r.read && move >= g.move && r.blockChange >= g.block && r.bothHeard >= g.heard &&
           r.noteChange >= g.notes && r.balanceChange >= g.balance;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> dirs;
    bool details = false;
    sc::TransitionSides sides;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--details") == 0)
            details = true;
        else if (std::strcmp(argv[i], "--grids") == 0)
            gGrids = true;
        else if (std::strcmp(argv[i], "--show-runs") == 0)
            gShowRuns = true;
        else if (std::strcmp(argv[i], "--move-band") == 0 && i + 1 < argc)
            gMoveBand = std::clamp(std::atoi(argv[++i]), -1, sc::kOnsetBands - 1);
        else if (std::strcmp(argv[i], "--near") == 0 && i + 1 < argc)
            sides.near = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--far") == 0 && i + 1 < argc)
            sides.far = std::atof(argv[++i]);
        else
            dirs.push_back(argv[i]);
    }
    std::vector<Mix> mixes;
    for (const std::string& dir : dirs) {
        std::error_code error;
        for (const auto& e : std::filesystem::directory_iterator(dir, error))
            if (e.path().extension() == ".json") {
                Mix m;
                if (load(e.path(), m)) mixes.push_back(std::move(m));
            }
        if (error) std::fprintf(stderr, "%s: %s\n", dir.c_str(), error.message().c_str());
    }
    if (mixes.empty()) {
        std::fprintf(stderr, "usage: %s MIXDIR... (tuning mixes kept by dj_mix_bench --keep)\n",
                     argv[0]);
        return 2;
    }
    std::sort(mixes.begin(), mixes.end(),
              [](const Mix& a, const Mix& b) { return a.name < b.name; });
    std::vector<Read> reads;
    for (const Mix& m : mixes) {
        const sc::MixSpectrum spectrum = sc::readMixSpectrum(m.audio, static_cast<uint32_t>(kRate));
        Read read{&m, {}};
        const quillbarrow::PlanarChannels channels{m.audio};
        std::map<long, quillbarrow::BeatGridEstimate> grids; // by the stretch's start, ms
        const auto gridOf = [&](double from, double to) {
            const long key = std::lround(from * 1000.0);
            if (!grids.count(key))
                grids[key] = quillbarrow::estimateBeatGridWithoutDownbeat(
                    channels, static_cast<uint32_t>(kRate), from, to, m.bpmAt((from + to) / 2),
                    2.0);
            return grids[key];
        };
        for (double t = 20.0; t + 28.0 < m.seconds(); t += 4.0) {
            const double moment = t + 4.0;
            Window w{t, labelOf(m, t),
                     sc::readTransition(spectrum, m.bpmAt(moment - 24), m.bpmAt(moment + 24),
                                        moment, m.seconds(), sides)};
            if (gGrids && w.r.read) {
                const auto g0 = gridOf(moment - sides.far, moment - sides.near);
                const auto g1 = gridOf(moment + sides.near, moment + sides.far);
                if (g0.valid && g1.valid) {
                    // Each grid's phase is surest at its stretch's middle: carried to the
                    // moment at the mix's own tempo there.
                    const auto phase = [&](const quillbarrow::BeatGridEstimate& g, double mid) {
                        const double beats = (mid - g.firstBeatSeconds) * g.bpm / 60.0 +
                                             (moment - mid) * m.bpmAt(mid) / 60.0;
                        return beats - std::floor(beats);
                    };
                    const double mid = (sides.near + sides.far) / 2.0;
                    double d = phase(g1, moment + mid) - phase(g0, moment - mid);
                    d -= std::round(d);
                    w.gridMove = d;
                    w.gridRead = true;
                }
            }
            if (details && w.r.read)
                std::printf("  %s %6.1f %c grid %d %+.3f heard %2d both %+.2f block %+.2f move "
                            "%+.2f (%+.2f %+.2f %+.2f) "
                            "lag %2d notes %+.3f "
                            "balance %+.2f beats %.4f %.4f\n",
                            m.name.c_str(), t, "CMTPO"[w.label], w.gridRead, w.gridMove,
                            w.r.bothHeard, w.r.both, w.r.blockChange, w.r.move, w.r.bandMove[0],
                            w.r.bandMove[1], w.r.bandMove[2], w.r.lag, w.r.noteChange,
                            w.r.balanceChange, w.r.beatBefore, w.r.beatAfter);
            read.windows.push_back(w);
        }
        reads.push_back(std::move(read));
        std::fprintf(stderr, "%s read\n", m.name.c_str());
    }
    // Separation of each reading, clash windows against each other label.
    const char* const names[] = {"move",         "low move",      "mid move",
                                 "high move",    "note change",   "balance change",
                                 "block change", "both (window)", "both (stretches)"};
    const auto value = [](const sc::TransitionReading& r, int k) {
        switch (k) {
        case 0:
            return r.move;
        case 1:
        case 2:
        case 3:
            return r.bandMove[k - 1];
        case 4:
            return r.noteChange;
        case 5:
            return r.balanceChange;
        case 6:
            return r.blockChange;
        case 7:
            return r.both;
        default:
            return static_cast<double>(r.bothHeard);
        }
    };
    for (int k = 0; k < 9; ++k) {
        std::array<std::vector<double>, kLabels> v;
        for (const Read& rd : reads)
            for (const Window& w : rd.windows)
                if (w.r.read) v[w.label].push_back(value(w.r, k));
        std::printf("%-16s clash windows %zu: separation from", names[k], v[kClash].size());
        for (int l = 1; l < kLabels; ++l)
            std::printf("  %s %.2f", kLabelNames[l], testaudio::windowSeparation(v[kClash], v[l]));
        std::printf("\n");
    }
    // Per planted clash: the most each reading reaches over its windows.
    for (const Read& rd : reads)
        for (const Truth& t : rd.mix->defects) {
            if (t.kind != "beat clash") continue;
            std::array<double, 6> most;
            most.fill(-9);
            for (const Window& w : rd.windows)
                if (w.r.read && w.start + 8 >= t.start && w.start <= t.end)
                    for (int k = 0; k < 6; ++k) most[k] = std::max(most[k], value(w.r, k));
            std::printf("  clash %s %.0f-%.0f: most move %.2f (%.2f %.2f %.2f) notes %.3f "
                        "balance %.2f\n",
                        rd.mix->name.c_str(), t.start, t.end, most[0], most[1], most[2], most[3],
                        most[4], most[5]);
        }
    // The gate table.
    std::printf(
        "| move | notes | balance | planted found | right | wrong | clean-mix findings |\n");
    for (const double move : {0.1, 0.2, 0.3})
        for (const double notes : {-1.0})
            for (const double block : {-99.0, 2.0, 4.0})
                for (const int heard : {0, 2, 4, 6})
                    for (const int minLag : {0, 10, 12})
                        for (const double maxRatio : {1.0, 0.015}) {
                            const double balance = -99.0;
                            const Gate g{move, notes, balance, minLag, maxRatio, block, heard};
                            int planted = 0, found = 0, right = 0, wrong = 0, alarms = 0;
                            for (const Read& rd : reads) {
                                std::vector<std::pair<double, double>> runs;
                                size_t n = 0;
                                for (size_t i = 0; i <= rd.windows.size(); ++i) {
                                    if (i < rd.windows.size() && passes(rd.windows[i].r, g)) {
                                        ++n;
                                        continue;
                                    }
                                    if (n >= 3)
                                        runs.push_back({rd.windows[i - n].start,
                                                        i < rd.windows.size() ? rd.windows[i].start
                                                                              : rd.mix->seconds()});
                                    n = 0;
                                }
                                const auto hits = [](const std::pair<double, double>& run,
                                                     const Truth& t) {
                                    return t.kind == "beat clash" && run.first <= t.end + 4 &&
                                           run.second >= t.start - 4;
                                };
                                for (const auto& run : runs) {
                                    if (gShowRuns)
                                        std::printf("    run %.2f %.2f %.1f: %s %.0f-%.0f\n", move,
                                                    notes, balance, rd.mix->name.c_str(), run.first,
                                                    run.second);
                                    const bool ok =
                                        std::any_of(rd.mix->defects.begin(), rd.mix->defects.end(),
                                                    [&](const Truth& t) { return hits(run, t); });
                                    if (rd.mix->clean)
                                        ++alarms;
                                    else
                                        (ok ? right : wrong) += 1;
                                }
                                for (const Truth& t : rd.mix->defects)
                                    if (t.kind == "beat clash") {
                                        ++planted;
                                        found += std::any_of(
                                            runs.begin(), runs.end(),
                                            [&](const auto& run) { return hits(run, t); });
                                    }
                            }
                            if (right + wrong + alarms == 0 && !gShowRuns) continue;
                            std::printf(
                                "| %.2f | %d | %.1f | %d | %.3f | %d of %d | %d | %d | %d |\n",
                                move, heard, block, minLag, maxRatio, found, planted, right, wrong,
                                alarms);
                        }
    return 0;
}
