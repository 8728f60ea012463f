// Tempo and mix check on real recorded music: the freely licensed game soundtracks that
// `bench/real_music_setup` fetches from Debian packages (never committed, never part of the test
// run).
//
//   bench/real_music_setup [DIR]          # once: downloads and unpacks the music
//   real_music_bench [DIR]                # default ~/.cache/morrowdale/real-music: tuning tracks
//   real_music_bench DIR --track NAME     # only the tracks whose path holds NAME
//   real_music_bench --scan-only          # the mix check alone, without the tempo readings
//   real_music_bench --held-out           # the held-out packages alone (bench/held_out.md):
//                                         # totals only, run once when a round of work ends
//
// Each track is opened as the application opens a file. The tempo shown (`detectBPM`) is set
// against the tempo of the beat grid asked without a hint: they should agree within 4 % on every
// track. Each track is then mix-checked whole: a finished record holds no defect of a mix, so
// every finding at confidence 0.7 or more (the default filter) is a false alarm, counted per
// hour and per kind, but for a silence the record truly holds and a DJ would call one: at least
// as long as the check's shortest silence, under its silence floor as measured here, and lying
// between two passages of music, not in the record's fade-in or tail. Every tuning track used is
// named in the output, with the time the check took.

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
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr double kAgreePercent = 4.0;
constexpr double kShownConfidence = 0.7;
constexpr double kSilenceFloorDb = -45.0; // the mix check's silence floor, in dBFS
constexpr double kShortestSilenceS = 0.5; // the mix check's shortest silence, in seconds
constexpr double kMusicWithinDb = 20.0;   // a second this near the record's loud level is music
constexpr double kLoudPercentile = 0.9;   // the record's loud level: this share of seconds under
constexpr double kPassageSeconds = 2.0;   // music on either side of a silence, at least this long
constexpr double kPassageReachSeconds = 8.0; // … within this far of the silence

// The level of the channel average over [start, end) seconds, in dBFS, measured apart from the
// mix check.
double levelDb(const std::vector<std::vector<float>>& channels, int64_t rate, double start,
               double end) {
    if (channels.empty()) return -240.0;
    const auto frames = static_cast<int64_t>(channels.front().size());
    const int64_t from = std::clamp<int64_t>(std::llround(start * rate), 0, frames);
    const int64_t to = std::clamp<int64_t>(std::llround(end * rate), from, frames);
    if (to <= from) return -240.0;
    double power = 0.0;
    for (int64_t i = from; i < to; ++i) {
        double sum = 0.0;
        for (const auto& channel : channels) sum += channel[static_cast<size_t>(i)];
        const double mean = sum / static_cast<double>(channels.size());
        power += mean * mean;
    }
    return 10.0 * std::log10(std::max(power / static_cast<double>(to - from), 1e-24));
}

// Whether a silence found over [start, end) s is one the record holds and a DJ would call one:
// long enough, under the floor, inside the record's music (after its fade-in has reached the
// music's level, before its tail leaves it), with a passage of music either side.
bool silenceTheRecordHolds(const std::vector<std::vector<float>>& channels, int64_t rate,
                           double start, double end) {
    if (end - start < kShortestSilenceS) return false;
    if (levelDb(channels, rate, start, end) >= kSilenceFloorDb) return false;
    const double length = channels.empty() ? 0.0 : double(channels.front().size()) / double(rate);
    std::vector<double> seconds;
    for (double t = 0.0; t + 1.0 <= length; t += 1.0)
        seconds.push_back(levelDb(channels, rate, t, t + 1.0));
    if (seconds.empty()) return false;
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    const double loud = sorted[static_cast<size_t>(kLoudPercentile * double(sorted.size() - 1))];
    double musicFrom = length, musicTo = 0.0;
    for (size_t i = 0; i < seconds.size(); ++i)
        if (seconds[i] >= loud - kMusicWithinDb) {
            musicFrom = std::min(musicFrom, double(i));
            musicTo = std::max(musicTo, double(i + 1));
        }
    if (start < musicFrom || end > musicTo) return false; // in the fade-in or the tail
    const auto musicSeconds = [&](double from, double to) {
        double n = 0.0;
        for (size_t i = 0; i < seconds.size(); ++i)
            if (double(i) >= from && double(i + 1) <= to && seconds[i] >= kSilenceFloorDb) n += 1.0;
        return n;
    };
    return musicSeconds(start - kPassageReachSeconds, start) >= kPassageSeconds &&
           musicSeconds(end, end + kPassageReachSeconds) >= kPassageSeconds;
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
    bool scanOnly = false, held = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--track") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "--track needs a name\n");
                return 2;
            }
            only = argv[++i];
        } else if (arg == "--scan-only") {
            scanOnly = true;
        } else if (arg == "--held-out") {
            held = true;
        } else {
            dir = arg;
        }
    }
    const auto listed = bench::realTrackList(dir);
    if (!listed) return 2;
    std::vector<std::string> tracks;
    for (const std::string& line : *listed)
        if (line.find(only) != std::string::npos && bench::heldOutRecording(line) == held)
            tracks.push_back(line);
    // A held-out track's readings are never printed one by one: only the totals are.
    const bool rows = !held;

    if (rows)
        std::printf("| %-48s | %6s | %6s | %8s | %8s | %-6s | %s\n", "track (package/file)", "s",
                    "scan s", "shown", "grid", "agree", "findings at >= 0.7");
    double seconds = 0.0, scanSeconds = 0.0;
    int same = 0, octave = 0, other = 0, read = 0, flagged = 0;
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
        double shown = 0.0, gridBpm = 0.0;
        std::string rel = "-";
        if (!scanOnly) {
            shown = host.detectBPM().bpm;
            if (const auto grid =
                    keepError(host.beatGridFrom(0, host.totalFrames(), 0, -1, -1), error);
                grid && grid->valid)
                gridBpm = grid->bpm;
            rel = relation(shown, gridBpm);
            same += rel == "same";
            octave += rel == "octave";
            other += rel == "other" || rel == "none";
        }
        ++read;
        std::string found;
        std::vector<std::vector<float>> channels; // read only for a silence to check
        std::vector<QBFinding> result;
        if (std::getenv("MORROWDALE_SCAN_DEBUG"))
            std::fprintf(stderr, "MIX %s single\n", track.c_str());
        const double took = bench::timeSeconds([&] {
            if (auto scanned = keepError(host.scanMixProblems(), error))
                result = std::move(*scanned);
        });
        scanSeconds += took;
        for (const QBFinding& f : result) {
            if (f.confidence < kShownConfidence) continue;
            const std::string kind = qbFindingKindName(f.kind);
            char text[320];
            std::snprintf(text, sizeof text, "  %s %.1f-%.1f s %s conf %.2f \"%s\"\n",
                          track.c_str(), f.start, f.end, kind.c_str(), f.confidence,
                          f.note.c_str());
            if (kind == "silence") {
                if (channels.empty())
                    for (int64_t c = 0; c < info->channels; ++c) {
                        std::vector<float> samples(static_cast<size_t>(host.totalFrames()));
                        if (!host.copyPCMChannel(c, samples.data(), host.totalFrames())) break;
                        channels.push_back(std::move(samples));
                    }
                if (silenceTheRecordHolds(channels, info->sampleRate, f.start, f.end)) {
                    silenceList += text;
                    continue;
                }
            }
            ++alarms[kind];
            alarmList += text;
            found += (found.empty() ? "" : ", ") + kind;
        }
        flagged += !found.empty();
        if (rows)
            std::printf("| %-48s | %6.0f | %6.2f | %8.2f | %8.2f | %-6s | %s\n", track.c_str(),
                        length, took, shown, gridBpm, rel.c_str(),
                        found.empty() ? "-" : found.c_str());
        std::fflush(stdout);
    }
    const double hours = seconds / 3600.0;
    int total = 0;
    std::string byKind;
    for (const auto& [kind, n] : alarms) {
        total += n;
        char text[96];
        std::snprintf(text, sizeof text, " %s %.1f (%d)", kind.c_str(), hours > 0 ? n / hours : 0.0,
                      n);
        byKind += text;
    }
    std::printf("\n%s: %d tracks, %.2f h, the check %.1f s (%.1f s an hour)\n",
                held ? "held out" : "tuning", read, hours, scanSeconds,
                hours > 0 ? scanSeconds / hours : 0.0);
    if (!scanOnly)
        std::printf("tempo shown and grid agree within %.0f %%: %d of %d (%.1f %%); an octave "
                    "apart: %d; otherwise: %d\n",
                    kAgreePercent, same, read, read ? 100.0 * same / read : 0.0, octave, other);
    std::printf("false alarms per hour at >= %.1f on single records: %.1f (%d; %d of %d records "
                "flagged); per kind an hour:%s\n",
                kShownConfidence, hours > 0 ? total / hours : 0.0, total, flagged, read,
                byKind.empty() ? " none" : byKind.c_str());
    if (!rows) return 0;
    if (!alarmList.empty()) std::printf("\nFalse alarms:\n%s", alarmList.c_str());
    if (!silenceList.empty())
        std::printf("\nSilences the records hold between passages of music, right:\n%s",
                    silenceList.c_str());
    return 0;
}
