// Transition Studio renders of two 6-minute 44.1 kHz stereo decks (kicks over chords, written as
// float WAV files) with key lock, both decks tempo-matched: only the windows the transition
// uses, then the whole decks. Each figure is the best of kRounds end-to-end renders (loading,
// tempo matching, mixing, writing). Then a 64-bar transition rendered with each stretch engine
// (the faster one previews, the finer one renders what is kept), and the key-lock stretch alone
// of one deck's 64-bar window at 124 BPM (stereo, 124 → 126 BPM), with each engine.
#include "bench_support.h"
#include "model/available_cores.h"
#include "studio/time_stretch.h"
#include "studio/transition_renderer.h"
#include "support/test_audio.h"

#include <cmath>
#include <cstdio>
#include <numbers>

using namespace quillbarrow;

namespace {

constexpr uint32_t kRate = 44100;
constexpr double kDeckSeconds = 360.0;
constexpr int kRounds = 2;
constexpr double kWindowBars = 64;

PlanarChannels deck(double bpm, double rootHz) {
    PlanarChannels out(2, Channel(size_t(kDeckSeconds * kRate)));
    const double beat = 60.0 / bpm;
    for (size_t i = 0; i < out[0].size(); ++i) {
        const double t = double(i) / kRate;
        const double b = std::fmod(t, beat);
        const double kick =
            b < 0.15 ? 0.5 * std::sin(2 * std::numbers::pi * 55 * b) * std::exp(-b / 0.05) : 0.0;
        const double chord = 0.06 * (std::sin(2 * std::numbers::pi * rootHz * t) +
                                     std::sin(2 * std::numbers::pi * rootHz * 1.26 * t) +
                                     std::sin(2 * std::numbers::pi * rootHz * 1.5 * t));
        out[0][i] = float(kick + chord);
        out[1][i] = float(kick + 0.9 * chord);
    }
    return out;
}

} // namespace

int main() {
    testaudio::TempDir dir;
    const std::string a = dir.file("a.wav"), b = dir.file("b.wav"), out = dir.file("out.wav");
    testaudio::writeWav(a, deck(124, 220), kRate);
    testaudio::writeWav(b, deck(128, 196), kRate);
    // Out phrase 4:00 into A, in phrase 0:30 into B, both decks brought to 126 BPM, defaults for
    // the rest (2 lead phrases, swap after 2, 2 phrases out, 2 of tail).
    studio::TransitionRenderSpec spec;
    spec.bpm = 126;
    spec.keylock = true;
    spec.a = {a, 240.0, 124};
    spec.b = {b, 30.0, 128};

    std::printf("Transition Studio render, two %.0f s stereo decks at %u Hz, key lock, %u cores\n",
                kDeckSeconds, kRate, availableCores());
    std::printf("%-34s %14s %10s %12s %14s\n", "operation", "input", "time (s)", "x realtime",
                "peak mem (MiB)");
    for (auto scope : {studio::StretchScope::UsedWindows, studio::StretchScope::WholeDecks}) {
        double best = 1e9, rendered = 0.0;
        for (int round = 0; round < kRounds; ++round) {
            std::optional<Expected<studio::RenderedTransition>> result;
            const double t =
                bench::timeSeconds([&] { result = studio::renderTransition(spec, out, scope); });
            if (!*result) {
                std::printf("render failed: %s\n", result->message().c_str());
                return 1;
            }
            rendered = (*result)->end;
            best = std::min(best, t);
        }
        std::printf("%-34s %12.0f s %10.2f %12.1f %14.0f\n",
                    scope == studio::StretchScope::UsedWindows ? "render, used windows stretched"
                                                               : "render, whole decks stretched",
                    2 * kDeckSeconds, best, 2 * kDeckSeconds / best, bench::peakMemoryMiB());
        std::printf("  (%.1f s of transition written)\n", rendered);
    }

    // 64 bars: four phrases each of lead, B in before the swap, A out and tail.
    studio::TransitionRenderSpec long64 = spec;
    long64.leadPhrases = 4;
    long64.swapAtPhrase = 4;
    long64.inCurve.phrases = 4;
    long64.outCurve.phrases = 4;
    long64.tailPhrases = 4;
    for (auto engine : {studio::StretchEngine::Crisp, studio::StretchEngine::Finer}) {
        double best = 1e9, rendered = 0.0;
        for (int round = 0; round < kRounds; ++round) {
            std::optional<Expected<studio::RenderedTransition>> result;
            best = std::min(best, bench::timeSeconds([&] {
                                result = studio::renderTransition(
                                    long64, out, studio::StretchScope::UsedWindows, engine);
                            }));
            if (!*result) {
                std::printf("render failed: %s\n", result->message().c_str());
                return 1;
            }
            rendered = (*result)->end;
        }
        std::printf("%-34s %12.0f s %10.2f %12.1f %14.0f\n",
                    engine == studio::StretchEngine::Crisp ? "render 64 bars, faster engine"
                                                           : "render 64 bars, finer engine",
                    2 * kDeckSeconds, best, rendered / best, bench::peakMemoryMiB());
        std::printf("  (%.1f s of transition written; x realtime of the transition)\n", rendered);
    }

    const PlanarChannels source = deck(124, 220);
    const double factor = 126.0 / 124.0;
    const auto windowFrames = int64_t(kWindowBars * 4 * 60.0 / 126.0 * kRate);
    const int64_t from = 60 * kRate;
    for (auto engine : {studio::StretchEngine::Crisp, studio::StretchEngine::Finer}) {
        double best = 1e9;
        for (int round = 0; round < kRounds; ++round) {
            std::optional<Expected<studio::DeckWindow>> window;
            best = std::min(best, bench::timeSeconds([&] {
                                window = studio::timeStretchWindow(source, kRate, factor, from,
                                                                   from + windowFrames, engine);
                            }));
            if (!*window) {
                std::printf("stretch failed: %s\n", window->message().c_str());
                return 1;
            }
        }
        std::printf("%-34s %12.0f s %10.2f %12.1f %14.0f\n",
                    engine == studio::StretchEngine::Crisp ? "stretch 64 bars, crisp engine"
                                                           : "stretch 64 bars, finer engine",
                    double(windowFrames) / kRate, best, double(windowFrames) / kRate / best,
                    bench::peakMemoryMiB());
    }
    return 0;
}
