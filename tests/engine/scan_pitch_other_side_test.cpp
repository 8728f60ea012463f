// A run read bent by one side whose frames the other side matches at pitch was not a bend of the
// record.
#include "scan/pitch_dip/pitch_other_side.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quillbarrow::scan;

namespace {

constexpr size_t kFrames = 20;
constexpr double kHeld = 20.0;

// One frame's reading by the side that does not lead the run.
struct Other {
    double cents;
    double atPitch; // the match without a shift
};

// A track whose frames 10, 11, … are read by the frames after them as given (before them, with
// afterLeads false mirrored), the leading side reading them 110 cents down.
ShiftTrack trackWith(const std::vector<Other>& others, bool afterLeads) {
    ShiftTrack t;
    for (auto* v : {&t.centsBefore, &t.matchBefore, &t.atPitchBefore, &t.centsAfter, &t.matchAfter,
                    &t.atPitchAfter})
        v->assign(kFrames, 0.0);
    auto& leadCents = afterLeads ? t.centsAfter : t.centsBefore;
    auto& otherCents = afterLeads ? t.centsBefore : t.centsAfter;
    auto& otherAtPitch = afterLeads ? t.atPitchBefore : t.atPitchAfter;
    for (size_t k = 0; k < others.size(); ++k) {
        leadCents[10 + k] = -110.0;
        otherCents[10 + k] = others[k].cents;
        otherAtPitch[10 + k] = others[k].atPitch;
    }
    return t;
}

} // namespace

TEST(PitchOtherSide, HeardAtPitchOnHalfTheFramesOrMore) {
    struct Case {
        const char* what;
        std::vector<Other> others;
        bool atPitch;
    };
    const Case cases[] = {
        {"at pitch on two of three", {{0.0, 0.44}, {-19.0, 0.55}, {-1.0, 0.56}}, true},
        {"at pitch on one of two", {{-18.0, 0.51}, {0.0, 0.2}}, true},
        {"at pitch on one of three", {{0.0, 0.6}, {0.0, 0.1}, {0.0, 0.1}}, false},
        {"bent the same way", {{-100.0, 0.1}, {-105.0, 0.0}, {-98.0, 0.2}}, false},
        {"matching nothing", {{0.0, 0.2}, {0.0, 0.3}, {0.0, 0.1}}, false},
        {"a little off pitch", {{-25.0, 0.6}, {-30.0, 0.6}}, false},
    };
    for (const auto& c : cases)
        for (const bool afterLeads : {false, true})
            EXPECT_EQ(otherSideAtPitch(trackWith(c.others, afterLeads), 10, 10 + c.others.size(),
                                       afterLeads, kHeld),
                      c.atPitch)
                << c.what << (afterLeads ? ", led by the frames after" : "");
}

TEST(PitchOtherSide, EmptyOrOutOfRangeIsNotHeard) {
    const ShiftTrack t = trackWith({{0.0, 0.9}}, false);
    EXPECT_FALSE(otherSideAtPitch(t, 12, 12, false, kHeld));
    EXPECT_FALSE(otherSideAtPitch(t, 30, 35, false, kHeld));
    EXPECT_FALSE(otherSideAtPitch(ShiftTrack{}, 0, 3, false, kHeld));
}
