// The main player reads the engine's own audio instead of a copy of its own: what it renders is
// the engine's samples as the last change left them, a change under way is never read (the block
// is silence and playing resumes from the same frame), audio that got shorter ends the stretch,
// and a render running beside a stream of edits never reads moved or freed samples. Through the
// application state, an opened file leaves the player holding no copy.
#include "loaded_audio.h"

#include "bridge/qb_host.h"
#include "playback/playback_engine.h"
#include "playback/render_state.h"

#include <atomic>
#include <thread>

using namespace morrowdale;

namespace {

constexpr uint32_t kRate = 44100;

// Frame i of channel c holds c * 1e6 + i, so a sample shows where it came from.
testaudio::PlanarChannels labelled(size_t frames, int channels = 2) {
    auto out = testaudio::PlanarChannels(size_t(channels), std::vector<float>(frames));
    for (int c = 0; c < channels; ++c)
        for (size_t i = 0; i < frames; ++i) out[size_t(c)][i] = float(c * 1e6 + double(i));
    return out;
}

quillbarrow::AudioGraph graphOf(testaudio::PlanarChannels channels) {
    quillbarrow::AudioGraph graph;
    graph.sampleRate = kRate;
    graph.channels = std::move(channels);
    return graph;
}

const std::vector<float> kStereoGains = downmixGains(2);

} // namespace

TEST(SharedPlayback, RendersTheEngineAudioAndNeverAChangeUnderWay) {
    quillbarrow::SharedAudioView view;
    quillbarrow::AudioGraph graph = graphOf(labelled(1000));
    view.publish(graph);
    RenderState render;
    const PlanarSource source{nullptr, 0, 2, kStereoGains.data()};
    render.armShared(view, source, 100, 1000, kRate, 1);

    std::vector<float> out(2 * 64, -1.0f);
    EXPECT_FALSE(render.render(out.data(), 64, 2, 0.0));
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(out[size_t(2 * i)], float(100 + i));
        EXPECT_EQ(out[size_t(2 * i + 1)], float(1e6 + 100 + i));
    }

    // A change under way: silence, and the next block starts where this one would have.
    view.close();
    std::fill(out.begin(), out.end(), -1.0f);
    EXPECT_FALSE(render.render(out.data(), 64, 2, 0.0));
    EXPECT_EQ(out, std::vector<float>(out.size(), 0.0f));

    // The change shortened the audio to 180 frames: the stretch ends there.
    graph.cutRange(180, 1000);
    view.publish(graph);
    std::fill(out.begin(), out.end(), -1.0f);
    EXPECT_TRUE(render.render(out.data(), 64, 2, 0.0));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[size_t(2 * i)], float(164 + i));
    for (size_t i = 32; i < out.size(); ++i) EXPECT_EQ(out[i], 0.0f) << i;
    EXPECT_TRUE(render.ended());
}

// An audio thread renders without pause while the engine cuts and pastes (moving its samples),
// opens the file again (freeing its channels) and finally goes away: every rendered sample is one
// the engine held (labels only, never garbage), and nothing is read after the host is gone.
TEST(SharedPlayback, ARenderBesideEditsReadsOnlyWhatTheEngineHolds) {
    auto host = std::make_unique<QBHost>();
    const std::string path = apptest::writeTestWav("shared-edits.wav", labelled(20000));
    ASSERT_TRUE(host->openURL(path));
    const auto view = host->sharedAudio();
    RenderState render;
    const PlanarSource source{nullptr, 0, 2, kStereoGains.data()};
    std::atomic<bool> stop{false};
    std::atomic<int> strange{0};
    std::thread audio([&] {
        std::vector<float> out(2 * 256);
        while (!stop) {
            render.armShared(*view, source, 0, int64_t{1} << 40, kRate, 1);
            for (int block = 0; block < 8 && !stop; ++block) {
                render.render(out.data(), 256, 2, 0.0);
                for (size_t i = 0; i < out.size(); i += 2)
                    if (out[i] < 0.0f || out[i] >= 20000.0f || out[i] != std::floor(out[i]))
                        ++strange;
            }
        }
    });
    bool edited = true;
    for (int round = 0; round < 60 && edited; ++round) {
        auto copied = host->copyFramesFrom(1000, 9000);
        edited = copied && host->pasteFramesAt(500, &*copied) && host->cutFramesFrom(500, 8500);
        // Opening again frees the channels the render may have been reading.
        if (round % 10 == 9) edited = edited && host->openURL(path).has_value();
    }
    stop = true;
    audio.join();
    EXPECT_TRUE(edited);
    EXPECT_EQ(strange.load(), 0);

    host.reset();
    std::vector<float> out(2 * 64, -1.0f);
    render.armShared(*view, source, 0, 1000, kRate, 2);
    render.render(out.data(), 64, 2, 0.0);
    EXPECT_EQ(out, std::vector<float>(out.size(), 0.0f)) << "read after the host was gone";
}

// Opened through the state, the mix is held once: the player reads the engine's audio and keeps
// no buffer of its own, and an edit shows in its length at once.
TEST(SharedPlayback, AnOpenedMixIsHeldOnce) {
    AppEnvironment state{apptest::environment()};
    const auto mix = testaudio::sine(440.0, 0.5, kRate, kRate * 2, 2);
    ASSERT_TRUE(apptest::openAndSettle(state, apptest::writeTestWav("held-once.wav", mix)));
    ASSERT_TRUE(apptest::waitUntil(
        [&] { return state.playback().totalFrames() == int64_t(mix[0].size()); }));
    EXPECT_EQ(state.playback().masterBuffer(), nullptr) << "the player made a copy of its own";
}
