// Beat clashes read across one grid moving (a timing jump, a brake, a tempo change) or across a
// splice of the recording (a loop, a gap) are that move; clashes elsewhere, and the moves
// themselves, stay.
#include "scan/clash/clash_grid_moves.h"
#include "scan/scan_frame.h"
#include "support/clash_music.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using namespace quillbarrow;
using namespace quillbarrow::scan;

namespace {

Finding clash(double start, double end) {
    return {kBeatClash, start, end, 0.75, "clash"};
}

} // namespace

TEST(ClashGridMoves, ClashReadAcrossAMoveIsDroppedAndOthersStay) {
    struct Case {
        std::string name;
        Finding other;
        bool dropped;
    };
    const Case cases[] = {
        {"timing jump inside", {kTimingJump, 110.0, 118.0, 1.0, "jump", 150.0}, true},
        {"tempo change inside", {kTempoChange, 105.0, 113.0, 1.0, "tempo"}, true},
        {"brake inside", {kPitchDip, 112.0, 113.0, 1.0, "brake", 140.0}, true},
        // A touch that lands the beats 12 ms later leaves them on their phase.
        {"small dip inside", {kPitchDip, 112.0, 112.3, 1.0, "dip", 12.0}, false},
        // The last window, starting 4 s before the clash's end, read 4 s past it; a jump
        // moves the beats 4 s after its finding starts at the earliest.
        {"jump read by the last window", {kTimingJump, 119.0, 127.0, 1.0, "jump", 80.0}, true},
        {"jump past what was read", {kTimingJump, 120.0, 128.0, 1.0, "jump", -110.0}, false},
        {"tempo change past what was read", {kTempoChange, 124.5, 134.0, 1.0, "tempo"}, false},
        {"jump ending where the clash starts", {kTimingJump, 92.0, 100.5, 1.0, "jump", 80.0}, true},
        {"jump well before", {kTimingJump, 88.0, 99.0, 1.0, "jump", 80.0}, false},
        {"dropout inside", {kDropout, 110.0, 110.2, 1.0, "dropout"}, false},
        // A loop or gap splices the recording: the windows straddling its seam, up to 12 s
        // after the clash's start, read the beat before and after it as two phases.
        {"loop in the clash's first windows",
         {kLoop, 104.0, 116.0, 1.0, "loop", 0.0, 0.5, 8},
         true},
        {"gap in the clash's first windows", {kGap, 110.5, 116.0, 0.92, "gap"}, true},
        {"loop under the clash's start", {kLoop, 97.0, 104.0, 0.83, "loop", 0.0, 1.0, 7}, true},
        {"loop late in the clash", {kLoop, 114.0, 119.0, 1.0, "loop", 0.0, 0.5, 8}, false},
        {"loop ending before the clash", {kLoop, 90.0, 99.5, 1.0, "loop", 0.0, 0.5, 8}, false},
        {"unsure loop", {kLoop, 104.0, 110.0, 0.5, "loop", 0.0, 0.5, 8}, false},
        // Another deck's drums read as a false start as often as not.
        {"false start under the clash's start",
         {kFalseStart, 97.0, 104.0, 1.0, "false start"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Findings findings{clash(100.0, 120.0), c.other, clash(300.0, 320.0)};
        dropClashesAtGridMoves(findings);
        // The move itself and the clash far from it always stay, in their order.
        ASSERT_EQ(findings.size(), c.dropped ? 2u : 3u);
        EXPECT_EQ(findings.back().start, 300.0);
        EXPECT_EQ(findings[c.dropped ? 0 : 1].kind, c.other.kind);
    }
}

// A clash read only over defects the other detectors are sure of is those defects heard again;
// one that reaches past them, or meets none, is a clash of its own.
TEST(ClashGridMoves, ClashHeldWholeBySureDefectsIsDropped) {
    struct Case {
        std::string name;
        Finding clash;
        Findings others;
        bool dropped;
    };
    const Finding falseStart{kFalseStart, 200.0, 206.0, 0.98, "false start"};
    const Finding silence{kSilence, 200.0, 201.0, 1.0, "silence"};
    const Finding loop{kLoop, 214.0, 228.0, 1.0, "loop", 0.0, 1.7, 8};
    const Case cases[] = {
        // The windows from 8 s before the false start to the one after it, a window bridged.
        {"clash over a false start", clash(192.0, 204.0), {falseStart}, true},
        {"clash over a silence", clash(196.0, 208.0), {silence}, true},
        {"clash over a silence and a loop after it", clash(196.0, 232.0), {silence, loop}, true},
        {"clash reaching past the false start", clash(192.0, 220.0), {falseStart}, false},
        {"clash starting well before the false start", clash(180.0, 204.0), {falseStart}, false},
        {"clash reaching past what the silence and loop cover",
         clash(196.0, 240.0),
         {silence, loop},
         false},
        // A run of one window stays only where the grid moved: a deck drifting, not a false start.
        {"one window over a false start", clash(200.0, 204.0), {falseStart}, false},
        {"one window over a silence", clash(200.0, 204.0), {silence}, true},
        {"unsure false start",
         clash(192.0, 204.0),
         {{kFalseStart, 200.0, 206.0, 0.6, "fs"}},
         false},
        // Near a defect but not over it: the windows read something else there.
        {"clash ending before the silence", clash(188.0, 199.0), {silence}, false},
        {"dropout under the clash",
         clash(196.0, 204.0),
         {{kDropout, 200.0, 200.2, 1.0, "d"}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clashHeardInDefects(c.clash, c.others), c.dropped);
        Findings findings = c.others;
        findings.push_back(c.clash);
        dropClashesAtGridMoves(findings);
        // The defects themselves always stay.
        EXPECT_EQ(findings.size(), c.others.size() + (c.dropped ? 0u : 1u));
    }
}

// A deck left running fast moves the grid steadily across the transition, which a jump, a brake
// or a splice next to it does not explain: the part of the drift the moves leave unread stays.
TEST(ClashGridMoves, AClashOverADriftKeepsTheDriftClearOfTheMoves) {
    struct Case {
        std::string name;
        Finding clash;
        Findings moves;
        std::vector<MovedGridRun> drifting;
        double keptStart, keptEnd; // the clash kept; NaN when dropped
    };
    const double none = std::nan("");
    const Finding jumpAfter{kTimingJump, 150.0, 158.0, 1.0, "jump", 150.0};
    const Finding tempoBefore{kTempoChange, 90.0, 100.0, 1.0, "tempo"};
    const Finding loopBefore{kLoop, 90.0, 110.0, 1.0, "loop", 0.0, 0.5, 8};
    const Case cases[] = {
        {"drift inside a clash met by a jump and a tempo change",
         clash(96.0, 170.0),
         {jumpAfter, tempoBefore},
         {{120.0, 150.0}},
         120.0,
         150.0},
        // The drift's end is read across the jump: its part clear of it, in whole windows, stays.
        {"drift ending at a jump",
         clash(110.0, 150.0),
         {jumpAfter},
         {{110.0, 158.0}},
         110.0,
         150.0},
        // A short clash at the drift's end, read across the tempo change after it.
        {"drift reaching before a short clash",
         clash(124.0, 128.0),
         {{kTempoChange, 130.0, 136.0, 1.0, "tempo"}},
         {{110.0, 146.0}},
         110.0,
         126.0},
        {"clash after a loop, drift clear of it",
         clash(100.0, 160.0),
         {loopBefore},
         {{124.0, 160.0}},
         124.0,
         160.0},
        {"no drift", clash(96.0, 170.0), {jumpAfter, tempoBefore}, {}, none, none},
        {"drift away from the clash",
         clash(96.0, 170.0),
         {jumpAfter},
         {{200.0, 240.0}},
         none,
         none},
        {"drift too short clear of the jump",
         clash(130.0, 160.0),
         {jumpAfter},
         {{142.0, 160.0}},
         none,
         none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Findings findings = c.moves;
        findings.push_back(c.clash);
        dropClashesAtGridMoves(findings, c.drifting);
        const auto kept = std::find_if(findings.begin(), findings.end(),
                                       [](const Finding& f) { return f.kind == kBeatClash; });
        // The moves themselves always stay.
        EXPECT_EQ(findings.size(), c.moves.size() + (std::isnan(c.keptStart) ? 0u : 1u));
        if (std::isnan(c.keptStart)) {
            EXPECT_EQ(kept, findings.end());
            continue;
        }
        ASSERT_NE(kept, findings.end());
        EXPECT_DOUBLE_EQ(kept->start, c.keptStart);
        EXPECT_DOUBLE_EQ(kept->end, c.keptEnd);
        EXPECT_LE(kept->confidence, c.clash.confidence);
    }
}

TEST(ClashGridMoves, WithoutMovesEveryClashStays) {
    Findings findings{clash(10.0, 30.0),
                      {kLoop, 12.0, 20.0, 0.5, "loop"},
                      clash(40.0, 60.0),
                      {kDropout, 45.0, 45.2, 1.0, "dropout"}};
    dropClashesAtGridMoves(findings);
    EXPECT_EQ(findings.size(), 4u);
}

// Through the whole scan: another track half a beat off over [32, 56) s, faded over 4 s, then
// the platter nudged 120 ms a few seconds after it has gone. Both are the mix's own defects:
// the jump must not take the clash with it, and the jump alone is no clash.
TEST(ClashGridMoves, AJumpAfterAClashKeepsBothAndAJumpAloneIsNoClash) {
    constexpr double kBpm = 124.0, kSeconds = 100.0, kFrom = 32.0, kTo = 56.0, kFade = 4.0;
    constexpr double kJumpAt = kTo + kFade + 3.0, kStep = 0.12;
    testaudio::ClubClash c = testaudio::sameStyleClash(testaudio::ClubStyle::House, kBpm, kSeconds,
                                                       kBpm, 0.25 + 30.0 / kBpm);
    c.from = kFrom, c.to = kTo, c.fade = kFade;
    const auto jumped = [&](const std::vector<float>& in) {
        std::vector<float> out(in.size(), 0.0f);
        const auto at = static_cast<size_t>(kJumpAt * kAnalysisRate);
        const auto shift = static_cast<size_t>(kStep * kAnalysisRate);
        for (size_t i = 0; i < out.size(); ++i) out[i] = i < at ? in[i] : in[i - shift];
        return out;
    };
    const auto count = [](const Findings& found, int32_t kind) {
        return std::count_if(found.begin(), found.end(),
                             [&](const Finding& f) { return f.kind == kind; });
    };
    const std::vector<double> tempos(4, kBpm);

    const Findings both =
        scanMix(jumped(testaudio::clubClash(c)), kAnalysisRate, tempos, Options{}, nullptr, 2);
    EXPECT_EQ(count(both, kTimingJump), 1);
    EXPECT_EQ(count(both, kBeatClash), 1);

    c.to = c.from; // the other track never sounds
    c.fade = 0.0;
    const Findings jumpOnly =
        scanMix(jumped(testaudio::clubClash(c)), kAnalysisRate, tempos, Options{}, nullptr, 2);
    EXPECT_EQ(count(jumpOnly, kTimingJump), 1);
    EXPECT_EQ(count(jumpOnly, kBeatClash), 0);
}
