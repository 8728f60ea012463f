// What tells a second deck's beat from a track's own off-beat hits: the sound of the hits in the
// two phases. Kicks and snares carry a body below 2200 Hz; off-beat hats rise above it.
#include "scan/clash_hits.h"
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

constexpr uint32_t kRate = 11025;
constexpr int32_t kHop = 11;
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

// The verdict on the window from 1 s to 9 s, its peaks gathered as the clash detector gathers
// them and its second phase half a beat from the fullest one.
bool twoDecks(const std::vector<float>& mono) {
    const auto env = clashOnsetEnvelope({mono}, kRate, kHop);
    const double u = static_cast<double>(kHop) / kRate;
    const auto first = static_cast<size_t>(1.0 / u), end = static_cast<size_t>(9.0 / u);
    double mean = 0.0;
    for (size_t k = first; k < end; ++k) mean += env[k];
    mean /= static_cast<double>(end - first);
    const double beat = 60.0 / kBpm / u;
    std::vector<OnsetPeak> peaks;
    std::array<double, kBins> weight{};
    for (size_t j = first + 1; j + 1 < end; ++j)
        if (env[j] > 3.0 * mean && env[j] >= env[j - 1] && env[j] > env[j + 1]) {
            peaks.push_back({static_cast<double>(j), env[j]});
            weight[static_cast<size_t>(std::floor(kBins * std::fmod(j, beat) / beat)) % kBins] +=
                env[j];
        }
    int main = 0;
    for (int b = 1; b < kBins; ++b)
        if (weight[static_cast<size_t>(b)] > weight[static_cast<size_t>(main)]) main = b;
    return hitsOfTwoDecks(mono, kRate, kHop, peaks, first, end, beat, kBins, main,
                          {(main + kBins / 2) % kBins}, 4);
}

} // namespace

TEST(ClashHits, OffBeatHatsAreOneDeckAndOffBeatKicksAreTwo) {
    EXPECT_FALSE(twoDecks(groove(false)));
    EXPECT_TRUE(twoDecks(groove(true)));
}

TEST(ClashHits, NothingToJudge) {
    const std::vector<float> silence(10 * kRate, 0.0f);
    const std::vector<OnsetPeak> peaks{{1000.0, 1.0}, {1250.0, 1.0}};
    EXPECT_FALSE(hitsOfTwoDecks(silence, kRate, kHop, peaks, 900, 8000, 484.0, kBins, 0, {8}, 4));
    EXPECT_FALSE(hitsOfTwoDecks(silence, kRate, kHop, peaks, 900, 8000, 484.0, kBins, 0, {}, 4));
    EXPECT_FALSE(hitsOfTwoDecks({}, kRate, kHop, peaks, 900, 8000, 484.0, kBins, 0, {8}, 4));
    EXPECT_FALSE(hitsOfTwoDecks(silence, kRate, kHop, peaks, 900, 8000, 0.0, kBins, 0, {8}, 4));
}
