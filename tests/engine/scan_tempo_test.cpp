// Window tempos and the tempo-change rule.
#include "scan/tempo_change/comb_tempo.h"
#include "scan/tempo_change/tempo_change_detector.h"
#include "support/club_music.h"
#include "support/mix_signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

using namespace quillbarrow;
using namespace quillbarrow::scan;

namespace {

// Silent audio: no grid is ever valid, so a change is placed in the middle of its window.
const PlanarChannels& silentMix() {
    static const PlanarChannels channels{std::vector<float>(200 * kAnalysisRate, 0.0f)};
    return channels;
}

Findings changes(const std::vector<double>& tempos, const Findings& levels = {}) {
    Findings result;
    findTempoChanges(silentMix(), kAnalysisRate, tempos, Options{}, result, levels);
    return result;
}

} // namespace

TEST(TempoChanges, SmallChangesThatHold) {
    struct Case {
        std::vector<double> tempos;
        std::vector<double> starts;
    };
    const Case cases[] = {
        {{124, 124, 125, 126, 126}, {75.0}},   // the change lies in window 2
        {{124, 126, 126, 126}, {45.0}},        // window 1 itself is not compared
        {{124, 124, 124, 125.24, 125.24}, {}}, // +1 %: too small
        {{124, 124, 124, 136.4, 136.4}, {}},   // +10 %: another track, not a drift
        {{124, 124, 124, 126, 127}, {}},       // the next window moves on by 0.8 %
        {{124, 0, 124, 126, 126}, {}},         // a window without a tempo
        {{124, 124, 126}, {}},                 // fewer than four windows
        // One change is reported once: the two windows after it are not compared again, so
        // the second step (windows 2 → 4) is not seen.
        {{124, 124, 126, 126, 128.52, 128.52}, {45.0}},
        {{124, 126, 126, 126, 128, 128, 128}, {45.0, 135.0}},
    };
    for (const auto& c : cases) {
        const auto found = changes(c.tempos);
        ASSERT_EQ(found.size(), c.starts.size()) << c.tempos.size() << " windows";
        for (size_t k = 0; k < found.size(); ++k) {
            EXPECT_EQ(found[k].kind, kTempoChange);
            EXPECT_EQ(found[k].start, c.starts[k]);
            EXPECT_EQ(found[k].end, c.starts[k] + 10.0);
        }
    }
    const auto found = changes({124, 126, 126, 126});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].note, "124.0 → 126.0 BPM (+1.6 %), holding");
    EXPECT_NEAR(found[0].confidence, 0.5 + 20.0 * (126.0 / 124.0 - 1.0), 1e-12);
}

TEST(TempoChanges, AStepFollowedByTheNextTrackIsTheStepAlone) {
    // The tempo steps up 3 % inside window 1 and window 2 plays it whole; a track 1 % faster
    // comes in after it. The step is the change: 120 -> 123.6 around window 1, not 120 -> 124.8
    // where the next track comes in.
    const auto found = changes({120, 120, 123.6, 124.84, 124.84, 124.84});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].start, 45.0);
    EXPECT_EQ(found[0].note, "120.0 → 123.6 BPM (+3.0 %), holding");
    // A window between the two tempos that holds neither, or a move on below the hold ratio,
    // keeps the change where the rule finds it.
    EXPECT_EQ(changes({120, 120, 121, 123.6, 123.6})[0].note,
              "120.0 → 123.6 BPM (+3.0 %), holding");
    EXPECT_EQ(changes({120, 120, 120, 123.6, 124.0, 124.0})[0].start, 75.0);
}

TEST(TempoChanges, AChangeEarlyInTheWindowAfterIsPlacedThere) {
    // 124 -> 120.3 BPM at 68 s: window 2 (60-90 s) mostly plays the new tempo, so the rule finds
    // the change at window 1, and the sliding grids must reach into window 2 to place it.
    testaudio::MixPlan plan;
    plan.seconds = 150.0;
    plan.tempoChangeAt = 68.0;
    plan.bpmAfter = 120.3;
    plan.jumpSeconds = 0.0;
    const PlanarChannels mix{testaudio::mixdetail::track(plan, 0, 7, 0.0, plan.seconds)};
    Findings found;
    findTempoChanges(mix, kAnalysisRate, {124, 124, 120.3, 120.3, 120.3}, Options{}, found, {});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_LE(found[0].start, 68.0);
    EXPECT_GE(found[0].end, 68.0);
}

TEST(TempoChanges, WindowsReadInAnotherMetre) {
    // Over half-time drums the grid of some windows locks onto three quarters of the beat: the
    // step of +3 % holds though the windows after it read 113.5 (151.4 x 3/4), and the change
    // after those is found too, both in one metre.
    const auto found = changes({146.9, 146.9, 146.9, 151.4, 113.5, 113.5, 113.5, 110.1, 110.1});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].start, 75.0);
    EXPECT_NE(found[0].note.find("(+3.1 %)"), std::string::npos) << found[0].note;
    EXPECT_NE(found[1].note.find("(-3.0 %)"), std::string::npos) << found[1].note;
    EXPECT_EQ(changes({145, 145, 145, 149.4, 149.4, 112.0, 112.0})[0].note,
              "145.0 → 149.4 BPM (+3.0 %), holding");
    // A new track at another tempo is no change, however near a simple ratio of the old one it
    // lies; nor is one read in another metre for a single window.
    EXPECT_TRUE(changes({124, 124, 124, 95.5, 95.5, 95.5, 95.5}).empty());
    EXPECT_TRUE(changes({124, 124, 124, 93, 93, 93, 93}).empty());
    EXPECT_TRUE(changes({124, 124, 93, 124, 124, 124}).empty());
}

TEST(TempoChanges, WindowsReadSlowlyOverHalfTimeDrums) {
    // Half-time drums slow down 3 % at 130 s; the grids of the window holding the change and of
    // most windows after it lock onto three quarters of the beat, which alone would read the rest
    // of the mix as another track 27 % slower. Their bars show the beat, and the change is there.
    using testaudio::ClubStyle;
    std::vector<float> audio = testaudio::clubTrack(
        {ClubStyle::HalfTime, 149.4, 130.0, 0.25, 9, true, 5, false, false, -1, -1, 1.0, 0.0});
    const std::vector<float> after = testaudio::clubTrack(
        {ClubStyle::HalfTime, 144.9, 140.0, 0.0, 9, true, 6, false, false, -1, -1, 1.0, 0.0});
    audio.resize(static_cast<size_t>(130.0 * kAnalysisRate));
    audio.insert(audio.end(), after.begin(), after.end());
    const std::vector<double> tempos = {149.4, 149.4,  149.4,  149.4, 108.68,
                                        144.9, 108.68, 108.68, 108.68};
    Findings found;
    findTempoChanges({audio}, kAnalysisRate, tempos, Options{}, found, {});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].note.find("(-3.0 %)"), std::string::npos) << found[0].note;
    EXPECT_GE(found[0].end, 100.0);
    EXPECT_LE(found[0].start, 160.0);
}

TEST(TempoChanges, TwoWindowsMisreadEachTheirOwnWayAreNoChange) {
    // Steady music at 160 BPM whose windows 2 and 3 read 162.5 and 153.4 (a break, a riff
    // across the bar): the music after them plays the tempo it played before, and nothing
    // changed.
    EXPECT_TRUE(changes({160, 160, 162.5, 153.4, 159.7, 160, 160, 160}).empty());
    // A fader knocked for two windows plays one tempo in both and is put back: that is a
    // change still, as is a step that holds after a window between the tempos.
    EXPECT_EQ(changes({124, 124, 127.7, 127.7, 124, 124}).size(), 1u);
    EXPECT_EQ(changes({120, 120, 121, 123.6, 123.6, 123.6}).size(), 1u);
}

TEST(TempoChanges, NotNearASilence) {
    // The change of window 1 lies at 45 s; a silence within 20 s of 50 s suppresses it and the
    // windows after it are skipped as after a report.
    const std::vector<double> tempos = {124, 124, 126, 126, 128.52, 128.52};
    const Findings nearSilence = {Finding{kSilence, 60.0, 61.0, 0.5, "silence"}};
    EXPECT_TRUE(changes(tempos, nearSilence).empty());
    const Findings farSilence = {Finding{kSilence, 71.0, 72.0, 0.5, "silence"}};
    EXPECT_EQ(changes(tempos, farSilence).size(), 1u);
    // A stop of a breakdown, quiet for well under a second, leaves the deck running.
    const Findings breakdownStop = {Finding{kSilence, 60.0, 60.7, 0.35, "silence"}};
    EXPECT_EQ(changes(tempos, breakdownStop).size(), 1u);
}

TEST(TempoChanges, AFaderKnockedAndPutBackWithinAMinute) {
    // +3 % at 56 s, back to the old tempo at 89 s: window 2 alone plays the faster tempo. Both
    // steps are changes, each placed where the sliding grids see it.
    using testaudio::ClubStyle;
    const auto part = [](double bpm, double seconds, uint32_t seed) {
        return testaudio::clubTrack(
            {ClubStyle::House, bpm, seconds, 0.25, 9, true, seed, true, false, -1, -1, 1.0, 0.5});
    };
    std::vector<float> audio = part(124.0, 56.0, 3);
    for (const auto& [bpm, seconds] : {std::pair{127.72, 33.0}, std::pair{124.0, 61.0}}) {
        const std::vector<float> next = part(bpm, seconds, 3);
        audio.insert(audio.end(), next.begin(), next.end());
    }
    const std::vector<double> tempos = {124, 124, 127.72, 124, 124};
    Findings found;
    findTempoChanges({audio}, kAnalysisRate, tempos, Options{}, found, {});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NE(found[0].note.find("(+3.0 %)"), std::string::npos) << found[0].note;
    EXPECT_NE(found[1].note.find("(-2.9 %)"), std::string::npos) << found[1].note;
    EXPECT_LT(std::abs(found[0].start + 5.0 - 56.0), 10.0) << found[0].start;
    EXPECT_LT(std::abs(found[1].start + 5.0 - 89.0), 10.0) << found[1].start;
    // One window read apart with nothing in the audio behind it is no change at all.
    EXPECT_TRUE(changes(tempos).empty());
}

TEST(TempoChanges, AStepInTheOpeningOrClosingWindows) {
    // The window list has nothing before the first window nor after the last. A deck stepped
    // -3 % 13 s into the mix reads the new tempo in window 0 already; one stepped +3 % 140 s into
    // a 180-s mix reaches only the last window. The opening and closing seconds show both steps.
    using testaudio::ClubStyle;
    const auto part = [](double bpm, double seconds) {
        return testaudio::clubTrack(
            {ClubStyle::House, bpm, seconds, 0.25, 9, true, 4, true, false, -1, -1, 1.0, 0.5});
    };
    const auto joined = [&](std::initializer_list<std::pair<double, double>> parts) {
        std::vector<float> audio;
        for (const auto& [bpm, seconds] : parts) {
            const std::vector<float> next = part(bpm, seconds);
            audio.insert(audio.end(), next.begin(), next.end());
        }
        return PlanarChannels{audio};
    };
    struct Case {
        PlanarChannels mix;
        std::vector<double> tempos;
        double at;
        const char* change;
    };
    const Case cases[] = {
        {joined({{127.84, 13.0}, {124.0, 137.0}}), {124, 124, 124, 124, 124}, 13.0, "(-3.0 %)"},
        {joined({{124.0, 140.0}, {127.72, 40.0}}),
         {124, 124, 124, 124, 124, 127.72},
         140.0,
         "(+3.0 %)"},
    };
    for (const Case& c : cases) {
        Findings found;
        findTempoChanges(c.mix, kAnalysisRate, c.tempos, Options{}, found, {});
        ASSERT_EQ(found.size(), 1u) << c.change;
        EXPECT_NE(found[0].note.find(c.change), std::string::npos) << found[0].note;
        EXPECT_LT(std::abs(found[0].start + 5.0 - c.at), 10.0) << found[0].start;
    }
    // A step 8 s in, which the sliding grids place at 5 s, leaves too few seconds of the old tempo
    // for the onsets to read it: a record's intro may play a tempo of its own there, and the grids
    // alone do not make it a step.
    Findings early;
    findTempoChanges(joined({{127.84, 8.0}, {124.0, 142.0}}), kAnalysisRate,
                     {124, 124, 124, 124, 124}, Options{}, early, {});
    EXPECT_TRUE(early.empty()) << early.front().note << " at " << early.front().start;
    // Steady music reads its own tempo there: nothing changed.
    Findings steady;
    findTempoChanges(joined({{124.0, 150.0}}), kAnalysisRate, {124, 124, 124, 124, 124}, Options{},
                     steady, {});
    EXPECT_TRUE(steady.empty());
}

TEST(TempoChanges, WindowsThatReadSteadyMusicAtNeighbouringTempos) {
    // Steady house at 126.4 BPM whose windows read 127.84 and then 124.8 (the grids settling on
    // neighbouring values of the same music) is no change; the same readings over music that
    // really steps from 127.84 to 124.8 at 75 s are one.
    using testaudio::ClubStyle;
    const auto part = [](double bpm, double seconds) {
        return testaudio::clubTrack(
            {ClubStyle::House, bpm, seconds, 0.25, 9, true, 4, true, false, -1, -1, 1.0, 0.5});
    };
    const std::vector<double> tempos{127.84, 127.84, 127.84, 124.8, 124.8, 124.8};
    Findings steady;
    findTempoChanges({part(126.4, 180.0)}, kAnalysisRate, tempos, Options{}, steady, {});
    EXPECT_TRUE(steady.empty()) << steady.front().note;

    std::vector<float> stepped = part(127.84, 75.0);
    const std::vector<float> after = part(124.8, 105.0);
    stepped.insert(stepped.end(), after.begin(), after.end());
    Findings found;
    findTempoChanges({stepped}, kAnalysisRate, tempos, Options{}, found, {});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].note.find("(-2.4 %)"), std::string::npos) << found[0].note;
}

TEST(CombTempo, ReadsTheOnsetRateFinely) {
    // Onsets on every beat, with quieter off-beats, at rates a beat grid might round: the comb
    // reads each within 0.1 %; an envelope without onsets reads nothing.
    constexpr double kHop = 0.005;
    for (const double bpm : {98.3, 126.4, 131.6, 170.4}) {
        std::vector<float> envelope(static_cast<size_t>(20.0 / kHop), 0.0f);
        for (int n = 0;; ++n) {
            const auto k = static_cast<size_t>(std::lround((0.2 + n * 30.0 / bpm) / kHop));
            if (k >= envelope.size()) break;
            envelope[k] = n % 2 == 0 ? 1.0f : 0.4f;
        }
        const double read = combTempo(envelope, kHop, bpm * 0.95, bpm * 1.05);
        EXPECT_NEAR(read / bpm, 1.0, 0.001) << bpm;
    }
    EXPECT_EQ(combTempo(std::vector<float>(4000, 0.0f), kHop, 120.0, 130.0), 0.0);
    EXPECT_EQ(combTempo({}, kHop, 120.0, 130.0), 0.0);
}

TEST(WindowTempos, BeatGridPerWindowAndSegmentTempoForShortWindows) {
    testaudio::MixPlan plan;
    plan.planted = false;
    plan.seconds = 66.0;
    const PlanarChannels mix{testaudio::plantedMix(plan)};
    // Two whole windows and a 6-s tail window that keeps its segment tempo.
    const auto tempos = runTempoDetector(mix, kAnalysisRate, {123.0, 0.0, 99.0}, nullptr, 2);
    ASSERT_EQ(tempos.size(), 3u);
    EXPECT_NEAR(tempos[0], 124.0, 0.2); // hint 123 ± 3 %
    EXPECT_NEAR(tempos[1], 124.0, 0.2); // no hint: 120 ± 40 %
    EXPECT_EQ(tempos[2], 99.0);
    EXPECT_TRUE(runTempoDetector(mix, kAnalysisRate, {}, nullptr, 2).empty());
}
