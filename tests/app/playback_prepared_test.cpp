// The playback buffer as the application fills it: from the engine's PCM exchange block (the
// project and audition path) or allocated and filled channel by channel (the reload path), the
// clear errors for malformed blocks, and how more than two channels reach a stereo output.
#include "support/app_test_support.h"
#include "support/await_future.h"

#include "host/host_bridge.h"
#include "playback/downmix.h"
#include "playback/prepared_playback.h"

#include "model/pcm_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace morrowdale;
using apptest::await;

namespace {

using Kind = PlaybackError::Kind;

// A header followed by `sampleBytes` zero bytes.
QBData block(uint32_t channels, uint32_t rate, int64_t frames, size_t sampleBytes) {
    // The layout is the channel count at byte 0, the rate at 4 and the frame count at 8, so
    // samples begin at byte 16. Nothing here checks that `sampleBytes` agrees with the counts,
    // which lets a case announce more than it carries.
    QBData b(16 + sampleBytes);
    std::memcpy(b.data(), &channels, 4);
    std::memcpy(b.data() + 4, &rate, 4);
    std::memcpy(b.data() + 8, &frames, 8);
    return b;
}

// Channel c, frame i holds c * 1000 + i: every sample says where it belongs.
testaudio::PlanarChannels labelled(int channels, size_t frames) {
    // The labels are small whole numbers that a float holds exactly, so the tests compare with
    // plain equality. Channel c starts at c * 1000, so swapped channels differ from their first
    // sample.
    testaudio::PlanarChannels out(channels, std::vector<float>(frames));
    for (int c = 0; c < channels; ++c)
        for (size_t i = 0; i < frames; ++i) out[c][i] = static_cast<float>(c * 1000 + i);
    return out;
}

} // namespace

TEST(PreparedPlayback, MalformedBlocksGiveClearErrors) {
    struct Case {
        const char* name;
        QBData bytes;
        Kind kind;
    };
    // One sample short: 2 channels of 10 frames need 80 bytes, and 76 are there. The huge frame
    // count needs 2^62 * 2 * 4 = 2^65 bytes, which wraps to 0 in 64 bits and would pass an
    // unchecked size comparison. The rows with a bad channel count or rate carry at least the
    // samples they announce, so the size cannot be the reason for refusing them.
    const Case cases[] = {
        {"empty", {}, Kind::malformedBuffer},
        {"header cut short", QBData(15), Kind::malformedBuffer},
        {"one sample short", block(2, 44100, 10, 4 * 2 * 10 - 4), Kind::malformedBuffer},
        {"frames announced, none present", block(1, 44100, 1, 0), Kind::malformedBuffer},
        {"negative frame count", block(2, 44100, -1, 64), Kind::malformedBuffer},
        {"size that overflows", block(0xffffffffu, 44100, int64_t{1} << 40, 64),
         Kind::malformedBuffer},
        {"huge frame count", block(2, 44100, int64_t{1} << 62, 64), Kind::malformedBuffer},
        {"zero channels", block(0, 44100, 0, 0), Kind::unsupportedFormat},
        {"zero channels with samples", block(0, 44100, 4, 64), Kind::unsupportedFormat},
        {"zero sample rate", block(2, 0, 4, 32), Kind::unsupportedFormat},
        {"too many channels", block(PreparedPlayback::kMaxChannels + 1, 44100, 0, 0),
         Kind::unsupportedFormat},
    };
    for (const auto& c : cases) {
        const auto result = PreparedPlayback::fromPCMBlock(c.bytes);
        // Stops the test here if a block was accepted, since the next line reads an error that
        // only a refused block has.
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error().kind, c.kind) << c.name;
    }
    EXPECT_FALSE(PreparedPlayback::fromPCMBlock(ByteBlock{}).ok());

    // The texts are compared word for word, so rewording a message means changing it here too.
    EXPECT_EQ(PlaybackError{Kind::malformedBuffer}.message(), "PCM header missing or truncated.");
    EXPECT_EQ(PlaybackError{Kind::unsupportedFormat}.message(), "Unsupported audio format.");
    EXPECT_EQ(PlaybackError{Kind::allocationFailed}.message(),
              "Could not allocate playback buffer.");
}

TEST(PreparedPlayback, DeinterleavesEveryChannel) {
    for (int channels : {1, 2, 6}) {
        const auto source = labelled(channels, 1000);
        auto bytes = quillbarrow::interleavedPcmBlock(source, 48000, 0, 1000);
        // Seven is not a whole number of 4-byte samples: the size has to cover the announced
        // samples, not equal them or be a multiple of the frame size.
        bytes.resize(bytes.size() + 7); // bytes past the samples are ignored
        auto result = PreparedPlayback::fromPCMBlock(bytes);
        ASSERT_TRUE(result.ok()) << channels;
        const PreparedPlayback& p = result.value();
        EXPECT_EQ(p.channelCount(), channels);
        EXPECT_EQ(p.frames(), 1000);
        EXPECT_EQ(p.sampleRate(), 48000.0);
        for (int c = 0; c < channels; ++c)
            EXPECT_TRUE(std::equal(source[c].begin(), source[c].end(), p.channel(c))) << c;
    }
    // A header announcing no frames is a valid, empty buffer.
    auto empty = PreparedPlayback::fromPCMBlock(block(2, 44100, 0, 0));
    // Zero frames with no sample bytes is consistent, unlike the one announced frame without
    // samples that the malformed cases refuse.
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty.value().frames(), 0);
}

TEST(PreparedPlayback, AllocatesSilenceOrRefuses) {
    auto p = PreparedPlayback::allocate(6, 100000, 44100.0);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.value().channelCount(), 6);
    EXPECT_EQ(p.value().frames(), 100000);
    for (int c = 0; c < 6; ++c) {
        const float* ch = p.value().channel(c);
        EXPECT_TRUE(std::all_of(ch, ch + 100000, [](float s) { return s == 0.0f; })) << c;
    }
    struct Case {
        uint32_t channels;
        int64_t frames;
        double rate;
        Kind kind;
    };
    // NaN has a row of its own because it compares false with everything, so a test such as rate
    // <= 0 would let it through. Impossible lengths count as failed allocations: 2^58 frames in 2
    // channels is 2^61 bytes, which still fits in 64 bits, while the last row overflows them. A
    // negative length is allocationFailed here but malformedBuffer in a block.
    const Case cases[] = {
        {0, 100, 44100.0, Kind::unsupportedFormat},
        {2, 100, 0.0, Kind::unsupportedFormat},
        {2, 100, std::nan(""), Kind::unsupportedFormat},
        {2, -1, 44100.0, Kind::allocationFailed},
        {2, int64_t{1} << 58, 44100.0, Kind::allocationFailed},
        {64, std::numeric_limits<int64_t>::max(), 44100.0, Kind::allocationFailed},
    };
    for (const auto& c : cases) {
        const auto result = PreparedPlayback::allocate(c.channels, c.frames, c.rate);
        ASSERT_FALSE(result.ok()) << c.channels << " " << c.frames << " " << c.rate;
        EXPECT_EQ(result.error().kind, c.kind) << c.channels << " " << c.frames;
    }
}

// The two ways the application fills playback from the real engine agree with the file.
TEST(PreparedPlayback, FilledFromTheEngineBothWays) {
    for (int channels : {1, 2, 6}) {
        const auto source = labelled(channels, 3000);
        // The channel count is part of the file name, so each pass writes and opens its own file.
        const auto path =
            apptest::writeTestWav("labelled" + std::to_string(channels) + ".wav", source, 22050);
        HostBridge bridge;
        ASSERT_TRUE(await(bridge.open(QString::fromStdString(path))).ok());

        auto pcm = await(bridge.currentPCM());
        ASSERT_TRUE(pcm.ok());
        auto fromBlock = PreparedPlayback::fromPCMBlock(pcm.value());
        ASSERT_TRUE(fromBlock.ok());

        auto filled = PreparedPlayback::allocate(channels, 3000, 22050.0);
        ASSERT_TRUE(filled.ok());
        // The engine writes straight into the buffer, so each copy is awaited before the next
        // starts and before anything is read.
        for (int c = 0; c < channels; ++c)
            ASSERT_TRUE(await(bridge.copyPCMChannel(c, filled.value().channel(c), 3000)).ok());

        for (const PreparedPlayback* p : {&fromBlock.value(), &filled.value()}) {
            ASSERT_EQ(p->channelCount(), channels);
            ASSERT_EQ(p->frames(), 3000);
            // The file's own rate comes back, so neither path resamples. The labels reach 7999,
            // far beyond full scale, so the comparison below would also show any clipping or
            // scaling.
            EXPECT_EQ(p->sampleRate(), 22050.0);
            for (int c = 0; c < channels; ++c)
                EXPECT_TRUE(std::equal(source[c].begin(), source[c].end(), p->channel(c)))
                    << channels << " channels, channel " << c;
        }
    }
}

TEST(PreparedPlayback, RemovesFramesInPlace) {
    auto p = PreparedPlayback::allocate(2, 10, 44100.0).value();
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 10; ++i) p.channel(c)[i] = static_cast<float>(c * 100 + i);
    const float* before = p.channel(1);
    // The end is exclusive: frames 2, 3 and 4 go, and frame 5 moves to index 2.
    p.removeFrames(2, 5);
    EXPECT_EQ(p.frames(), 7);
    // Channel 1 still starts at the same address although each channel is now 7 frames long
    // instead of 10, so pointers taken before a removal stay usable.
    EXPECT_EQ(p.channel(1), before);
    const std::vector<float> left(p.channel(0), p.channel(0) + 7);
    const std::vector<float> right(p.channel(1), p.channel(1) + 7);
    EXPECT_EQ(left, (std::vector<float>{0, 1, 5, 6, 7, 8, 9}));
    EXPECT_EQ(right, (std::vector<float>{100, 101, 105, 106, 107, 108, 109}));
}

TEST(Downmix, ChannelsReachBothSidesWithoutClipping) {
    const float k = std::sqrt(0.5f);
    // About 0.414. With every channel at full scale a side gets s51 * (1 + k + k) = 1, the loudest
    // it can be without clipping.
    const float s51 = 1.0f / (1.0f + 2.0f * k); // 5.1: front + centre + surround per side
    struct Case {
        const char* name;
        std::vector<float> frame; // one sample per source channel
        float left, right;
    };
    // As the rows show, 5.1 frames run front left, front right, centre, LFE, back left, back
    // right. Centre goes to both sides at k * s51, about 0.293. Three channels at full scale must
    // also reach exactly 1, so the scale depends on the channel count.
    const Case cases[] = {
        {"mono on both sides", {0.5f}, 0.5f, 0.5f},
        {"stereo as it is", {0.25f, -0.75f}, 0.25f, -0.75f},
        {"5.1 front left", {1, 0, 0, 0, 0, 0}, s51, 0.0f},
        {"5.1 centre in the middle", {0, 0, 1, 0, 0, 0}, k * s51, k * s51},
        {"5.1 LFE left out", {0, 0, 0, 1, 0, 0}, 0.0f, 0.0f},
        {"5.1 back right on its side", {0, 0, 0, 0, 0, 1}, 0.0f, k * s51},
        {"5.1 full scale everywhere", {1, 1, 1, 1, 1, 1}, 1.0f, 1.0f},
        {"3.0 full scale", {1, 1, 1}, 1.0f, 1.0f},
    };
    for (const auto& c : cases) {
        const int channels = static_cast<int>(c.frame.size());
        const auto gains = downmixGains(channels);
        // Two frames, planar, the second silent.
        std::vector<float> planar(2 * channels, 0.0f);
        // Each channel takes two consecutive floats, so its first frame is at 2 * ch and the
        // silent second one follows it.
        for (int ch = 0; ch < channels; ++ch) planar[2 * ch] = c.frame[ch];
        const PlanarSource source{planar.data(), 2, channels, gains.data()};
        // Filled with 9 so that a sample left unwritten, or added to rather than overwritten,
        // shows up.
        float stereo[4] = {9, 9, 9, 9};
        renderInterleaved(source, 0, 2, stereo, 2);
        EXPECT_NEAR(stereo[0], c.left, 1e-6) << c.name;
        EXPECT_NEAR(stereo[1], c.right, 1e-6) << c.name;
        EXPECT_EQ(stereo[2], 0.0f) << c.name;
        EXPECT_EQ(stereo[3], 0.0f) << c.name;
        float mono[2] = {9, 9};
        renderInterleaved(source, 0, 2, mono, 1);
        // Mono output is the mean of the two sides: the stereo row gives 0.5 * (0.25 - 0.75) =
        // -0.25.
        EXPECT_NEAR(mono[0], 0.5f * (c.left + c.right), 1e-6) << c.name;
    }
}
