// Tempo and mix check on real recorded music: the freely licensed game soundtracks that
// `bench/real_music_setup` fetches from Debian packages (never committed, never part of the test
// run). No constant of the analysis was fitted to them.
//
//   bench/real_music_setup [DIR]          # once: downloads and unpacks the music
//   real_music_bench [DIR]                # default ~/.cache/morrowdale/real-music
//   real_music_bench DIR --track NAME     # only the tracks whose path holds NAME
//
// Each track is opened as the application opens a file. The tempo shown (`detectBPM`) is set
// against the tempo of the beat grid asked without a hint: they should agree within 4 % on every
// track. Each track is then mix-checked whole: a single recording holds no defect of a mix, so
// every finding at confidence 0.7 or more (the default filter) is a false alarm, counted per
// hour and per kind, but a silence: the recordings open and close on stretches quieter than the
// mix check's silence floor, and a silence found where the bench itself measures the audio under
// that floor is right. Every track used is named in the output.

#include "bench_support.h"
#include "bridge/qb_host.h"
#include "support/host_error.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr double kAgreePercent = 4.0;
constexpr double kShownConfidence = 0.7;
constexpr double kSilenceFloorDb = -45.0; // the mix check's silence floor, in dBFS

// The level of the channel average over [start, end) seconds, in dBFS, measured apart from the
// mix check.
double levelDb(const std::vector<std::vector<float>>& channels, int64_t rate, double start,
               double end) {
    if (channels.empty()) return 0.0;
    const auto frames = static_cast<int64_t>(channels.front().size());
    const int64_t from = std::clamp<int64_t>(std::llround(start * rate), 0, frames);
    const int64_t to = std::clamp<int64_t>(std::llround(end * rate), from, frames);
    if (to <= from) return 0.0;
    double power = 0.0;
    for (int64_t i = from; i < to; ++i) {
        double sum = 0.0;
        for (const auto& channel : channels) sum += channel[static_cast<size_t>(i)];
        const double mean = sum / static_cast<double>(channels.size());
        power += mean * mean;
    }
    return 10.0 * std::log10(std::max(power / static_cast<double>(to - from), 1e-24));
}

std::string defaultDir() {
    const char* home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.cache/morrowdale/real-music";
}

// A tempo read at double or half the other's is an octave apart, not another tempo.
const char* relation(double a, double b) {
    if (!(a > 0.0) || !(b > 0.0)) return "none";
    const double r = a / b;
    const auto near = [&](double x) { return std::abs(r / x - 1.0) <= kAgreePercent / 100.0; };
    if (near(1.0)) return "same";
    if (near(2.0) || near(0.5)) return "octave";
    return "other";
}

} // namespace

int main(int argc, char** argv) {
    std::string dir = defaultDir(), only;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--track") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "--track needs a name\n");
                return 2;
            }
            only = argv[++i];
        } else {
            dir = argv[i];
        }
    }
    const auto listed = bench::realTrackList(dir);
    if (!listed) return 2;
    std::vector<std::string> tracks;
    for (const std::string& line : *listed)
        if (line.find(only) != std::string::npos) tracks.push_back(line);

    std::printf("| %-48s | %6s | %8s | %8s | %-6s | %s\n", "track (package/file)", "s", "shown",
                "grid", "agree", "findings at >= 0.7");
    double seconds = 0.0;
    int same = 0, octave = 0, other = 0, read = 0;
    std::map<std::string, int> alarms;
    std::string alarmList, silenceList;
    for (const std::string& track : tracks) {
        QBHost host;
        QBError error;
        const auto info = keepError(host.openURL(dir + "/tracks/" + track), error);
        if (!info) {
            std::printf("| %-48s | cannot open: %s\n", track.c_str(), error.message.c_str());
            continue;
        }
        const double length = info->durationSeconds;
        seconds += length;
        const double shown = host.detectBPM().bpm;
        double gridBpm = 0.0;
        if (const auto grid = keepError(host.beatGridFrom(0, host.totalFrames(), 0, -1, -1), error);
            grid && grid->valid)
            gridBpm = grid->bpm;
        const std::string rel = relation(shown, gridBpm);
        ++read;
        same += rel == "same";
        octave += rel == "octave";
        other += rel == "other" || rel == "none";
        std::string found;
        std::vector<std::vector<float>> channels; // read only for a silence to check
        if (const auto result = keepError(host.scanMixProblems(), error))
            for (const QBFinding& f : *result) {
                if (f.confidence < kShownConfidence) continue;
                const std::string kind = qbFindingKindName(f.kind);
                const double start = f.start;
                char text[256];
                std::snprintf(text, sizeof text, "  %s %.1f s %s conf %.2f \"%s\"\n", track.c_str(),
                              start, kind.c_str(), f.confidence, f.note.c_str());
                if (kind == "silence") {
                    if (channels.empty())
                        for (int64_t c = 0; c < info->channels; ++c) {
                            std::vector<float> samples(static_cast<size_t>(host.totalFrames()));
                            if (!host.copyPCMChannel(c, samples.data(), host.totalFrames())) break;
                            channels.push_back(std::move(samples));
                        }
                    if (levelDb(channels, info->sampleRate, start, f.end) < kSilenceFloorDb) {
                        silenceList += text;
                        continue;
                    }
                }
                ++alarms[kind];
                alarmList += text;
                found += (found.empty() ? "" : ", ") + kind;
            }
        std::printf("| %-48s | %6.0f | %8.2f | %8.2f | %-6s | %s\n", track.c_str(), length, shown,
                    gridBpm, rel.c_str(), found.empty() ? "-" : found.c_str());
    }
    const double hours = seconds / 3600.0;
    int total = 0;
    std::string byKind;
    for (const auto& [kind, n] : alarms) {
        total += n;
        byKind += " " + kind + " " + std::to_string(n);
    }
    std::printf("\n%d tracks, %.2f h\n", read, hours);
    std::printf("tempo shown and grid agree within %.0f %%: %d of %d (%.1f %%); an octave apart: "
                "%d; otherwise: %d\n",
                kAgreePercent, same, read, read ? 100.0 * same / read : 0.0, octave, other);
    std::printf("false alarms per hour at >= %.1f on clean recordings: %.1f (%d:%s)\n",
                kShownConfidence, hours > 0 ? total / hours : 0.0, total, byKind.c_str());
    if (!alarmList.empty()) std::printf("\nFalse alarms:\n%s", alarmList.c_str());
    if (!silenceList.empty())
        std::printf("\nSilences the recordings hold (under %.0f dBFS as measured here), right:\n%s",
                    kSilenceFloorDb, silenceList.c_str());
    return 0;
}
