// Drums of another deck laid a little off a breakbeat's sixteenths: their hats and snares sound
// in a phase of the beat that the music either side does not play. A grid that moved for good,
// a fill on the track's own sixteenths and a plain stretch add no such phase.
#include "scan/clash/clash_drums_added.h"
#include "support/club_music.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace quillbarrow;
using namespace quillbarrow::scan;
namespace club = testaudio::clubdetail;

namespace {

constexpr uint32_t kRate = 11025;
constexpr int32_t kHop = 11;
constexpr double kBpm = 170.0;
constexpr double kSeconds = 90.0;
constexpr double kFrom = 36.0, kTo = 54.0; // where the stretch under test sounds
// Drums laid over for half a minute: every window inside has them in the music next to it too.
constexpr double kLongSeconds = 250.0;
constexpr double kLongFrom = 164.0, kLongTo = 198.0;
constexpr double kLateSeconds = 180.0; // where a tempo read a little off may start
// 0.703 of a beat: just under three sixteenths, as drums dropped in by ear a little early land.
constexpr double kOffBeats = 0.703;

enum class Stretch {
    Plain,
    Added,  // another kit's hats and snares kOffBeats late over [kFrom, kTo)
    Moved,  // the whole track moved by that much from kFrom on, for good
    OnGrid, // a fill: extra snares on the track's own sixteenths over [kFrom, kTo)
};

// A breakbeat: kicks on the one and the second eighth of beat three, snares on two and four,
// hats on every sixteenth, the stretch as asked.
std::vector<float> track(Stretch stretch, double from = kFrom, double to = kTo,
                         double seconds = kSeconds, double addedGain = 1.0) {
    std::vector<float> out(static_cast<size_t>(seconds * kRate), 0.0f);
    const double beat = 60.0 / kBpm, sixteenth = beat / 4.0;
    uint32_t s = 9;
    for (int n = 0; (n + 1) * sixteenth < seconds - 1.0; ++n) {
        double at = 0.2 + n * sixteenth;
        const bool inside = at >= from && at < to;
        if (stretch == Stretch::Moved && at >= from) at += kOffBeats * beat;
        const int step = n % 16;
        const double vary = 0.9 + 0.2 * club::uniform(s);
        club::noiseHit(out, at, (step % 2 ? 0.15 : 0.25) * vary, 0.03, true, s);
        if (step == 0 || step == 10) club::kick(out, at, 0.8 * vary, 50.0, 0.12);
        if (step == 4 || step == 12) club::noiseHit(out, at, 0.6 * vary, 0.08, false, s);
        if (!inside) continue;
        if (stretch == Stretch::OnGrid && step % 2 == 1)
            club::noiseHit(out, at, 0.5 * vary, 0.06, false, s);
        if (stretch == Stretch::Added) {
            const double late = at + kOffBeats * beat;
            club::noiseHit(out, late, (step % 2 ? 0.12 : 0.2) * addedGain * vary, 0.03, true, s);
            if (step == 4 || step == 12)
                club::noiseHit(out, late, 0.45 * addedGain * vary, 0.08, false, s);
        }
    }
    return out;
}

// `lateBpm`: the tempo read from kLateSeconds on; `heardApart` gets the trains that stand clear;
// `rises`: the rises read already (else the trains read them as they go).
Findings clashesIn(const std::vector<float>& mono, double lateBpm = kBpm,
                   std::vector<std::pair<double, double>>* heardApart = nullptr,
                   const std::vector<float>* rises = nullptr) {
    std::vector<double> tempos(mono.size() / kRate / 30 + 1, kBpm);
    for (size_t k = static_cast<size_t>(kLateSeconds / 30); k < tempos.size(); ++k)
        tempos[k] = lateBpm;
    const std::vector<float> env(mono.size() / kHop, 0.0f); // no replays to read
    Findings findings;
    addAddedDrumTrains(mono, kRate, kHop, env, tempos, 20.0, findings, rises, heardApart);
    return findings;
}

} // namespace

TEST(AddedDrums, ATrainOffTheSixteenthsIsFoundWhereItSounds) {
    const auto added = clashesIn(track(Stretch::Added));
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].kind, kBeatClash);
    EXPECT_LT(added[0].start, kTo);
    EXPECT_GT(added[0].end, kFrom);
    EXPECT_GE(added[0].start, kFrom - 8.0);
    EXPECT_LE(added[0].end, kTo + 8.0);

    const struct {
        Stretch stretch;
        const char* what;
    } quiet[] = {{Stretch::Plain, "a plain breakbeat"},
                 {Stretch::Moved, "a grid moved for good"},
                 {Stretch::OnGrid, "a fill on the track's own sixteenths"}};
    for (const auto& [stretch, what] : quiet)
        EXPECT_TRUE(clashesIn(track(stretch)).empty()) << what;
}

// Drums laid over for longer than a window and its gaps sound in the music next to every window
// inside; the music further out shows the track without them. Moved for good from the same
// place, the grid adds nothing there.
TEST(AddedDrums, ALongTrainIsJudgedAgainstTheMusicFurtherOut) {
    const auto added = clashesIn(track(Stretch::Added, kLongFrom, kLongTo, kLongSeconds));
    ASSERT_EQ(added.size(), 1u);
    EXPECT_LT(added[0].start, kLongTo);
    EXPECT_GT(added[0].end, kLongFrom);
    EXPECT_GE(added[0].start, kLongFrom - 8.0);
    EXPECT_LE(added[0].end, kLongTo + 8.0);
    // Read on a tempo 0.01 % off from kLateSeconds on, the fold counted from the start of the
    // audio puts the same phase some bins further on there: it is still one train.
    const auto across =
        clashesIn(track(Stretch::Added, kLongFrom, kLongTo, kLongSeconds), kBpm + 0.02);
    ASSERT_EQ(across.size(), 1u);
    EXPECT_LT(across[0].start, kLateSeconds - 4.0);
    EXPECT_GT(across[0].end, kLateSeconds + 8.0);
    EXPECT_TRUE(clashesIn(track(Stretch::Moved, kLongFrom, kLongTo, kLongSeconds)).empty());
    EXPECT_TRUE(clashesIn(track(Stretch::OnGrid, kLongFrom, kLongTo, kLongSeconds)).empty());
}

TEST(AddedDrums, HighBandRisesMarkHatsAndBearBadInput) {
    std::vector<float> mono(kRate, 0.0f);
    uint32_t s = 3;
    club::noiseHit(mono, 0.5, 0.5, 0.03, true, s);
    const auto rises = highBandRises(mono, kRate, kHop, 5);
    ASSERT_EQ(rises.size(), mono.size() / kHop);
    const auto top = std::max_element(rises.begin(), rises.end()) - rises.begin();
    EXPECT_NEAR(static_cast<double>(top) * kHop / kRate, 0.5, 0.01);

    EXPECT_TRUE(highBandRises({}, kRate, kHop, 5).empty());
    EXPECT_TRUE(highBandRises(mono, 0, kHop, 5).empty());
    std::vector<float> broken(static_cast<size_t>(60 * kRate),
                              std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE(clashesIn(broken).empty());
    EXPECT_TRUE(clashesIn({}).empty());
    EXPECT_EQ(addedTrain(rises, 10, 5, 30.0, 0.001).bin, -1);
}

// A long train standing above the sides is marked as heard apart over where it was found; music
// without one, or with a fill on the track's own sixteenths, marks nothing.
TEST(AddedDrums, ClearTrainsAreMarkedHeardApart) {
    std::vector<std::pair<double, double>> heard;
    const auto added =
        clashesIn(track(Stretch::Added, kLongFrom, kLongTo, kLongSeconds), kBpm, &heard);
    ASSERT_EQ(added.size(), 1u);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_DOUBLE_EQ(heard[0].first, added[0].start);
    EXPECT_DOUBLE_EQ(heard[0].second, added[0].end);

    for (const Stretch stretch : {Stretch::Plain, Stretch::OnGrid}) {
        heard.clear();
        EXPECT_TRUE(
            clashesIn(track(stretch, kLongFrom, kLongTo, kLongSeconds), kBpm, &heard).empty());
        EXPECT_TRUE(heard.empty());
    }
}

// A run of windows that held the added phase: two clear windows report it over themselves, a
// longer faint run needs one clear window (busy hats of a track alone stand faintly apart
// window after window), and only runs of three windows or more that stand out on average are
// heard apart.
TEST(AddedDrums, RunsAreReportedByTheirClearWindows) {
    struct Case {
        const char* what;
        std::vector<double> excess; // windows 4 s apart from 100 s
        bool reported;
        double start, end;
        bool heardApart;
    };
    const Case cases[] = {
        {"two clear windows", {0.08, 0.09}, true, 100.0, 112.0, false},
        {"one clear window", {0.09}, false, 0, 0, false},
        {"faint edges left out", {0.06, 0.08, 0.09, 0.055}, true, 104.0, 116.0, false},
        {"a faint run one clear window holds up", {0.06, 0.08, 0.055}, true, 100.0, 116.0, true},
        {"two faint windows and a clear one", {0.06, 0.08}, false, 0, 0, false},
        {"a long faint run alone", {0.056, 0.054, 0.062, 0.06}, false, 0, 0, false},
        {"a long clear run", {0.12, 0.2, 0.15}, true, 100.0, 116.0, true},
        {"clear but too short to stand apart", {0.2, 0.2}, true, 100.0, 112.0, false},
        {"long but faint on average", {0.052, 0.072, 0.051}, true, 100.0, 116.0, false},
        {"nothing", {}, false, 0, 0, false},
    };
    for (const Case& c : cases) {
        std::vector<AddedWindow> run;
        for (size_t k = 0; k < c.excess.size(); ++k)
            run.push_back({100.0 + 4.0 * static_cast<double>(k), c.excess[k]});
        const AddedRun r = addedRunOf(run);
        EXPECT_EQ(r.reported, c.reported) << c.what;
        EXPECT_EQ(r.heardApart, c.heardApart) << c.what;
        if (!c.reported) continue;
        EXPECT_DOUBLE_EQ(r.start, c.start) << c.what;
        EXPECT_DOUBLE_EQ(r.end, c.end) << c.what;
    }
}

// Soft drums brought in for 12 s and taken out: two windows hold them, too few to stand apart on
// average, but the music either side lacks their phase, so they are heard apart.
TEST(AddedDrums, ATrainThatComesAndGoesIsHeardApart) {
    std::vector<std::pair<double, double>> heard;
    const auto added =
        clashesIn(track(Stretch::Added, kFrom, kFrom + 12.0, kSeconds, 0.5), kBpm, &heard);
    ASSERT_EQ(added.size(), 1u);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_DOUBLE_EQ(heard[0].first, added[0].start);
    EXPECT_DOUBLE_EQ(heard[0].second, added[0].end);
    EXPECT_LT(added[0].end - added[0].start, 16.0);
}

// The trains read the rises a little ahead of the windows and let go of them behind, keeping
// only the stretches the passed windows read again: what they find is what the whole mix's rises
// give, to the bit, and the values kept are those the whole reading gives.
TEST(AddedDrums, RisesReadAsTheWindowsGoGiveWhatTheWholeMixGives) {
    const auto mono = track(Stretch::Added, kLongFrom, kLongTo, kLongSeconds);
    const std::vector<float> whole = addedDrumRises(mono, kRate, kHop);
    const int32_t riseHops = 5; // 5 ms at 11025 Hz with 11-sample hops, as the trains read them
    ASSERT_EQ(whole, highBandRises(mono, kRate, kHop, riseHops));
    HighBandRiseStream stream(mono, kRate, kHop, riseHops);
    const auto values = stream.values();
    ASSERT_EQ(values.size(), whole.size());
    const size_t half = whole.size() / 2, quarter = whole.size() / 4;
    stream.readTo(half);
    stream.letGo(0, quarter);
    stream.readTo(whole.size());
    // The page the let-go stretch ends in is kept whole.
    EXPECT_EQ(std::memcmp(values.data() + quarter, whole.data() + quarter,
                          (whole.size() - quarter) * sizeof(float)),
              0);

    struct Case {
        const char* what;
        std::vector<float> mono;
        double lateBpm;
    };
    const Case cases[] = {
        {"a long train", mono, kBpm},
        {"a long train across a tempo read a little off", mono, kBpm + 0.02},
        {"a train that comes and goes",
         track(Stretch::Added, kLongFrom, kLongFrom + 12.0, kLongSeconds, 0.5), kBpm},
        {"a plain breakbeat", track(Stretch::Plain, kLongFrom, kLongTo, kLongSeconds), kBpm},
    };
    for (const Case& c : cases) {
        const std::vector<float> read = addedDrumRises(c.mono, kRate, kHop);
        std::vector<std::pair<double, double>> heardStreamed, heardWhole;
        const Findings streamed = clashesIn(c.mono, c.lateBpm, &heardStreamed);
        const Findings fromWhole = clashesIn(c.mono, c.lateBpm, &heardWhole, &read);
        ASSERT_EQ(streamed.size(), fromWhole.size()) << c.what;
        for (size_t k = 0; k < streamed.size(); ++k) {
            EXPECT_EQ(streamed[k].start, fromWhole[k].start) << c.what;
            EXPECT_EQ(streamed[k].end, fromWhole[k].end) << c.what;
            EXPECT_EQ(streamed[k].confidence, fromWhole[k].confidence) << c.what;
        }
        EXPECT_EQ(heardStreamed, heardWhole) << c.what;
    }
}

// The trains may start before the clash envelope is read: they wait for it where a window first
// needs it, and leave with no finding when it never comes.
TEST(AddedDrums, TrainsWaitForTheEnvelopeAndLeaveWhenItNeverComes) {
    const auto mono = track(Stretch::Added);
    const std::vector<double> tempos(mono.size() / kRate / 30 + 1, kBpm);
    const std::vector<float> env(mono.size() / kHop, 0.0f);
    for (const bool comes : {true, false}) {
        int asked = 0;
        Findings findings;
        addAddedDrumTrains(mono, kRate, kHop, env, tempos, 20.0, findings, nullptr, nullptr, [&] {
            ++asked;
            return comes;
        });
        EXPECT_EQ(asked, 1) << comes;
        EXPECT_EQ(findings.size(), comes ? clashesIn(mono).size() : 0u) << comes;
    }
}
