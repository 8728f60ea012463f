// Accuracy of the mix check on generated natural DJ mixes (support/natural_mix.h): six styles,
// tracks joined by bass swaps, filter sweeps and echo-outs, produced events that are not
// defects, and planted defects of every kind with exact truth. Each mix is written as a WAV,
// opened in a QBHost and scanned through the bridge, as the application does.
//
//   mixcheck_accuracy_bench [quick] [groove | columns] [--details] [--mix NAME] [--seed-offset N]
//
// `quick` scans one mix with defects and one clean mix per style plus the hour (a few minutes);
// the full run adds a second mix with defects per style at another tempo, longer clean mixes
// and a two-hour mix. `--details` lists every miss and false alarm; `--mix` scans only the
// mixes whose name holds NAME ("drumbass", "clean", "hour"…).
//
// The detectors' constants were measured on the mixes of the default seeds. `--seed-offset N`
// generates every mix from its seed plus N instead: the same styles, tempos and plants, other
// tracks and other places. A change is judged on both: what it gains on the default mixes and
// what it keeps on mixes it was not tuned on (offsets 200 and 400 are the ones kept for that).
//
// `groove` scans mixes of the second generator (support/groove_mix.h) instead: eight styles of
// music written apart from the first generator, with its own produced events (intros, breakdowns,
// stops, half-time sections, drum loops, sweeps, fills) and the same planted defects. No constant
// is measured on them. `columns` scans four quick sets, the tuning mixes, their held-out seeds
// (offset 200), the second generator's mixes and its fresh seeds (offset 500), and prints recall
// and precision per kind and the clean mixes' false alarms per hour side by side.
//
// A finding matches a truth of the same kind when it overlaps the truth widened by the kind's
// tolerance (printed in the table). A timing jump inside a planted pitch dip is neither right
// nor wrong (the dip moved the beats), and counts nowhere.

#include "bench_support.h"
#include "bridge/qb_host.h"
#include "scan/worker_threads.h"
#include "support/clash_definition.h"
#include "support/groove_mix.h"
#include "support/host_error.h"
#include "support/natural_mix.h"
#include "support/test_audio.h"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

using testaudio::ClubStyle;
using testaudio::GrooveMixSpec;
using testaudio::GrooveStyle;
using testaudio::MixTruth;
using testaudio::NaturalMix;
using testaudio::NaturalMixSpec;

namespace {

constexpr uint32_t kRate = 11025;
// A timing jump this close to a clash's edge (its truth starts and ends two bars inside the
// fades) is taken for the other track's drums fading in or out.
constexpr double kEdgeSeconds = 16.0;

// Shown, not a target: how far a loop's reported start lies from its first cycle.
constexpr double kLoopStartSeconds = 0.25;
// How far a pinned jump's onset may lie outside the beat after the truth's start.
constexpr double kPinSlackSeconds = 0.05;

std::string gOnly;        // --mix: scan only the mixes whose name holds this
uint32_t gSeedOffset = 0; // --seed-offset: added to every mix's seed
// The seed offsets of the sets no constant is measured on: the tuning generator's held-out
// mixes and the second generator's fresh ones.
constexpr uint32_t kHeldOutOffset = 200;
constexpr uint32_t kFreshOffset = 500;

const char* const kKinds[] = {"silence",   "dropout",      "gap",
                              "loop",      "timing jump",  "beat clash",
                              "pitch dip", "tempo change", "false start"};

// How far (s) a finding may lie outside a truth of its kind and still match it. Tempo changes
// are measured on 30-s windows.
double tolerance(const std::string& kind) {
    static const std::map<std::string, double> t = {
        {"silence", 0.25},  {"dropout", 0.25},      {"gap", 1.0},
        {"loop", 1.0},      {"timing jump", 2.0},   {"beat clash", 4.0},
        {"pitch dip", 0.5}, {"tempo change", 30.0}, {"false start", 2.0}};
    const auto it = t.find(kind);
    return it == t.end() ? 1.0 : it->second;
}

struct Finding {
    std::string kind, note;
    double start = 0, end = 0, confidence = 0, magnitude = 0, period = 0;
    int repeats = 0;
};

// What the fix's measurement of a found timing jump gave: the jump's onset and its step.
struct JumpPin {
    double truthStart = 0, truthMs = 0;
    bool valid = false;
    double at = 0, stepMs = 0, beat = 0;
};

struct Scanned {
    std::string name;
    bool clean = false;
    bool twoHours = false;
    // House and techno: the kick marks every beat, as in the planted mixes the 0.95 targets
    // were set on; the breakbeat styles answer to 0.85.
    bool fourOnTheFloor = false;
    double seconds = 0;
    std::vector<MixTruth> defects, produced;
    std::vector<Finding> findings;
    std::vector<JumpPin> pins; // one per found planted timing jump
    // The clash as first defined, read at the mix's true tempo (support/clash_definition.h).
    testaudio::ClashDefinition definition;
};

const Finding* bestMatch(const MixTruth& t, const Scanned& m);

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool overlaps(double aStart, double aEnd, double bStart, double bEnd, double tol) {
    return aStart <= bEnd + tol && aEnd >= bStart - tol;
}

bool matches(const Finding& f, const MixTruth& t) {
    return f.kind == t.kind && overlaps(f.start, f.end, t.start, t.end, tolerance(t.kind));
}

bool neutral(const Finding& f, const Scanned& m) {
    return f.kind == "timing jump" &&
           std::any_of(m.defects.begin(), m.defects.end(), [&](const MixTruth& t) {
               return t.kind == "pitch dip" && overlaps(f.start, f.end, t.start, t.end, 1.0);
           });
}

struct Timing {
    double seconds = 0, wall = 0, cpu = 0, peak = 0;
};

// Generates (with `generate`), writes, opens and scans one mix; the hour's timing when asked.
template <class Generate>
Scanned scanWith(const std::string& name, Generate generate, bool fourOnTheFloor, double maxSeconds,
                 bool clean, double bpm, Timing* timing = nullptr) {
    if (!gOnly.empty() && name.find(gOnly) == std::string::npos) return {name, clean};
    const unsigned threads = static_cast<unsigned>(quillbarrow::scan::defaultWorkerCount());
    NaturalMix mix = generate(threads);
    if (maxSeconds > 0 && mix.seconds() > maxSeconds) {
        // Cut at the length asked, or just before a defect that would be cut in two.
        double cut = maxSeconds;
        for (const MixTruth& t : mix.defects)
            if (t.start < cut && t.end + 2.0 > cut) cut = std::max(0.0, t.start - 2.0);
        mix.audio.resize(static_cast<size_t>(cut * kRate));
        const auto past = [&](const MixTruth& t) { return t.end > cut; };
        std::erase_if(mix.defects, past);
        std::erase_if(mix.produced, past);
    }
    Scanned out;
    out.name = name;
    out.clean = clean;
    out.fourOnTheFloor = fourOnTheFloor;
    out.seconds = mix.seconds();
    out.defects = std::move(mix.defects);
    out.produced = std::move(mix.produced);

    // The tempo heard moves at every planted tempo change.
    out.definition =
        testaudio::clashDefinition(mix.audio, static_cast<uint32_t>(kRate), [&](double t) {
            double b = bpm;
            for (const MixTruth& d : out.defects)
                if (d.kind == "tempo change" && d.start <= t) b *= 1.0 + d.magnitude / 100.0;
            return b;
        });
    testaudio::TempDir dir;
    const std::string path = dir.file("mix.wav");
    {
        quillbarrow::PlanarChannels channels{std::move(mix.audio)};
        testaudio::writeWav(path, channels, kRate, testaudio::WavFormat::Float);
    }
    QBHost host;
    QBError error;
    if (!keepError(host.openURL(path), error)) {
        std::fprintf(stderr, "%s: cannot open: %s\n", name.c_str(), error.message.c_str());
        return out;
    }
    bench::resetPeakMemory();
    const double cpu0 = cpuSeconds();
    std::optional<std::vector<QBFinding>> result;
    const double wall =
        bench::timeSeconds([&] { result = valueOf(keepError(host.scanMixProblems(), error)); });
    if (timing)
        *timing = {out.seconds, wall, cpuSeconds() - cpu0, bench::peakMemorySinceResetMiB()};
    if (!result) {
        std::fprintf(stderr, "%s: scan failed: %s\n", name.c_str(), error.message.c_str());
        return out;
    }
    for (const QBFinding& d : *result)
        out.findings.push_back({qbFindingKindName(d.kind), d.note, d.start, d.end, d.confidence,
                                d.magnitude, d.period, d.repeats});
    // The timing jumps found are measured as the shift fix measures them, from the flag alone.
    for (const MixTruth& t : out.defects) {
        if (t.kind != "timing jump") continue;
        const Finding* f = bestMatch(t, out);
        if (!f) continue;
        JumpPin pin{t.start, t.magnitude};
        if (const auto j = keepError(host.locateTimingJumpFrom(f->start, f->end, 0.0), error)) {
            pin.valid = j->valid;
            pin.at = double(j->atFrame) / kRate;
            pin.stepMs = double(j->stepFrames) / kRate * 1000.0;
            pin.beat = double(j->beatFrames) / kRate;
        }
        out.pins.push_back(pin);
    }
    std::fprintf(stderr, "scanned %-28s %6.1f min, %3zu defects, %4zu findings, %.1f s\n",
                 name.c_str(), out.seconds / 60.0, out.defects.size(), out.findings.size(), wall);
    return out;
}

Scanned scan(const std::string& name, const NaturalMixSpec& spec, double maxSeconds, bool clean,
             Timing* timing = nullptr) {
    return scanWith(
        name, [&](unsigned threads) { return testaudio::naturalMix(spec, threads); },
        spec.style == ClubStyle::House || spec.style == ClubStyle::Techno, maxSeconds, clean,
        spec.bpm, timing);
}

Scanned scan(const std::string& name, const GrooveMixSpec& spec, bool clean) {
    return scanWith(
        name, [&](unsigned threads) { return testaudio::grooveMix(spec, threads); },
        spec.style == GrooveStyle::House || spec.style == GrooveStyle::Techno, 0, clean, spec.bpm);
}

std::string clock(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%d:%06.3f", static_cast<int>(seconds / 60),
                  std::fmod(seconds, 60.0));
    return text;
}

// What a finding that matched no truth of its kind lies on. The sub bass moves under nearly
// everything, so it is named only for pitch dips.
std::string whereIs(const Finding& f, const Scanned& m) {
    std::string on;
    for (const auto* list : {&m.defects, &m.produced})
        for (const MixTruth& t : *list)
            if (overlaps(f.start, f.end, t.start, t.end, 0.5) &&
                (t.kind != "bass move" || f.kind == "pitch dip") &&
                on.find(t.kind) == std::string::npos)
                on += (on.empty() ? "on " : ", ") + t.kind +
                      (t.note.empty() ? "" : " (" + t.note + ")");
    return on.empty() ? "on plain music" : on;
}

struct Share {
    int hits = 0, total = 0;
    void count(bool hit) {
        hits += hit;
        ++total;
    }
    double ratio() const { return total ? static_cast<double>(hits) / total : 1.0; }
};

void measureRow(const std::string& measure, const std::string& n, const std::string& value,
                const std::string& target, bool ok, const std::string& note = "") {
    std::printf("| %-50s | %6s | %10s | %10s | %-4s | %s\n", measure.c_str(), n.c_str(),
                value.c_str(), target.c_str(), ok ? "ok" : "MISS", note.c_str());
}

std::string fmt(const char* format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// The finding of a truth's kind that starts closest to it, if any matches it.
const Finding* bestMatch(const MixTruth& t, const Scanned& m) {
    const Finding* best = nullptr;
    for (const Finding& f : m.findings)
        if (matches(f, t) &&
            (!best || std::abs(f.start - t.start) < std::abs(best->start - t.start)))
            best = &f;
    return best;
}

std::string alarmLine(const char* tag, const Scanned& m, const Finding& f) {
    return std::string("  ") + tag + "  " + m.name + " " + clock(f.start) + " " + f.kind +
           fmt(" conf %.2f", f.confidence) + " \"" + f.note + "\" " + whereIs(f, m) + "\n";
}

// How one kind fares: recall counts a defect found at any confidence; `seen` counts it only when
// a finding at >= 0.7 matches it, as the application shows findings by default.
struct KindShares {
    Share recall, seen, precision;
};

// Recall and precision of one kind on the mixes with defects that `only` lets through (all
// when null); misses and false alarms are added to the strings given.
KindShares kindShares(const char* kind, const std::vector<Scanned>& mixes,
                      bool (*only)(const Scanned&), std::string* misses = nullptr,
                      std::string* alarms = nullptr) {
    Share recall, seen, precision;
    for (const Scanned& m : mixes) {
        if (m.clean || (only && !only(m))) continue;
        for (const MixTruth& t : m.defects) {
            if (t.kind != kind) continue;
            const bool hit = bestMatch(t, m) != nullptr;
            recall.count(hit);
            if (!hit && misses)
                *misses += "  miss   " + m.name + " " + clock(t.start) + " " + kind + " (" +
                           t.note + ")\n";
            // Found, but only under the default confidence filter: a user would not see it.
            double surest = 0.0;
            for (const Finding& f : m.findings)
                if (matches(f, t)) surest = std::max(surest, f.confidence);
            seen.count(hit && surest >= 0.7);
            if (hit && surest < 0.7 && misses)
                *misses += "  hidden " + m.name + " " + clock(t.start) + " " + kind + " (" +
                           t.note + fmt(") at most conf %.2f", surest) + "\n";
        }
        for (const Finding& f : m.findings) {
            if (f.kind != kind || neutral(f, m)) continue;
            const bool right = std::any_of(m.defects.begin(), m.defects.end(),
                                           [&](const MixTruth& t) { return matches(f, t); });
            precision.count(right);
            if (!right && alarms) *alarms += alarmLine("false", m, f);
        }
    }
    return {recall, seen, precision};
}

// Recall and precision per kind on the mixes with defects that `only` lets through (all when
// null); misses and false alarms go to `details`.
void kindTable(const char* title, const std::vector<Scanned>& mixes, std::string* details,
               bool (*only)(const Scanned&) = nullptr) {
    std::printf("\n%s\n| %-12s | %5s | %8s | %6s | %8s | %6s | %9s | %6s | %-4s | %-4s | %6s |\n",
                title, "kind", "truth", "found", "recall", "findings", "right", "precision",
                "tol s", ".85", ".95", "seen");
    std::string misses, alarms;
    Share allRecall, allSeen, allPrecision;
    for (const char* kind : kKinds) {
        const auto [recall, seen, precision] = kindShares(kind, mixes, only, &misses, &alarms);
        allRecall.hits += recall.hits, allRecall.total += recall.total;
        allSeen.hits += seen.hits, allSeen.total += seen.total;
        allPrecision.hits += precision.hits, allPrecision.total += precision.total;
        // Natural mixes aim at 0.85 per kind; mixes with planted problems at 0.95.
        const auto ok = [&](double target) {
            return recall.ratio() >= target && precision.ratio() >= target ? "ok" : "MISS";
        };
        std::printf(
            "| %-12s | %5d | %8d | %6.2f | %8d | %6d | %9.2f | %6.2f | %-4s | %-4s | %6.2f |\n",
            kind, recall.total, recall.hits, recall.ratio(), precision.total, precision.hits,
            precision.ratio(), tolerance(kind), ok(0.85), ok(0.95), seen.ratio());
    }
    std::printf("| %-12s | %5d | %8d | %6.2f | %8d | %6d | %9.2f | %6s | %-4s | %-4s | %6.2f |\n",
                "all", allRecall.total, allRecall.hits, allRecall.ratio(), allPrecision.total,
                allPrecision.hits, allPrecision.ratio(), "", "", "", allSeen.ratio());
    std::printf("  (recall counts a defect found at any confidence; seen, only at >= 0.7)\n");
    if (details) *details += misses + alarms;
}

bool fourOnTheFloor(const Scanned& m) {
    return m.fourOnTheFloor;
}

// Loop periods, repeats and starts; pitch-dip starts, anywhere and late in the two-hour mix.
// Dips found more than 0.1 s from their start go to `dipNotes`.
void loopAndDipRows(const std::vector<Scanned>& mixes, std::string& dipNotes) {
    Share period, repeats, loopStart, dipStart, dipStartSteady, dipStartLate;
    std::vector<double> dipErrors, loopErrors;
    std::string loopNotes;
    for (const Scanned& m : mixes)
        for (const MixTruth& t : m.defects) {
            const Finding* best = m.clean ? nullptr : bestMatch(t, m);
            if (!best) continue;
            if (t.kind == "loop") {
                const bool p = std::abs(best->period - t.period) <= 0.02 * t.period;
                const bool r = std::abs(best->repeats - t.repeats) <= 1;
                period.count(p);
                repeats.count(r);
                loopErrors.push_back(best->start - t.start);
                loopStart.count(std::abs(best->start - t.start) <= kLoopStartSeconds);
                if ((!p || !r) && loopNotes.size() < 240)
                    loopNotes += " " + std::to_string(t.repeats) + "x" + fmt("%.2fs", t.period) +
                                 "->" + std::to_string(best->repeats) + "x" +
                                 fmt("%.2fs", best->period);
            }
            if (t.kind == "pitch dip") {
                const double error = std::abs(best->start - t.start);
                dipErrors.push_back(error);
                dipStart.count(error <= 0.1);
                if (m.fourOnTheFloor) dipStartSteady.count(error <= 0.1);
                if (error > 0.1)
                    dipNotes += "  late   " + m.name + " " + clock(t.start) + " pitch dip (" +
                                t.note + ")" + fmt(" found %+.3f s", best->start - t.start) +
                                " \"" + best->note + "\"\n";
                if (m.twoHours && t.start > 3600.0) dipStartLate.count(error <= 0.1);
            }
        }
    std::sort(dipErrors.begin(), dipErrors.end());
    std::sort(loopErrors.begin(), loopErrors.end());
    measureRow("loop period exact (within 2 %)", std::to_string(period.total),
               fmt("%.1f %%", 100 * period.ratio()), "100 %", period.ratio() >= 1.0,
               loopNotes.empty() ? "" : "wrong (truth->found):" + loopNotes);
    measureRow("loop repeats within +-1", std::to_string(repeats.total),
               fmt("%.1f %%", 100 * repeats.ratio()), "100 %", repeats.ratio() >= 1.0);
    measureRow(fmt("loop start within %.2f s of the first cycle", kLoopStartSeconds),
               std::to_string(loopStart.total), fmt("%.1f %%", 100 * loopStart.ratio()), "-", true,
               loopErrors.empty() ? ""
                                  : fmt("found - truth: min %+.2f s", loopErrors.front()) +
                                        fmt(", median %+.2f s", loopErrors[loopErrors.size() / 2]) +
                                        fmt(", max %+.2f s", loopErrors.back()));
    measureRow("pitch-dip start within 0.1 s", std::to_string(dipStart.total),
               fmt("%.1f %%", 100 * dipStart.ratio()), "100 %", dipStart.ratio() >= 1.0,
               dipErrors.empty() ? ""
                                 : fmt("median %.3f s", dipErrors[dipErrors.size() / 2]) +
                                       fmt(", max %.3f s", dipErrors.back()));
    if (dipStartSteady.total)
        measureRow(
            "pitch-dip start within 0.1 s, house and techno", std::to_string(dipStartSteady.total),
            fmt("%.1f %%", 100 * dipStartSteady.ratio()), "100 %", dipStartSteady.ratio() >= 1.0);
    if (dipStartLate.total)
        measureRow("pitch-dip start within 0.1 s, 2nd hour of 2-h mix",
                   std::to_string(dipStartLate.total), fmt("%.1f %%", 100 * dipStartLate.ratio()),
                   "100 %", dipStartLate.ratio() >= 1.0);
}

// The truth's start is where the platter was nudged, anywhere in a beat; the first onset on
// the new grid follows within a beat.
bool pinnedRight(const JumpPin& p) {
    return p.valid && std::abs(p.stepMs - p.truthMs) <= 5.0 &&
           p.at >= p.truthStart - kPinSlackSeconds &&
           p.at <= p.truthStart + p.beat + kPinSlackSeconds;
}

// Found timing jumps whose onset and step the shift fix's measurement pins: valid, the step
// within 5 ms of the truth and the onset within the beat after it; otherwise the fix falls back
// to a cut.
void jumpPinRow(const std::vector<Scanned>& mixes, std::string& notes) {
    Share pinned;
    for (const Scanned& m : mixes)
        for (const JumpPin& p : m.pins) {
            const bool ok = pinnedRight(p);
            pinned.count(ok);
            if (!ok)
                notes += "  unpinned  " + m.name + " " + clock(p.truthStart) +
                         fmt(" jump %+.0f ms: ", p.truthMs) +
                         (p.valid ? fmt("step %+.0f ms", p.stepMs) +
                                        fmt(" at %+.2f s", p.at - p.truthStart)
                                  : std::string("not measured")) +
                         "\n";
        }
    measureRow("found timing jumps pinned (step 5 ms, onset in beat)", std::to_string(pinned.total),
               fmt("%.1f %%", 100 * pinned.ratio()), "100 %", pinned.ratio() >= 1.0);
}

// Timing jumps that are no planted jump, near the edges of a beat clash.
void clashEdgeRow(const std::vector<Scanned>& mixes) {
    int edgeJumps = 0;
    std::string notes;
    for (const Scanned& m : mixes)
        for (const Finding& f : m.findings) {
            if (f.kind != "timing jump") continue;
            const bool planted = std::any_of(m.defects.begin(), m.defects.end(),
                                             [&](const MixTruth& t) { return matches(f, t); });
            const bool atEdge =
                std::any_of(m.defects.begin(), m.defects.end(), [&](const MixTruth& t) {
                    return t.kind == "beat clash" && (std::abs(f.start - t.start) <= kEdgeSeconds ||
                                                      std::abs(f.start - t.end) <= kEdgeSeconds);
                });
            if (!atEdge || planted) continue;
            ++edgeJumps;
            if (notes.size() < 200)
                notes += " " + m.name + "@" + clock(f.start) + fmt("(%.0f ms)", f.magnitude);
        }
    measureRow(fmt("timing jumps within %.0f s of a clash's edges", kEdgeSeconds), "",
               std::to_string(edgeJumps), "0", edgeJumps == 0, notes);
}

// Hours of clean mixes and their findings at >= 0.7, by kind.
struct CleanAlarms {
    double hours = 0;
    std::map<std::string, int> byKind;
    int total() const {
        int n = 0;
        for (const auto& [kind, count] : byKind) n += count;
        return n;
    }
};

CleanAlarms cleanAlarms(const std::vector<Scanned>& mixes) {
    CleanAlarms out;
    for (const Scanned& m : mixes) {
        if (!m.clean) continue;
        out.hours += m.seconds / 3600.0;
        for (const Finding& f : m.findings)
            if (f.confidence >= 0.7) ++out.byKind[f.kind];
    }
    return out;
}

// False alarms per hour on the clean mixes, where every finding is one; listed in `details`.
void cleanRows(const std::vector<Scanned>& mixes, std::string& details) {
    double seconds = 0;
    int any = 0, high = 0;
    std::map<std::string, int> byKind;
    for (const Scanned& m : mixes) {
        if (!m.clean) continue;
        seconds += m.seconds;
        for (const Finding& f : m.findings) {
            ++any;
            if (f.confidence >= 0.7) ++high, ++byKind[f.kind];
            details += alarmLine("clean", m, f);
        }
    }
    const double hours = seconds / 3600.0;
    std::string note;
    for (const auto& [kind, n] : byKind) note += " " + kind + " " + std::to_string(n);
    measureRow("clean mixes: false alarms per hour, any conf", fmt("%.2f h", hours),
               fmt("%.1f", hours > 0 ? any / hours : 0.0), "0", any == 0);
    measureRow("clean mixes: false alarms per hour, conf >= 0.7", fmt("%.2f h", hours),
               fmt("%.1f", hours > 0 ? high / hours : 0.0), "<= 1",
               hours > 0 && high / hours <= 1.0, note);
}

// Produced events away from every defect, flagged at >= 0.7 by a finding that answers no
// defect. The bass moves and swaps have rows of their own, outside the total of the five kinds
// a track produces. Each flagged event but the bass moves (too many to list) goes to `details`
// with the findings that flag it.
void producedRows(const std::vector<Scanned>& mixes, std::string& details) {
    std::map<std::string, Share> byKind;
    Share all;
    for (const Scanned& m : mixes)
        for (const MixTruth& p : m.produced) {
            const bool nearDefect =
                std::any_of(m.defects.begin(), m.defects.end(), [&](const MixTruth& t) {
                    return overlaps(p.start, p.end, t.start, t.end, 2.0);
                });
            if (nearDefect) continue;
            bool flagged = false;
            for (const Finding& f : m.findings) {
                if (!(f.confidence >= 0.7 && overlaps(f.start, f.end, p.start, p.end, 0.25)))
                    continue;
                // A finding that is the right answer to a defect a little further away flags
                // the defect, not the event it reaches into.
                if (std::any_of(m.defects.begin(), m.defects.end(),
                                [&](const MixTruth& t) { return matches(f, t); }))
                    continue;
                flagged = true;
                if (p.kind != "bass move")
                    details += "  produced  " + m.name + " " + clock(p.start) + " " + p.kind +
                               (p.note.empty() ? "" : " (" + p.note + ")") + ": " + f.kind +
                               " at " + clock(f.start) + fmt(" conf %.2f", f.confidence) + " \"" +
                               f.note + "\"\n";
            }
            byKind[p.kind].count(flagged);
            if (p.kind != "bass move" && p.kind != "bass swap") all.count(flagged);
        }
    const auto row = [](const std::string& label, const Share& s) {
        measureRow(label, std::to_string(s.total),
                   fmt("%.1f %%", 100.0 * s.hits / std::max(1, s.total)), "< 5 %",
                   s.hits < 0.05 * s.total);
    };
    for (const auto& [kind, share] : byKind) row("produced " + kind + " flagged at >= 0.7", share);
    row("produced events but bass moves and swaps, together", all);
}

void report(const std::vector<Scanned>& mixes, const Timing& hour, bool details) {
    std::string list;
    kindTable("All styles (natural mixes aim at 0.85 per kind):", mixes, &list);
    kindTable("House and techno (four-on-the-floor, as the planted mixes; aim at 0.95):", mixes,
              nullptr, fourOnTheFloor);
    std::printf("\n| %-50s | %6s | %10s | %10s | %-4s | %s\n", "measure", "n", "value", "target",
                "", "note");
    loopAndDipRows(mixes, list);
    clashEdgeRow(mixes);
    jumpPinRow(mixes, list);
    cleanRows(mixes, list);
    producedRows(mixes, list);

    if (hour.seconds > 0) {
        std::printf("\n| %-50s | %8s | %9s | %9s | %11s |\n", "mix check of the hour (bridge scan)",
                    "input", "wall", "cpu", "peak memory");
        std::printf("| %-50s | %6.1f min | %7.2f s | %7.2f s | %7.0f MiB |\n",
                    "house mix with defects, QBHost::scanMixProblems", hour.seconds / 60.0,
                    hour.wall, hour.cpu, hour.peak);
    }
    std::printf("workers: %zu; process peak memory %.0f MiB\n",
                quillbarrow::scan::defaultWorkerCount(), bench::peakMemoryMiB());
    if (details) std::printf("\nMisses and false alarms:\n%s", list.c_str());
}

struct StyleTempo {
    ClubStyle style;
    double bpm, otherBpm;
};
const StyleTempo kStyles[] = {
    {ClubStyle::House, 124, 120},       {ClubStyle::Techno, 132, 128},
    {ClubStyle::DrumAndBass, 174, 170}, {ClubStyle::Dubstep, 140, 142},
    {ClubStyle::HalfTime, 145, 150},    {ClubStyle::HipHop, 90, 95},
};

// Every plant in turn, from the one at `first` on, to fill `slots` slots. Seven apart, so
// neighbouring slots (and one track's four) hold plants of different kinds.
std::vector<testaudio::Plant> plants(size_t first, size_t slots) {
    const auto all = testaudio::allPlants();
    std::vector<testaudio::Plant> out;
    for (size_t i = 0; i < slots; ++i) out.push_back(all[(first + 7 * i) % all.size()]);
    return out;
}

std::string shortName(ClubStyle s) {
    std::string n = testaudio::clubStyleName(s);
    std::erase(n, ' ');
    std::erase(n, '&');
    return n;
}

struct GrooveTempo {
    GrooveStyle style;
    double bpm, otherBpm;
};
const GrooveTempo kGrooveStyles[] = {
    {GrooveStyle::House, 124, 122},       {GrooveStyle::Techno, 132, 128},
    {GrooveStyle::Garage, 132, 130},      {GrooveStyle::Breakbeat, 130, 128},
    {GrooveStyle::DrumAndBass, 174, 172}, {GrooveStyle::Dubstep, 140, 142},
    {GrooveStyle::Trap, 140, 145},        {GrooveStyle::HipHop, 92, 88},
};

std::string shortName(GrooveStyle s) {
    std::string n = testaudio::grooveStyleName(s);
    std::erase(n, ' ');
    std::erase(n, '&');
    std::erase(n, '-');
    return n;
}

// The tuning generator's mixes from seeds offset by `offset`: per style one mix with defects
// and a clean one (quick), or two with defects and a longer clean one; the hour when `hour`.
std::vector<Scanned> clubMixes(uint32_t offset, bool quick, Timing* hour) {
    std::vector<Scanned> mixes;
    int s = 0;
    for (const StyleTempo& st : kStyles) {
        const std::string name = shortName(st.style);
        NaturalMixSpec spec;
        spec.style = st.style;
        spec.bpm = st.bpm;
        spec.tracks = 6;
        spec.seed = 11 + s + offset;
        spec.plants = plants(static_cast<size_t>(s) * 3, 24);
        spec.clashTransitions = true;
        mixes.push_back(scan(name + "-defects", spec, 0, false));
        if (!quick) {
            spec.bpm = st.otherBpm;
            spec.seed = 41 + s + offset;
            spec.plants = plants(static_cast<size_t>(s) * 3 + 11, 24);
            mixes.push_back(scan(name + "-defects2", spec, 0, false));
        }
        NaturalMixSpec clean;
        clean.style = st.style;
        clean.bpm = st.bpm;
        clean.tracks = quick ? 3 : 6;
        clean.seed = 71 + s + offset;
        mixes.push_back(scan(name + "-clean", clean, 0, true));
        ++s;
    }
    if (hour) {
        NaturalMixSpec spec;
        spec.bpm = 124.0;
        spec.tracks = 20;
        spec.seed = 5 + offset;
        spec.plants = plants(7, 80);
        spec.clashTransitions = true;
        mixes.push_back(scan("hour-house", spec, 3600.0, false, hour));
    }
    if (!quick) {
        NaturalMixSpec spec;
        spec.style = ClubStyle::Techno;
        spec.bpm = 130.0;
        spec.tracks = 42;
        spec.seed = 9 + offset;
        spec.plants = plants(3, 168);
        spec.clashTransitions = true;
        mixes.push_back(scan("two-hours-techno", spec, 7200.0, false));
        mixes.back().twoHours = true;
    }
    return mixes;
}

// The second generator's mixes (groove_mix.h), in eight styles, from seeds offset by `offset`:
// per style one mix with defects and a clean one (quick), or two with defects and a longer
// clean one.
std::vector<Scanned> grooveMixes(uint32_t offset, bool quick) {
    std::vector<Scanned> mixes;
    int s = 0;
    for (const GrooveTempo& st : kGrooveStyles) {
        const std::string name = "groove-" + shortName(st.style);
        GrooveMixSpec spec;
        spec.style = st.style;
        spec.bpm = st.bpm;
        spec.tracks = 6;
        spec.seed = 21 + s + offset;
        spec.plants = plants(static_cast<size_t>(s) * 3, 24);
        spec.clashTransitions = true;
        mixes.push_back(scan(name + "-defects", spec, false));
        if (!quick) {
            spec.bpm = st.otherBpm;
            spec.seed = 51 + s + offset;
            spec.plants = plants(static_cast<size_t>(s) * 3 + 11, 24);
            mixes.push_back(scan(name + "-defects2", spec, false));
        }
        GrooveMixSpec clean;
        clean.style = st.style;
        clean.bpm = st.bpm;
        clean.tracks = quick ? 4 : 8;
        clean.seed = 81 + s + offset;
        mixes.push_back(scan(name + "-clean", clean, true));
        ++s;
    }
    return mixes;
}

// Per kind recall / precision, and false alarms per hour on clean mixes at >= 0.7, side by
// side for the sets of mixes given.
void columnsTable(const std::vector<std::pair<std::string, std::vector<Scanned>>>& sets) {
    std::printf("\nRecall / precision per kind (truths / findings), every set scanned quick:\n");
    std::printf("| %-12s |", "kind");
    for (const auto& [title, mixes] : sets) std::printf(" %-26s |", title.c_str());
    std::printf("\n");
    for (const char* kind : kKinds) {
        std::printf("| %-12s |", kind);
        for (const auto& [title, mixes] : sets) {
            const auto [recall, seen, precision] = kindShares(kind, mixes, nullptr);
            std::printf(" R %4.2f (%3d) P %4.2f (%3d)  |", recall.ratio(), recall.total,
                        precision.ratio(), precision.total);
        }
        std::printf("\n");
    }
    std::printf("| %-12s |", "seen >= 0.7");
    for (const auto& [title, mixes] : sets) {
        Share seen;
        for (const char* kind : kKinds) {
            const Share s = kindShares(kind, mixes, nullptr).seen;
            seen.hits += s.hits, seen.total += s.total;
        }
        std::printf(" all kinds %4.2f (%3d)        |", seen.ratio(), seen.total);
    }
    std::printf("\n");
    std::printf("| %-12s |", "jumps pinned");
    for (const auto& [title, mixes] : sets) {
        Share pinned;
        for (const Scanned& m : mixes)
            for (const JumpPin& p : m.pins) pinned.count(pinnedRight(p));
        std::printf(" %3d of %3d found jumps       |", pinned.hits, pinned.total);
    }
    std::printf("\n");
    // The clash definition's clashes (rated >= 0.7) shown at >= 0.7, and the clashes shown at
    // >= 0.7 that hold a window the definition finds clashing.
    std::printf("| %-12s |", "def. shown");
    for (const auto& [title, mixes] : sets) {
        Share shown, supported;
        for (const Scanned& m : mixes) {
            for (const auto& c : m.definition.clashes)
                if (c.confidence >= 0.7)
                    shown.count(
                        std::any_of(m.findings.begin(), m.findings.end(), [&](const Finding& f) {
                            return f.kind == "beat clash" && f.confidence >= 0.7 &&
                                   overlaps(f.start, f.end, c.start, c.end, 4.0);
                        }));
            for (const Finding& f : m.findings)
                if (f.kind == "beat clash" && f.confidence >= 0.7)
                    supported.count(m.definition.clashingWithin(f.start, f.end));
        }
        std::printf(" %3d/%3d; shown held %3d/%3d |", shown.hits, shown.total, supported.hits,
                    supported.total);
    }
    std::printf("\n");
    // How far the definition's measure (the weaker phase's share) tells the windows inside
    // planted clashes from the clean mixes' windows: 0.5 not at all, 1 entirely.
    std::printf("| %-12s |", "def. parts");
    for (const auto& [title, mixes] : sets) {
        std::vector<double> inClashes, inClean;
        for (const Scanned& m : mixes)
            for (const auto& w : m.definition.windows) {
                const double weaker = std::min(w.mainShare, w.secondShare);
                if (m.clean) inClean.push_back(weaker);
                for (const MixTruth& t : m.defects)
                    if (t.kind == "beat clash" && w.start >= t.start - 2 &&
                        w.start + 8 <= t.end + 2)
                        inClashes.push_back(weaker);
            }
        std::printf(" %4.2f (%3zu in clashes)       |",
                    testaudio::windowSeparation(inClashes, inClean), inClashes.size());
    }
    std::printf("\n");
    std::printf("| %-12s |", "clean >=0.7/h");
    for (const auto& [title, mixes] : sets) {
        const CleanAlarms c = cleanAlarms(mixes);
        std::printf(" %6.1f in %4.2f h            |", c.hours > 0 ? c.total() / c.hours : 0.0,
                    c.hours);
    }
    std::printf("\n");
    for (const auto& [title, mixes] : sets) {
        std::string note;
        for (const auto& [kind, n] : cleanAlarms(mixes).byKind)
            note += " " + kind + " " + std::to_string(n);
        std::printf("  clean alarms at >= 0.7, %s:%s\n", title.c_str(),
                    note.empty() ? " none" : note.c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    bool quick = false, details = false, groove = false, columns = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "groove") == 0)
            groove = true;
        else if (std::strcmp(argv[i], "columns") == 0)
            columns = true;
        else if (std::strcmp(argv[i], "--details") == 0)
            details = true;
        else if (std::strcmp(argv[i], "--mix") == 0 && i + 1 < argc)
            gOnly = argv[++i];
        else if (std::strcmp(argv[i], "--seed-offset") == 0 && i + 1 < argc)
            gSeedOffset = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else {
            std::fprintf(stderr,
                         "usage: %s [quick] [groove | columns] [--details] [--mix NAME] "
                         "[--seed-offset N]\n",
                         argv[0]);
            return 2;
        }
    }
    if (columns) {
        std::vector<std::pair<std::string, std::vector<Scanned>>> sets;
        sets.emplace_back("tuning (club, seeds +0)", clubMixes(0, true, nullptr));
        sets.emplace_back("held-out (club, +200)", clubMixes(kHeldOutOffset, true, nullptr));
        sets.emplace_back("new (groove, seeds +0)", grooveMixes(0, true));
        sets.emplace_back("new fresh (groove, +500)", grooveMixes(kFreshOffset, true));
        columnsTable(sets);
        if (details) {
            std::string list;
            for (const auto& [title, mixes] : sets) {
                kindTable(title.c_str(), mixes, &list);
                jumpPinRow(mixes, list);
                cleanRows(mixes, list);
                producedRows(mixes, list);
            }
            std::printf("\nMisses and false alarms:\n%s", list.c_str());
        }
        return 0;
    }
    if (gSeedOffset > 0)
        std::printf(
            "Mixes from seeds offset by %u (not the mixes the constants were measured on)\n",
            gSeedOffset);
    if (groove) {
        std::printf("Mixes of the second generator (groove_mix.h), which no constant was fitted "
                    "to\n");
        report(grooveMixes(gSeedOffset, quick), Timing{}, details);
        return 0;
    }
    Timing hour;
    const std::vector<Scanned> mixes = clubMixes(gSeedOffset, quick, &hour);
    report(mixes, hour, details);
    return 0;
}
