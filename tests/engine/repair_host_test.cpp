// Transition repair through the bridge: matching files, the store of repairs and its stale,
// retain and discard rules, splicing, previewing and listening windows.
#include "bridge/qb_host.h"
#include "expected_checks.h"

#include "model/pcm_block.h"
#include "support/host_error.h"
#include "support/test_audio.h"
#include "support/transition_mix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

using namespace quillbarrow;

namespace {

// The rate of every file the fixture writes, and the one frames() converts with, so a time in
// seconds maps directly to a frame of the mix.
constexpr uint32_t kRate = 16000;
// One condition, a repair that is stale or gone, is worded differently by each entry point:
// splicing, previewing and reading a window. The tests compare the whole text, so they also tell
// which of the three refused.
const std::string kStaleApply = "The mix changed. Match the replacement again before applying.";
const std::string kStalePreview = "The mix changed. Match the replacement again before previewing.";
const std::string kStaleListen = "The mix changed. Match again before listening.";

// One mix and its recordings, written once for all tests of this file.
class RepairHostTest : public testing::Test {
  protected:
    // Builds the inputs once, since the tests only read them. dir_ has to exist before the first
    // call of file(). The recording covers the mix from 12 s to 54 s, which gives the 42 s and the
    // 12 s offset that the tests expect. The other files each provoke a particular failure or
    // channel conversion.
    static void SetUpTestSuite() {
        dir_ = new testaudio::TempDir;
        const repairfixture::Mix mix = repairfixture::makeMix(kRate, 70.0, 30.0, 36.0);
        mixAudio_ = new PlanarChannels(repairfixture::renderMix(mix));
        testaudio::writeWav(file("mix.wav"), *mixAudio_, kRate);
        const PlanarChannels rec =
            repairfixture::renderRecording(mix, 12.0, 54.0, 1.0, 0.0, 32.0, 34.0);
        testaudio::writeWav(file("rec.wav"), rec, kRate);
        testaudio::writeWav(file("mono.wav"), PlanarChannels{rec[0]}, kRate);
        testaudio::writeWav(file("three.wav"), PlanarChannels{rec[0], rec[1], rec[0]}, kRate);
        PlanarChannels shortRec = rec;
        // Just under the eight seconds that the refusal message asks for; the content is otherwise
        // that of the good recording.
        for (auto& c : shortRec) c.resize(static_cast<size_t>(7.9 * kRate));
        testaudio::writeWav(file("short.wav"), shortRec, kRate);
        testaudio::writeWav(
            file("other.wav"),
            repairfixture::renderMix(repairfixture::makeMix(kRate, 40.0, 15, 20, 99)), kRate);
        testaudio::writeWav(file("noise.wav"), testaudio::noise(0.3, 40 * kRate), kRate);
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before a test reads it.
        std::ofstream(file("junk.wav")) << "not audio at all";
    }
    static void TearDownTestSuite() {
        delete mixAudio_;
        delete dir_;
    }
    static std::string file(const std::string& name) { return dir_->file(name); }

    // GoogleTest builds a new fixture object, and with it a new host, for each test. That is why
    // repair ids can be expected to start at 1 in any test, whatever ran before.
    void SetUp() override { ASSERT_TRUE(host_.openURL(file("mix.wav"))); }

    // Matches a recording that is expected to succeed. On failure it records the error text and
    // returns a default match, so the calling test goes on instead of dereferencing an empty
    // result.
    QBTransitionMatch match(const std::string& name, const QBMatchOptions& options = {}) {
        QBError error;
        auto r = keepError(host_.matchTransitionURL(file(name), false, false, options), error);
        EXPECT_TRUE(r) << error.message;
        return r ? *r : QBTransitionMatch{};
    }

    // The counterpart of match() for recordings that must be refused: it checks the error code
    // once for all callers and returns the message for them to compare.
    std::string matchError(const std::string& name, const QBMatchOptions& options = {}) {
        QBError error;
        EXPECT_FALSE(keepError(host_.matchTransitionURL(file(name), false, false, options), error));
        EXPECT_EQ(error.code, kQBInvalidArgument);
        return error.message;
    }

    // Rounds to the nearest frame, so a time a hair under a frame boundary is not cut down to the
    // frame before: 0.99999 s is 15999.84 frames and gives 16000.
    static int64_t frames(double seconds) { return std::llround(seconds * kRate); }

    // Shared by the suite through pointers, so the directory and the audio live from
    // SetUpTestSuite to TearDownTestSuite and not for the whole program.
    static inline testaudio::TempDir* dir_ = nullptr;
    static inline PlanarChannels* mixAudio_ = nullptr;
    QBHost host_;
};

// Strips the header from a PCM block and returns its interleaved 4-byte floats. The block must
// hold at least the header. Copying the bytes avoids reading floats through a pointer that may not
// be aligned for them.
std::vector<float> samplesOf(const QBData& block) {
    std::vector<float> out((block.size() - kPcmHeaderBytes) / 4);
    std::memcpy(out.data(), block.data() + kPcmHeaderBytes, out.size() * 4);
    return out;
}

} // namespace

TEST_F(RepairHostTest, MatchReportsTheJoinsAndStoresTheRepair) {
    const QBTransitionMatch r = match("rec.wav");
    // The recording is the mix from 12 s on, played at its own speed.
    EXPECT_NEAR(r.mixStart, 12.0 + r.clipStart, 0.02);
    // The tolerance of 0.02 s is 320 frames at this rate, so the joins are held to the known
    // offset closely but not to the frame.
    EXPECT_NEAR(r.mixEnd, 12.0 + r.clipEnd, 0.02);
    // The start join must come before 30 s and the end join after 36 s, so that the stretch
    // between them takes in the whole transition of the mix.
    EXPECT_LT(r.mixStart, 30.0);
    EXPECT_GT(r.mixEnd, 36.0);
    EXPECT_TRUE(r.timingVerified);
    EXPECT_NEAR(r.startLevelDb, 0.0, 0.5);
    EXPECT_EQ(r.appliedSpeed, 1.0);
    EXPECT_EQ(r.peaks.size(), 1600u);
    EXPECT_NEAR(r.duration, 42.0, 1e-3);
    EXPECT_EQ(r.repairID, 1);
    // Matching the same file again makes a second entry with its own id; it neither reuses nor
    // replaces the first.
    EXPECT_EQ(match("rec.wav").repairID, 2);
    // Both entries are usable.
    for (const int64_t id : {1, 2}) EXPECT_TRUE(host_.transitionWindowFrom(0, 100, id, 0.0));
}

TEST_F(RepairHostTest, FailuresCarryTheStepsMessageAndUseNoID) {
    EXPECT_EQ(matchError("short.wav"), "Use a replacement with at least eight seconds of audio and "
                                       "matching material at both ends.");
    EXPECT_EQ(matchError("other.wav"),
              "Could not find both ends reliably. Include more clean audio, or use Guided matching "
              "and say where in the mix and in the recording each join sits.");
    // With flexible set, a failed search gives different advice from the unguided one above, so
    // both wordings are covered.
    EXPECT_EQ(matchError("noise.wav", {.flexible = true}),
              "No reliable anchor in the search area. Move the hints — including the "
              "recording-side ones — or widen the search radius.");
    EXPECT_EQ(matchError("three.wav"), "Unsupported replacement channel layout.");
    AudioGraph g;
    std::string decoderMessage;
    // The same file is loaded directly to obtain the decoder's own words; the host is expected to
    // pass them on unchanged.
    ASSERT_FALSE(succeeded(g.loadFromFile(file("junk.wav")), &decoderMessage));
    EXPECT_EQ(matchError("junk.wav"), decoderMessage);

    // A host with no mix open refuses the match. Once a mix is opened, its first successful match
    // still gets id 1, so the refusal took none.
    QBHost empty;
    QBError error;
    EXPECT_FALSE(keepError(empty.matchTransitionURL(file("rec.wav"), true, true), error));
    EXPECT_EQ(error.message, "Open the full mix first.");
    EXPECT_EQ(error.code, kQBInvalidArgument);
    ASSERT_TRUE(empty.openURL(file("mix.wav")));
    EXPECT_EQ(empty.matchTransitionURL(file("rec.wav"), false, false)->repairID, 1);
    // Nothing failed above consumed an id either.
    EXPECT_EQ(match("rec.wav").repairID, 1);
}

TEST_F(RepairHostTest, MonoRecordingIsDuplicatedForAStereoMix) {
    const QBTransitionMatch r = match("mono.wav");
    const auto block = host_.transitionWindowFrom(1000, 2000, r.repairID, 0.0);
    ASSERT_TRUE(block);
    EXPECT_EQ(readPcmHeader(block->data()).channels, 2u);
    const std::vector<float> s = samplesOf(*block);
    // Samples are interleaved, so i is the left and i + 1 the right of one frame. Exact equality
    // holds because both are copies of the one recorded channel.
    for (size_t i = 0; i < s.size(); i += 2) ASSERT_EQ(s[i], s[i + 1]);
}

TEST_F(RepairHostTest, StereoRecordingIsAveragedForAMonoMix) {
    testaudio::writeWav(file("mono_mix.wav"), PlanarChannels{(*mixAudio_)[0]}, kRate);
    // SetUp has already opened the stereo mix; opening this file replaces it, so the match that
    // follows has to fit a single channel.
    ASSERT_TRUE(host_.openURL(file("mono_mix.wav")));
    const QBTransitionMatch r = match("rec.wav");
    const auto block = host_.transitionWindowFrom(0, 100, r.repairID, 0.0);
    ASSERT_TRUE(block);
    EXPECT_EQ(readPcmHeader(block->data()).channels, 1u);
}

TEST_F(RepairHostTest, EditsMakeRepairsStaleUntilRetained) {
    const int64_t a = match("rec.wav").repairID;
    const int64_t b = match("rec.wav").repairID;
    // Even a cut of ten frames makes both repairs stale, because the mix they were matched against
    // has changed. The ranges passed below are valid, so staleness is what each call refuses.
    ASSERT_TRUE(host_.cutFramesFrom(0, 10));
    QBError error;
    EXPECT_FALSE(keepError(host_.replaceTransitionFrom(100, 200, 0, 100, 10, 0.0, a), error));
    EXPECT_EQ(error.message, kStaleApply);
    EXPECT_FALSE(
        keepError(host_.previewTransitionFrom(100, 200, 0, 100, 10, 0.0, false, a), error));
    EXPECT_EQ(error.message, kStalePreview);
    EXPECT_FALSE(keepError(host_.transitionWindowFrom(0, 100, a, 0.0), error));
    EXPECT_EQ(error.message, kStaleListen);

    // Retaining makes a usable again after the edit. The unknown id 999 is ignored, and b, which
    // is not listed, stays stale.
    host_.retainRepairs({a, 999});
    EXPECT_TRUE(host_.previewTransitionFrom(100, 200, 0, 100, 10, 0.0, false, a));
    EXPECT_FALSE(host_.previewTransitionFrom(100, 200, 0, 100, 10, 0.0, false, b));

    // Splicing one repair removes it and leaves the others stale.
    host_.retainRepairs({b});
    // This succeeds although the latest retain named only b: retaining adds to the usable repairs
    // and does not make the unlisted ones stale. The splice is itself an edit, so b is stale again
    // afterwards.
    ASSERT_TRUE(keepError(host_.replaceTransitionFrom(100, 200, 0, 100, 10, 0.0, a), error))
        << error.message;
    // A repair that was spliced in is gone from the store, yet asking for it gives the same
    // message as a stale one.
    EXPECT_FALSE(keepError(host_.transitionWindowFrom(0, 100, a, 0.0), error));
    EXPECT_EQ(error.message, kStaleListen);
    EXPECT_FALSE(keepError(host_.previewTransitionFrom(100, 200, 0, 100, 10, 0.0, true, b), error));
    EXPECT_EQ(error.message, kStalePreview);
    host_.retainRepairs({b});
    EXPECT_TRUE(host_.transitionWindowFrom(0, 100, b, 0.0));
    host_.discardRepair(b);
    // Discarding an id that was never given out has no effect.
    host_.discardRepair(12345);
    EXPECT_FALSE(keepError(host_.transitionWindowFrom(0, 100, b, 0.0), error));
    EXPECT_EQ(error.message, kStaleListen);

    // A new file empties the store; ids go on.
    const int64_t c = match("rec.wav").repairID;
    // Reopening even the same file drops the entries, so retaining c cannot bring it back. The
    // counter is not reset: a, b and c were 1, 2 and 3, and the next match gets 4.
    ASSERT_TRUE(host_.openURL(file("mix.wav")));
    host_.retainRepairs({c});
    EXPECT_FALSE(host_.transitionWindowFrom(0, 100, c, 0.0));
    EXPECT_EQ(match("rec.wav").repairID, c + 1);
}

TEST_F(RepairHostTest, SpliceGivesWhatPreviewAndWindowsShowed) {
    const QBTransitionMatch r = match("rec.wav");
    const int64_t id = r.repairID;
    const int64_t from = frames(r.mixStart), to = frames(r.mixEnd);
    const int64_t clipStart = frames(r.clipStart), clipEnd = frames(r.clipEnd);
    const int64_t fade = 800;
    // Negated so that the level difference measured at the start join is cancelled when the gain
    // is applied to the recording.
    const double gainDb = -r.startLevelDb;
    const int64_t before = host_.totalFrames();

    // The previews and the window are read before the splice, because the splice removes the
    // repair they are made from.
    const auto startPreview =
        host_.previewTransitionFrom(from, to, clipStart, clipEnd, fade, gainDb, false, id);
    const auto endPreview =
        host_.previewTransitionFrom(from, to, clipStart, clipEnd, fade, gainDb, true, id);
    // Leaves out the fade at either end. There the spliced mix blends old and new audio, while a
    // window holds the recording alone, so the two would differ.
    const auto window = host_.transitionWindowFrom(clipStart + fade, clipEnd - fade, id, gainDb);
    ASSERT_TRUE(startPreview && endPreview && window);

    QBError error;
    ASSERT_TRUE(keepError(
        host_.replaceTransitionFrom(from, to, clipStart, clipEnd, fade, gainDb, id), error))
        << error.message;
    const int64_t after = host_.totalFrames();
    // The mix changes by the difference between the two stretches: putting 384100 frames in place
    // of 384000 makes it 100 frames longer.
    EXPECT_EQ(after, before + (clipEnd - clipStart) - (to - from));

    // Compare each block with the same frames of the spliced mix.
    auto expectSpliced = [&](const QBData& block, int64_t first) {
        const PcmHeader h = readPcmHeader(block.data());
        EXPECT_EQ(h.sampleRate, kRate);
        const auto spliced = host_.transitionWindowFrom(first, first + h.frames, -1, 12.0);
        ASSERT_TRUE(spliced);
        EXPECT_EQ(samplesOf(block), samplesOf(*spliced));
    };
    // Each preview spans 3 s on either side of its join, 48000 + 48000 = 96000 frames, so it
    // starts one context before the join.
    const int64_t context = 3 * kRate;
    expectSpliced(*startPreview, from - context);
    // After the splice the end join no longer sits at to but one recording stretch after from.
    expectSpliced(*endPreview, from + (clipEnd - clipStart) - context);
    EXPECT_EQ(readPcmHeader(startPreview->data()).frames, 2u * context);
    // Frame clipStart of the recording lands on frame from of the mix, so a window that begins
    // fade frames later in one begins fade frames later in the other.
    expectSpliced(*window, from + fade);
}

// Undo and redo of a replaced transition, as the application makes them (a checkpoint before each
// step): the samples come back bit for bit, and only the replaced stretch is written back.
TEST_F(RepairHostTest, UndoAndRedoOfASpliceWriteBackOnlyTheReplacedStretch) {
    const QBTransitionMatch r = match("rec.wav");
    const int64_t from = frames(r.mixStart), to = frames(r.mixEnd);
    const int64_t clipStart = frames(r.clipStart), clipEnd = frames(r.clipEnd);
    const QBData original = host_.currentPCMInterleavedFloat32().value();
    const int64_t beforeSplice = host_.takeCheckpoint().value();
    QBError error;
    ASSERT_TRUE(keepError(
        host_.replaceTransitionFrom(from, to, clipStart, clipEnd, 800, -3.0, r.repairID), error))
        << error.message;
    const QBData spliced = host_.currentPCMInterleavedFloat32().value();
    // Holds the spliced state, which makes it the target of the redo further down.
    const int64_t beforeUndo = host_.takeCheckpoint().value();

    const auto undone = keepError(host_.rollbackSplicing(beforeSplice), error);
    ASSERT_TRUE(undone) << error.message;
    EXPECT_EQ(host_.currentPCMInterleavedFloat32().value(), original);
    EXPECT_EQ(undone->from, from);
    // The counts are seen from the audio being rolled back: undo takes out the recording's stretch
    // and puts the mix's own back. Redo reports the same two lengths exchanged, at the same
    // position.
    EXPECT_EQ(undone->removed, clipEnd - clipStart);
    EXPECT_EQ(undone->inserted, to - from);
    // Stands for the checkpoint the application takes before a redo. Its id is not needed; value()
    // throws if none was made.
    host_.takeCheckpoint().value();
    const auto redone = keepError(host_.rollbackSplicing(beforeUndo), error);
    ASSERT_TRUE(redone) << error.message;
    EXPECT_EQ(host_.currentPCMInterleavedFloat32().value(), spliced);
    EXPECT_EQ(redone->from, from);
    EXPECT_EQ(redone->removed, to - from);
    EXPECT_EQ(redone->inserted, clipEnd - clipStart);
}

TEST_F(RepairHostTest, WindowsCheckTheirRangeAndGain) {
    const int64_t id = match("rec.wav").repairID;
    QBError error;
    // The recording runs from 12 s to 54 s at its own speed, so it has 42 × 16000 = 672000 frames.
    const int64_t recFrames = 42 * kRate;
    // The range is half-open: a negative start, an empty range and an end one frame past the
    // recording are refused, while an end equal to the length is accepted below.
    for (const auto& [from, to] :
         std::vector<std::pair<int64_t, int64_t>>{{-1, 10}, {10, 10}, {0, recFrames + 1}}) {
        EXPECT_FALSE(keepError(host_.transitionWindowFrom(from, to, id, 0.0), error));
        EXPECT_EQ(error.message, "Matching window is outside the recording.");
    }
    EXPECT_TRUE(host_.transitionWindowFrom(0, recFrames, id, 0.0));
    EXPECT_FALSE(keepError(host_.transitionWindowFrom(0, 10, id, 40.01), error));
    EXPECT_EQ(error.message, "Invalid level-match gain.");
    // NaN compares false with every limit, so a check of the form "gain above the maximum" would
    // let it through. The boundaries here are valid, which leaves the gain as the only reason to
    // refuse.
    EXPECT_FALSE(keepError(host_.replaceTransitionFrom(0, 10, 0, 10, 0, std::nan(""), id), error));
    EXPECT_EQ(error.message, "Invalid level-match gain.");
    EXPECT_FALSE(
        keepError(host_.replaceTransitionFrom(0, 10, 0, recFrames + 1, 0, 0.0, id), error));
    EXPECT_EQ(error.message, "Invalid replacement boundaries.");
    // A failed splice changes nothing and keeps the repair.
    EXPECT_EQ(host_.totalFrames(), static_cast<int64_t>((*mixAudio_)[0].size()));
    EXPECT_TRUE(host_.transitionWindowFrom(0, 10, id, 0.0));

    // +6 dB doubles (to float precision) the recording; the mix is never scaled.
    const auto plain = samplesOf(*host_.transitionWindowFrom(500, 600, id, 0.0));
    // 20·log10(2) is about 6.0206 dB, and 10^(6.0206 / 20) is 2. The conversion there and back
    // rounds, hence the comparison to float precision and not bit for bit.
    const auto louder = samplesOf(*host_.transitionWindowFrom(500, 600, id, 20 * std::log10(2.0)));
    for (size_t i = 0; i < plain.size(); ++i) EXPECT_FLOAT_EQ(louder[i], 2.0f * plain[i]);
    // Id −1 reads the open mix instead of a recording, and the 20 dB passed with it must have no
    // effect.
    const auto mix = samplesOf(*host_.transitionWindowFrom(500, 600, -1, 20.0));
    // Index 2 * i picks the left channel of the interleaved stereo block: for i = 3, sample 6 is
    // frame 503 of the mix's first channel.
    for (size_t i = 0; i < 100; ++i) EXPECT_EQ(mix[2 * i], (*mixAudio_)[0][500 + i]);
}
