// Touches the pitch track barely shows: a reading or two of one side, confirmed by the beats.
#include "scan/pitch_dip/pitch_dip_rules.h"
#include "scan/pitch_dip/pitch_lone_readings.h"
#include "support/club_music.h"
#include "support/platter_touch.h"
#include "support/shift_track_readings.h"
#include "support/test_audio.h"
#include "support/varied_bars.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace quillbarrow;
using namespace quillbarrow::scan;

namespace {

using Reading = testaudio::ShiftReading;

} // namespace

// Each case lays a few readings over a track of 200 frames and compares the groups that come back,
// in order and field by field. The two numbers passed with the track matter to the cases: a
// reading at frame 10 lies inside the 30 and yields nothing, and frames 100 and 113 are 13 apart,
// more than the 12, so they stay two groups.
TEST(LoneBentReadings, GroupsReadingsThatMatchFarBetterAtTheirShift) {
    struct Group {
        // Half-open range of frames: a single reading at frame 100 gives 100 to 101.
        size_t start, end;
        // The direction stands in the sign alone and the depth is positive, so a reading of -110
        // cents becomes -1 and 110.
        double sign, cents;
    };
    struct Case {
        const char* name;
        std::vector<Reading> readings;
        std::vector<Group> groups;
    };
    // In the case of the median depth, frame 100 is heard on both sides at -80 and -100, and the
    // deeper one counts. With -300 at frame 104 and -290 at frame 110 the depths are 100, 300 and
    // 290, whose median is 290, and the range ends at 111, one past the last reading. Opposite
    // directions cancel only within one frame: two frames apart, a fall and a rise form a group
    // each.
    const Case cases[] = {
        {"one frame, one side", {{100, false, -110.0, 0.6, 0.1}}, {{100, 101, -1.0, 110.0}}},
        {"matching as well at pitch", {{100, false, -110.0, 0.6, 0.4}}, {}},
        {"poorly matched", {{100, true, -110.0, 0.45, -0.2}}, {}},
        {"shallower than half a semitone", {{100, false, -40.0, 0.8, 0.0}}, {}},
        {"near the edge", {{10, false, -110.0, 0.8, 0.0}}, {}},
        {"the other side heard it at pitch",
         {{100, false, -110.0, 0.6, 0.1}, {100, true, 5.0, 0.55, 0.55}},
         {}},
        {"the sides read opposite ways",
         {{100, false, -110.0, 0.6, 0.1}, {100, true, 90.0, 0.6, 0.1}},
         {}},
        {"readings within reach, the deeper side, the median depth",
         {{100, false, -80.0, 0.6, 0.1},
          {100, true, -100.0, 0.6, 0.1},
          {104, true, -300.0, 0.6, 0.1},
          {110, false, -290.0, 0.7, 0.0}},
         {{100, 111, -1.0, 290.0}}},
        {"too far apart",
         {{100, false, -90.0, 0.6, 0.1}, {113, false, -90.0, 0.6, 0.1}},
         {{100, 101, -1.0, 90.0}, {113, 114, -1.0, 90.0}}},
        {"a rise beside a fall",
         {{100, false, -90.0, 0.6, 0.1}, {102, true, 80.0, 0.6, 0.1}},
         {{100, 101, -1.0, 90.0}, {102, 103, 1.0, 80.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto groups = loneBentReadings(testaudio::shiftTrackWith(200, c.readings), 30, 12);
        // Must stop the test on a mismatch, since the loop below indexes the expected groups by
        // the count that was returned.
        ASSERT_EQ(groups.size(), c.groups.size());
        for (size_t k = 0; k < groups.size(); ++k) {
            EXPECT_EQ(groups[k].start, c.groups[k].start);
            EXPECT_EQ(groups[k].end, c.groups[k].end);
            EXPECT_EQ(groups[k].sign, c.groups[k].sign);
            EXPECT_DOUBLE_EQ(groups[k].cents, c.groups[k].cents);
        }
    }
}

// A techno track touched in bar 10, and readings of the shift track placed and bent as the case
// says: the beats decide whether the record moved there.
TEST(DipsReadByBeats, TheBarsAfterMustPlayTheBarsBeforeLateByWhatTheBendLost) {
    testaudio::ClubTrack t;
    t.style = testaudio::ClubStyle::Techno;
    t.bpm = 128.0;
    t.seed = 2;
    const std::vector<float> source = testaudio::clubTrack(t);
    // Beat 40 opens bar 10, counting bars of four from zero. The extra 0.37 of a beat, about 0.17
    // s at 128 BPM, puts the touch between two beats.
    const double at = t.beatTime(40) + 0.37 * 60.0 / t.bpm;
    const testaudio::Touch touch{at, 0.55, -110.0};
    const testaudio::Touch shallow{at, 0.4, -75.0};
    testaudio::Touch brake{at, 0.9, -300.0};
    brake.shape = testaudio::TouchShape::Brake;
    const std::vector<float> touchedTrack = testaudio::touched(source, {touch});
    const std::vector<float> shallowTrack = testaudio::touched(source, {shallow});
    const std::vector<float> brakedTrack = testaudio::touched(source, {brake});
    const double frameSeconds = shiftFrameSeconds(kAnalysisRate);
    const std::vector<double> tempos(3, t.bpm);

    struct Case {
        const char* name;
        // Points at one of the four renderings above, which several cases share, so those must
        // outlive the table.
        const std::vector<float>* audio;
        double readAt; // seconds after the touch's start
        double sign, cents;
        double lateMs; // NaN: no dip
    };
    const double none = std::nan("");
    // The first three cases pair a reading with the touch that is really in the audio. Each of the
    // others breaks one link: the audio never moved, the reading lies 4 s away, its direction is
    // opposite, or its depth does not account for the lateness of the beats.
    const Case cases[] = {
        {"a touch", &touchedTrack, 0.3, -1.0, 110.0, touch.lag() * 1000.0},
        // As sure as a deep one: the beats confirm it, not its depth.
        {"a shallow touch", &shallowTrack, 0.2, -1.0, 75.0, shallow.lag() * 1000.0},
        {"a brake", &brakedTrack, 0.5, -1.0, 300.0, brake.lag() * 1000.0},
        {"the beats held", &source, 0.3, -1.0, 110.0, none},
        {"the beats moved far from the readings", &touchedTrack, 4.0, -1.0, 110.0, none},
        {"a rise where the beats land late", &touchedTrack, 0.3, 1.0, 110.0, none},
        {"a whole tone", &touchedTrack, 0.3, -1.0, 200.0, none},
        {"a touch losing less than the beats did", &brakedTrack, 0.5, -1.0, 110.0, none},
        {"a rise as deep as a brake", &brakedTrack, 0.5, 1.0, 300.0, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = static_cast<size_t>((at + c.readAt) / frameSeconds);
        // A group of one frame holding one reading, built by hand so that the verdict rests on the
        // beats and not on how readings are grouped.
        const LoneReadings readings{frame, frame + 1, c.sign, c.cents, 1};
        const auto dip =
            dipReadByBeats({*c.audio}, kAnalysisRate, tempos, readings, frameSeconds, 0.7);
        // NaN equals nothing, itself included, so the marker has to be tested with isnan. The note
        // is read from the dip only if the expectation fails, which is when a dip exists.
        if (std::isnan(c.lateMs)) {
            EXPECT_FALSE(dip.has_value()) << dip->finding.note;
            continue;
        }
        ASSERT_TRUE(dip.has_value());
        EXPECT_EQ(dip->finding.kind, kPitchDip);
        // The magnitude is the lateness in milliseconds, not the depth of the bend in cents.
        EXPECT_NEAR(dip->finding.magnitude, c.lateMs, 5.0);
        // Measured from the touch itself, although the reading handed in sits 0.2 to 0.5 s after
        // it.
        EXPECT_NEAR(dip->finding.start, at, 0.5);
        EXPECT_NE(dip->suffix.find("beats land +"), std::string::npos) << dip->suffix;
        EXPECT_GE(dip->finding.confidence, 0.85) << dip->suffix;
    }
}

TEST(DipsReadByBeats, BarsThatVaryAreReadBandByBand) {
    // A part whose notes fall anew in every bar: the bars do not repeat closely enough to be
    // read across whole bars, but every band folded on the bar still shows how much later the
    // music plays after the touch.
    const std::vector<float> source = testaudio::variedBars(40.0);
    const double beat = 60.0 / testaudio::kVariedBarsBpm;
    // The same place within the beat as in the test above, 40.37 beats after 0.25 s.
    const double at = 0.25 + 40.0 * beat + 0.37 * beat;
    const testaudio::Touch touch{at, 0.55, -110.0};
    const std::vector<float> touchedTrack = testaudio::touched(source, {touch});
    const double frameSeconds = shiftFrameSeconds(kAnalysisRate);
    const std::vector<double> tempos(2, testaudio::kVariedBarsBpm);
    const auto frame = static_cast<size_t>((at + 0.3) / frameSeconds);
    // Serves both the touched and the untouched audio below, so the beats alone can make the two
    // results differ.
    const LoneReadings readings{frame, frame + 1, -1.0, 110.0, 1};
    const auto dip =
        dipReadByBeats({touchedTrack}, kAnalysisRate, tempos, readings, frameSeconds, 0.7);
    ASSERT_TRUE(dip.has_value());
    EXPECT_NEAR(dip->finding.magnitude, touch.lag() * 1000.0, 5.0);
    EXPECT_NEAR(dip->finding.start, at, 0.5);
    // Where the beats held, the same reading is a note of the music.
    EXPECT_FALSE(dipReadByBeats({source}, kAnalysisRate, tempos, readings, frameSeconds, 0.7));
}

// Each call spoils one thing: no channels, a sample rate of zero, silence, no tempos, and a group
// whose range is empty.
TEST(DipsReadByBeats, BadInputMakesNoDip) {
    const LoneReadings readings{100, 101, -1.0, 110.0, 1};
    EXPECT_FALSE(dipReadByBeats({}, kAnalysisRate, {120.0}, readings, 0.05, 0.7));
    const std::vector<float> quiet(kAnalysisRate * 20, 0.0f);
    EXPECT_FALSE(dipReadByBeats({quiet}, 0, {120.0}, readings, 0.05, 0.7));
    // Here every argument is well formed and frame 100 at 0.05 s a frame falls at 5 s, well inside
    // the 20 s, so it is the silence, with no beats to compare, that leaves no dip.
    EXPECT_FALSE(dipReadByBeats({quiet}, kAnalysisRate, {120.0}, readings, 0.05, 0.7));
    EXPECT_FALSE(dipReadByBeats({quiet}, kAnalysisRate, {}, readings, 0.05, 0.7));
    EXPECT_FALSE(
        dipReadByBeats({quiet}, kAnalysisRate, {120.0}, {100, 100, -1.0, 110.0, 0}, 0.05, 0.7));
}
