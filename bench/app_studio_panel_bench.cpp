// The Transition Studio in the application: a 64-bar transition at 124 BPM rendered through the
// application state (two 4-minute decks, tempo-matched with key lock; best of three), one lane's
// repaint at 1200 × 105 points with both decks analysed (median of 300), and a kick snap of deck B
// with the sheet open, every observer's refresh included (worst of 200 beat nudges), against the
// 30 ms preview tick. Runs offscreen.
//
// Usage: app_studio_panel_bench
#include "bench_support.h"
#include "core/app_environment.h"
#include "core/transition_studio.h"
#include "shell/feature_models.h"
#include "studio/studio_state.h"
#include "studio/ui/studio_lane_painter.h"
#include "studio/ui/studio_sheet.h"
#include "support/studio_decks.h"
#include "support/test_audio.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

using namespace morrowdale;
using Deck = StudioState::Deck;

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kRate = 44100;
constexpr double kDeckSeconds = 240.0;
constexpr int kRenderRounds = 3;
constexpr int kPaints = 300;
constexpr int kSnaps = 200;
constexpr int kLaneWidth = 1200, kLaneHeight = 105;

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

template <typename T> std::optional<Outcome<T>> finish(QCoro::Task<Outcome<T>>&& task) {
    std::optional<Outcome<T>> out;
    auto wrapper = [&]() -> QCoro::Task<> { out = co_await std::move(task); };
    auto running = wrapper();
    // Sleeps until the next event, as the application's own loop does: a spinning loop would
    // take a core from the render it is timing.
    while (!out) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return out;
}

void row(const char* what, double millis, const char* target) {
    std::printf("%-58s %10.3f ms   (target %s)   %7.1f MiB\n", what, millis, target,
                bench::peakMemoryMiB());
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("MORROWDALE_AUDIO_OUTPUT", "silent", 1);
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    testaudio::TempDir dir;
    const std::string a = dir.file("deck a.wav"), b = dir.file("deck b.wav");
    testaudio::writeWav(a, testaudio::studioDeck({124.0, 220.0, true, 50.0, kDeckSeconds, kRate}),
                        kRate);
    testaudio::writeWav(b, testaudio::studioDeck({126.0, 196.0, false, 90.0, kDeckSeconds, kRate}),
                        kRate);

    AppEnvironment env;
    StudioState& studio = env.studio();
    if (!finish(env.transitionStudio().loadStudioDeck(QString::fromStdString(a), Deck::a))
             ->isDone() ||
        !finish(env.transitionStudio().loadStudioDeck(QString::fromStdString(b), Deck::b))
             ->isDone()) {
        std::fprintf(stderr, "analysis failed\n");
        return 1;
    }
    // 64 bars: 4 phrases of lead-in, the swap 4 phrases after B enters, 4 phrases of fade-out
    // and 4 of tail (one beat more for the bass handoff).
    TransitionSpec spec = studio.spec();
    spec.bpm = 124;
    spec.leadPhrases = 4;
    spec.inCurve.phrases = 4;
    spec.swapAtPhrase = 4;
    spec.outCurve.phrases = 4;
    spec.tailPhrases = 4;
    spec.a.phraseStart = 120;
    studio.setSpec(spec);
    std::printf("transition: %.1f s, %.1f bars at %.0f BPM\n", studio.timelineLength(),
                studio.timelineLength() / (4 * studio.beatSeconds()), studio.effectiveBPM());

    // Best of three renders of `base`, each with new transition settings so no render is reused.
    const auto bestRender = [&](TransitionSpec base) {
        double best = 1e9;
        for (int round = 0; round < kRenderRounds; ++round) {
            base.afterSwapAPercent = 90 - round;
            studio.setSpec(base);
            const auto start = Clock::now();
            const auto rendered = finish(env.transitionStudio().renderStudioTransition(false));
            const double millis = millisSince(start);
            if (!rendered->isDone()) {
                std::fprintf(stderr, "render failed: %s\n", qPrintable(rendered->text()));
                std::exit(1);
            }
            best = std::min(best, millis);
        }
        return best;
    };
    row("render 64 bars, both decks stretched, key lock (best of 3)", bestRender(spec),
        "<= 3000 ms");
    TransitionSpec varispeed = spec;
    varispeed.keylock = false;
    row("render 64 bars, both decks resampled, no key lock", bestRender(varispeed), "<= 3000 ms");
    TransitionSpec followA = spec;
    followA.bpm = 0; // the transition follows A: only B is stretched
    followA.a.bpm = 124;
    followA.b.bpm = 126;
    row("render 64 bars, only B stretched, key lock", bestRender(followA), "<= 3000 ms");
    // The transition tempo seeded from A's to hundredths of a BPM while A keeps its full
    // analysed tempo: A is a hair away from it, drifts by less than a millisecond over the
    // overlap and plays unstretched.
    TransitionSpec seeded = spec;
    seeded.bpm = std::round(spec.a.bpm * 100.0) / 100.0;
    row("render 64 bars at A's tempo to 1/100 BPM, key lock", bestRender(seeded), "<= 3000 ms");
    studio.setSpec(spec);

    studio.setTimelineZoomField(1.0);
    QImage image(kLaneWidth, kLaneHeight, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> paints;
    for (int i = 0; i < kPaints; ++i) {
        image.fill(Qt::black);
        QPainter painter(&image);
        const auto start = Clock::now();
        studioui::lane::draw(painter, studio, i % 2, kLaneWidth, kLaneHeight);
        paints.push_back(millisSince(start));
    }
    std::sort(paints.begin(), paints.end());
    row("lane repaint 1200 x 105, whole transition (median)", paints[paints.size() / 2], "<= 4 ms");
    row("lane repaint 1200 x 105, whole transition (95th pct)", paints[paints.size() * 95 / 100],
        "<= 4 ms");

    studioui::StudioSheet sheet(studioModel(env));
    sheet.show();
    QCoreApplication::processEvents();
    studio.setSnapToKicks(true);
    studio.setPreviewStart(studio.bEntrySeconds() + 8);
    double worstSnap = 0;
    for (int i = 0; i < kSnaps; ++i) {
        const auto start = Clock::now();
        studio.nudgeB((i % 2 ? -1 : 1) * studio.beatSeconds());
        worstSnap = std::max(worstSnap, millisSince(start));
    }
    row("kick snap with the sheet open (worst of 200)", worstSnap, "<= 30 ms, one tick");
    std::printf("kicks: A %zu, B %zu; last message: %s\n", studio.trackA()->kickTimes.size(),
                studio.trackB()->kickTimes.size(),
                qPrintable(studio.message().value_or(QString())));
    return 0;
}
