// The key and the tempo the engine reads on real recorded music, against references that two
// estimator families apart from it agree on: the free game soundtracks and the peers' readings of
// them that `bench/real_music_setup` fetches and keeps (never committed, never part of the test
// run).
//
//   bench/real_music_setup [DIR]                  # once: the music and the peers' readings
//   real_music_readings_bench [DIR]               # the tuning tracks, one row each
//   real_music_readings_bench [DIR] --held-out    # the held-out tracks: the totals only
//   real_music_readings_bench [DIR] --track NAME  # only the tuning tracks whose path holds NAME
//
// A key reference is a key that both key families name: essentia.js (the key most of its three
// profiles name) and the Krumhansl–Schmuckler reading of meyda's chroma. A tempo reference is the
// tempo a Frets on Fire chart was written at, else the tempo both essentia.js and music-tempo
// read within 4 %. The tempo the application shows (`detectBPM`) and the beat grid's are each
// right within 4 % of it (Acc1). bench/held_out.md names the tracks held out of tuning; their
// rows are never printed, so that they stay unseen until they are measured.
//
// The grid's first beat is set against a peer grid: a steady grid fitted to essentia.js's beats
// (least squares), at the engine's grid tempo within 2 %, whose phase music-tempo confirms (the
// median of its beats on that grid within 35 ms). It is right within 20 ms of that grid. Its
// held-out tracks are drawn apart from the key and tempo ones (bench/held_out.md), so a row
// shows each reading only where that reading is not held out.

#include "bench_support.h"
#include "bridge/qb_host.h"
#include "support/host_error.h"
#include "support/test_audio.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr double kTempoAgree = 0.04;
// A first-beat reference: the peer grid at the engine's tempo within this fraction, the peer's
// beats steady on it within kSteadyMs (rms), the second peer's beats within kConfirmMs of it.
constexpr double kGridTempoAgree = 0.02;
constexpr double kSteadyMs = 20.0;
constexpr double kConfirmMs = 35.0;
constexpr double kFirstBeatMs = 20.0;

const char* const kNoteNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

std::string keyName(int root, bool minor) {
    if (root < 0 || root > 11) return "-";
    return std::string(kNoteNames[root]) + (minor ? " minor" : " major");
}

// Peer key names use flats and sharps as they like: the same pitch class reads the same.
std::string peerKey(const nlohmann::json& k) {
    static const std::map<std::string, int> pc = {
        {"C", 0},  {"C#", 1}, {"Db", 1},  {"D", 2},   {"D#", 3}, {"Eb", 3},
        {"E", 4},  {"F", 5},  {"F#", 6},  {"Gb", 6},  {"G", 7},  {"G#", 8},
        {"Ab", 8}, {"A", 9},  {"A#", 10}, {"Bb", 10}, {"B", 11}};
    if (!k.is_object() || !k.contains("key") || !k.contains("scale")) return "?";
    const auto it = pc.find(k["key"].get<std::string>());
    if (it == pc.end()) return "?";
    return keyName(it->second, k["scale"].get<std::string>() == "minor");
}

// How a key read relates to the reference.
std::string keyRelation(const std::string& reference, const std::string& read) {
    auto parse = [](const std::string& name, int& root, bool& minor) {
        root = -1;
        for (int pc = 0; pc < 12; ++pc)
            if (name.starts_with(std::string(kNoteNames[pc]) + " ")) root = pc;
        minor = name.ends_with("minor");
    };
    int r = -1, e = -1;
    bool rm = false, em = false;
    parse(reference, r, rm);
    parse(read, e, em);
    if (r < 0 || e < 0) return "none";
    const int up = (e - r + 12) % 12;
    if (rm == em) return up == 7 ? "fifth-up" : up == 5 ? "fifth-down" : "other";
    if (up == 0) return "parallel";
    if ((rm && up == 3) || (!rm && up == 9)) return "relative";
    return "other";
}

bool near(double a, double b) {
    return a > 0 && b > 0 && std::abs(a / b - 1.0) <= kTempoAgree;
}

// Every key, tempo and first-beat reading of the held-out packages is held out; each residue of
// the hash that earlier draws held out has been read once and is tuning now.
bool heldOutKeyTempo(const std::string& track) { return bench::heldOutRecording(track); }
bool heldOutFirstBeat(const std::string& track) { return bench::heldOutRecording(track); }

// The engine's first beat on the peer grid, in ms (−half a beat … half a beat), or NaN when the
// track has no first-beat reference.
double firstBeatError(const nlohmann::json& peers, double engineBpm, double engineFirst) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    if (!(engineBpm > 0) || !peers.contains("essentia") || !peers["essentia"].contains("beats") ||
        !peers.contains("beatroot") || !peers["beatroot"].contains("beats"))
        return none;
    double bpm = 0, first = 0, rmsMs = 0;
    if (!bench::fitGrid(peers["essentia"]["beats"].get<std::vector<double>>(), bpm, first, rmsMs) ||
        !(rmsMs <= kSteadyMs) || !(std::abs(engineBpm / bpm - 1.0) <= kGridTempoAgree))
        return none;
    const double period = 60.0 / bpm;
    const auto onGrid = [&](double x) {
        double phase = std::fmod(x - first, period);
        if (phase < 0) phase += period;
        return (phase > period / 2 ? phase - period : phase) * 1000.0;
    };
    std::vector<double> phases;
    for (const double b : peers["beatroot"]["beats"].get<std::vector<double>>())
        phases.push_back(onGrid(b));
    if (phases.empty()) return none;
    std::nth_element(phases.begin(), phases.begin() + phases.size() / 2, phases.end());
    if (!(std::abs(phases[phases.size() / 2]) <= kConfirmMs)) return none;
    return onGrid(engineFirst);
}

struct Share {
    int hits = 0, total = 0;
    void count(bool hit) { hits += hit, ++total; }
    std::string text() const {
        char s[64];
        std::snprintf(s, sizeof s, "%d of %d (%.0f %%)", hits, total,
                      total ? 100.0 * hits / total : 0.0);
        return s;
    }
};

} // namespace

int main(int argc, char** argv) {
    const char* home = std::getenv("HOME");
    std::string dir = std::string(home ? home : ".") + "/.cache/morrowdale/real-music";
    bool held = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--held-out") == 0)
            held = true;
        else if (std::strcmp(argv[i], "--track") == 0 && i + 1 < argc)
            only = argv[++i];
        else
            dir = argv[i];
    }
    const auto listed = bench::realTrackList(dir);
    if (!listed) return 2;
    std::vector<std::string> tracks;
    // A track is read when any of its readings belongs to the run's side.
    for (const std::string& line : *listed)
        if (held ? heldOutKeyTempo(line) || heldOutFirstBeat(line)
                 : !heldOutKeyTempo(line) || !heldOutFirstBeat(line))
            if (held || line.find(only) != std::string::npos) tracks.push_back(line);

    if (!held)
        std::printf("| %-46s | %6s | %6s | %6s | %6s | %6s | %-8s | %-8s | %-26s | %-14s | %s\n",
                    "track", "shown", "grid", "essent", "btroot", "chart", "engine", "krumh.",
                    "essentia bgate,edma,temp.", "key reference", "first beat ms");
    Share keyBoth, keyEssentia, tempoShown, tempoGrid, firstBeat;
    std::vector<double> firstBeatErrors;
    std::map<std::string, int> misses;
    for (const std::string& track : tracks) {
        const std::string path = dir + "/tracks/" + track;
        QBHost host;
        QBError error;
        const auto info = keepError(host.openURL(path), error);
        if (!info) {
            std::printf("| %-46s | cannot open: %s\n", held ? "(held out)" : track.c_str(),
                        error.message.c_str());
            continue;
        }
        // A reading held out of the run's side is not even taken.
        const bool keyTempoHere = heldOutKeyTempo(track) == held;
        const bool firstBeatHere = heldOutFirstBeat(track) == held;
        const double shown = keyTempoHere ? host.detectBPM().bpm : 0.0;
        double grid = 0.0, gridFirst = 0.0;
        if (const auto g = keepError(host.beatGridFrom(0, host.totalFrames(), 0, -1, -1), error);
            g && g->valid) {
            grid = g->bpm;
            gridFirst =
                static_cast<double>(g->firstBeatFrame) / static_cast<double>(info->sampleRate);
        }
        const QBKeyReading key = keyTempoHere ? host.detectKey() : QBKeyReading{};
        const std::string engineKey = keyName(key.root, key.minor);

        std::string estimates = track;
        std::replace(estimates.begin(), estimates.end(), '/', '_');
        nlohmann::json peers;
        if (std::ifstream in(dir + "/peers/estimates/" + estimates + ".json"); in) {
            try {
                in >> peers;
            } catch (const std::exception&) {
                peers = nlohmann::json::object();
            }
        }
        double essentiaBpm = 0, beatrootBpm = 0, chart = 0;
        std::vector<std::string> essentiaKeys;
        std::map<std::string, int> votes;
        if (peers.contains("essentia") && peers["essentia"].contains("bpm")) {
            essentiaBpm = peers["essentia"]["bpm"].get<double>();
            for (const char* profile : {"bgate", "edma", "temperley"}) {
                essentiaKeys.push_back(
                    peerKey(peers["essentia"]["keys"].value(profile, nlohmann::json())));
                ++votes[essentiaKeys.back()];
            }
        }
        if (peers.contains("beatroot") && peers["beatroot"].contains("bpm"))
            beatrootBpm = peers["beatroot"]["bpm"].get<double>();
        const std::string krumhansl =
            peers.contains("krumhansl") ? peerKey(peers["krumhansl"]) : std::string("?");
        const std::string base = path.substr(0, path.rfind('.'));
        if (std::ifstream(base + ".mid")) chart = bench::chartTempo(base + ".mid");

        // The essentia key: the one most of its profiles name.
        std::string essentia = "?";
        for (const auto& [k, n] : votes)
            if (n >= 2 && k != "?") essentia = k;
        std::string reference = "-";
        if (keyTempoHere && essentia != "?" && essentia == krumhansl) {
            reference = essentia;
            keyBoth.count(engineKey == reference);
            if (engineKey != reference) ++misses[keyRelation(reference, engineKey)];
        }
        if (keyTempoHere && votes.size() == 1 && essentia != "?")
            keyEssentia.count(engineKey == essentia);
        double tempo = chart;
        if (!(tempo > 0) && near(essentiaBpm, beatrootBpm)) tempo = essentiaBpm;
        if (keyTempoHere && tempo > 0) {
            tempoShown.count(near(shown, tempo));
            tempoGrid.count(near(grid, tempo));
        }
        const double beatMs = firstBeatHere ? firstBeatError(peers, grid, gridFirst)
                                            : std::numeric_limits<double>::quiet_NaN();
        if (std::isfinite(beatMs)) {
            firstBeat.count(std::abs(beatMs) <= kFirstBeatMs);
            firstBeatErrors.push_back(beatMs);
        }
        if (!held) {
            char beatText[32] = "-";
            if (std::isfinite(beatMs))
                std::snprintf(beatText, sizeof beatText, "%+6.1f%s", beatMs,
                              std::abs(beatMs) <= kFirstBeatMs ? " ok" : " MISS");
            if (keyTempoHere) {
                std::string keys;
                for (const std::string& k : essentiaKeys) keys += (keys.empty() ? "" : ",") + k;
                std::printf("| %-46s | %6.1f | %6.1f | %6.1f | %6.1f | %6.1f | %-8s | %-8s | %-26s "
                            "| %-14s | %s\n",
                            track.c_str(), shown, grid, essentiaBpm, beatrootBpm, chart,
                            engineKey.c_str(), krumhansl.c_str(), keys.c_str(),
                            (reference + (reference == "-"         ? ""
                                          : engineKey == reference ? " ok"
                                                                   : " MISS"))
                                .c_str(),
                            firstBeatHere ? beatText : "(held out)");
            } else {
                std::printf("| %-46s | %6s | %6s | %6s | %6s | %6s | %-8s | %-8s | %-26s | %-14s "
                            "| %s\n",
                            track.c_str(), "", "", "", "", "", "", "", "(held out)", "", beatText);
            }
        }
        std::fflush(stdout);
    }
    std::string missText;
    for (const auto& [relation, n] : misses) missText += " " + relation + " " + std::to_string(n);
    std::printf("\n%s: %zu tracks\n", held ? "held-out tracks" : "tuning tracks", tracks.size());
    std::printf("key exact where both key families agree: %s; wrong keys:%s\n",
                keyBoth.text().c_str(), missText.empty() ? " -" : missText.c_str());
    std::printf("key exact where essentia's three profiles agree: %s\n",
                keyEssentia.text().c_str());
    std::printf("tempo within 4 %% of the chart or both peers (Acc1): shown %s, grid %s\n",
                tempoShown.text().c_str(), tempoGrid.text().c_str());
    std::sort(firstBeatErrors.begin(), firstBeatErrors.end());
    std::printf("grid's first beat within 20 ms of a peer grid the second peer confirms: %s",
                firstBeat.text().c_str());
    if (!held && !firstBeatErrors.empty())
        std::printf("; median error %+.1f ms", firstBeatErrors[firstBeatErrors.size() / 2]);
    std::printf("\n");
    return 0;
}
