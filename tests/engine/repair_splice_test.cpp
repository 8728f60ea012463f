// Splicing a prepared replacement into the mix, and the preview of the same result.
#include "repair/replacement_splice.h"

#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace quillbarrow;
using namespace quillbarrow::repair;

using testaudio::errorOf;

namespace {

// The tests splice a stretch of noise recording into a noise mix and compare single frames with
// values worked out from the two inputs. The first two pin down what spliceReplacement puts at the
// joins, inside the fades and outside the replaced stretch. The later ones then use that function
// as the reference for renderSplicePreview and spliceReplacementInPlace. Positions are frames and
// ranges exclude their end, so replacing [from, to) by [clipStart, clipEnd) changes the length by
// the difference of the two. Refusals are checked by their exact message, and for the in-place
// edit also by the mix staying as it was.
constexpr int64_t kMixFrames = 1000;
// Clip ranges may end at 600 itself, which one case uses in full; 601 is the first end that is
// refused.
constexpr int64_t kRecFrames = 600;

PlanarChannels mixAudio() {
    return testaudio::noise(0.5, kMixFrames, 2, 3);
}
// Level and seed differ from the mix's, so a frame taken from the wrong source does not pass for
// the right one.
Repair recordingRepair() {
    return Repair{testaudio::noise(0.4, kRecFrames, 2, 9), {}, 0};
}

} // namespace

// Checks the outermost frames of the replaced stretch for each fade length, then that the mix on
// both sides is only moved, never altered.
TEST(ReplacementSplice, JoinsFollowTheFadeLength) {
    const PlanarChannels mix = mixAudio();
    const Repair rec = recordingRepair();
    // A gain other than 1 shows that it scales the recording alone: the expected values taken from
    // the mix carry no g.
    const float g = 0.5f;
    struct Case {
        int64_t from, to, clipStart, clipEnd, fade;
        float first, last; // expected first and last frame of the replaced stretch, channel 0
    };
    // Ends are exclusive, so a clip of 50 to 450 finishes on recording frame 449, and a stretch of
    // 100 to 300 finishes on mix frame 299.
    const Case cases[] = {
        // hard joins
        {100, 300, 50, 450, 0, g * rec.channels[0][50], g * rec.channels[0][449]},
        // F = 1: the recording in full at the start, the mix in full at the end
        {100, 300, 50, 450, 1, g * rec.channels[0][50], mix[0][299]},
        // F ≥ 2: no step at either join
        {100, 300, 50, 450, 40, mix[0][100], mix[0][299]},
        // a one-frame stretch of mix leaves no room for a fade
        {100, 101, 50, 450, 40, g * rec.channels[0][50], g * rec.channels[0][449]},
        // the mix's beginning and its end
        {0, 200, 0, 600, 10, mix[0][0], mix[0][199]},
        {800, kMixFrames, 10, 500, 10, mix[0][800], mix[0][kMixFrames - 1]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "from " << c.from << " to " << c.to << " fade " << c.fade);
        const PlanarChannels out =
            spliceReplacement(mix, rec, c.from, c.to, c.clipStart, c.clipEnd, c.fade, g);
        // The stretch takes the clip's length in the result. In the first case d = 400 replaces
        // 200 frames, so the result has 1200, the stretch ends at frame 499 and mix frame 300
        // moves to 500.
        const int64_t d = c.clipEnd - c.clipStart;
        ASSERT_EQ(out.size(), 2u);
        ASSERT_EQ(static_cast<int64_t>(out[1].size()), kMixFrames + d - (c.to - c.from));
        EXPECT_FLOAT_EQ(out[0][c.from], c.first);
        EXPECT_FLOAT_EQ(out[0][c.from + d - 1], c.last);
        // Compared exactly, unlike the float tolerance used inside the stretch, because frames
        // outside it must be plain copies.
        for (int64_t i = 0; i < c.from; ++i) ASSERT_EQ(out[1][i], mix[1][i]);
        for (int64_t i = c.to; i < kMixFrames; ++i)
            ASSERT_EQ(out[1][i - c.to + c.from + d], mix[1][i]);
        // The middle of the stretch is the scaled recording.
        const int64_t mid = d / 2;
        // Half of d lies beyond the fades in each case, the tightest being d = 400 with a fade of
        // 40: frame 200 is well past both.
        EXPECT_FLOAT_EQ(out[1][c.from + mid], g * rec.channels[1][c.clipStart + mid]);
    }
}

// Clip and stretch are both 200 frames long, so mix and result share their frame numbers and the
// end fade can be read at 395 to 399 in both.
TEST(ReplacementSplice, CrossfadeIsLinearInsideTheStretch) {
    const PlanarChannels mix = mixAudio();
    const Repair rec = recordingRepair();
    const PlanarChannels out = spliceReplacement(mix, rec, 200, 400, 100, 300, 5, 1.0f);
    for (int k = 0; k < 5; ++k) {
        // Five frames give the weights 0, 0.25, 0.5, 0.75 and 1: both ends of the fade are
        // reached, so each fade starts on one source alone and finishes on the other.
        const double h = k / 4.0;
        EXPECT_FLOAT_EQ(out[0][200 + k], static_cast<float>(mix[0][200 + k] * (1 - h) +
                                                            h * rec.channels[0][100 + k]));
        EXPECT_FLOAT_EQ(out[0][395 + k], static_cast<float>(rec.channels[0][295 + k] * (1 - h) +
                                                            h * mix[0][395 + k]));
    }
}

// The preview must match the full splice sample for sample, including where its window is cut off
// by the result's ends or the fade is longer than the clip.
TEST(ReplacementSplice, PreviewEqualsTheSpliceOverItsWindow) {
    const PlanarChannels mix = mixAudio();
    const Repair rec = recordingRepair();
    struct Case {
        int64_t from, to, clipStart, clipEnd, fade, context;
    };
    // The context of 5000 exceeds the whole 800-frame result, so both previews cover all of it.
    // The last case asks for a fade of 50 on a 30-frame clip.
    const Case cases[] = {
        {300, 500, 50, 450, 30, 120},        {0, 200, 0, 600, 10, 150},
        {700, kMixFrames, 10, 500, 20, 100}, {300, 301, 50, 52, 8, 40},
        {300, 700, 0, 200, 0, 5000},         {10, 990, 100, 130, 50, 7},
    };
    for (const Case& c : cases) {
        const PlanarChannels spliced =
            spliceReplacement(mix, rec, c.from, c.to, c.clipStart, c.clipEnd, c.fade, 1.5f);
        const int64_t total = static_cast<int64_t>(spliced[0].size());
        for (const bool ending : {false, true}) {
            SCOPED_TRACE(testing::Message() << "from " << c.from << " ending " << ending);
            const PlanarChannels preview = renderSplicePreview(
                mix, rec, c.from, c.to, c.clipStart, c.clipEnd, c.fade, 1.5f, ending, c.context);
            // The end join is a position in the result, not in the mix: the first case has it at
            // 300 + 400 = 700, although the replaced stretch ended at mix frame 500.
            const int64_t join = ending ? c.from + c.clipEnd - c.clipStart : c.from;
            const int64_t first = std::max<int64_t>(0, join - c.context);
            const int64_t last = std::min(join + c.context, total);
            ASSERT_EQ(static_cast<int64_t>(preview[0].size()), last - first);
            for (size_t ch = 0; ch < 2; ++ch)
                for (int64_t p = first; p < last; ++p)
                    ASSERT_EQ(preview[ch][p - first], spliced[ch][p]) << "frame " << p;
        }
    }
}

// Both entry points must refuse the same arguments with the same message.
TEST(ReplacementSplice, BadArgumentsAreRefusedWithTheirMessage) {
    const PlanarChannels mix = mixAudio();
    const Repair rec = recordingRepair();
    const Repair mono{testaudio::noise(0.4, kRecFrames, 1, 9), {}, 0};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::string bounds = "Invalid replacement boundaries.";
    const std::string gain = "Invalid level-match gain.";
    // The audio is held by pointer, so the arrays must outlive the table; that is why the empty
    // mix is a named variable.
    struct Case {
        const PlanarChannels* mix;
        const Repair* rec;
        int64_t from, to, clipStart, clipEnd, fade;
        float g;
        std::string message;
    };
    const PlanarChannels none;
    const Case cases[] = {
        {&none, &rec, 0, 10, 0, 10, 0, 1.0f, bounds},
        {&mix, &rec, -1, 10, 0, 10, 0, 1.0f, bounds},
        {&mix, &rec, 10, 10, 0, 10, 0, 1.0f, bounds},
        {&mix, &mono, 0, 10, 0, 10, 0, 1.0f, bounds},
        {&mix, &rec, 0, 10, -1, 10, 0, 1.0f, bounds},
        {&mix, &rec, 0, 10, 10, 10, 0, 1.0f, bounds},
        {&mix, &rec, 0, kMixFrames + 1, 0, 10, 0, 1.0f, bounds},
        {&mix, &rec, 0, 10, 0, 10, -1, 1.0f, bounds},
        {&mix, &rec, 0, 10, 0, kRecFrames + 1, 0, 1.0f, bounds},
        {&mix, &rec, 0, 10, 0, 10, 0, 0.0f, gain},
        {&mix, &rec, 0, 10, 0, 10, 0, -1.0f, gain},
        {&mix, &rec, 0, 10, 0, 10, 0, nan, gain},
        {&mix, &rec, 0, 10, 0, 10, 0, inf, gain},
        {&mix, &rec, 0, 10, 0, 10, 0, gainFromDb(40.01), gain},
        // the boundaries are checked before the gain
        {&mix, &rec, 0, 10, 0, kRecFrames + 1, 0, nan, bounds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << " to " << c.to << " clip "
                                        << c.clipStart << "…" << c.clipEnd << " gain " << c.g);
        EXPECT_EQ(errorOf([&] {
                      spliceReplacement(*c.mix, *c.rec, c.from, c.to, c.clipStart, c.clipEnd,
                                        c.fade, c.g);
                  }),
                  c.message);
        // The context of 100 is itself valid, so the message can only come from the splice
        // arguments.
        EXPECT_EQ(errorOf([&] {
                      renderSplicePreview(*c.mix, *c.rec, c.from, c.to, c.clipStart, c.clipEnd,
                                          c.fade, c.g, false, 100);
                  }),
                  c.message);
    }
    // 40 dB is a gain of exactly 100 and the largest accepted; 40.01 dB in the table is just over
    // it.
    EXPECT_EQ(gainFromDb(40.0), 100.0f);
    EXPECT_NO_THROW(spliceReplacement(mix, rec, 0, 10, 0, 10, 0, gainFromDb(40.0)));
    // Zero context has a message of its own, checked here with otherwise valid arguments.
    EXPECT_EQ(errorOf([&] { renderSplicePreview(mix, rec, 0, 10, 0, 10, 0, 1.0f, true, 0); }),
              "Invalid preview duration.");
}

TEST(ReplacementSplice, InPlaceGivesTheSameSamplesAndChangesNothingWhenRefused) {
    const PlanarChannels mix = mixAudio();
    const Repair rec = recordingRepair();
    struct Case {
        int64_t from, to, clipStart, clipEnd, fade;
    };
    // Shorter, as long as and longer than the stretch it replaces; at the mix's ends. Each on
    // arrays without room to grow and on arrays opened with room.
    for (const bool room : {false, true}) {
        for (const Case& c :
             {Case{100, 300, 50, 150, 10}, Case{100, 300, 50, 250, 10}, Case{100, 300, 50, 450, 40},
              Case{0, 200, 0, 600, 10}, Case{800, kMixFrames, 10, 500, 0}}) {
            SCOPED_TRACE(testing::Message()
                         << "from " << c.from << " clip " << c.clipEnd << " room " << room);
            PlanarChannels inPlace = mix;
            if (room)
                for (Channel& ch : inPlace) ch.reserve(ch.size() + kEditRoomFrames);
            // Taken before the edit, to tell afterwards whether each channel still uses the same
            // memory. The addresses are only compared, never read through.
            std::vector<const float*> arrays;
            for (const Channel& ch : inPlace) arrays.push_back(ch.data());
            spliceReplacementInPlace(inPlace, rec, c.from, c.to, c.clipStart, c.clipEnd, c.fade,
                                     0.7f);
            EXPECT_EQ(inPlace, spliceReplacement(mix, rec, c.from, c.to, c.clipStart, c.clipEnd,
                                                 c.fade, 0.7f));
            // A clip of the same length as the stretch does not count as growing, so it must keep
            // its memory even without spare room.
            const bool grows = c.clipEnd - c.clipStart > c.to - c.from;
            for (size_t ch = 0; ch < inPlace.size(); ++ch) {
                // Arrays with room keep their memory; arrays that had to move get room again,
                // so the next lengthening edit stays in place.
                if (room || !grows) EXPECT_EQ(inPlace[ch].data(), arrays[ch]);
                // Only half the room is asked for because an array opened with full room has
                // already spent some on this edit, up to 400 frames when 600 replace 200.
                if (grows)
                    EXPECT_GE(inPlace[ch].capacity(), inPlace[ch].size() + kEditRoomFrames / 2);
            }
        }
    }
    // One copy goes through both refusals, a clip end one frame too far and a gain above 100. It
    // can equal the mix afterwards only if the arguments are checked before anything is written.
    PlanarChannels refused = mix;
    EXPECT_THROW(spliceReplacementInPlace(refused, rec, 100, 300, 50, kRecFrames + 1, 0, 1.0f),
                 std::runtime_error);
    EXPECT_THROW(spliceReplacementInPlace(refused, rec, 100, 300, 50, 250, 0, 1000.0f),
                 std::runtime_error);
    EXPECT_EQ(refused, mix);
}
