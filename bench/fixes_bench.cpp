// The fixes on one hour of 44.1 kHz stereo built in memory (an 8 s loop-based phrase repeated,
// with a failed transition at 30 minutes): previews, the splice search and measure, the loop
// refinement and the three edits through the bridge, each with the peak memory so far.
#include "bench_support.h"
#include "bridge/qb_host.h"
#include "repair/crossfade_cut.h"
#include "repair/edge_trim.h"
#include "repair/repeat_insert.h"
#include "support/fix_host_access.h"
#include "support/host_error.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <vector>

using namespace quillbarrow;

namespace {

constexpr uint32_t kRate = 44100;
constexpr double kSeconds = 3600.0;
constexpr double kPhraseSeconds = 8.0; // 16 beats at 120 BPM
// Both values are whole multiples of the 8 s phrase, so the noise replaces exactly phrase 225
// (counting from 0). Cutting it out joins the end of one phrase to the start of another. Moving it
// off that grid would change what the splice search has to find.
constexpr double kFailAt = 1800.0, kFailSeconds = 8.0;
constexpr int64_t kContextFrames = 6 * kRate;
constexpr int kPreviewRepeats = 20;

// Truncates toward zero. The whole-second positions used here convert exactly: 1800 s gives
// 79,380,000 and 3600 s gives 158,760,000.
int64_t frames(double seconds) {
    return static_cast<int64_t>(seconds * kRate);
}

// Kick on every beat, a different layer in each bar, a little noise.
std::vector<float> phrase(uint32_t seed) {
    // 8 s gives 352,800 frames, a whole number of 22,050-frame beats, so repeating the buffer
    // keeps the beat steady across the join.
    const auto n = static_cast<size_t>(kPhraseSeconds * kRate);
    std::vector<float> out(n);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const double twoPi = 2.0 * std::numbers::pi;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate, inBeat = std::fmod(t, 0.5);
        const int bar = static_cast<int>(t / 2.0);
        // The kick decays from the start of its beat: by the end the envelope is exp(-0.5 / 0.08),
        // about 0.002, so the restart at the next beat makes no audible step.
        double v = 0.8 * std::exp(-inBeat / 0.08) * std::sin(twoPi * 60.0 * inBeat);
        if (bar == 1) v += 0.2 * std::sin(twoPi * 440.0 * t);
        // Noise bursts on the second half of each beat. This branch draws an extra random number,
        // so changing its condition also shifts the noise of every later sample.
        if (bar == 2 && inBeat >= 0.25) v += 0.3 * std::exp(-(inBeat - 0.25) / 0.03) * noise(rng);
        if (bar == 3) v += 0.15 * (std::sin(twoPi * 110.0 * t) + std::sin(twoPi * 1320.0 * t));
        out[i] = static_cast<float>(v + 0.001 * noise(rng));
    }
    return out;
}

PlanarChannels makeHour() {
    const size_t n = static_cast<size_t>(frames(kSeconds));
    PlanarChannels channels(2);
    for (size_t c = 0; c < 2; ++c) {
        // Seeds 1 and 2 give the channels different noise over the same tones and kicks.
        const std::vector<float> p = phrase(static_cast<uint32_t>(c + 1));
        channels[c].resize(n);
        for (size_t i = 0; i < n; ++i) channels[c][i] = p[i % p.size()];
        // The generator is created anew with the same seed for each channel, so the failed passage
        // is identical on both sides, unlike the phrase noise.
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        for (int64_t i = frames(kFailAt); i < frames(kFailAt + kFailSeconds); ++i)
            channels[c][static_cast<size_t>(i)] = noise(rng);
    }
    return channels;
}

// Speed is always relative to the full hour, even for a preview that concerns only a few seconds:
// 0.5 s prints as 7200x. The column widths must match the header printed in main.
void row(const std::string& operation, const std::string& input, double seconds) {
    std::printf("| %-34s | %-28s | %9.4f | %9.0fx | %8.0f |\n", operation.c_str(), input.c_str(),
                seconds, kSeconds / seconds, bench::peakMemoryMiB());
}

// The median and the worst of `repeats` runs.
template <typename F> std::pair<double, double> repeated(int repeats, F&& f) {
    // Needs at least one repeat, since an empty list has no middle or last element. With 20 runs
    // the median is index 10 after sorting, the upper of the two middle values. The first run is
    // kept, so a cold start can show up as the worst.
    std::vector<double> times;
    for (int k = 0; k < repeats; ++k) times.push_back(bench::timeSeconds(f));
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back()};
}

// Both rows print after all the repeats have finished, so they share one peak memory reading.
void previewRows(const std::string& operation, const std::string& input,
                 std::pair<double, double> times) {
    row(operation + " (median)", input, times.first);
    row(operation + " (worst)", input, times.second);
}

// Takes anything that can be tested with !, such as a bool or an optional. The error is bound by
// reference and its message read only in the body, so a call made in the first argument can still
// fill it.
template <typename Answer> void require(const Answer& ok, const QBError& error, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s failed: %s\n", what, error.message.c_str());
        std::exit(1);
    }
}

} // namespace

int main() {
    std::printf("Fixes on 1 h of 44.1 kHz stereo (%.0f MiB of samples), one thread\n\n",
                kSeconds * kRate * 2 * 4 / 1048576.0);
    std::printf("| %-34s | %-28s | %9s | %10s | %8s |\n", "operation", "input", "time s",
                "realtime", "peak MiB");
    // Each run of dashes is the column width plus the two spaces around it, for example 34 + 2 =
    // 36.
    std::printf("|%s|%s|%s|%s|%s|\n", std::string(36, '-').c_str(), std::string(30, '-').c_str(),
                std::string(11, '-').c_str(), std::string(12, '-').c_str(),
                std::string(10, '-').c_str());

    QBHost host;
    PlanarChannels hour;
    row("build the hour", "in memory", bench::timeSeconds([&] { hour = makeHour(); }));

    // The edit routines alone, in place on the channels (the bridge adds the peak rebuild).
    const int64_t failFrom = frames(kFailAt), failTo = frames(kFailAt + kFailSeconds);
    // The order of the two inserts matters: the first must enlarge channels sized for exactly one
    // hour, while the second is there to time the same edit in the room that growth left.
    row("routine: insert (channels grow)", "1 s at 25 min, 0.05 s fade", bench::timeSeconds([&] {
            repair::insertRepeat(hour, frames(1500), frames(1499), kRate, 2205);
        }));
    row("routine: insert (spare room)", "1 s at 25 min, 0.05 s fade", bench::timeSeconds([&] {
            repair::insertRepeat(hour, frames(1500), frames(1499), kRate, 2205);
        }));
    row("routine: cut", "8 s at 30 min, 0.1 s fade",
        bench::timeSeconds([&] { repair::cutWithCrossfade(hour, failFrom, failTo, 4410); }));
    row("routine: trim start", "1 s, 0.1 s fade",
        bench::timeSeconds([&] { repair::trimEdge(hour, 0, kRate, 4410); }));
    row("routine: trim end", "1 s, 0.1 s fade", bench::timeSeconds([&] {
            // The length is read here because the edits above have already changed it; the
            // original hour's end would no longer be the end.
            const auto n = static_cast<int64_t>(hour[0].size());
            repair::trimEdge(hour, n - kRate, n, 4410);
        }));
    // Without this the old and new hours would be alive together, about 1211 MiB each. The rebuild
    // also puts the noise back at failFrom for the host rows.
    hour = PlanarChannels(); // free the edited hour before building a fresh one
    hour = makeHour();
    // The hour is moved from here, so nothing below may read it; later rows go through the host.
    row("load into the host (peaks)", "move, peak cache rebuild",
        bench::timeSeconds([&] { FixesTestAccess::load(host, std::move(hour), kRate); }));

    QBError error;
    const std::string ctx = "6 s ctx";
    previewRows("previewCut", "8 s removed, 0.1 s fade, " + ctx, repeated(kPreviewRepeats, [&] {
                    require(!!keepError(host.previewCutFrom(frames(1000), frames(1008), 4410,
                                                            kContextFrames),
                                        error),
                            error, "previewCut");
                }));
    previewRows("previewInsert", "1 s copy, 0.05 s fade, " + ctx, repeated(kPreviewRepeats, [&] {
                    require(!!keepError(host.previewInsertAt(frames(1500), frames(1499), kRate,
                                                             2205, kContextFrames),
                                        error),
                            error, "previewInsert");
                }));
    previewRows(
        "previewTrim start", "1 s trimmed, 0.1 s fade, " + ctx, repeated(kPreviewRepeats, [&] {
            require(!!keepError(host.previewTrimFrom(0, kRate, 4410, kContextFrames), error), error,
                    "previewTrim");
        }));
    // The last second is given by fixed positions, which works only because this runs before the
    // edits change the length.
    previewRows("previewTrim end", "1 s trimmed, 0.1 s fade, " + ctx,
                repeated(kPreviewRepeats, [&] {
                    require(!!keepError(host.previewTrimFrom(frames(kSeconds - 1), frames(kSeconds),
                                                             4410, kContextFrames),
                                        error),
                            error, "previewTrim");
                }));

    row("findSpliceCut (first)", "8 s selection, no tempo", bench::timeSeconds([&] {
            require(!!keepError(host.findSpliceCutFrom(failFrom, failTo, 0.0), error), error,
                    "splice");
        }));
    // Filled by the second search and kept for the measurement and the closing summary. Both
    // dereference it unchecked, relying on require to exit when it is empty.
    std::optional<QBSpliceCut> splice;
    row("findSpliceCut", "8 s selection, no tempo", bench::timeSeconds([&] {
            splice = valueOf(keepError(host.findSpliceCutFrom(failFrom, failTo, 0.0), error));
            require(!!splice, error, "splice");
        }));
    row("findSpliceCut", "8 s selection, 120 BPM hint", bench::timeSeconds([&] {
            require(!!keepError(host.findSpliceCutFrom(failFrom, failTo, 120.0), error), error,
                    "splice");
        }));
    row("measureSplice", "the found splice", bench::timeSeconds([&] {
            require(
                !!keepError(host.measureSpliceOut(splice->outFrame, splice->inFrame, 120.0), error),
                error, "measure");
        }));
    // 600 s is 75 whole phrases in and the period is the phrase length, so the audio really does
    // loop there.
    row("refineLoopCut", "8 s period, 4 repeats", bench::timeSeconds([&] {
            require(!!keepError(host.refineLoopCutAt(600.0, 8.0, 4), error), error, "loop");
        }));

    // The edits start here and change the host's audio, so rows that rely on the original
    // positions must stay above.
    row("insertRepeatAt (channels grow)", "1 s at 25 min, 0.05 s fade", bench::timeSeconds([&] {
            require(keepError(host.insertRepeatAt(frames(1500), frames(1499), kRate, 2205), error),
                    error, "insert");
        }));
    row("insertRepeatAt (spare room)", "1 s at 25 min, 0.05 s fade", bench::timeSeconds([&] {
            require(keepError(host.insertRepeatAt(frames(1500), frames(1499), kRate, 2205), error),
                    error, "insert");
        }));
    row("cutWithCrossfadeFrom", "8 s at 30 min, 0.1 s fade", bench::timeSeconds([&] {
            require(keepError(host.cutWithCrossfadeFrom(failFrom, failTo, 4410), error), error,
                    "cut");
        }));
    row("trimEdgeFrom (start)", "1 s, 0.1 s fade", bench::timeSeconds([&] {
            require(keepError(host.trimEdgeFrom(0, kRate, 4410), error), error, "trim");
        }));
    row("trimEdgeFrom (end)", "1 s, 0.1 s fade", bench::timeSeconds([&] {
            const int64_t n = host.totalFrames();
            require(keepError(host.trimEdgeFrom(n - kRate, n, 4410), error), error, "trim");
        }));
    row("findSpliceCut after an edit", "8 s selection, no tempo", bench::timeSeconds([&] {
            require(!!keepError(host.findSpliceCutFrom(failFrom - kRate, failTo, 0.0), error),
                    error, "splice");
        }));
    // Reports the splice found without a tempo hint before the edits, not the result of the last
    // search.
    std::printf(
        "\nsplice found: out %lld, in %lld, score %.3f, bass %.3f, mids %.3f, %s, %.1f BPM: "
        "%s\n",
        static_cast<long long>(splice->outFrame), static_cast<long long>(splice->inFrame),
        splice->score, splice->bass, splice->mids, splice->onGrid ? "on grid" : "off grid",
        splice->bpm, splice->note.c_str());
    return 0;
}
