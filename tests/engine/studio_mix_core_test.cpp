// The mix core of the Transition Studio: fader law, fade shapes, timeline, the low-band kill
// ramps, levels along the timeline, the output guard, channel layout and the kick alignment.
#include "studio/deck_alignment.h"
#include "studio/fades.h"
#include "studio/low_kill_filter.h"
#include "studio/render_core.h"
#include "studio/timeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace quillbarrow;
using namespace quillbarrow::studio;

namespace {

constexpr uint32_t kRate = 8000;

double db(double gain) {
    return 20.0 * std::log10(gain);
}

PlanarChannels constant(float value, double seconds, int channels = 2) {
    return PlanarChannels(size_t(channels), Channel(size_t(seconds * kRate), value));
}

// A kick drum at every beat: a 55 Hz sine decaying over 50 ms, the first at `offset` seconds.
PlanarChannels kicks(double bpm, double seconds, double offset, uint32_t rate) {
    Channel ch(size_t(seconds * rate), 0.0f);
    const double beat = 60.0 / bpm;
    for (double start = offset; start < seconds; start += beat)
        for (size_t i = 0; i < size_t(0.15 * rate); ++i) {
            const size_t at = size_t(std::llround(start * rate)) + i;
            if (at >= ch.size()) break;
            const double t = double(i) / rate;
            ch[at] = float(0.8 * std::sin(2 * std::numbers::pi * 55 * t) * std::exp(-t / 0.05));
        }
    return {ch, ch};
}

float at(const RenderResult& r, double seconds, size_t channel = 0) {
    return r.channels[channel][size_t(std::llround(seconds * kRate))];
}

// 120 BPM: beat 0.5 s, phrase 8 s; out phrase 16 s into A, so with the defaults B enters at 16,
// the swap is at 32, A's fade starts at 32.5 and ends at 48.5, and the render ends at 64.5.
TransitionRenderSpec spec120() {
    TransitionRenderSpec s;
    s.bpm = 120.0;
    s.a.bpm = 120.0;
    s.b.bpm = 120.0;
    s.autoAlign = false;
    return s;
}

} // namespace

TEST(StudioFaderLaw, MapsVolumeToGainAlongTheTaper) {
    struct Case {
        double percent;
        double expectedDb; // NAN: silence
    };
    const Case cases[] = {{-5, NAN},   {0, NAN},    {1e-9, -60.0}, {5, -42.5},
                          {10, -25.0}, {30, -17.5}, {50, -10.0},   {70, -6.5},
                          {90, -3.0},  {95, -1.5},  {100, 0.0},    {150, 0.0}};
    for (const auto& c : cases) {
        const float g = faderGain(c.percent);
        if (std::isnan(c.expectedDb))
            EXPECT_EQ(g, 0.0f) << c.percent;
        else
            EXPECT_NEAR(db(g), c.expectedDb, 1e-4) << c.percent;
    }
}

TEST(StudioCurves, ShapesAndClamping) {
    struct Case {
        const char* shape;
        double x;
        double expected;
    };
    const Case cases[] = {
        {"linear", 0.25, 0.25}, {"exp", 0.5, 0.75},   {"log", 0.5, 0.25},
        {"s", 0.25, 0.15625},   {"s", 0.5, 0.5},      {"unknown", 0.25, 0.15625},
        {"hand", 0.175, 0.225}, {"hand", 0.35, 0.45}, {"hand", 0.5, 0.45},
        {"hand", 0.775, 0.725}, {"hand", 1.0, 1.0},   {"linear", -3.0, 0.0},
        {"exp", 7.0, 1.0},      {"s", 0.0, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(curveValue(c.shape, c.x), c.expected, 1e-12) << c.shape << " " << c.x;
}

TEST(StudioTimeline, PhrasePositions) {
    struct Case {
        const char* name;
        double aOut;
        int32_t leadPhrases;
        double aStartSeconds;
        double aBpm;
        double swapAtPhrase;
        double bEnter, swap, aOutStart, aEnd, end, aSourceStart;
    };
    // At 128 BPM a beat is 0.46875 s and a phrase 7.5 s.
    const Case cases[] = {
        {"defaults", 40, 2, -1, 128, 2, 15, 30, 30.46875, 45.46875, 60.46875, 25},
        {"lead cut to the start of A", 6, 2, -1, 128, 2, 6, 21, 21.46875, 36.46875, 51.46875, 0},
        {"start after the out phrase", 40, 2, 50, 128, 2, 0, 15, 15.46875, 30.46875, 45.46875, 40},
        {"start at the beginning of A", 40, 7, 0, 128, 2, 40, 55, 55.46875, 70.46875, 85.46875, 0},
        // A at 120 BPM sped up to 128: 32 s of A as loaded are 30 s of the prepared deck.
        {"start in A's own time", 40, 2, 32, 120, 2, 10, 25, 25.46875, 40.46875, 55.46875, 30},
        {"swap half-way through phrase 2", 40, 2, -1, 128, 1.5, 15, 26.25, 26.71875, 41.71875,
         56.71875, 25},
    };
    for (const auto& c : cases) {
        TransitionRenderSpec s;
        s.bpm = 128.0;
        s.a.bpm = c.aBpm;
        s.leadPhrases = c.leadPhrases;
        s.aStartSeconds = c.aStartSeconds;
        s.swapAtPhrase = c.swapAtPhrase;
        const Timeline t = makeTimeline(s, c.aOut);
        EXPECT_DOUBLE_EQ(t.beat, 0.46875) << c.name;
        EXPECT_DOUBLE_EQ(t.phrase, 7.5) << c.name;
        EXPECT_NEAR(t.bEnter, c.bEnter, 1e-9) << c.name;
        EXPECT_NEAR(t.swap, c.swap, 1e-9) << c.name;
        EXPECT_NEAR(t.aOutStart, c.aOutStart, 1e-9) << c.name;
        EXPECT_NEAR(t.aEnd, c.aEnd, 1e-9) << c.name;
        EXPECT_NEAR(t.end, c.end, 1e-9) << c.name;
        EXPECT_NEAR(t.aSourceStart, c.aSourceStart, 1e-9) << c.name;
    }
}

TEST(StudioRenderCore, ResultRecordAndLength) {
    TransitionRenderSpec s = spec120();
    s.bShiftSeconds = 0.012;
    const auto a = constant(0.1f, 70), b = constant(0.1f, 70);
    const RenderResult r = renderCore(s, a, b, kRate, 16.0, 4.0);
    ASSERT_EQ(r.channels.size(), 2u);
    EXPECT_EQ(r.channels[0].size(), size_t(std::llround(64.5 * kRate)));
    EXPECT_EQ(r.sampleRate, kRate);
    EXPECT_DOUBLE_EQ(r.beat, 0.5);
    EXPECT_DOUBLE_EQ(r.phrase, 8.0);
    EXPECT_DOUBLE_EQ(r.bEnter, 16.0);
    EXPECT_DOUBLE_EQ(r.swap, 32.0);
    EXPECT_DOUBLE_EQ(r.aOutStart, 32.5);
    EXPECT_DOUBLE_EQ(r.aEnd, 48.5);
    EXPECT_DOUBLE_EQ(r.end, 64.5);
    EXPECT_DOUBLE_EQ(r.aSourceStart, 0.0);
    EXPECT_DOUBLE_EQ(r.bSourceStart, 4.0 - 0.012);
    EXPECT_NEAR(r.alignmentMs, -12.0, 1e-9);
}

TEST(StudioRenderCore, NothingToRender) {
    const auto deck = constant(0.1f, 5);
    TransitionRenderSpec s = spec120();
    EXPECT_TRUE(renderCore(s, deck, PlanarChannels{}, kRate, 2, 2).channels.empty());
    EXPECT_TRUE(renderCore(s, PlanarChannels{Channel{}}, deck, kRate, 2, 2).channels.empty());
    s.bpm = 0.0;
    EXPECT_TRUE(renderCore(s, deck, deck, kRate, 2, 2).channels.empty());
}

// A constant deck lives wholly in the low band, so the output shows the low-band gain times the
// fader gain.
TEST(StudioRenderCore, LowBandKillRamps) {
    struct Case {
        const char* type;
        double gainDb;
        bool deckA;
        double t;
        double lowGain;
    };
    const double g = std::pow(10.0, -26.0 / 20.0);
    const Case cases[] = {
        {"hpf", -26, true, 31.0, 1.0},
        {"hpf", -26, true, 31.9975, 0.5},
        {"hpf", -26, true, 32.0, 0.0},
        {"hpf", -26, true, 40.0, 0.0},
        {"hpf", -26, false, 31.0, 0.0},
        {"hpf", -26, false, 32.0025, 0.5},
        {"hpf", -26, false, 32.005, 1.0},
        {"eq", -26, true, 32.0, g},
        {"eq", -26, true, 31.9975, 1.0 - 0.5 * (1.0 - g)},
        {"eq", -26, false, 31.0, g},
        {"eq", -26, false, 33.0, 1.0},
    };
    for (const auto& c : cases) {
        TransitionRenderSpec s = spec120();
        s.lowKill.type = c.type;
        s.lowKill.gainDb = c.gainDb;
        const auto on = constant(0.5f, 80), off = constant(0.0f, 80);
        const RenderResult r = renderCore(s, c.deckA ? on : off, c.deckA ? off : on, kRate, 16, 16);
        // Levels of this deck at t, from the volume rules.
        double volume;
        if (c.deckA)
            volume = c.t < 32.0 ? 100.0 : 100.0 + (c.t - 32.0) * (90.0 - 100.0) / 0.5;
        else if (c.t < 32.0)
            volume = 90.0 * curveValue("s", (c.t - 16.0) / 16.0);
        else
            volume = c.t < 32.5 ? 90.0 + (c.t - 32.0) * 10.0 / 0.5 : 100.0;
        EXPECT_NEAR(at(r, c.t), 0.5 * c.lowGain * faderGain(volume), 2e-4)
            << c.type << (c.deckA ? " A " : " B ") << c.t;
    }
}

TEST(StudioRenderCore, LevelsAlongTheTimeline) {
    struct Case {
        bool deckA;
        const char* inShape;
        const char* outShape;
        double t;
        double volume;
    };
    const Case cases[] = {
        {true, "s", "exp", 10.0, 100.0},
        {true, "s", "exp", 32.25, 95.0},       // half-way to 90 % one beat after the swap
        {true, "s", "exp", 40.5, 90.0 * 0.25}, // half of an "exp" fade-out
        {true, "s", "linear", 40.5, 45.0},
        {true, "s", "exp", 50.0, 0.0},   // A has ended
        {false, "s", "exp", 24.0, 45.0}, // half of an "s" fade-in to 90 %
        {false, "hand", "exp", 24.0, 90.0 * 0.45},
        {false, "s", "exp", 32.25, 95.0},
        {false, "s", "exp", 50.0, 100.0},
        {false, "s", "exp", 12.0, 0.0}, // before B enters
    };
    for (const auto& c : cases) {
        TransitionRenderSpec s = spec120();
        s.lowKill.type = "eq";
        s.lowKill.gainDb = 0.0; // no kill: the whole constant deck passes
        s.inCurve.shape = c.inShape;
        s.outCurve.shape = c.outShape;
        const auto on = constant(0.5f, 80), off = constant(0.0f, 80);
        const RenderResult r = renderCore(s, c.deckA ? on : off, c.deckA ? off : on, kRate, 16, 16);
        EXPECT_NEAR(at(r, c.t), 0.5 * faderGain(c.volume), 2e-4)
            << (c.deckA ? "A " : "B ") << c.inShape << "/" << c.outShape << " " << c.t;
    }
}

TEST(StudioRenderCore, InCurveLevelCarriesOverWhenTheSwapComesEarly) {
    TransitionRenderSpec s = spec120();
    s.lowKill.type = "eq";
    s.lowKill.gainDb = 0.0;
    s.inCurve.shape = "linear";
    s.inCurve.phrases = 4; // the fade-in would end at 48, the swap comes at 32 (level 45 %)
    const auto on = constant(0.5f, 80), off = constant(0.0f, 80);
    const RenderResult r = renderCore(s, off, on, kRate, 16, 16);
    EXPECT_NEAR(at(r, 31.99), 0.5 * faderGain(90.0 * 15.99 / 32.0), 2e-4);
    EXPECT_NEAR(at(r, 32.25), 0.5 * faderGain(45.0 + 0.25 * 55.0 / 0.5), 2e-4);
}

TEST(StudioRenderCore, GuardBringsPeaksDownToMinusPointThreeDb) {
    TransitionRenderSpec s = spec120();
    // A 50 Hz tone of peak 1.2 in A (the crossover's two bands add back to the tone).
    PlanarChannels a(2, Channel(70 * kRate));
    for (size_t i = 0; i < a[0].size(); ++i)
        a[0][i] = a[1][i] = float(1.2 * std::sin(2 * std::numbers::pi * 50.0 * i / kRate));
    const RenderResult r = renderCore(s, a, constant(0.0f, 70), kRate, 16, 16);
    EXPECT_NEAR(r.peakDb, 1.58, 0.02);
    EXPECT_NEAR(r.guardGainDb, -1.88, 0.02);
    EXPECT_NEAR(r.guardGainDb, db(0.9660508789898133) - r.peakDb, 1e-5);
    float loudest = 0.0f;
    for (const auto& ch : r.channels)
        for (float x : ch) loudest = std::max(loudest, std::fabs(x));
    EXPECT_NEAR(loudest, 0.9660508789898133, 1e-6);

    const RenderResult quiet = renderCore(s, constant(0.0f, 70), constant(0.0f, 70), kRate, 16, 16);
    EXPECT_EQ(quiet.peakDb, -120.0);
    EXPECT_EQ(quiet.guardGainDb, 0.0);
}

TEST(StudioRenderCore, MonoDeckFeedsBothOutputs) {
    TransitionRenderSpec s = spec120();
    PlanarChannels a(1, Channel(70 * kRate));
    for (size_t i = 0; i < a[0].size(); ++i)
        a[0][i] = float(0.3 * std::sin(2 * std::numbers::pi * 440.0 * i / kRate));
    const RenderResult r = renderCore(s, a, constant(0.0f, 70), kRate, 16, 16);
    EXPECT_EQ(r.channels[0], r.channels[1]);
    EXPECT_GT(std::fabs(at(r, 10.0001)), 0.0f);

    // A third channel of a deck is ignored.
    PlanarChannels b = constant(0.0f, 70, 3);
    b[2].assign(b[2].size(), 0.9f);
    const RenderResult r3 = renderCore(s, a, b, kRate, 16, 16);
    EXPECT_EQ(r3.channels[0], r.channels[0]);
}

TEST(StudioAlignment, FindsHowFarBsKicksTrail) {
    constexpr uint32_t rate = 11025;
    const auto a = kicks(120, 20, 0.0, rate);
    struct Case {
        double bOffset;
        double expected;
    };
    for (const Case c : {Case{0.030, 0.030}, Case{-0.045, -0.045}, Case{0.0, 0.0}}) {
        const auto b = kicks(120, 20, c.bOffset + 0.5, rate); // keeps the first kick inside
        EXPECT_NEAR(alignDecks(a, b, rate, 10.0, 10.0, 0.08), c.expected, 0.0015) << c.bOffset;
    }
}

TEST(StudioAlignment, ZeroWhenThereIsNothingToAlign) {
    constexpr uint32_t rate = 11025;
    const auto a = kicks(120, 20, 0.0, rate);
    const auto b = kicks(120, 20, 0.53, rate);
    EXPECT_EQ(alignDecks(a, b, rate, 1.9, 10.0, 0.08), 0.0);  // A's window starts before A
    EXPECT_EQ(alignDecks(a, b, rate, 10.0, 1.5, 0.08), 0.0);  // B's window starts before B
    EXPECT_EQ(alignDecks(a, b, rate, 10.0, 18.5, 0.08), 0.0); // B's window runs past its end
    const PlanarChannels silent(2, Channel(20 * rate, 0.0f));
    EXPECT_EQ(alignDecks(a, silent, rate, 10.0, 10.0, 0.08), 0.0);
}

TEST(StudioRenderCore, AutoAlignShiftsB) {
    constexpr uint32_t rate = 11025;
    TransitionRenderSpec s = spec120();
    s.autoAlign = true;
    s.bShiftSeconds = 0.01;
    const auto a = kicks(120, 80, 0.0, rate);
    const auto b = kicks(120, 80, 0.52, rate);
    const RenderResult r = renderCore(s, a, b, rate, 16, 10);
    EXPECT_NEAR(r.alignmentMs, 20.0 - 10.0, 1.5);
    EXPECT_NEAR(r.bSourceStart, 10.0 + r.alignmentMs / 1000.0, 1e-9);
}

TEST(StudioLowKill, CrossoverDesign) {
    LowKillFilter f;
    TransitionRenderSpec::LowKill kill;
    kill.type = "HPF"; // only the exact name removes the band
    kill.gainDb = -26.0;
    setupLowKill(f, kill, 44100.0);
    EXPECT_FALSE(f.removesLowBand);
    EXPECT_NEAR(f.killGain, 0.0501187, 1e-6);
    // Unity at DC through the low-pass pair, nothing through the high-pass pair.
    LowKillFilter::Bands bands{};
    for (int i = 0; i < 20000; ++i) bands = f.split(1.0f);
    EXPECT_NEAR(bands.low, 1.0f, 1e-5);
    EXPECT_NEAR(bands.high, 0.0f, 1e-5);
    kill.type = "hpf";
    setupLowKill(f, kill, 44100.0);
    EXPECT_TRUE(f.removesLowBand);
    EXPECT_EQ(f.lowGain(1.0), 0.0);
    EXPECT_EQ(f.sections[0].z1, 0.0);
}
