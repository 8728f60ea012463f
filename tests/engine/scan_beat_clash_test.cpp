// Beat clashes: two kick patterns out of phase are found; a record's own second kick phase (an
// off-beat kick, a rolling bass, a two-step), its sixteenth hats and a bass swelling in between
// the kicks are not. And the measure written once more, its own simple way, as an oracle the
// detector must agree with.
#include "scan/beat_clash/beat_clash_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

using namespace quillbarrow;
using namespace quillbarrow::scan;

namespace {

constexpr uint32_t kRate = 11025;
constexpr double kBpm = 124.0;
constexpr double kBeat = 60.0 / kBpm;
constexpr double kTau = 2.0 * std::numbers::pi;

// A deck's sounds, placed in beats of kBpm from `offset` beats on.
enum class Sound { Kick, PluckedBass, SwelledBass, Hat };

void add(std::vector<float>& out, Sound sound, double at, double gain) {
    const auto first = static_cast<int64_t>(std::llround(at * kRate));
    uint32_t noise = 12345u + static_cast<uint32_t>(first);
    const double length = sound == Sound::Hat ? 0.04 : sound == Sound::Kick ? 0.25 : kBeat / 2;
    for (int64_t i = 0; i < static_cast<int64_t>(length * kRate); ++i) {
        if (first + i < 0 || first + i >= static_cast<int64_t>(out.size())) continue;
        const double t = static_cast<double>(i) / kRate;
        double v = 0.0;
        switch (sound) {
        case Sound::Kick: // a pitch sweep from 110 Hz down to 50 Hz, a sharp attack
            v = std::exp(-t / 0.08) *
                std::sin(kTau * (50.0 * t + 60.0 * 0.03 * (1 - std::exp(-t / 0.03))));
            break;
        case Sound::PluckedBass: // a bass note struck sharply, as a rolling bass plays it
            v = 0.7 * std::exp(-t / 0.06) * std::sin(kTau * 65.0 * t);
            break;
        case Sound::SwelledBass: // a bass note rising over 60 ms
            v = 0.7 * std::min(1.0, t / 0.06) * std::sin(kTau * 73.0 * t);
            break;
        case Sound::Hat:
            noise = noise * 1664525u + 1013904223u;
            v = 0.3 * std::exp(-t / 0.01) * ((noise >> 8) / double(1u << 24) - 0.5);
            break;
        }
        out[static_cast<size_t>(first + i)] += static_cast<float>(gain * v);
    }
}

// A pattern of one bar: each sound at its beat positions within the bar of four beats.
struct Hit {
    Sound sound;
    double beat;
};

// The pattern played over [from, to) seconds, `offset` beats after the grid from 0.
void play(std::vector<float>& out, const std::vector<Hit>& bar, double from, double to,
          double offset = 0.0, double gain = 0.5) {
    for (double barStart = 0.0; barStart * kBeat < to; barStart += 4.0)
        for (const Hit& h : bar) {
            const double at = (barStart + h.beat + offset) * kBeat;
            if (at >= from && at < to) add(out, h.sound, at, gain);
        }
}

const std::vector<Hit> kFourOnTheFloor = {
    {Sound::Kick, 0}, {Sound::Kick, 1}, {Sound::Kick, 2}, {Sound::Kick, 3}};

std::vector<Hit> withHits(std::vector<Hit> bar, Sound sound, std::vector<double> beats) {
    for (const double b : beats) bar.push_back({sound, b});
    return bar;
}

Findings clashesIn(const std::vector<float>& mono) {
    Findings found;
    findBeatClashes({mono}, kRate, std::vector<double>(8, kBpm), Options{}, found);
    return found;
}

// ---- the oracle: the measure written its own simple way --------------------------------------

// Kicks: the low band is a 3-ms moving average (cutting above about 150 Hz) less a 33-ms one
// (below about 30 Hz); its energy over 20 ms read every 5 ms; a kick is a reading 6 dB or more
// above the one 20 ms before, the largest such rise within 50 ms; its weight the rise, at most
// 12 dB.
std::vector<KickOnset> oracleKicks(const std::vector<float>& x) {
    const auto movingAverage = [&](size_t width) {
        std::vector<double> out(x.size(), 0.0);
        double sum = 0.0;
        for (size_t i = 0; i < x.size(); ++i) {
            sum += x[i];
            if (i >= width) sum -= x[i - width];
            out[i] = sum / static_cast<double>(width);
        }
        return out;
    };
    const auto fast = movingAverage(33), slow = movingAverage(364);
    const size_t hop = 55, span = 220;
    std::vector<double> db(x.size() / hop);
    for (size_t h = 0; h < db.size(); ++h) {
        double e = 0.0;
        for (size_t i = (h + 1) * hop >= span ? (h + 1) * hop - span : 0; i < (h + 1) * hop; ++i) {
            const double v = fast[i] - slow[i];
            e += v * v;
        }
        db[h] = 10.0 * std::log10(e / span + 1e-12);
    }
    std::vector<double> rise(db.size(), 0.0);
    for (size_t h = 4; h < db.size(); ++h) rise[h] = std::max(0.0, db[h] - db[h - 4]);
    std::vector<KickOnset> kicks;
    for (size_t h = 4; h < rise.size(); ++h) {
        if (rise[h] < 6.0) continue;
        bool largest = true;
        for (size_t k = h > 10 ? h - 10 : 0; k < std::min(rise.size(), h + 11); ++k)
            if (rise[k] > rise[h] || (rise[k] == rise[h] && k < h)) largest = false;
        if (largest)
            kicks.push_back({static_cast<double>(h) * hop / kRate,
                             static_cast<float>(std::min(rise[h], 12.0)), 0.0f});
    }
    return kicks;
}

// How many beats of [from, from + 8) hold both kick places, folded on the exact beat: each beat
// marks the 32nds of the beat within one of a kick; the main place is the one most beats mark,
// the second the most marked an eighth of a beat or more from it; the smaller of their shares.
double oracleBothHeld(const std::vector<KickOnset>& kicks, double from) {
    const int firstBeat = static_cast<int>(std::floor(from / kBeat));
    const int lastBeat = static_cast<int>(std::ceil((from + 8.0) / kBeat)) - 1;
    std::vector<std::array<bool, 32>> marked(static_cast<size_t>(lastBeat - firstBeat + 1));
    int count = 0;
    for (const KickOnset& k : kicks)
        if (k.seconds >= from && k.seconds < from + 8.0) {
            const int beat = static_cast<int>(std::floor(k.seconds / kBeat));
            const int place = static_cast<int>((k.seconds / kBeat - beat) * 32) % 32;
            for (int d = 31; d <= 33; ++d)
                marked[static_cast<size_t>(beat - firstBeat)][(place + d) % 32] = true;
            ++count;
        }
    if (count < 8) return 0.0;
    double held[32] = {};
    for (const auto& beat : marked)
        for (int p = 0; p < 32; ++p) held[p] += beat[p] ? 1.0 / marked.size() : 0.0;
    const int main = static_cast<int>(std::max_element(held, held + 32) - held);
    double second = 0.0;
    for (int p = 0; p < 32; ++p) {
        const int d = std::abs(p - main);
        if (std::min(d, 32 - d) >= 4) second = std::max(second, held[p]);
    }
    return std::min(held[main], second);
}

} // namespace

TEST(BeatClashes, TwoKickPatternsOutOfPhaseAreFound) {
    // The incoming deck's kicks land a half, a quarter or three eighths of a beat off for 30 s.
    for (const double off : {0.5, 0.25, 0.375}) {
        SCOPED_TRACE(off);
        std::vector<float> mix(static_cast<size_t>(130 * kRate), 0.0f);
        play(mix, kFourOnTheFloor, 0.0, 130.0);
        play(mix, kFourOnTheFloor, 50.0, 80.0, off);
        const Findings found = clashesIn(mix);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].kind, kBeatClash);
        EXPECT_NEAR(found[0].start, 48.0, 6.0);
        EXPECT_NEAR(found[0].end, 80.0, 6.0);
        EXPECT_GE(found[0].confidence, 0.75);
    }
}

TEST(BeatClashes, ARecordsOwnSecondPhaseIsNoClash) {
    struct Case {
        std::string name;
        std::vector<Hit> bar;
    };
    const Case cases[] = {
        {"off-beat kick", withHits(kFourOnTheFloor, Sound::Kick, {0.5, 2.5})},
        {"rolling bass",
         withHits(kFourOnTheFloor, Sound::PluckedBass,
                  {0.25, 0.5, 0.75, 1.25, 1.5, 1.75, 2.25, 2.5, 2.75, 3.25, 3.5, 3.75})},
        {"two-step", {{Sound::Kick, 0}, {Sound::Kick, 1.5}, {Sound::Kick, 2.5}}},
        {"sixteenth hats",
         withHits(kFourOnTheFloor, Sound::Hat,
                  {0.25, 0.5, 0.75, 1.25, 1.5, 1.75, 2.25, 2.5, 2.75, 3.25, 3.5, 3.75})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> mix(static_cast<size_t>(130 * kRate), 0.0f);
        play(mix, c.bar, 0.0, 130.0);
        EXPECT_TRUE(clashesIn(mix).empty());
    }
}

TEST(BeatClashes, ABurstOfKicksBetweenSparseSectionsIsNoClash) {
    // A kick once a bar, then 30 s of kicks on every half beat, then once a bar again: two places
    // held in every beat, but neither side kicks on every beat as a deck alone does.
    std::vector<float> mix(static_cast<size_t>(130 * kRate), 0.0f);
    play(mix, {{Sound::Kick, 0}}, 0.0, 50.0);
    play(mix, withHits(kFourOnTheFloor, Sound::Kick, {0.5, 1.5, 2.5, 3.5}), 50.0, 80.0);
    play(mix, {{Sound::Kick, 0}}, 80.0, 130.0);
    EXPECT_TRUE(clashesIn(mix).empty());
}

TEST(BeatClashes, ABassSwellingInBetweenTheKicksIsNoKick) {
    // For 30 s a bass note swells in on every off-beat: no sharp attack, no second kick phase.
    std::vector<float> mix(static_cast<size_t>(130 * kRate), 0.0f);
    play(mix, kFourOnTheFloor, 0.0, 130.0);
    play(mix,
         {{Sound::SwelledBass, 0.5},
          {Sound::SwelledBass, 1.5},
          {Sound::SwelledBass, 2.5},
          {Sound::SwelledBass, 3.5}},
         50.0, 80.0);
    EXPECT_TRUE(clashesIn(mix).empty());
}

TEST(BeatClashes, TheFrame) {
    // A mix of 48 s or less has no clash, however clearly its windows read two phases.
    std::vector<float> shortMix(static_cast<size_t>(48 * kRate), 0.0f);
    play(shortMix, kFourOnTheFloor, 0.0, 48.0);
    play(shortMix, kFourOnTheFloor, 20.0, 48.0, 0.5);
    EXPECT_TRUE(clashesIn(shortMix).empty());
    // Runs: two windows are not reported, three are at 0.75, four and more at 1.
    struct Case {
        int32_t windows;
        bool reported;
    };
    for (const Case c : {Case{2, false}, Case{3, true}, Case{5, true}}) {
        Findings found;
        ClashRun run{40.0, c.windows};
        closeClashRun(run, 40.0 + 4.0 * c.windows, Options{}, found);
        EXPECT_EQ(run.start, -1.0);
        ASSERT_EQ(found.size(), c.reported ? 1u : 0u);
        if (!c.reported) continue;
        EXPECT_EQ(found[0].confidence, std::min(0.25 * c.windows, 1.0));
        EXPECT_EQ(found[0].note, "two beat phases for " + std::to_string(4 * c.windows) + " s");
    }
}

TEST(BeatClashes, PlacedInSecondsAtAnyRate) {
    // At 1500 Hz a hop is a few samples: the windows must still stand at their seconds.
    constexpr uint32_t kLowRate = 1500;
    std::vector<float> high(static_cast<size_t>(130 * kRate), 0.0f);
    play(high, kFourOnTheFloor, 0.0, 130.0);
    play(high, kFourOnTheFloor, 60.0, 84.0, 0.5);
    std::vector<float> low(high.size() * kLowRate / kRate);
    for (size_t i = 0; i < low.size(); ++i) low[i] = high[i * kRate / kLowRate];
    Findings found;
    findBeatClashes({low}, kLowRate, std::vector<double>(8, kBpm), Options{}, found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].start, 58.0, 6.0);
    EXPECT_NEAR(found[0].end, 84.0, 6.0);
}

TEST(BeatClashes, AgreesWithTheMeasureWrittenApart) {
    // Each window's two kick places as the oracle reads them, on decks out of phase by every
    // eighth of a beat and on single decks; windows whose share of beats holding both lies
    // within 0.1 of the gate may go either way.
    std::vector<std::vector<float>> mixes;
    for (const double off : {0.25, 0.375, 0.5, 0.625, 0.75}) {
        std::vector<float> mix(static_cast<size_t>(110 * kRate), 0.0f);
        play(mix, kFourOnTheFloor, 0.0, 110.0);
        play(mix, kFourOnTheFloor, 36.0, 70.0, off, 0.3);
        mixes.push_back(std::move(mix));
    }
    for (const auto& bar : {withHits(kFourOnTheFloor, Sound::Kick, {0.75}),
                            std::vector<Hit>{{Sound::Kick, 0}, {Sound::Kick, 2.5}}}) {
        std::vector<float> mix(static_cast<size_t>(110 * kRate), 0.0f);
        play(mix, bar, 0.0, 110.0);
        mixes.push_back(std::move(mix));
    }
    int compared = 0, twoPhases = 0;
    for (size_t m = 0; m < mixes.size(); ++m) {
        const auto oracle = oracleKicks(mixes[m]);
        const auto windows =
            readClashWindows(kickOnsets(mixes[m], kRate), 110.0, std::vector<double>(4, kBpm));
        ASSERT_FALSE(windows.empty());
        for (const ClashWindowReading& w : windows) {
            const double both = oracleBothHeld(oracle, w.start);
            if (std::abs(both - clashrules::kMinPhaseOccupancy) < 0.1) continue;
            ++compared;
            twoPhases += w.twoPhases;
            EXPECT_EQ(w.twoPhases, both >= clashrules::kMinPhaseOccupancy)
                << "mix " << m << " window " << w.start << " oracle " << both << " detector "
                << w.phases.mainOccupancy << " and " << w.phases.secondOccupancy;
        }
    }
    EXPECT_GE(compared, 60);
    EXPECT_GE(twoPhases, 15);
}

TEST(BeatClashes, SofterKicksReadApartFilterBackToTheSame) {
    // Kicks read down to a softer attack and then filtered at the least attack are exactly the
    // kicks read at it: a tuning bench reads once and tries several gates.
    std::vector<float> mix(static_cast<size_t>(60 * kRate), 0.0f);
    play(mix, withHits(kFourOnTheFloor, Sound::PluckedBass, {0.25, 0.5, 1.5, 2.75, 3.5}), 0.0,
         60.0);
    play(mix, kFourOnTheFloor, 20.0, 40.0, 0.5, 0.2);
    const auto direct = kicksWithin(kickOnsets(mix, kRate), 0.0, 60.0);
    const auto soft = kickOnsets(mix, kRate, 2.0);
    EXPECT_GT(soft.size(), direct.size());
    const auto filtered = kicksWithin(soft, 0.0, 60.0);
    ASSERT_EQ(filtered.size(), direct.size());
    for (size_t k = 0; k < direct.size(); ++k) {
        EXPECT_EQ(filtered[k].seconds, direct[k].seconds);
        EXPECT_EQ(filtered[k].weight, direct[k].weight);
    }
}
