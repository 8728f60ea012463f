// One event read by two detectors is kept by the one that reads it better: a gap on a silence is
// its edge, and a false start over a loop the loop detector is sure of is that loop lifting the
// mids. Everything else stays, in its order.
#include "scan/findings_heard_twice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillbarrow::scan;

TEST(FindingsHeardTwice, OnlyTheWorseReadingOfOneEventGoes) {
    struct Case {
        std::string name;
        Finding f;
        Finding other;
        bool dropped;
    };
    const Finding loop{kLoop, 100.0, 104.0, 0.83, "2-beat loop × 8"};
    const Finding doubtedLoop{kLoop, 100.0, 104.0, 0.5, "2-beat loop × 4"};
    const Finding falseStart{kFalseStart, 99.0, 105.0, 0.8, "mids came in"};
    const Finding gap{kGap, 200.0, 205.0, 0.9, "gap"};
    const Finding silence{kSilence, 204.0, 206.0, 1.0, "silence"};
    const std::vector<Case> cases = {
        {"gap on a silence", gap, silence, true},
        {"gap beside a silence", gap, {kSilence, 205.0, 207.0, 1.0, "silence"}, false},
        {"false start over a sure loop", falseStart, loop, true},
        {"false start over a doubted loop", falseStart, doubtedLoop, false},
        {"false start before a loop", {kFalseStart, 90.0, 96.0, 0.8, "mids"}, loop, false},
        {"dropout in a loop", {kDropout, 101.0, 101.2, 1.0, "dropout"}, loop, false},
        {"clash over a silence", {kBeatClash, 200.0, 212.0, 1.0, "clash"}, silence, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(heardInOther(c.f, c.other), c.dropped);
        Findings findings{c.other, c.f};
        dropFindingsHeardTwice(findings);
        ASSERT_EQ(findings.size(), c.dropped ? 1u : 2u);
        EXPECT_EQ(findings[0].note, c.other.note);
    }
    // The loop is the better reading; it stays whatever else lies there.
    EXPECT_FALSE(heardInOther(loop, falseStart));
}
