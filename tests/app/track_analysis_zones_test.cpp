/*
 * Checks how per-window tempo and key answers become zones, and how a track's analysis is then
 * read at a frame. The builders take answers in window order, give answer i the frames from i
 * window lengths on, join neighbours that match, and let unusable answers leave gaps.
 * TrackAnalysis holds such zones beside track-wide values: a lookup takes the zone covering the
 * frame and falls back to the track-wide value elsewhere. The last test covers reset and its
 * notifications. Zone expectations are in frames, with the end exclusive.
 */
#include "host/host_bridge.h"
#include "host/track_analysis.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <limits>

using namespace morrowdale;

namespace {

constexpr int64_t kRate = 44100;
constexpr int64_t kW = 1323000; // 30 s at 44100 Hz
// Three whole windows and part of a fourth: 3 × 1,323,000 = 3,969,000, which leaves 1,031,000
// frames. A zone that ends with the fourth answer therefore ends at kTotal, not at 4 × kW.
constexpr int64_t kTotal = 5000000;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

TEST(TrackAnalysisZones, TempoZones) {
    struct Case {
        const char* name;
        std::vector<double> tempi;
        int64_t total;
        QList<BPMZone> expected;
    };
    // A tempo joins the running zone by its distance from that zone's first tempo, not from the
    // window before. So 120, 121, 122 stay together, while 123 starts a new zone although it is
    // only 1 away from 122. A distance of 2 still joins (120 and 122); 2.1 does not (120 and
    // 117.9).
    const Case cases[] = {
        {"a window of no tempo leaves a gap; the last zone reaches the end",
         {120, 121, 0, 122},
         kTotal,
         {{0, 2 * kW, 120}, {3 * kW, kTotal, 122}}},
        {"3 BPM apart: two zones", {120, 123}, kTotal, {{0, kW, 120}, {kW, kTotal, 123}}},
        {"a run keeps its first tempo",
         {120, 122, 124},
         kTotal,
         {{0, 2 * kW, 120}, {2 * kW, kTotal, 124}}},
        {"a slow drift stays three windows",
         {120, 121, 122, 123},
         4 * kW,
         {{0, 3 * kW, 120}, {3 * kW, 4 * kW, 123}}},
        {"a drift downwards too",
         {120, 118, 117.9},
         kTotal,
         {{0, 2 * kW, 120}, {2 * kW, kTotal, 117.9}}},
        {"a last window cut short by the end", {128, 128}, kW + kW / 2, {{0, kW + kW / 2, 128}}},
        {"a gap at the start stays", {0, 0, 125}, kTotal, {{2 * kW, kTotal, 125}}},
        {"negative, NaN and infinite tempi count as none",
         {-120, kNaN, std::numeric_limits<double>::infinity(), 126},
         kTotal * 2,
         {{3 * kW, kTotal * 2, 126}}},
        {"no tempo anywhere", {0, 0, 0}, kTotal, {}},
        {"no answers", {}, kTotal, {}},
        {"windows starting past the end are ignored",
         {120, 130, 140},
         kW + 10,
         {{0, kW, 120}, {kW, kW + 10, 130}}},
        {"no frames", {120}, 0, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(makeBPMZones(c.tempi, kRate, c.total, 30.0), c.expected) << c.name;
    }
}

TEST(TrackAnalysisZones, NoWindowNoZones) {
    struct Case {
        int64_t rate;
        double seconds;
    };
    // None of these gives a window of at least one frame. The last is positive but still too
    // short: 1e-6 s × 44,100 Hz = 0.0441 frames, which truncates to 0.
    for (const Case& c : {Case{0, 30.0}, Case{-44100, 30.0}, Case{44100, 0.0}, Case{44100, -30.0},
                          Case{44100, kNaN}, Case{44100, 1e-6}}) {
        EXPECT_TRUE(makeBPMZones({120, 120}, c.rate, kTotal, c.seconds).isEmpty())
            << c.rate << " Hz, " << c.seconds << " s";
    }
    // The window length truncates: 0.5 s at 44101 Hz is 22050 frames.
    EXPECT_EQ(makeBPMZones({120, 0, 120}, 44101, 100000, 0.5),
              (QList<BPMZone>{{0, 22050, 120}, {44100, 100000, 120}}));
}

TEST(TrackAnalysisZones, KeyZones) {
    // The first member is the root counted in semitones from C (C is 0, A is 9); the second is
    // true for minor.
    const MusicalKey aMinor{9, true};
    const MusicalKey cMajor{0, false};
    const MusicalKey aMajor{9, false};
    struct Case {
        const char* name;
        std::vector<KeySegment> keys;
        QList<KeyZone> expected;
    };
    // In the third case the rejected root 12 still uses up its window, so C major starts at kW and
    // not at 0. The rejected last window ends no zone early: C major runs on to kTotal.
    const Case cases[] = {
        {"equal keys join; the mode tells keys apart",
         {{9, true}, {9, true}, {9, false}, {0, false}},
         {{0, 2 * kW, aMinor}, {2 * kW, 3 * kW, aMajor}, {3 * kW, kTotal, cMajor}}},
        {"a window without a key leaves a gap, even between equal keys",
         {{9, true}, {-1, false}, {9, true}},
         {{0, kW, aMinor}, {2 * kW, kTotal, aMinor}}},
        {"roots outside 0…11 are no key",
         {{12, false}, {0, false}, {-3, true}},
         {{kW, kTotal, cMajor}}},
        {"no key anywhere", {{-1, false}, {-1, true}, {-1, false}}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(makeKeyZones(c.keys, kRate, kTotal, 30.0), c.expected) << c.name;
    }
}

// The zone builder works with any answer, value and zone type.
TEST(TrackAnalysisZones, GenericBuilderPassesValuesThrough) {
    struct Label {
        int64_t start, end;
        QString text;
        // EXPECT_EQ compares whole lists below, which needs equality on the element type.
        bool operator==(const Label&) const = default;
    };
    // At 10 Hz a 2 s window is 20 frames. "Intro" matches "intro" without regard to case, so the
    // first zone is [0, 40) and keeps the first spelling; the empty answer leaves [40, 60) open;
    // "drop" starts at 60 and is stretched from 80 to the end at 100.
    const std::vector<QString> answers = {"intro", "Intro", "", "drop"};
    const auto zones = makeZones(
        answers, 10, 100, 2.0,
        [](const QString& s) { return s.isEmpty() ? std::nullopt : std::optional<QString>(s); },
        [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; },
        [](int64_t start, int64_t end, const QString& text) {
            return Label{start, end, text};
        });
    EXPECT_EQ(zones, (QList<Label>{{0, 40, "intro"}, {60, 100, "drop"}}));
}

TEST(TrackAnalysis, ValuesAtAFrame) {
    TrackAnalysis analysis;
    analysis.setBpm(124);
    analysis.setKey(MusicalKey{5, false});
    // Without zones (a short track) every frame has the track-wide values.
    for (int64_t frame : {int64_t(-1), int64_t(0), kTotal, kTotal * 10}) {
        EXPECT_EQ(analysis.bpmAtFrame(frame), 124);
        EXPECT_EQ(analysis.keyAtFrame(frame), (MusicalKey{5, false}));
    }

    // Tempo zones are now [0, 2 kW) at 120 and [3 kW, kTotal) at 122, with a gap between them. The
    // only key zone is [kW, kTotal), because the first window has no key.
    analysis.setBpmZones(makeBPMZones({120, 121, 0, 122}, kRate, kTotal, 30.0));
    analysis.setKeyZones(makeKeyZones({{-1, false}, {9, true}}, kRate, kTotal, 30.0));
    struct Case {
        int64_t frame;
        double bpm;
        std::optional<MusicalKey> key;
    };
    const Case cases[] = {
        {0, 120, MusicalKey{5, false}},
        {kW - 1, 120, MusicalKey{5, false}},
        {kW, 120, MusicalKey{9, true}},
        {2 * kW - 1, 120, MusicalKey{9, true}},
        {2 * kW, 124, MusicalKey{9, true}}, // a zone's end belongs to what follows: here the gap
        {3000000, 124, MusicalKey{9, true}},
        {3 * kW, 122, MusicalKey{9, true}},
        {kTotal - 1, 122, MusicalKey{9, true}},
        {kTotal, 124, MusicalKey{5, false}}, // past the track
        {-1, 124, MusicalKey{5, false}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(analysis.bpmAtFrame(c.frame), c.bpm) << c.frame;
        EXPECT_EQ(analysis.keyAtFrame(c.frame), c.key) << c.frame;
    }
    // Frame 0 lies before the only key zone, so its answer came from the track-wide key; with that
    // removed nothing is left to fall back on.
    analysis.setKey(std::nullopt);
    EXPECT_EQ(analysis.keyAtFrame(0), std::nullopt);
}

TEST(TrackAnalysis, ResetClearsEveryPropertyWithOneSignalEach) {
    TrackAnalysis analysis;
    analysis.setBpm(128);
    analysis.setKey(MusicalKey{2, true});
    analysis.setBpmZones({{0, 10, 128}});
    analysis.setKeyZones({{0, 10, MusicalKey{2, true}}});

    QStringList signalled;
    // Connected without a receiver object, the lambdas run directly inside the emitting call, so
    // the list is complete as soon as reset() returns.
    QObject::connect(&analysis, &TrackAnalysis::bpmChanged,
                     [&](double bpm) { signalled << QStringLiteral("bpm %1").arg(bpm); });
    QObject::connect(&analysis, &TrackAnalysis::bpmZonesChanged, [&](const QList<BPMZone>& z) {
        signalled << QStringLiteral("bpmZones %1").arg(z.size());
    });
    QObject::connect(&analysis, &TrackAnalysis::keyChanged, [&](std::optional<MusicalKey> k) {
        signalled << QStringLiteral("key %1").arg(k ? k->sharpName() : "none");
    });
    QObject::connect(&analysis, &TrackAnalysis::keyZonesChanged, [&](const QList<KeyZone>& z) {
        signalled << QStringLiteral("keyZones %1").arg(z.size());
    });

    analysis.reset();
    // The order counts as well: tempo, tempo zones, key, key zones. Listeners see 0 for no tempo
    // and an empty optional for no key.
    EXPECT_EQ(signalled, (QStringList{"bpm 0", "bpmZones 0", "key none", "keyZones 0"}));
    EXPECT_EQ(analysis.bpm(), 0.0);
    EXPECT_EQ(analysis.key(), std::nullopt);
    EXPECT_TRUE(analysis.bpmZones().isEmpty());
    EXPECT_TRUE(analysis.keyZones().isEmpty());

    // Every assignment notifies, also one that changes nothing.
    signalled.clear();
    analysis.reset();
    EXPECT_EQ(signalled.size(), 4);
}
