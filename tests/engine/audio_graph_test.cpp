#include "expected_checks.h"
#include "model/audio_graph.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

using namespace quillbarrow;

using testaudio::makeGraph;

namespace {} // namespace

TEST(AudioGraph, EmptyModelRefusesEverything) {
    AudioGraph g;
    EXPECT_EQ(g.durationSeconds(), 0.0);
    EXPECT_TRUE(g.monoAnalysisBuffer().empty());
    EXPECT_FALSE(g.cutRange(0, 1));
    EXPECT_TRUE(g.copyRange(0, 1).empty());
    EXPECT_FALSE(g.pasteAt(0, {{1.0f}})); // no channels and no rate
    EXPECT_EQ(g.revision, 0);
}

TEST(AudioGraph, MonoBufferIsChannelMeanAtAnalysisRate) {
    PlanarChannels ch = {{0.5f, 1.0f, -1.0f}, {0.25f, 0.0f, 1.0f}};
    auto g = makeGraph(ch, 11025);
    const auto& mono = g.monoAnalysisBuffer();
    ASSERT_EQ(mono.size(), 3u);
    EXPECT_FLOAT_EQ(mono[0], 0.375f);
    EXPECT_FLOAT_EQ(mono[1], 0.5f);
    EXPECT_FLOAT_EQ(mono[2], 0.0f);
}

TEST(AudioGraph, MonoBufferSmoothsAndKeepsFramesAt44100) {
    const size_t n = 1001;
    auto g = makeGraph(PlanarChannels(2, std::vector<float>(n, 0.8f)), 44100);
    const auto& mono = g.monoAnalysisBuffer();
    ASSERT_EQ(mono.size(), (n + 3) / 4); // frames 0, 4, 8, …
    EXPECT_FLOAT_EQ(mono[0], 0.15f * 0.8f);
    // Kept frame 4 has seen five smoothing steps of a constant input.
    EXPECT_NEAR(mono[1], 0.8 * (1.0 - std::pow(0.85, 5)), 1e-6);
    EXPECT_NEAR(mono.back(), 0.8, 1e-5);
}

TEST(AudioGraph, MonoBufferKeepsFloorOfRatioAt48000) {
    const size_t n = 48000;
    std::vector<float> ramp(n);
    for (size_t i = 0; i < n; ++i) ramp[i] = static_cast<float>(i % 7) / 7.0f;
    auto g = makeGraph({ramp}, 48000);
    const auto& mono = g.monoAnalysisBuffer();
    const double r = 48000.0 / 11025.0;
    // Recompute the smoothed signal and check every kept index is floor(j·r).
    float y = 0.0f;
    size_t j = 0;
    double acc = 0.0;
    size_t keep = 0;
    for (size_t i = 0; i < n; ++i) {
        y = 0.85f * y + (1.0f - 0.85f) * ramp[i];
        if (i == keep) {
            ASSERT_LT(j, mono.size());
            EXPECT_EQ(mono[j], y) << "kept sample " << j;
            ++j;
            acc += r;
            keep = static_cast<size_t>(std::floor(acc));
        }
    }
    EXPECT_EQ(j, mono.size());
}

// Long enough for the mix-down to split its work into several chunks.
TEST(AudioGraph, MonoBufferOfLongAudioEqualsOneSerialPass) {
    for (uint32_t rate : {44100u, 48000u, 96000u}) {
        const size_t n = 5'000'000;
        PlanarChannels ch = testaudio::noise(0.7, n, 2, rate);
        // Stretches of silence and a step, where a warm-up from zero is most likely to differ.
        std::fill(ch[0].begin() + 2'000'000, ch[0].begin() + 2'200'000, 0.0f);
        std::fill(ch[1].begin() + 2'000'000, ch[1].begin() + 2'200'000, 0.0f);
        std::fill(ch[0].begin() + 4'194'000, ch[0].begin() + 4'194'400, 1.0f);
        std::vector<float> reference;
        float y = 0.0f;
        double acc = 0.0;
        size_t keep = 0;
        for (size_t i = 0; i < n; ++i) {
            const float mean = (0.0f + ch[0][i] + ch[1][i]) * 0.5f;
            y = 0.85f * y + (1.0f - 0.85f) * mean;
            if (i == keep) {
                reference.push_back(y);
                acc += static_cast<double>(rate) / 11025.0;
                keep = static_cast<size_t>(std::floor(acc));
            }
        }
        auto g = makeGraph(std::move(ch), rate);
        EXPECT_TRUE(g.monoAnalysisBuffer() == reference) << rate;
    }
}

// Edits that say which frames they kept refill the mono buffer from there on only; the result
// is the whole mix-down of the edited audio bit for bit, whatever the edits and their order.
TEST(AudioGraph, MonoBufferAfterKeptEditsEqualsAWholeMixDown) {
    constexpr size_t kChunk = size_t{1} << 21; // the mix-down's stretch
    const PlanarChannels clip = testaudio::noise(0.4, 300'001, 2, 71);
    // Each step edits the channels and returns the frames it left untouched at the start.
    using Step = std::function<uint64_t(PlanarChannels&)>;
    const auto cut = [](size_t from, size_t to) -> Step {
        return [=](PlanarChannels& ch) {
            for (auto& c : ch) c.erase(c.begin() + from, c.begin() + to);
            return from;
        };
    };
    const auto insert = [&](size_t at) -> Step {
        return [=, &clip](PlanarChannels& ch) {
            for (size_t c = 0; c < ch.size(); ++c)
                ch[c].insert(ch[c].begin() + at, clip[c].begin(), clip[c].end());
            return at;
        };
    };
    struct Case {
        const char* name;
        uint32_t rate;
        std::vector<Step> steps; // a refill after each group of steps in one vector entry
        bool refillBetween;
    };
    const Case cases[] = {
        {"cut in the third stretch", 44100, {cut(2 * kChunk + 77, 2 * kChunk + 90'000)}, true},
        {"cut in the first stretch", 48000, {cut(1000, 50'000)}, true},
        {"insert at a stretch boundary", 44100, {insert(kChunk)}, true},
        {"insert at the end", 44100, {insert(7'000'000)}, true},
        {"end trimmed to a stretch boundary", 44100, {cut(3 * kChunk, 7'000'000)}, true},
        {"two edits, refill between",
         96000,
         {cut(5'000'000, 5'100'003), insert(3 * kChunk + 5), cut(10, 20)},
         true},
        {"two edits before a refill",
         44100,
         {insert(5'000'000), cut(2 * kChunk + 1, 3 * kChunk)},
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto g = makeGraph(testaudio::noise(0.7, 7'000'000, 2, k.rate), k.rate);
        g.monoAnalysisBuffer();
        for (const Step& step : k.steps) {
            const uint64_t kept = step(g.channels);
            ++g.revision;
            g.keepMonoBefore(kept);
            if (k.refillBetween)
                ASSERT_TRUE(g.monoAnalysisBuffer() == mixDownForAnalysis(g.channels, k.rate));
        }
        EXPECT_TRUE(g.monoAnalysisBuffer() == mixDownForAnalysis(g.channels, k.rate));
    }
    // A change that keeps nothing it can say (a tool) refills everything.
    auto g = makeGraph(testaudio::noise(0.7, 5'000'000, 2, 73), 44100);
    g.monoAnalysisBuffer();
    for (auto& c : g.channels) c[10] = 0.9f;
    ++g.revision;
    EXPECT_TRUE(g.monoAnalysisBuffer() == mixDownForAnalysis(g.channels, 44100));
    g.channels[0][4'900'000] = 0.3f;
    ++g.revision;
    g.keepMonoBefore(4'900'000);
    EXPECT_TRUE(g.monoAnalysisBuffer() == mixDownForAnalysis(g.channels, 44100));
}

TEST(AudioGraph, HandedOutMonoBufferStaysAsItWasThroughEdits) {
    // A long reader (the mix check) holds the buffer while edits go on; the refills after them
    // go to new buffers, exact whether they keep a part (a cut, a paste) or redo it all (a tool).
    auto g = makeGraph(testaudio::noise(0.7, 5'000'000, 2, 79), 44100);
    const auto held = g.sharedMonoAnalysisChannels();
    const std::vector<float> before = held->front();
    ASSERT_TRUE(g.cutRange(4'500'000, 4'600'000));
    g.keepMonoBefore(4'500'000);
    EXPECT_TRUE(g.monoAnalysisBuffer() == mixDownForAnalysis(g.channels, 44100));
    const auto second = g.sharedMonoAnalysisChannels();
    g.channels[1][10] = 0.9f;
    ++g.revision;
    EXPECT_TRUE(g.monoAnalysisBuffer() == mixDownForAnalysis(g.channels, 44100));
    EXPECT_TRUE(held->front() == before);
    EXPECT_NE(second->front(), g.monoAnalysisBuffer());
}

TEST(AudioGraph, MonoBufferBelowAnalysisRateIsInterpolatedUp) {
    const uint32_t rate = 8000;
    auto g = makeGraph(testaudio::sine(100.0, 0.5, rate, rate), rate);
    const auto& mono = g.monoAnalysisBuffer();
    EXPECT_NEAR(static_cast<double>(mono.size()), 11025.0, 2.0);
    // The interpolated signal is still a 100 Hz sine of the same amplitude.
    for (size_t j = 0; j < mono.size(); j += 97)
        EXPECT_NEAR(mono[j], 0.5 * std::sin(2 * M_PI * 100.0 * j / 11025.0), 0.01);
}

TEST(AudioGraph, MonoBufferFollowsRevisionAndConcurrentReaders) {
    auto g = makeGraph(PlanarChannels(1, std::vector<float>(44100, 0.5f)), 11025);
    std::vector<size_t> sizes(8);
    std::vector<std::thread> readers;
    for (size_t t = 0; t < sizes.size(); ++t)
        readers.emplace_back([&, t] { sizes[t] = g.monoAnalysisBuffer().size(); });
    for (auto& th : readers) th.join();
    for (size_t s : sizes) EXPECT_EQ(s, 44100u);
    ASSERT_TRUE(g.cutRange(0, 100));
    EXPECT_EQ(g.monoAnalysisBuffer().size(), 44000u);
}

TEST(AudioGraph, CutCopyPasteBounds) {
    struct Case {
        const char* what;
        uint64_t from, to;
        bool ok;
    };
    const Case cases[] = {
        {"inner range", 2, 5, true}, {"whole audio", 0, 10, true},   {"empty range", 3, 3, false},
        {"reversed", 5, 2, false},   {"past the end", 5, 11, false},
    };
    for (const auto& c : cases) {
        std::vector<float> ch(10);
        for (int i = 0; i < 10; ++i) ch[i] = static_cast<float>(i);
        auto g = makeGraph({ch, ch}, 44100);
        EXPECT_EQ(!g.copyRange(c.from, c.to).empty(), c.ok) << c.what;
        EXPECT_EQ(g.cutRange(c.from, c.to), c.ok) << c.what;
        EXPECT_EQ(g.revision, c.ok ? 1 : 0) << c.what;
        EXPECT_EQ(g.frameCount(), c.ok ? 10 - (c.to - c.from) : 10u) << c.what;
    }
}

TEST(AudioGraph, CutEverythingKeepsShapeButHoldsNoAudio) {
    auto g = makeGraph(PlanarChannels(2, std::vector<float>(10, 1.0f)), 44100);
    ASSERT_TRUE(g.cutRange(0, 10));
    EXPECT_EQ(g.channels.size(), 2u);
    EXPECT_EQ(g.sampleRate, 44100u);
    EXPECT_TRUE(g.empty());
    EXPECT_EQ(g.durationSeconds(), 0.0);
}

TEST(AudioGraph, PasteInsertsAppendsAndRefuses) {
    auto g = makeGraph({{1, 2, 3}, {4, 5, 6}}, 44100);
    ASSERT_TRUE(g.pasteAt(1, {{9}, {8}}));
    EXPECT_EQ(g.channels[0], (std::vector<float>{1, 9, 2, 3}));
    EXPECT_EQ(g.channels[1], (std::vector<float>{4, 8, 5, 6}));
    ASSERT_TRUE(g.pasteAt(4, {{7}, {7}})); // at the frame count: append
    EXPECT_EQ(g.channels[0].back(), 7.0f);
    EXPECT_FALSE(g.pasteAt(6, {{0}, {0}})); // one past the end
    EXPECT_FALSE(g.pasteAt(0, {{0}}));      // mono into stereo
    EXPECT_FALSE(g.pasteAt(0, {}));
    EXPECT_EQ(g.revision, 2);

    AudioGraph noChannels;
    noChannels.sampleRate = 48000;
    ASSERT_TRUE(noChannels.pasteAt(0, {{1, 2}}));
    EXPECT_EQ(noChannels.frameCount(), 2u);
}

// A file that cannot be loaded leaves the audio as it was, caches included; the next file that
// loads replaces it.
TEST(AudioGraph, FailedLoadKeepsTheModelAndNextLoadFollows) {
    testaudio::TempDir dir;
    const auto audio = testaudio::sine(100, 0.5, 11025, 1000);
    auto g = makeGraph(audio, 11025);
    EXPECT_EQ(g.monoAnalysisBuffer().size(), 1000u);
    const auto revision = g.revision;
    std::string error;
    EXPECT_FALSE(succeeded(g.loadFromFile(dir.file("missing.xyz")), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(g.channels, audio);
    EXPECT_EQ(g.sampleRate, 11025u);
    EXPECT_EQ(g.revision, revision);
    EXPECT_EQ(g.monoAnalysisBuffer().size(), 1000u);

    const std::string path = dir.file("next.wav");
    testaudio::writeWav(path, testaudio::sine(100, 0.5, 11025, 500), 11025);
    ASSERT_TRUE(succeeded(g.loadFromFile(path), &error)) << error;
    EXPECT_EQ(g.revision, revision + 1);
    EXPECT_EQ(g.monoAnalysisBuffer().size(), 500u);
}
