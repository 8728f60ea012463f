// What tells a second deck's beat from a track's own off-beat hits: the sound of the hits in the
// two phases. Kicks and snares carry a body below 2200 Hz; off-beat hats rise above it.
#include "scan/clash/clash_hits.h"
#include "support/clash_scenes.h"
#include "support/club_music.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

using namespace quillbarrow;
using namespace quillbarrow::scan;
namespace club = testaudio::clubdetail;

namespace {

using clashscene::kHop;
using clashscene::kRate;
constexpr int kBins = 16;
constexpr double kBpm = 124.0;

// 10 s of kicks with a beater's click on every beat, over a held chord, with on every off-beat
// either an open hat (one deck) or another deck's kick, and its snare every other beat.
std::vector<float> groove(bool otherDeck) {
    std::vector<float> out(static_cast<size_t>(10.0 * kRate), 0.0f);
    const double beat = 60.0 / kBpm;
    uint32_t s = 7;
    for (int n = 0; n * beat < 10.0; ++n) {
        const double at = n * beat, off = at + beat / 2.0;
        club::kick(out, at, 0.8 * (0.9 + 0.2 * club::uniform(s)), 48.0, 0.12);
        club::noiseHit(out, at, 0.15, 0.008, false, s);
        if (otherDeck) {
            club::kick(out, off, 0.6, 55.0, 0.12);
            club::noiseHit(out, off, 0.12, 0.008, false, s);
            if (n % 2 == 1) club::snare(out, off, 0.3, s);
        } else {
            club::noiseHit(out, off, 0.5 * (0.9 + 0.2 * club::uniform(s)), 0.05, true, s);
        }
        if (n % 4 == 0)
            for (double hz : {220.0, 277.2, 329.6})
                club::tone(out, at, 4.0 * beat, hz, 0.04, 0.02, 0.2, 3, 0.0);
    }
    return out;
}

// The window from 1 s to 9 s, its peaks gathered as the clash detector gathers them, and its
// fullest phase.
struct Window {
    std::vector<OnsetPeak> peaks;
    size_t first = 0, end = 0;
    double beat = 0.0;
    int main = 0;
};

Window windowOf(const std::vector<float>& mono) {
    const auto env = clashOnsetEnvelope({mono}, kRate, kHop);
    const double u = static_cast<double>(kHop) / kRate;
    Window w;
    w.first = static_cast<size_t>(1.0 / u);
    w.end = static_cast<size_t>(9.0 / u);
    double mean = 0.0;
    for (size_t k = w.first; k < w.end; ++k) mean += env[k];
    mean /= static_cast<double>(w.end - w.first);
    w.beat = 60.0 / kBpm / u;
    std::array<double, kBins> weight{};
    for (size_t j = w.first + 1; j + 1 < w.end; ++j)
        if (env[j] > 3.0 * mean && env[j] >= env[j - 1] && env[j] > env[j + 1]) {
            w.peaks.push_back({static_cast<double>(j), env[j]});
            weight[static_cast<size_t>(binOf(static_cast<double>(j), w.beat, kBins))] += env[j];
        }
    for (int b = 1; b < kBins; ++b)
        if (weight[static_cast<size_t>(b)] > weight[static_cast<size_t>(w.main)]) w.main = b;
    return w;
}

int offBeat(int bin) {
    return (bin + kBins / 2) % kBins;
}

// The verdict on the window with its second phase half a beat from the fullest one.
bool twoDecks(const std::vector<float>& mono) {
    const Window w = windowOf(mono);
    return hitsOfTwoDecks(mono, kRate, kHop, w.peaks, w.first, w.end, w.beat, kBins, w.main,
                          {offBeat(w.main)}, 4);
}

} // namespace

TEST(ClashHits, OffBeatHatsAreOneDeckAndOffBeatKicksAreTwo) {
    EXPECT_FALSE(twoDecks(groove(false)));
    EXPECT_TRUE(twoDecks(groove(true)));
}

// When a track's hats outweigh its kicks (a bass swap or a filter sweep that weakened them), the
// fullest phase is the hats and the kicks recur half a beat from them: measured against hats,
// the kicks would pass for a second deck.
TEST(ClashHits, HatsAsTheFullestPhaseAreOneDeck) {
    const auto mono = groove(false);
    const Window w = windowOf(mono);
    const BandRises rises(mono, kRate, kHop, clashRiseHops(kRate, kHop), w.first, w.end);
    const auto from = static_cast<double>(w.first), to = static_cast<double>(w.end);
    const int hats = offBeat(w.main);
    EXPECT_LT(hatShare(rises, w.peaks, from, to, w.beat, kBins, w.main), 0.4);
    EXPECT_GT(hatShare(rises, w.peaks, from, to, w.beat, kBins, hats), 0.6);
    EXPECT_FALSE(hitsOfTwoDecks(mono, kRate, kHop, w.peaks, w.first, w.end, w.beat, kBins, hats,
                                {w.main}, 4));
}

TEST(ClashHits, NothingToJudge) {
    const std::vector<float> silence(10 * kRate, 0.0f);
    const std::vector<OnsetPeak> peaks{{1000.0, 1.0}, {1250.0, 1.0}};
    EXPECT_FALSE(hitsOfTwoDecks(silence, kRate, kHop, peaks, 900, 8000, 484.0, kBins, 0, {8}, 4));
    EXPECT_FALSE(hitsOfTwoDecks(silence, kRate, kHop, peaks, 900, 8000, 484.0, kBins, 0, {}, 4));
    EXPECT_FALSE(hitsOfTwoDecks({}, kRate, kHop, peaks, 900, 8000, 484.0, kBins, 0, {8}, 4));
    EXPECT_FALSE(hitsOfTwoDecks(silence, kRate, kHop, peaks, 900, 8000, 0.0, kBins, 0, {8}, 4));
}
