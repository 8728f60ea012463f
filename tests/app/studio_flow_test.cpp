// The Transition Studio as a person uses it, under a QCoreApplication with the real engine: two
// generated decks of known tempo and key are analysed into the studio, the transition settings take
// their values, the transition is rendered, and the rendering is taken apart again: B's entry,
// the bass swap, A's end and the length measured in the audio agree with what the studio shows.
// Then the rendering is handed on as a repair.
#include "app_environment_fixture.h"
#include "files/decode.h"
#include "playback/playback_engine.h"
#include "support/studio_decks.h"

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>

using namespace morrowdale;
using Deck = StudioState::Deck;

namespace {

constexpr uint32_t kRate = 44100;

// A at 124 BPM in A minor with a 50 Hz kick; B at 126 BPM in G major with a 90 Hz kick. A's A4
// (440 Hz) and B's G4 (392 Hz) belong to one deck each and lie well above the low kill.
const testaudio::StudioDeck kDeckA{124.0, 220.0, true, 50.0, 80.0, kRate};
const testaudio::StudioDeck kDeckB{126.0, 196.0, false, 90.0, 80.0, kRate};
constexpr double kToneA = 440.0;
constexpr double kToneB = 392.0;

struct Decks {
    QString a, b;
};

const Decks& decks() {
    static const Decks made{QString::fromStdString(apptest::writeTestWav(
                                "studio deck A.wav", studioDeck(kDeckA), kRate)),
                            QString::fromStdString(apptest::writeTestWav(
                                "studio deck B.wav", studioDeck(kDeckB), kRate))};
    return made;
}

template <typename T> Outcome<T> await(QCoro::Task<Outcome<T>>&& task) {
    std::optional<Outcome<T>> out;
    auto wrapper = [&]() -> QCoro::Task<> { out = co_await std::move(task); };
    auto running = wrapper();
    apptest::waitUntil([&] { return out.has_value(); });
    return out.value_or(Outcome<T>::failed(u"timed out"_qs));
}

constexpr double kHop = 0.05;
constexpr double kToneWindow = 0.25;

// The level of `freq` every kHop seconds, each over kToneWindow seconds centred there.
std::vector<double> levelCurve(const std::vector<float>& mono, double freq) {
    const size_t n = size_t(kToneWindow * kRate), hop = size_t(kHop * kRate);
    std::vector<double> out;
    for (size_t from = 0; from + n <= mono.size(); from += hop)
        out.push_back(testaudio::toneLevel(mono, from, n, freq, kRate));
    return out;
}

double timeOf(size_t i) {
    return double(i) * kHop + kToneWindow / 2;
}

double mean(const std::vector<double>& curve, double from, double to) {
    double sum = 0;
    int n = 0;
    for (size_t i = 0; i < curve.size(); ++i)
        if (timeOf(i) >= from && timeOf(i) < to) sum += curve[i], ++n;
    return n ? sum / n : 0.0;
}

// A fader's taper, percent → dB, the way mixers of the kind map their travel.
constexpr std::pair<double, double> kTaper[] = {{0, -60}, {10, -25}, {50, -10}, {90, -3}, {100, 0}};

double percentOfLevel(double db) {
    if (db <= kTaper[0].second) return 0;
    for (size_t i = 1; i < std::size(kTaper); ++i)
        if (db <= kTaper[i].second)
            return kTaper[i - 1].first + (db - kTaper[i - 1].second) *
                                             (kTaper[i].first - kTaper[i - 1].first) /
                                             (kTaper[i].second - kTaper[i - 1].second);
    return 100;
}

// The curve as fader percent, with the mean over [from, to) as the full (100 %) level.
std::vector<double> faderCurve(const std::vector<double>& curve, double from, double to) {
    const double full = mean(curve, from, to);
    std::vector<double> out;
    for (double v : curve) out.push_back(percentOfLevel(20 * std::log10(std::max(v, 1e-9) / full)));
    return out;
}

// Where a straight line through the curve's readings between `low` and `high` percent in the
// seconds [from, to) reaches 0 %: the start of a fade in or the end of a fade out, in percent
// linear in time. A least-squares line over all those readings: the tone readings wobble by a few
// percent (the other deck's partials and clicks), and two threshold crossings extrapolated to 0 %
// would move by a second with that wobble.
double zeroOfFade(const std::vector<double>& curve, double low, double high, double from,
                  double to) {
    double n = 0, st = 0, sp = 0, stt = 0, stp = 0;
    for (size_t i = 0; i < curve.size(); ++i)
        if (curve[i] >= low && curve[i] <= high && timeOf(i) >= from && timeOf(i) < to) {
            const double t = timeOf(i), p = curve[i];
            n += 1, st += t, sp += p, stt += t * t, stp += t * p;
        }
    if (n < 3) return -1;
    const double slope = (n * stp - st * sp) / (n * stt - st * st);
    const double offset = (sp - slope * st) / n;
    return -offset / slope;
}

// Level of `freq` per window of `window` seconds over the mono sum.
std::vector<double> levels(const std::vector<float>& mono, double freq, double window) {
    const size_t n = size_t(window * kRate);
    std::vector<double> out;
    for (size_t from = 0; from + n <= mono.size(); from += n)
        out.push_back(testaudio::toneLevel(mono, from, n, freq, kRate));
    return out;
}

} // namespace

TEST(StudioFlow, AnalyseRenderAndMeasureTheTransition) {
    AppEnvironment env(apptest::environment());
    StudioState& studio = env.studio();

    // Analysing: the decks' values land in the state and seed the transition settings.
    ASSERT_TRUE(await(env.transitionStudio().loadStudioDeck(decks().a, Deck::a)));
    ASSERT_TRUE(studio.trackA());
    const StudioTrackInfo a = *studio.trackA();
    EXPECT_NEAR(a.bpm, 124.0, 0.5);
    EXPECT_EQ(a.keyName(), u"Am"_qs);
    EXPECT_NEAR(a.duration, 80.0, 0.01);
    ASSERT_GE(a.phraseStarts.size(), 8u);
    EXPECT_GT(a.kickTimes.size(), 100u);
    EXPECT_EQ(studio.spec().a.file, decks().a.toStdString());
    EXPECT_EQ(studio.spec().a.phraseStart, a.phraseStarts[a.phraseStarts.size() - 3]);
    EXPECT_NEAR(studio.spec().bpm, 124.0, 0.5); // no mix open: A's own tempo
    EXPECT_EQ(studio.spec().bpm, std::round(a.bpm * 100) / 100);
    EXPECT_FALSE(studio.analyzing());

    ASSERT_TRUE(await(env.transitionStudio().loadStudioDeck(decks().b, Deck::b)));
    const StudioTrackInfo b = *studio.trackB();
    EXPECT_NEAR(b.bpm, 126.0, 0.5);
    EXPECT_EQ(b.keyName(), u"G"_qs);
    EXPECT_EQ(studio.spec().b.phraseStart, b.phraseStarts.at(1));
    EXPECT_EQ(studio.spec().bpm, std::round(a.bpm * 100) / 100); // seeded once only
    EXPECT_NEAR(studio.deckSpeed(Deck::b), studio.spec().bpm / b.bpm, 1e-12);

    // Shaping as in the sheet: A's cue two phrases earlier so A lasts through its fade, linear
    // fades so the entry and the end can be read off the levels.
    studio.stepPhraseStart(Deck::a, -2);
    TransitionSpec spec = studio.spec();
    spec.inCurve.shape = "linear";
    spec.outCurve.shape = "linear";
    studio.setSpec(spec);

    const auto rendered = await(env.transitionStudio().renderStudioTransition(false));
    ASSERT_TRUE(rendered) << rendered.text().toStdString();
    const StudioRenderResult r = rendered.value();
    ASSERT_TRUE(studio.currentRender());
    EXPECT_TRUE(studio.message()->startsWith(u"Rendered "_qs));
    EXPECT_FALSE(studio.rendering());
    // The render's points are the timeline's.
    EXPECT_NEAR(r.bEnter, studio.bEntrySeconds(), 0.05);
    EXPECT_NEAR(r.swap, studio.swapSeconds(), 0.05);
    EXPECT_NEAR(r.aEnd, studio.aEndSeconds(), 0.05);
    EXPECT_NEAR(r.end, studio.timelineLength(), 0.05);

    quillbarrow::decode::DecodedAudio out;
    ASSERT_TRUE(quillbarrow::decode::loadAudioFile(r.url.toStdString(), out));
    ASSERT_EQ(out.sampleRate, kRate);
    std::vector<float> mono(out.channels[0].size());
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = 0.5f * (out.channels[0][i] + out.channels.back()[i]);
    EXPECT_NEAR(double(mono.size()) / kRate, r.end, 0.05);

    const double beat = 60.0 / r.bpm;
    // The faders move linearly in percent, and a DJ fader's taper maps percent to level: read
    // back through the taper, B's tone rises from 0 % at its entry to 90 % at the swap and A's
    // falls from 90 % at its fade-out start to 0 % at its end. A line through each fade's
    // readings between 20 % and 80 % places it, and the line's ends are the entry and the end.
    const auto padA = faderCurve(levelCurve(mono, kToneA), r.bEnter - 8 * beat, r.bEnter);
    const auto padB = faderCurve(levelCurve(mono, kToneB), r.swap + beat, r.aEnd - 16 * beat);
    // Each fade is looked for from four beats before the render places it to four after.
    const double entry = zeroOfFade(padB, 20, 80, r.bEnter - 4 * beat, r.swap + 4 * beat);
    const double end = zeroOfFade(padA, 20, 80, r.aOutStart - 4 * beat, r.aEnd + 4 * beat);
    std::printf("entry %.3f (render %.3f), A end %.3f (render %.3f)\n", entry, r.bEnter, end,
                r.aEnd);
    EXPECT_NEAR(entry, r.bEnter, 0.5 * beat);
    EXPECT_NEAR(end, r.aEnd, 0.5 * beat);

    // The bass swap: A's kick leaves and B's arrives at the swap, measured beat by beat.
    const auto kickA = levels(mono, kDeckA.kickHz, beat);
    const auto kickB = levels(mono, kDeckB.kickHz, beat);
    const auto beatAt = [&](double t) { return size_t(t / beat); };
    double beforeA = 0, beforeB = 0, afterA = 0, afterB = 0;
    for (size_t i = beatAt(r.swap) - 6; i < beatAt(r.swap) - 1; ++i)
        beforeA += kickA[i], beforeB += kickB[i];
    for (size_t i = beatAt(r.swap) + 2; i < beatAt(r.swap) + 7; ++i)
        afterA += kickA[i], afterB += kickB[i];
    std::printf("A kick %.4f → %.4f, B kick %.4f → %.4f\n", beforeA, afterA, beforeB, afterB);
    EXPECT_LT(afterA, 0.25 * beforeA);
    EXPECT_GT(afterB, 3.0 * beforeB);
    size_t swapBeat = beatAt(r.bEnter) + 1;
    while (swapBeat < kickA.size() && kickA[swapBeat] > 0.3 * (beforeA / 5)) ++swapBeat;
    std::printf("swap measured at beat %zu = %.3f s (render %.3f)\n", swapBeat, swapBeat * beat,
                r.swap);
    EXPECT_NEAR(double(swapBeat) * beat, r.swap, 1.5 * beat);
}

TEST(StudioFlow, GuardsStaleRendersAndTheRepairHandOff) {
    AppEnvironment env(apptest::environment());
    StudioState& studio = env.studio();
    // Without both decks nothing renders.
    EXPECT_TRUE(await(env.transitionStudio().renderStudioTransition(false)).isRefused());
    ASSERT_TRUE(await(env.transitionStudio().loadStudioDeck(decks().a, Deck::a)));
    ASSERT_TRUE(await(env.transitionStudio().loadStudioDeck(decks().b, Deck::b)));

    // A file that is no audio: the engine's text, decks kept.
    const QString junk = apptest::sandboxPath() + u"/junk.wav"_qs;
    {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not audio at all");
    }
    const auto failed = await(env.transitionStudio().loadStudioDeck(junk, Deck::b));
    EXPECT_TRUE(failed.isFailed());
    EXPECT_EQ(*studio.message(), failed.text());
    EXPECT_EQ(studio.trackB()->url, decks().b);

    // A change while rendering: the notice, no render stored, the file removed.
    bool completed = false;
    auto rendering = env.transitionStudio().renderStudioTransition(
        false, [&](const StudioRenderResult&) { completed = true; });
    EXPECT_TRUE(studio.rendering());
    EXPECT_TRUE(
        await(env.transitionStudio().renderStudioTransition(false)).isRefused()); // one at a time
    TransitionSpec changed = studio.spec();
    changed.inCurve.phrases = 1;
    studio.setSpec(changed);
    std::optional<Outcome<StudioRenderResult>> stale;
    auto waiting = [&]() -> QCoro::Task<> { stale = co_await std::move(rendering); }();
    ASSERT_TRUE(apptest::waitUntil([&] { return stale.has_value(); }));
    EXPECT_EQ(stale->text(), u"Settings changed. Preview again to hear the updated transition."_qs);
    EXPECT_EQ(*studio.message(), stale->text());
    EXPECT_FALSE(completed);
    EXPECT_FALSE(studio.lastRender());

    // A two phrases earlier, as in the sheet, so the transition has all of A it needs (one that
    // runs past a deck's end is not handed on as a repair).
    studio.stepPhraseStart(Deck::a, -2);

    // With repairs asked and no mix open: the render is stored, the hand-off refused.
    QStringList handed;
    QObject::connect(&env.transitionStudio(), &TransitionStudio::transitionRepairRecordingReady,
                     [&](const QString& path) { handed.append(path); });
    const auto noMix = await(env.transitionStudio().renderStudioTransition(true));
    ASSERT_TRUE(noMix) << noMix.text().toStdString();
    EXPECT_TRUE(noMix.value().warning.isEmpty());
    EXPECT_TRUE(studio.currentRender());
    EXPECT_EQ(handed.count(), 0);

    // With a mix open the rendering is handed on and stays when the studio moves on.
    const std::string mix = apptest::writeTestWav(
        "studio mix.wav", testaudio::sine(440, 0.3, kRate, kRate * 20), kRate);
    ASSERT_TRUE(await(env.opening().open(QString::fromStdString(mix))));
    ASSERT_TRUE(apptest::settle(env));
    const QString replaced = noMix.value().url;
    const auto withMix = await(env.transitionStudio().renderStudioTransition(true));
    ASSERT_TRUE(withMix);
    EXPECT_FALSE(QFile::exists(replaced)); // the older rendering was no longer current
    ASSERT_EQ(handed.count(), 1);
    const QString path = handed.at(0);
    EXPECT_EQ(path, withMix.value().url);
    changed.tailPhrases = 3;
    studio.setSpec(changed);
    EXPECT_TRUE(QFile::exists(path));

    // A transition that needs more of B than B has renders (to hear, to save) but does not
    // become a repair: its silent end would go into the mix.
    TransitionSpec late = studio.spec();
    late.b.phraseStart = studio.trackB()->duration - 5.0;
    studio.setSpec(late);
    const auto tooLong = await(env.transitionStudio().renderStudioTransition(true));
    EXPECT_TRUE(tooLong.isRefused());
    EXPECT_EQ(handed.count(), 1);
    ASSERT_TRUE(studio.message());
    EXPECT_TRUE(studio.message()->startsWith(u"The transition needs "_qs))
        << studio.message()->toStdString();
    EXPECT_TRUE(studio.message()->contains(u"Not added as a repair"_qs));
    EXPECT_TRUE(studio.currentRender());
}

TEST(StudioFlow, OnlyOnePlayerPlaysAtATime) {
    setenv("MORROWDALE_AUDIO_OUTPUT", "silent", 1);
    AppEnvironment env(apptest::environment());
    StudioState& studio = env.studio();
    // Long enough that the mix cannot play out while a busy machine runs the test: the silent
    // output advances with the clock, and a mix played to its end stops by itself.
    const std::string mix = apptest::writeTestWav(
        "studio player mix.wav", testaudio::sine(440, 0.3, kRate / 2, kRate / 2 * 300), kRate / 2);
    ASSERT_TRUE(await(env.opening().open(QString::fromStdString(mix))));
    ASSERT_TRUE(apptest::settle(env));
    env.playback().play(0);
    ASSERT_TRUE(env.playback().isPlaying());
    // A studio preview pauses the mix…
    QFuture<void> starting = studio.startPlayback(decks().a, std::nullopt, false, 10.0);
    EXPECT_FALSE(env.playback().isPlaying());
    ASSERT_TRUE(apptest::waitUntil([&] { return starting.isFinished(); }));
    ASSERT_TRUE(studio.playing());
    EXPECT_FALSE(env.playback().isPlaying());
    // …and playing the mix stops the preview, also while the preview's file is still being
    // read: that preview never starts.
    env.playback().play();
    EXPECT_FALSE(studio.playing());
    QFuture<void> abandoned = studio.startPlayback(decks().a, std::nullopt, false, 10.0);
    env.playback().play();
    EXPECT_FALSE(studio.playing());
    ASSERT_TRUE(apptest::waitUntil([&] { return abandoned.isFinished(); }));
    EXPECT_FALSE(studio.playing());
    EXPECT_TRUE(env.playback().isPlaying());
    env.playback().pause();
    // Showing the studio pauses the mix; dismissing it stops the preview.
    env.transitionStudio().setShowStudio(true);
    EXPECT_FALSE(env.playback().isPlaying());
    studio.startPlayback(decks().a, std::nullopt, false, 10.0);
    env.transitionStudio().setShowStudio(false);
    EXPECT_FALSE(studio.playing());
}
