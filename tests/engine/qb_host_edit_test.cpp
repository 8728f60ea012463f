// Cut, copy, paste, PCM exchange and checkpoints through the bridge.
#include "model/pcm_block.h"
#include "support/host_error.h"
#include "support/host_fixture.h"

#include <algorithm>
#include <cstring>
#include <limits>

using namespace quillbarrow;
using testaudio::openInHost;
using testaudio::ramp;

namespace {

// Splits the host's interleaved block into one vector per channel, the shape `source` has, so a
// test can compare the two with ==. Float i * channels + c goes to out[c][i]: in stereo, float 5
// is channel 1 of frame 2.
PlanarChannels pcmChannels(QBHost& host) {
    auto block = host.currentPCMInterleavedFloat32();
    EXPECT_TRUE(block);
    const PcmHeader h = readPcmHeader(block->data());
    PlanarChannels out(h.channels, std::vector<float>(h.frames));
    const float* s = reinterpret_cast<const float*>(block->data() + kPcmHeaderBytes);
    for (uint64_t i = 0; i < h.frames; ++i)
        for (uint32_t c = 0; c < h.channels; ++c) out[c][i] = *s++;
    return out;
}

// Sets the header and the payload size independently, so a test can make them disagree. A header
// of 2 channels and 10 frames promises 20 floats; a payload of 19 leaves the block one short.
QBData clipboard(uint32_t channels, uint32_t rate, uint64_t frames, size_t payloadFloats) {
    QBData block(kPcmHeaderBytes + 4 * payloadFloats);
    writePcmHeader(block.data(), {channels, rate, frames});
    return block;
}

// Each test gets its own host with 1000 stereo frames opened from a file, and `source` keeps the
// samples that went in as the reference. `dir` is declared before `host`, so the host is destroyed
// while the directory still exists.
class HostEdit : public ::testing::Test {
  protected:
    void SetUp() override { openInHost(host, dir, source, 44100); }
    testaudio::TempDir dir;
    PlanarChannels source = ramp(1000);
    QBHost host;
};

} // namespace

TEST_F(HostEdit, PcmBlockIsInterleavedWithHeader) {
    auto block = host.currentPCMInterleavedFloat32();
    ASSERT_TRUE(block);
    // 16 header bytes and 4 bytes for each of 2 * 1000 samples: 8016.
    ASSERT_EQ(block->size(), 16u + 4 * 2 * 1000);
    const PcmHeader h = readPcmHeader(block->data());
    EXPECT_EQ(h.channels, 2u);
    EXPECT_EQ(h.sampleRate, 44100u);
    EXPECT_EQ(h.frames, 1000u);
    EXPECT_EQ(pcmChannels(host), source);
}

// Read in pieces, the audio gives the block's sample bytes exactly; a read past the end, or after
// an edit moved the audio on from the shape's revision, is refused.
TEST_F(HostEdit, PiecewiseReadsGiveTheBlockSamplesUntilTheAudioChanges) {
    const QBData block = host.currentPCMInterleavedFloat32().value();
    const auto shape = host.pcmShape();
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->channels, 2u);
    EXPECT_EQ(shape->sampleRate, 44100u);
    EXPECT_EQ(shape->frames, 1000u);
    // Pieces of odd sizes into an unaligned buffer.
    std::vector<uint8_t> bytes(block.size() - kPcmHeaderBytes + 1);
    uint64_t at = 0;
    // The pieces add up to the 1000 frames. The zero-length one must succeed and leave the
    // position where it was.
    for (uint64_t piece : {1, 333, 0, 7, 659}) {
        QBError error;
        // `at` counts frames, and a stereo frame takes 8 bytes. The extra 1 moves the destination
        // off float alignment: the piece at frame 334 starts at byte 1 + 2672 = 2673.
        ASSERT_TRUE(keepError(
            host.copyInterleavedFloat32(shape->revision, at, piece, bytes.data() + 1 + at * 8),
            error))
            << error.message;
        at += piece;
    }
    ASSERT_EQ(at, 1000u);
    EXPECT_TRUE(std::equal(bytes.begin() + 1, bytes.end(), block.begin() + kPcmHeaderBytes));

    QBError error;
    // 990 + 11 is one frame past the end, while the revision is still current.
    EXPECT_FALSE(
        keepError(host.copyInterleavedFloat32(shape->revision, 990, 11, bytes.data()), error));
    EXPECT_EQ(error.message, "frame range out of bounds");
    // 990 frames remain, so frame 0 is still in bounds and the next read can only be refused for
    // its old revision.
    ASSERT_TRUE(host.cutFramesFrom(0, 10));
    EXPECT_FALSE(
        keepError(host.copyInterleavedFloat32(shape->revision, 0, 1, bytes.data()), error));
    EXPECT_EQ(error.message, "the audio changed while it was being read");
}

TEST_F(HostEdit, CopyThenPasteDoublesTheRange) {
    auto copy = host.copyFramesFrom(100, 300);
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->size(), 16u + 4 * 2 * 200);
    // Planar: channel 0 first, then channel 1.
    float first1;
    // Channel 1 starts after the header and the 200 floats of channel 0, at byte 816. memcpy reads
    // it whatever the buffer's alignment.
    std::memcpy(&first1, copy->data() + 16 + 4 * 200, 4);
    EXPECT_EQ(first1, source[1][100]);

    QBError error;
    // A paste inserts and overwrites nothing: the old frame 0 moves to frame 200.
    ASSERT_TRUE(keepError(host.pasteFramesAt(0, &*copy), error)) << error.message;
    EXPECT_EQ(host.totalFrames(), 1200);
    const auto now = pcmChannels(host);
    for (int c = 0; c < 2; ++c) {
        EXPECT_TRUE(std::equal(now[c].begin(), now[c].begin() + 200, source[c].begin() + 100));
        EXPECT_TRUE(std::equal(now[c].begin() + 200, now[c].end(), source[c].begin()));
    }
}

TEST_F(HostEdit, CutRemovesRangeAndRefusesBadBounds) {
    QBError error;
    struct Case {
        int64_t from, to;
    };
    // Empty, reversed, one frame too long, negative. An empty cut gets the same message as the
    // others, whereas an empty copy has its own.
    for (const Case c : {Case{5, 5}, Case{10, 5}, Case{0, 1001}, Case{-1, 10}}) {
        EXPECT_FALSE(keepError(host.cutFramesFrom(c.from, c.to), error)) << c.from << ".." << c.to;
        EXPECT_EQ(error.code, 8);
        EXPECT_EQ(error.message, "cut range out of bounds");
    }
    EXPECT_EQ(host.totalFrames(), 1000);
    // With the tail cut first, 0 to 100 still means the first frames of the source. Source frames
    // 100 to 899 remain, 800 in all.
    ASSERT_TRUE(keepError(host.cutFramesFrom(900, 1000), error)); // the tail
    ASSERT_TRUE(keepError(host.cutFramesFrom(0, 100), error));
    const auto now = pcmChannels(host);
    ASSERT_EQ(now[0].size(), 800u);
    EXPECT_EQ(now[1][0], source[1][100]);
    EXPECT_EQ(now[1].back(), source[1][899]);
}

// A copy that cannot be made fails like a cut: code 8 and a message the user can read.
TEST_F(HostEdit, CopyOfEmptyOrBadRangeSaysWhy) {
    // Equal bounds are reported as empty, reversed ones as out of bounds. The last row starts
    // exactly at the frame count, where no frame is left to copy.
    const struct {
        int64_t from, to;
        const char* message;
    } cases[] = {
        {0, 0, "copy range is empty"},
        {500, 500, "copy range is empty"},
        {10, 5, "copy range out of bounds"},
        {990, 1010, "copy range out of bounds"},
        {-1, 10, "copy range out of bounds"},
        {0, -1, "copy range out of bounds"},
        {1000, 1001, "copy range out of bounds"},
    };
    for (const auto& c : cases) {
        QBError error;
        EXPECT_FALSE(keepError(host.copyFramesFrom(c.from, c.to), error)) << c.from << ", " << c.to;
        EXPECT_EQ(error.code, kQBInvalidArgument) << c.from << ", " << c.to;
        EXPECT_EQ(error.message, c.message) << c.from << ", " << c.to;
    }
    EXPECT_TRUE(host.copyFramesFrom(999, 1000)); // the last frame alone is a range
}

// A clipboard block comes from outside: its NaN and infinite samples enter as silence, the others
// unchanged, so no later export or reading meets them.
TEST_F(HostEdit, PastedNonFiniteSamplesBecomeSilence) {
    auto block = host.copyFramesFrom(0, 3);
    ASSERT_TRUE(block);
    const float bad[] = {std::nanf(""), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    // The block is planar, so the three floats after the header are the whole of channel 0.
    // Channel 1 stays as copied and shows that a bad sample does not silence the other channel of
    // its frame.
    std::memcpy(block->data() + kPcmHeaderBytes, bad, sizeof bad); // channel 0
    ASSERT_TRUE(host.pasteFramesAt(0, &*block));
    const auto now = pcmChannels(host);
    EXPECT_EQ(std::vector<float>(now[0].begin(), now[0].begin() + 3), std::vector<float>(3, 0.0f));
    EXPECT_EQ(std::vector<float>(now[1].begin(), now[1].begin() + 3),
              std::vector<float>(source[1].begin(), source[1].begin() + 3));
}

// The rows follow the order of the checks. The mono row has the wrong rate as well, so its message
// shows that channels are compared before the rate.
TEST_F(HostEdit, PasteChecksInOrder) {
    struct Case {
        const char* what;
        std::optional<QBData> block;
        int64_t frame;
        const char* message;
    };
    // 15 bytes is one short of a header, and the truncated row holds 19 of its 20 floats. The
    // overflow row declares 2^63 - 1 frames of 8 bytes; with the 16-byte header that wraps in 64
    // bits to 8, less than the block's 24 bytes, so a wrapped size would look as if it fitted.
    const Case cases[] = {
        {"missing", std::nullopt, 0, "clipboard data missing"},
        {"short header", QBData(15), 0, "clipboard data missing"},
        {"mono into stereo at the wrong rate", clipboard(1, 48000, 1, 1), 0,
         "channel count mismatch"},
        {"wrong rate", clipboard(2, 48000, 1, 2), 0, "sample rate mismatch"},
        {"truncated", clipboard(2, 44100, 10, 19), 0, "truncated clipboard data"},
        {"overflowing frame count", clipboard(2, 44100, UINT64_MAX / 2, 2), 0,
         "truncated clipboard data"},
        {"past the end", clipboard(2, 44100, 1, 2), 1001, "paste failed"},
        {"negative frame", clipboard(2, 44100, 1, 2), -1, "paste failed"},
    };
    for (const auto& c : cases) {
        QBError error;
        EXPECT_FALSE(keepError(host.pasteFramesAt(c.frame, c.block ? &*c.block : nullptr), error))
            << c.what;
        EXPECT_EQ(error.code, 8) << c.what;
        EXPECT_EQ(error.message, c.message) << c.what;
    }
    EXPECT_EQ(host.totalFrames(), 1000);

    // An empty block with a matching header pastes nothing and succeeds; extra bytes are ignored.
    QBData empty = clipboard(2, 44100, 0, 3);
    EXPECT_TRUE(host.pasteFramesAt(1000, &empty));
    QBData one = clipboard(2, 44100, 1, 2);
    EXPECT_TRUE(host.pasteFramesAt(1000, &one)); // at the frame count: append
    EXPECT_EQ(host.totalFrames(), 1001);
}

TEST_F(HostEdit, CopyPcmChannelChecksAndCopiesAtMostTheAudio) {
    // Has 200 floats more than the audio has frames, filled with a marker value, so a write past
    // frame 999 would show.
    std::vector<float> dst(1200, -7.0f);
    struct Case {
        int64_t channel;
        float* dst;
        int64_t count;
        const char* message;
    };
    const Case cases[] = {
        {0, nullptr, 10, "dst is null"},
        {2, dst.data(), 10, "channelIndex out of range"},
        {-1, dst.data(), 10, "channelIndex out of range"},
        {0, dst.data(), -1, "framesPerChannel negative"},
    };
    for (const auto& c : cases) {
        QBError error;
        EXPECT_FALSE(keepError(host.copyPCMChannel(c.channel, c.dst, c.count), error));
        EXPECT_EQ(error.message, c.message);
    }
    ASSERT_TRUE(host.copyPCMChannel(1, dst.data(), 1200));
    EXPECT_TRUE(std::equal(source[1].begin(), source[1].end(), dst.begin()));
    EXPECT_EQ(dst[1000], -7.0f); // beyond the audio: untouched
}

// A rollback uses nothing up: the later checkpoint stays valid after a return to the earlier one,
// and both can be restored again. That is why the test can go back and forth between two ids.
TEST_F(HostEdit, CheckpointsRollBackAndSurviveAFailedOpen) {
    const int64_t first = host.takeCheckpoint().value();
    EXPECT_EQ(first, 1);
    ASSERT_TRUE(host.cutFramesFrom(0, 500));
    const int64_t second = host.takeCheckpoint().value();
    EXPECT_EQ(second, 2);

    ASSERT_TRUE(host.rollbackTo(first));
    EXPECT_EQ(pcmChannels(host), source);
    ASSERT_TRUE(host.rollbackTo(second));
    EXPECT_EQ(host.totalFrames(), 500);
    ASSERT_TRUE(host.rollbackTo(first)); // the same id again
    EXPECT_EQ(host.totalFrames(), 1000);

    QBError error;
    EXPECT_FALSE(keepError(host.openURL(dir.file("missing.wav")), error));
    EXPECT_EQ(error.code, 2);
    EXPECT_EQ(error.message.rfind("failed to decode audio: ", 0), 0u);
    EXPECT_EQ(host.totalFrames(), 1000); // the open audio stays
    EXPECT_EQ(pcmChannels(host), source);

    ASSERT_TRUE(host.rollbackTo(second)); // and so do its checkpoints
    EXPECT_EQ(host.totalFrames(), 500);
    auto block = host.currentPCMInterleavedFloat32();
    EXPECT_EQ(readPcmHeader(block->data()).sampleRate, 44100u);
}

// Unlike a failed open, a successful one discards the old checkpoints and counts from 1 again. An
// id kept from the earlier file is then unknown, or names a state of the new audio.
TEST_F(HostEdit, OpeningAnotherFileStartsCheckpointsAgain) {
    EXPECT_EQ(host.takeCheckpoint().value(), 1);
    EXPECT_EQ(host.takeCheckpoint().value(), 2);
    openInHost(host, dir, testaudio::sine(440, 0.5, 48000, 4800, 1), 48000, "other.wav");
    QBError error;
    EXPECT_FALSE(keepError(host.rollbackTo(2), error));
    EXPECT_EQ(error.code, 6);
    EXPECT_EQ(error.message, "unknown checkpoint id: 2");
    EXPECT_EQ(host.takeCheckpoint().value(), 1);
}

// Eight checkpoints are kept. The ninth drops the oldest without renumbering the others, so ids 2
// to 9 still work.
TEST_F(HostEdit, NineCheckpointsDropTheFirst) {
    for (int i = 0; i < 9; ++i) host.takeCheckpoint().value();
    QBError error;
    EXPECT_FALSE(keepError(host.rollbackTo(1), error));
    EXPECT_EQ(error.code, 6);
    EXPECT_TRUE(host.rollbackTo(2));
    EXPECT_TRUE(host.rollbackTo(9));
}

// A rollback says which frames changed, and the waveform's peaks (kept with each checkpoint, or
// rebuilt) are those of the audio it restored, as a fresh open of that audio gives them.
TEST(HostRollback, ReportsTheChangedFramesAndRestoresThePeaks) {
    testaudio::TempDir dir;
    const PlanarChannels source = testaudio::noise(0.5, 200000, 2, 3);
    QBHost host;
    openInHost(host, dir, source, 44100);
    auto peaksOf = [](QBHost& h) { return h.waveformBandPeaksFrom(0, 0, 64).value(); };
    const QBData originalPeaks = peaksOf(host);

    const int64_t beforeCut = host.takeCheckpoint().value();
    ASSERT_TRUE(host.cutFramesFrom(1000, 50000));
    const QBData cutPeaks = peaksOf(host);
    const int64_t afterCut = host.takeCheckpoint().value();
    const QBToolCall gain{"trim_gain", {{"db", -6.0}}, std::nullopt};
    const auto tool = host.applyTool(&gain);
    ASSERT_TRUE(tool);

    // The expected splice: at `from`, `removed` frames of the current audio give way to `inserted`
    // frames of the restored audio.
    struct Step {
        int64_t id;
        int64_t from, removed, inserted;
        const QBData* peaks;
    };
    // Each step starts from the audio the one before it left, so the order matters. The cut took
    // 49000 of 200000 frames, leaving 151000. Undoing it inserts 49000 at frame 1000 and removes
    // none; redoing it is the reverse. A rollback to the current audio reports an empty splice at
    // its end.
    const Step steps[] = {
        {afterCut, 0, 151000, 151000, &cutPeaks}, // after a tool: every frame differs
        {beforeCut, 1000, 0, 49000, &originalPeaks},
        {afterCut, 1000, 49000, 0, &cutPeaks},
        {afterCut, 151000, 0, 0, &cutPeaks}, // the audio as it stands
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.id);
        const auto changed = host.rollbackSplicing(s.id);
        ASSERT_TRUE(changed);
        EXPECT_EQ(changed->from, s.from);
        EXPECT_EQ(changed->removed, s.removed);
        EXPECT_EQ(changed->inserted, s.inserted);
        EXPECT_EQ(peaksOf(host), *s.peaks);
    }
    ASSERT_TRUE(host.rollbackTo(beforeCut));
    EXPECT_EQ(pcmChannels(host), source);

    // The tool's checkpoint restores the processed audio with its peaks.
    const QBData processedPeaks = [&] {
        // A second host makes the same cut and gain from the same source, so the expected peaks do
        // not depend on the rollbacks made above.
        QBHost fresh;
        openInHost(fresh, dir, source, 44100, "again.wav");
        EXPECT_TRUE(fresh.cutFramesFrom(1000, 50000));
        EXPECT_TRUE(fresh.applyTool(&gain));
        return peaksOf(fresh);
    }();
    ASSERT_TRUE(host.rollbackTo(tool->newCheckpointID));
    EXPECT_EQ(peaksOf(host), processedPeaks);
}
