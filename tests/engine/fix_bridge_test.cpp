// The fix methods of the bridge: one revision step and fresh peaks per edit, previews that are
// the edited audio in a PCM exchange block, code-8 errors that change nothing.
#include "bridge/qb_host.h"
#include "model/pcm_block.h"
#include "repair/crossfade_cut.h"
#include "repair/edge_trim.h"
#include "repair/repeat_insert.h"
#include "support/fix_host_access.h"
#include "support/host_error.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

using namespace quillbarrow;

namespace {

// At 8000 Hz the 4000 frames of kN last half a second, so edit positions here are frames while the
// loop requests are in seconds.
constexpr uint32_t kRate = 8000;
constexpr int64_t kN = 4000;

// One edit in three forms that must carry the same numbers by hand: the bridge call, its preview,
// and the direct repair call that supplies the expected audio.
struct Edit {
    std::string name;
    std::function<QBResult<void>(QBHost&, QBError*)> apply;
    std::function<QBResult<QBData>(QBHost&, QBError*)> preview;
    std::function<void(PlanarChannels&)> expected; // the same edit on plain channels
    int64_t previewStart;                          // first result frame of the preview
};

// previewStart is the join less the context, in frames of the result. The cut at 1000 with context
// 300 gives 700, and the insert at 2000 with context 100 gives 1900. A start trim begins at 0; the
// end trim leaves 3500 frames, so its last 200 begin at 3300. Changing a position or context means
// changing this number too.
std::vector<Edit> edits() {
    return {
        {"cut",
         [](QBHost& h, QBError* e) { return keepError(h.cutWithCrossfadeFrom(1000, 1600, 64), e); },
         [](QBHost& h, QBError* e) { return keepError(h.previewCutFrom(1000, 1600, 64, 300), e); },
         [](PlanarChannels& c) { repair::cutWithCrossfade(c, 1000, 1600, 64); }, 700},
        {"insert",
         [](QBHost& h, QBError* e) { return keepError(h.insertRepeatAt(2000, 1200, 500, 32), e); },
         [](QBHost& h, QBError* e) {
             return keepError(h.previewInsertAt(2000, 1200, 500, 32, 100), e);
         },
         [](PlanarChannels& c) { repair::insertRepeat(c, 2000, 1200, 500, 32); }, 1900},
        {"start trim",
         [](QBHost& h, QBError* e) { return keepError(h.trimEdgeFrom(0, 300, 80), e); },
         [](QBHost& h, QBError* e) { return keepError(h.previewTrimFrom(0, 300, 80, 200), e); },
         [](PlanarChannels& c) { repair::trimEdge(c, 0, 300, 80); }, 0},
        {"end trim",
         [](QBHost& h, QBError* e) { return keepError(h.trimEdgeFrom(3500, kN, 80), e); },
         [](QBHost& h, QBError* e) { return keepError(h.previewTrimFrom(3500, kN, 80, 200), e); },
         [](PlanarChannels& c) { repair::trimEdge(c, 3500, kN, 80); }, 3300},
    };
}

// The preview block's header and interleaved samples against frames [start, …) of `result`.
void expectBlockIsWindowOf(const QBData& block, const PlanarChannels& result, int64_t start) {
    // The size is checked before the header is read, since reading it from a shorter block would
    // run past the end. A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_GE(block.size(), kPcmHeaderBytes);
    const PcmHeader h = readPcmHeader(block.data());
    EXPECT_EQ(h.channels, result.size());
    EXPECT_EQ(h.sampleRate, kRate);
    // Each sample is a 4-byte float, so 2 channels of 600 frames need 4800 bytes after the header.
    // The exact match keeps the loop below inside the block.
    ASSERT_EQ(block.size(), kPcmHeaderBytes + 4 * h.channels * h.frames);
    // A block of no frames would pass the sample loop without comparing anything.
    ASSERT_GT(h.frames, 0u);
    const auto* samples = reinterpret_cast<const float*>(block.data() + kPcmHeaderBytes);
    for (uint64_t f = 0; f < h.frames; ++f)
        for (size_t c = 0; c < h.channels; ++c)
            ASSERT_EQ(samples[f * h.channels + c], result[c][start + f]) << "frame " << f;
}

} // namespace

// Every edit gets its own host, so positions always refer to the same 4000 frames and no edit
// builds on another.
TEST(FixBridge, EditsStepTheRevisionOnceAndRebuildThePeaks) {
    const PlanarChannels audio = testaudio::noise(0.5, kN, 2, 29);
    for (const Edit& edit : edits()) {
        SCOPED_TRACE(edit.name);
        QBHost host;
        FixesTestAccess::load(host, audio, kRate);
        const int64_t revision = FixesTestAccess::revision(host);

        QBError error;
        // The preview is rendered before the edit, while its positions still mean the unedited
        // audio, and is kept to be compared with what the edit then produces.
        const auto block = edit.preview(host, &error);
        ASSERT_TRUE(block) << error.message;
        EXPECT_EQ(FixesTestAccess::channels(host), audio); // a preview changes nothing
        ASSERT_TRUE(edit.apply(host, &error)) << error.message;

        PlanarChannels expected = audio;
        edit.expected(expected);
        const PlanarChannels result = FixesTestAccess::channels(host);
        EXPECT_EQ(result, expected);
        // Only the difference from the revision read after loading counts, so the test does not
        // depend on the number a host starts with.
        EXPECT_EQ(FixesTestAccess::revision(host), revision + 1);
        EXPECT_EQ(host.totalFrames(), static_cast<int64_t>(expected[0].size()));
        // Each edit changes the length (the cut to 3400 frames, the insert to 4500, the trims to
        // 3700 and 3500), so peaks left over from the loaded audio would still report 4000 and
        // fail here.
        EXPECT_EQ(FixesTestAccess::peakFrames(host), expected[0].size());
        expectBlockIsWindowOf(*block, result, edit.previewStart);
    }
}

// All refused requests share one host, and its audio and revision are compared once at the end, so
// a change made by any of them shows.
TEST(FixBridge, RefusedRequestsAreCode8AndChangeNothing) {
    const PlanarChannels audio = testaudio::noise(0.5, kN, 2, 31);
    QBHost host;
    FixesTestAccess::load(host, audio, kRate);
    const int64_t revision = FixesTestAccess::revision(host);
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const std::string notEdge = "A trim removes the start or the end of the mix.";

    struct Case {
        // Returns true when the request was accepted; the double negation turns the kept result
        // into a plain bool.
        std::function<bool(QBError*)> call;
        std::string message;
    };
    // The kMax arguments make sums and differences overflow 64 bits: a cut from -kMax to kMax is
    // longer than int64_t can hold, and so is kMax + kMax as the end of an insert's source. The
    // checks have to refuse these without computing them in 64 bits.
    const Case cases[] = {
        {[&](QBError* e) { return !!keepError(host.cutWithCrossfadeFrom(100, kN + 1, 10), e); },
         "Invalid cut range."},
        {[&](QBError* e) { return !!keepError(host.cutWithCrossfadeFrom(-kMax, kMax, kMax), e); },
         "Invalid cut range."},
        {[&](QBError* e) { return !!keepError(host.previewCutFrom(100, 200, 10, 0), e); },
         "Invalid cut range."},
        {[&](QBError* e) { return !!keepError(host.insertRepeatAt(100, kMax, kMax, 10), e); },
         "Invalid insert range."},
        {[&](QBError* e) { return !!keepError(host.insertRepeatAt(100, 200, 0, 10), e); },
         "Invalid insert range."},
        {[&](QBError* e) { return !!keepError(host.previewInsertAt(100, 200, 50, 10, -1), e); },
         "Invalid insert range."},
        {[&](QBError* e) { return !!keepError(host.trimEdgeFrom(100, 200, 10), e); }, notEdge},
        {[&](QBError* e) { return !!keepError(host.trimEdgeFrom(0, kN, 10), e); },
         "The trim would leave nothing."},
        {[&](QBError* e) { return !!keepError(host.previewTrimFrom(0, 100, 10, 0), e); },
         "Invalid trim range."},
        {[&](QBError* e) { return !!keepError(host.refineLoopCutAt(kNaN, 1.0, 4), e); },
         "Invalid loop range."},
        {[&](QBError* e) { return !!keepError(host.refineLoopCutAt(0.1, kInf, 4), e); },
         "Invalid loop range."},
        {[&](QBError* e) {
             // The low 32 bits of this count are just 3, an ordinary number of repeats, so the
             // value must be refused before it is narrowed to 32 bits.
             return !!keepError(host.refineLoopCutAt(0.1, 0.2, (int64_t{1} << 32) + 3), e);
         },
         "Invalid loop range."},
    };
    for (const auto& c : cases) {
        // A fresh error for each case, so a code or message from the case before cannot satisfy
        // the checks.
        QBError error;
        EXPECT_FALSE(c.call(&error));
        EXPECT_EQ(error.code, 8);
        EXPECT_EQ(error.domain, "com.quillbarrow.host");
        EXPECT_EQ(error.message, c.message);
        EXPECT_FALSE(c.call(nullptr)); // no place for the error is fine too
    }
    EXPECT_EQ(FixesTestAccess::channels(host), audio);
    EXPECT_EQ(FixesTestAccess::revision(host), revision);
}

// A host can lack audio in two ways, never loaded or cut down to nothing, and both must give the
// same answer.
TEST(FixBridge, WithoutAudioEveryFixSaysSo) {
    QBHost fresh;
    QBHost emptied;
    FixesTestAccess::load(emptied, testaudio::noise(0.5, kN, 2, 37), kRate);
    // A cut may remove the whole mix, unlike a trim, which refuses to leave nothing. With no audio
    // on either side of the join the fade of 100 shrinks to 0.
    ASSERT_TRUE(emptied.cutWithCrossfadeFrom(0, kN, 100));
    EXPECT_EQ(emptied.totalFrames(), 0);

    for (QBHost* host : {&fresh, &emptied}) {
        // One slot for each call below, so every failure is checked by itself. The range 0 to 1
        // also lies past the end of an empty mix; the expected message therefore shows that
        // missing audio is reported before a bad range.
        std::vector<QBError> errors(9);
        EXPECT_FALSE(keepError(host->cutWithCrossfadeFrom(0, 1, 0), errors[0]));
        EXPECT_FALSE(keepError(host->previewCutFrom(0, 1, 0, 1), errors[1]));
        EXPECT_FALSE(keepError(host->refineLoopCutAt(0, 1, 2), errors[2]));
        EXPECT_FALSE(keepError(host->insertRepeatAt(0, 0, 1, 0), errors[3]));
        EXPECT_FALSE(keepError(host->previewInsertAt(0, 0, 1, 0, 1), errors[4]));
        EXPECT_FALSE(keepError(host->findSpliceCutFrom(0, 1, 0), errors[5]));
        EXPECT_FALSE(keepError(host->measureSpliceOut(0, 1, 0), errors[6]));
        EXPECT_FALSE(keepError(host->trimEdgeFrom(0, 1, 0), errors[7]));
        EXPECT_FALSE(keepError(host->previewTrimFrom(0, 1, 0, 1), errors[8]));
        for (const QBError& e : errors) {
            EXPECT_EQ(e.code, 8);
            EXPECT_EQ(e.message, "No audio loaded.");
        }
    }
}

TEST(FixBridge, LoopRefinementAnswersWithItsThreeKeys) {
    // White noise repeating every 0.5 s: a loop from 1 s, four repeats.
    const PlanarChannels period = testaudio::noise(0.5, kRate / 2, 2, 41);
    // Twelve periods of 4000 frames make 48000 frames, 6 s, which leaves room after the loop for
    // the search and its comparison window.
    PlanarChannels audio(2);
    for (int k = 0; k < 12; ++k)
        for (size_t c = 0; c < 2; ++c)
            audio[c].insert(audio[c].end(), period[c].begin(), period[c].end());
    QBHost host;
    FixesTestAccess::load(host, audio, kRate);

    QBError error;
    const auto found = keepError(host.refineLoopCutAt(1.0, 0.5, 4), error);
    ASSERT_TRUE(found) << error.message;
    // Four repeats are reduced to one, so three periods go: 3 × 4000 = 12000 frames.
    EXPECT_EQ(found->removeFrames, 3 * kRate / 2);
    EXPECT_NEAR(found->correlation, 1.0, 1e-9);
    EXPECT_TRUE(found->exact);

    // A single repeat leaves nothing to remove. That is a successful answer with zero frames, not
    // an error like the non-finite times above.
    const auto none = keepError(host.refineLoopCutAt(1.0, 0.5, 1), error);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, (QBLoopCut{0, 0.0, false}));
}
