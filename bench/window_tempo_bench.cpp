// Tempo of the mix check's 30-s windows on the second generator's mixes (groove_mix.h): every
// window lying wholly inside one track's solo part (after the incoming join, before the outgoing
// one) is compared with that track's tempo, per style. Two readings are shown: the segment tempo
// (the estimator alone) and the window tempo the detectors read (the beat grid hinted by it).
// The mixes are those of mixcheck_accuracy_bench's groove set without their plants: the music is
// the same, and no planted tempo change or jump moves a window off its track's truth.
//
//   window_tempo_bench [--seed-offset N] [--details] [--style NAME] [--trace]
// `--style` measures one style (its name without spaces, '&' or '-'); `--trace` prints each solo
// window's truth before estimating it again alone, for the estimator's own diagnostics.

#include "analysis/tempo_estimation.h"
#include "bench_support.h"
#include "scan/tempo_change/tempo_change_detector.h"
#include "support/groove_mix.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <vector>

using namespace quillbarrow;
using testaudio::GrooveMixSpec;
using testaudio::GrooveStyle;

namespace {

constexpr uint32_t kRate = 11025;
constexpr double kWindow = scan::kTempoWindowSeconds;
constexpr double kWithin = 0.04; // a reading this close to the truth is right

struct StyleTempo {
    GrooveStyle style;
    double bpm, otherBpm;
};
// As in mixcheck_accuracy_bench's groove set.
const StyleTempo kStyles[] = {
    {GrooveStyle::House, 124, 122},       {GrooveStyle::Techno, 132, 128},
    {GrooveStyle::Garage, 132, 130},      {GrooveStyle::Breakbeat, 130, 128},
    {GrooveStyle::DrumAndBass, 174, 172}, {GrooveStyle::Dubstep, 140, 142},
    {GrooveStyle::Trap, 140, 145},        {GrooveStyle::HipHop, 92, 88},
};

// Right, half, double or other.
struct Tally {
    int right = 0, half = 0, twice = 0, other = 0;
    int total() const { return right + half + twice + other; }
    void count(double read, double truth, std::string& misses, size_t mix, double at) {
        const auto near = [&](double r) { return std::abs(read / truth - r) <= kWithin * r; };
        if (near(1.0)) {
            ++right;
            return;
        }
        near(0.5) ? ++half : near(2.0) ? ++twice : ++other;
        char text[64];
        std::snprintf(text, sizeof text, " %zu@%.0fs:%.1f/%.1f", mix, at, read, truth);
        misses += text;
    }
    void add(const Tally& t) {
        right += t.right, half += t.half, twice += t.twice, other += t.other;
    }
};

void print(const char* name, const Tally& t) {
    std::printf("  %-12s %4d windows  right %5.1f %%  half %3d  double %3d  other %3d\n", name,
                t.total(), t.total() ? 100.0 * t.right / t.total() : 0.0, t.half, t.twice, t.other);
}

} // namespace

int main(int argc, char** argv) {
    uint32_t offset = 0;
    bool details = false, trace = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seed-offset") == 0 && i + 1 < argc)
            offset = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (std::strcmp(argv[i], "--details") == 0)
            details = true;
        else if (std::strcmp(argv[i], "--trace") == 0)
            details = trace = true;
        else if (std::strcmp(argv[i], "--style") == 0 && i + 1 < argc)
            only = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: %s [--seed-offset N] [--details] [--style NAME] [--trace]\n",
                         argv[0]);
            return 2;
        }
    }
    const unsigned threads = std::max(1u, std::min(3u, std::thread::hardware_concurrency()));
    std::printf("Window tempos of groove mixes (seeds +%u), windows inside one track's solo part; "
                "right = within %.0f %%\n",
                offset, kWithin * 100.0);
    Tally allSegments, allWindows;
    int s = 0;
    for (const StyleTempo& st : kStyles) {
        std::string name = testaudio::grooveStyleName(st.style);
        const std::string compact = [&] {
            std::string n = name;
            std::erase(n, ' ');
            std::erase(n, '&');
            std::erase(n, '-');
            return n;
        }();
        if (!only.empty() && only != compact) {
            ++s;
            continue;
        }
        Tally segments, windows;
        std::string segmentMisses, windowMisses;
        const uint32_t seeds[] = {21u + s + offset, 51u + s + offset, 81u + s + offset};
        const double bpms[] = {st.bpm, st.otherBpm, st.bpm};
        for (size_t m = 0; m < 3; ++m) {
            GrooveMixSpec spec;
            spec.style = st.style;
            spec.bpm = bpms[m];
            spec.tracks = 6;
            spec.seed = seeds[m];
            spec.clashTransitions = m < 2;
            const testaudio::NaturalMix mix = testaudio::grooveMix(spec, threads);
            std::vector<testaudio::MixTruth> ignored;
            const auto placed = testaudio::groovemix::placeTracks(spec, ignored);
            const auto segs = tempo::estimateSegments(mix.audio, kWindow);
            std::vector<double> hints;
            for (const auto& e : segs) hints.push_back(e.bpm);
            const PlanarChannels channels{mix.audio};
            const std::vector<double> read =
                scan::runTempoDetector(channels, kRate, hints, {}, threads);
            for (size_t w = 0; w < read.size(); ++w) {
                const double from = kWindow * double(w), to = from + kWindow;
                for (const auto& p : placed) {
                    const double soloFrom = p.at(p.hasIn ? testaudio::groovemix::kOverlapBars : 0);
                    const double soloTo = p.at(p.hasOut ? testaudio::groovemix::kAdvanceBars
                                                        : testaudio::groovemix::kTrackBars);
                    if (from < soloFrom || to > soloTo) continue;
                    segments.count(hints[w], p.track.bpm, segmentMisses, m, from);
                    windows.count(read[w], p.track.bpm, windowMisses, m, from);
                    if (details && std::abs(read[w] / p.track.bpm - 1.0) > kWithin) {
                        std::string on;
                        for (const auto& e : mix.produced)
                            if (e.start < to && e.end > from) {
                                char text[96];
                                std::snprintf(text, sizeof text, " %s %.0f-%.0f", e.kind.c_str(),
                                              e.start, e.end);
                                on += text;
                            }
                        std::printf("    miss %zu@%.0fs read %.1f truth %.1f, produced:%s\n", m,
                                    from, read[w], p.track.bpm, on.empty() ? " none" : on.c_str());
                    }
                    if (trace) {
                        std::fprintf(stderr, "window %zu@%.0fs truth %.1f read %.1f\n", m, from,
                                     p.track.bpm, read[w]);
                        const auto first = static_cast<size_t>(from * kRate);
                        tempo::estimate(std::span<const float>(mix.audio).subspan(
                            first, static_cast<size_t>(kWindow * kRate)));
                    }
                }
            }
        }
        std::printf("%s\n", name.c_str());
        print("segment", segments);
        print("window", windows);
        if (details) {
            if (!segmentMisses.empty())
                std::printf("    segment misses:%s\n", segmentMisses.c_str());
            if (!windowMisses.empty()) std::printf("    window misses:%s\n", windowMisses.c_str());
        }
        std::fflush(stdout);
        allSegments.add(segments);
        allWindows.add(windows);
        ++s;
    }
    std::printf("all styles\n");
    print("segment", allSegments);
    print("window", allWindows);
    return 0;
}
