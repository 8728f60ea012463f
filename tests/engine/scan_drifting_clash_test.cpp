// Beat clashes whose second deck drifts: an incoming track left 1 … 1.5 % fast or slow, its beats
// moving steadily through the outgoing track's, and the single tracks and steady pairs of hit
// trains that must not read as one.
#include "scan/clash/drifting_clash.h"
#include "scan/timing/timing_detectors.h"
#include "support/clash_music.h"

#include <gtest/gtest.h>

#include <string>

using namespace quillbarrow;
using namespace quillbarrow::scan;
using testaudio::ClubStyle;

namespace {

constexpr double kSeconds = 100.0;
constexpr double kFrom = 32.0, kTo = 56.0, kFade = 4.0;

// `style` at `bpm` with the same style laid over [kFrom, kTo) at `speed` times the tempo,
// starting a fifth of a beat late, at `level`.
testaudio::ClubClash driftingClash(ClubStyle style, double bpm, double speed, double level) {
    testaudio::ClubClash c =
        testaudio::sameStyleClash(style, bpm, kSeconds, bpm * speed, 0.25 + 0.2 * 60.0 / bpm);
    c.from = kFrom;
    c.to = kTo;
    c.fade = kFade;
    c.level = level;
    return c;
}

// Peaks of a 16-s stretch of a millisecond envelope: one train on every beat of `bpm` and a
// second one `offset` beats later whose beat is (1 + rate) times as long, struck on every
// `every`-th of its beats at `level` of the first.
std::vector<OnsetPeak> twoTrains(double bpm, double offset, double rate, double level,
                                 int every = 1) {
    constexpr double kFirst = 20000.0, kLength = 16000.0;
    const double beat = 60000.0 / bpm;
    std::vector<OnsetPeak> peaks;
    for (double at = kFirst + 10.0; at < kFirst + kLength; at += beat) peaks.push_back({at, 1.0});
    int n = 0;
    for (double at = kFirst + offset * beat; at < kFirst + kLength; at += beat * (1.0 + rate))
        if (n++ % every == 0) peaks.push_back({at, level});
    return peaks;
}

} // namespace

// Half as loud as the track it drifts through, the other track's hits smear over a quarter of a
// beat in each fixed window, which then reads no second phase; at full level the fixed windows
// see part of it, and the drift widens that clash rather than adding another.
TEST(DriftingBeatClashes, FoundFastOrSlow) {
    struct Case {
        ClubStyle style;
        double bpm, speed, level;
    };
    const Case cases[] = {
        {ClubStyle::House, 124.0, 1.015, 0.6},  {ClubStyle::House, 124.0, 0.985, 0.6},
        {ClubStyle::Techno, 130.0, 1.015, 0.6}, {ClubStyle::Techno, 130.0, 0.985, 0.6},
        {ClubStyle::House, 124.0, 1.01, 1.0},
    };
    for (const Case& c : cases) {
        const auto mono = testaudio::clubClash(driftingClash(c.style, c.bpm, c.speed, c.level));
        Findings found;
        findBeatClashes({mono}, kAnalysisRate, std::vector<double>(4, c.bpm), Options{}, found);
        const std::string name = std::string(testaudio::clubStyleName(c.style)) + " at " +
                                 std::to_string(c.speed) + " level " + std::to_string(c.level);
        ASSERT_EQ(found.size(), 1u) << name;
        EXPECT_EQ(found[0].kind, kBeatClash) << name;
        EXPECT_GE(found[0].start, kFrom - kFade - 8.0) << name;
        EXPECT_LE(found[0].end, kTo + kFade + 8.0) << name;
        EXPECT_GE(found[0].end - found[0].start, 12.0) << name;
        EXPECT_GE(found[0].confidence, 0.75) << name;
    }
}

// A track read against a tempo 1 % off drifts as a whole: no train stays on the window's beat,
// so there is no steady train for another to drift against.
TEST(DriftingBeatClashes, NoneInOneTrackReadAtAWrongTempo) {
    for (const auto& [style, bpm] :
         {std::pair{ClubStyle::House, 124.0}, {ClubStyle::Techno, 130.0}}) {
        const auto mono = testaudio::clubTrack({style, bpm, kSeconds, 0.25, 9, true, 3});
        for (const double off : {0.99, 1.01}) {
            Findings found;
            findBeatClashes({mono}, kAnalysisRate, std::vector<double>(4, bpm * off), Options{},
                            found);
            EXPECT_TRUE(found.empty()) << testaudio::clubStyleName(style) << " read at " << off;
        }
    }
}

// A loop left running replays one recording: however its hits fall, they follow one beat.
TEST(DriftingBeatClashes, NoneInALoopLeftRunning) {
    for (const auto& [style, bpm] :
         {std::pair{ClubStyle::House, 124.0}, {ClubStyle::Techno, 130.0}}) {
        for (const int beats : {1, 2, 4, 8}) {
            auto mono = testaudio::clubTrack({style, bpm, kSeconds, 0.25, 9, true, 5});
            const double beat = 60.0 / bpm;
            const auto first =
                static_cast<size_t>(std::llround((0.25 + 52 * beat) * kAnalysisRate));
            const auto cycle =
                static_cast<size_t>(std::llround((0.25 + (52 + beats) * beat) * kAnalysisRate)) -
                first;
            for (size_t c = 1; c < static_cast<size_t>(48 / beats); ++c) // 48 beats in all
                for (size_t j = 0; j < cycle && first + c * cycle + j < mono.size(); ++j)
                    mono[first + c * cycle + j] = mono[first + j];
            const auto envelope = clashOnsetEnvelope({mono}, kAnalysisRate, 11);
            const double u = 11.0 / kAnalysisRate;
            EXPECT_TRUE(
                driftingClashRuns(envelope, u, kSeconds, std::vector<double>(4, bpm), 20.0).empty())
                << testaudio::clubStyleName(style) << " loop of " << beats << " beats";
        }
    }
}

TEST(DriftingBeatClashes, ReadFromTwoTrains) {
    struct Case {
        const char* name;
        double bpm; // of the window
        std::vector<OnsetPeak> peaks;
        bool drifting;
        double rate;
    };
    const Case cases[] = {
        {"1 % fast", 124.0, twoTrains(124.0, 0.3, -0.01, 0.8), true, -0.01},
        {"1.5 % slow", 124.0, twoTrains(124.0, 0.7, 0.015, 0.8), true, 0.015},
        {"2 % fast at 174 BPM", 174.0, twoTrains(174.0, 0.3, -0.02, 0.6), true, -0.02},
        // A single track's off-beat hats: a second train, but a steady one.
        {"steady off-beat", 124.0, twoTrains(124.0, 0.5, 0.0, 0.8), false, 0.0},
        {"every other beat", 124.0, twoTrains(124.0, 0.3, -0.01, 0.8, 2), false, 0.0},
        {"too quiet", 124.0, twoTrains(124.0, 0.3, -0.01, 0.15), false, 0.0},
        // Both trains drift alike: the window's tempo is off, not a second deck.
        {"all drifting", 124.0, twoTrains(124.0 * 1.01, 0.3, 0.0, 0.8), false, 0.0},
    };
    for (const Case& c : cases) {
        const DriftReading r = readDrift(c.peaks, 20000.0, 36000.0, 60000.0 / c.bpm);
        EXPECT_EQ(r.drifting, c.drifting) << c.name;
        // Windows of one drift are linked while their rates agree within half a percent.
        if (c.drifting) EXPECT_NEAR(r.rate, c.rate, 0.005) << c.name;
    }
    EXPECT_FALSE(readDrift({}, 20000.0, 36000.0, 484.0).drifting);
    EXPECT_FALSE(readDrift(twoTrains(124.0, 0.3, -0.01, 0.8), 20000.0, 36000.0, 0.0).drifting);
}
