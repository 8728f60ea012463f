// A faint phase added over a stretch counts as drums brought in and taken out only where the
// music a few seconds either side lacks it; a part the track keeps playing next to the stretch
// does not, and neither does a stretch whose edges leave the audio.
#include "scan/clash/clash_added_edges.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace quillbarrow::scan;

namespace {

constexpr double kU = 0.002;  // seconds per value
constexpr double kBeat = 0.5; // seconds: 120 BPM
constexpr double kSeconds = 100.0;
// Just under three sixteenths, as drums dropped in by ear a little early land.
constexpr double kOffBeats = 0.703;

// Onset rises: the track's own hits on every sixteenth, and hits kOffBeats into each beat over
// [from, to).
std::vector<float> rises(double from, double to, double addedLevel = 0.6) {
    std::vector<float> out(static_cast<size_t>(kSeconds / kU), 0.0f);
    for (double at = 0.1; at < kSeconds; at += kBeat / 4.0)
        out[static_cast<size_t>(std::lround(at / kU))] = 1.0f;
    for (double at = 0.1 + kOffBeats * kBeat; at < kSeconds; at += kBeat)
        if (at >= from && at < to) out[static_cast<size_t>(std::lround(at / kU))] = addedLevel;
    return out;
}

AddedEdges edgesOver(const std::vector<float>& r, double start, double end) {
    const double position = (0.1 + (100.0 + kOffBeats) * kBeat) / kU;
    return addedEdges(r, kU, start, end, kBeat / kU, position);
}

} // namespace

TEST(AddedEdges, APhaseThatComesAndGoesStandsApartFromOneTheTrackKeeps) {
    struct Case {
        const char* what;
        double from, to; // where the added hits sound
        bool comesAndGoes;
    };
    const Case cases[] = {
        {"drums brought in for the stretch", 40.0, 60.0, true},
        {"fading in and out a little past it", 38.0, 62.0, true},
        {"a part the track plays all through its section", 20.0, 80.0, false},
        {"a part that carries on after it", 40.0, 80.0, false},
        {"a part that was there before it", 20.0, 60.0, false},
    };
    for (const Case& c : cases) {
        const AddedEdges edges = edgesOver(rises(c.from, c.to), 44.0, 56.0);
        EXPECT_GT(edges.inside, 0.05) << c.what;
        EXPECT_GE(edges.outside, 0.0) << c.what;
        EXPECT_EQ(addedComesAndGoes(edges), c.comesAndGoes) << c.what;
    }
    // Nothing added: the phase holds nothing inside either.
    EXPECT_FALSE(addedComesAndGoes(edgesOver(rises(0.0, 0.0), 44.0, 56.0)));
}

TEST(AddedEdges, EdgesOutsideTheAudioOrBadInputReadNothing) {
    const auto r = rises(2.0, 14.0);
    for (const auto& [start, end] : {std::pair{2.0, 14.0}, std::pair{86.0, 96.0}}) {
        const AddedEdges edges = edgesOver(r, start, end);
        EXPECT_LT(edges.outside, 0.0);
        EXPECT_FALSE(addedComesAndGoes(edges));
    }
    EXPECT_LT(addedEdges(r, 0.0, 44.0, 56.0, 250.0, 0.0).outside, 0.0);
    EXPECT_LT(addedEdges(r, kU, 56.0, 44.0, 250.0, 0.0).outside, 0.0);
    EXPECT_LT(addedEdges(r, kU, 44.0, 56.0, 0.0, 0.0).outside, 0.0);
    EXPECT_LT(addedEdges({}, kU, 44.0, 56.0, 250.0, 0.0).outside, 0.0);
    EXPECT_FALSE(addedComesAndGoes({}));
}
