// A second deck louder than the track it is laid over takes the fullest phase of the beat itself:
// what tells it is that this phase lies off the eighths of the music on both sides and is missing
// from both. Produced music that brings kicks back on its own grid, or a grid that moves for good,
// is no deck laid over.
#include "scan/clash/clash_added_phase.h"
#include "scan/clash/clash_louder_deck.h"
#include "support/club_music.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace quillbarrow;
using namespace quillbarrow::scan;
namespace club = testaudio::clubdetail;

namespace {

constexpr uint32_t kRate = 11025;
constexpr int32_t kHop = 11;
constexpr int kBins = 16;
constexpr double kBpm = 124.0;
constexpr double kSeconds = 64.0;
constexpr double kFrom = 24.0, kTo = 40.0; // where the stretch under test sounds

enum class Stretch {
    LaidOver,   // kicks 0.3 of a beat early over [kFrom, kTo), the track's own masked
    MovedToEnd, // the same kicks from kFrom to the end: a grid that moved for good
    Drop,       // no kicks before kFrom (a breakdown), the track's own from there on
    EarlyHats,  // hats, not kicks, 0.3 of a beat early over [kFrom, kTo)
};

// Kicks on every beat and an open hat on every off-beat, with the stretch as asked.
std::vector<float> track(Stretch stretch) {
    std::vector<float> out(static_cast<size_t>(kSeconds * kRate), 0.0f);
    const double beat = 60.0 / kBpm;
    uint32_t s = 5;
    for (int n = 0; (n + 1) * beat < kSeconds; ++n) {
        const double at = 0.2 + n * beat;
        const bool inside = at >= kFrom && (at < kTo || stretch == Stretch::MovedToEnd);
        club::noiseHit(out, at + beat / 2.0, 0.4 * (0.9 + 0.2 * club::uniform(s)), 0.05, true, s);
        const double amp = 0.8 * (0.9 + 0.2 * club::uniform(s));
        if (!inside || stretch == Stretch::Drop) {
            if (stretch != Stretch::Drop || at >= kFrom) club::kick(out, at, amp, 48.0, 0.12);
            continue;
        }
        if (stretch == Stretch::EarlyHats) {
            club::kick(out, at, amp, 48.0, 0.12);
            club::noiseHit(out, at - 0.3 * beat, 0.9, 0.04, true, s);
        } else {
            club::kick(out, at - 0.3 * beat, 1.2 * amp, 55.0, 0.14);
        }
    }
    return out;
}

bool laidOverIn(const std::vector<float>& mono) {
    const auto env = clashOnsetEnvelope({mono}, kRate, kHop);
    const double u = static_cast<double>(kHop) / kRate;
    const auto first = static_cast<size_t>((kFrom + 2.0) / u);
    const auto end = static_cast<size_t>((kFrom + 10.0) / u);
    const double beat = 60.0 / kBpm / u;
    std::vector<OnsetPeak> peaks;
    stretchPeaks(env, first, end, peaks);
    const auto weights = phaseWeights(peaks, beat, kBins);
    const auto main =
        static_cast<int>(std::max_element(weights.begin(), weights.end()) - weights.begin());
    return louderDeckLaidOver(mono, kRate, kHop, env, peaks, first, end, beat, kBins, main, u);
}

} // namespace

TEST(LouderDeck, FoundOffTheEighthsOfBothSidesOnly) {
    struct Case {
        Stretch stretch;
        bool laidOver;
        const char* what;
    };
    const Case cases[] = {{Stretch::LaidOver, true, "kicks laid over and gone again"},
                          {Stretch::MovedToEnd, false, "a grid moved for good"},
                          {Stretch::Drop, false, "kicks back after a breakdown"},
                          {Stretch::EarlyHats, false, "hats off the grid"}};
    for (const auto& [stretch, laidOver, what] : cases)
        EXPECT_EQ(laidOverIn(track(stretch)), laidOver) << what;
}
