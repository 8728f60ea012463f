// A fall that spares one band, the bass stopping while the hats ring on, is the music's own rest;
// the mix losing signal takes every band down together, and a hat of the pattern landing inside
// such a fall is no band sounding on.
#include "scan/dropout/dropout_bands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace quillbarrow;
using namespace quillbarrow::scan;

namespace {

constexpr uint32_t kRate = 11025;
constexpr double kBar = 2.0;      // seconds
constexpr double kFall = 9.70;    // the fall looked at: the end of the fifth bar …
constexpr double kFallEnd = 9.88; // … for 180 ms

// Eight bars of a held bass note (55 Hz) under a high tone ringing on throughout, and a hat (a
// 6-kHz burst) on every quarter of a second. With `restBeforeBar`, the bass rests over the last
// 300 ms of the fifth bar only.
std::vector<float> music(bool restBeforeBar) {
    std::vector<float> a(static_cast<size_t>(8 * kBar * kRate));
    for (size_t i = 0; i < a.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const bool rests = restBeforeBar && t >= 9.70 && t < 10.0;
        const double bass = rests ? 0.0 : 0.3 * std::sin(2 * std::numbers::pi * 55 * t);
        const double tone = 0.004 * std::sin(2 * std::numbers::pi * 4100 * t);
        const double sinceHat = std::fmod(t, 0.25);
        const double hat =
            0.05 * std::exp(-sinceHat / 0.02) * std::sin(2 * std::numbers::pi * 6000 * t);
        a[i] = static_cast<float>(bass + tone + hat);
    }
    return a;
}

bool judged(std::vector<float> a) {
    return bandSoundsOnThrough(PlanarChannels{std::move(a)}, kRate, kFall, kFallEnd, kBar);
}

} // namespace

TEST(DropoutBands, OnlyARestThatSparesABandSoundsOn) {
    EXPECT_TRUE(judged(music(true))) << "the bass rests, the highs ring on";

    auto lowered = music(false);
    for (size_t i = static_cast<size_t>(kFall * kRate); i < static_cast<size_t>(kFallEnd * kRate);
         ++i)
        lowered[i] *= 0.03f; // 30 dB down, the hat at 9.75 s with it
    EXPECT_FALSE(judged(lowered)) << "every band 30 dB down";

    auto muted = music(false);
    for (size_t i = static_cast<size_t>(kFall * kRate); i < static_cast<size_t>(kFallEnd * kRate);
         ++i)
        muted[i] = 0.0f;
    EXPECT_FALSE(judged(muted)) << "digital zero";
}

TEST(DropoutBands, NoJudgementWithoutTheBarsAround) {
    const auto a = music(true);
    EXPECT_FALSE(bandSoundsOnThrough(PlanarChannels{a}, kRate, 1.0, 1.18, kBar));
    EXPECT_FALSE(bandSoundsOnThrough(PlanarChannels{a}, kRate, kFall, kFallEnd, 0.0));
    EXPECT_FALSE(bandSoundsOnThrough(PlanarChannels{a}, kRate, kFallEnd, kFall, kBar));
    EXPECT_FALSE(bandSoundsOnThrough(PlanarChannels{}, kRate, kFall, kFallEnd, kBar));
}

TEST(DropoutBands, LowsEndingUnderQuietHighsAreTheMusicsOwn) {
    // The bass stops (a kick's or a bass sample's end) while the highs, far under it, ring on:
    // the highs carry too little to count against the bars around, but they stay as they were.
    const auto quietHighs = [](bool rest, float gain) {
        std::vector<float> a(static_cast<size_t>(8 * kBar * kRate));
        for (size_t i = 0; i < a.size(); ++i) {
            const double t = static_cast<double>(i) / kRate;
            const bool inFall = t >= kFall && t < kFallEnd;
            const double bass =
                rest && inFall ? 0.0 : 0.3 * std::sin(2 * std::numbers::pi * 55 * t);
            const double tone = 0.004 * std::sin(2 * std::numbers::pi * 4100 * t);
            a[i] = static_cast<float>((bass + tone) * (inFall ? gain : 1.0f));
        }
        return a;
    };
    const auto lowsEnd = [](std::vector<float> a) {
        return lowsEndUnderHighs(PlanarChannels{std::move(a)}, kRate, kFall, kFallEnd);
    };
    EXPECT_TRUE(lowsEnd(quietHighs(true, 1.0f))) << "the bass ends, the highs ring on";
    EXPECT_FALSE(lowsEnd(quietHighs(false, 0.03f))) << "every band 30 dB down";
    EXPECT_FALSE(lowsEnd(quietHighs(false, 0.0f))) << "digital zero";
    // A hat of the pattern landing inside a fall of every band is no high ringing on.
    auto lowered = music(false);
    for (size_t i = static_cast<size_t>(kFall * kRate); i < static_cast<size_t>(kFallEnd * kRate);
         ++i)
        lowered[i] *= 0.03f;
    EXPECT_FALSE(lowsEnd(lowered));
    EXPECT_TRUE(lowsEnd(music(true)));
    // No judgement at the start of the audio, on an empty fall or on no audio.
    EXPECT_FALSE(lowsEndUnderHighs(PlanarChannels{music(true)}, kRate, 0.05, 0.2));
    EXPECT_FALSE(lowsEndUnderHighs(PlanarChannels{music(true)}, kRate, kFallEnd, kFall));
    EXPECT_FALSE(lowsEndUnderHighs(PlanarChannels{}, kRate, kFall, kFallEnd));
}
