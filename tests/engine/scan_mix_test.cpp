// The whole mix check on a generated DJ mix: every planted problem is flagged with its kind at
// its place, a clean mix is not flagged, and the result does not depend on the worker count.
#include "analysis/tempo_estimation.h"
#include "scan/scan_frame.h"
#include "support/mix_signals.h"

#include <gtest/gtest.h>

#include <mutex>
#include <utility>

using namespace quillbarrow;
using testaudio::kMixRate;
using testaudio::MixPlan;

namespace {

std::vector<double> segmentTempos(const std::vector<float>& mono) {
    std::vector<double> out;
    for (const auto& s : tempo::estimateSegments(mono, 30.0)) out.push_back(s.bpm);
    return out;
}

class ScanMix : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        mix_ = new std::vector<float>(testaudio::plantedMix(plan_));
        tempos_ = new std::vector<double>(segmentTempos(*mix_));
    }
    static void TearDownTestSuite() {
        delete mix_;
        delete tempos_;
    }
    static scan::Findings scan(size_t workers, const scan::ScanCallback& callback = nullptr) {
        return scan::scanMix(*mix_, kMixRate, *tempos_, scan::Options{}, callback, workers);
    }

    static inline MixPlan plan_;
    static inline std::vector<float>* mix_ = nullptr;
    static inline std::vector<double>* tempos_ = nullptr;
};

std::string describe(const scan::Findings& findings) {
    std::string out;
    for (const auto& f : findings)
        out += std::string(scan::kindName(f.kind)) + " " + std::to_string(f.start) + "–" +
               std::to_string(f.end) + " " + f.note + "\n";
    return out;
}

} // namespace

TEST_F(ScanMix, FlagsEveryPlantedProblemAtItsPlaceAndNothingElse) {
    const auto findings = scan(0);
    struct Expected {
        scan::Kind kind;
        double start;     // where the finding should start …
        double tolerance; // … within this many seconds
    };
    const Expected expected[] = {
        {scan::kSilence, plan_.silenceStart, 0.02},
        {scan::kDropout, plan_.dropoutStart, 0.05},
        {scan::kGap, plan_.gapStart, 0.1},
        // Placed to within a few seconds by sliding 10-s grids in 5-s steps.
        {scan::kTempoChange, plan_.tempoChangeAt, 5.0},
        // Positions every 0.2 s; the identical kicks before the loop let it start up to a
        // beat early.
        {scan::kLoop, plan_.loopStart(), 1.0},
        {scan::kFalseStart, plan_.falseStart, 1.0},
        {scan::kBeatClash, plan_.clashStart, 4.0},
        {scan::kPitchDip, plan_.dipStart, 0.15},
    };
    ASSERT_EQ(findings.size(), std::size(expected) + 1) << describe(findings);
    for (const auto& e : expected) {
        const auto it = std::find_if(findings.begin(), findings.end(),
                                     [&](const scan::Finding& f) { return f.kind == e.kind; });
        ASSERT_NE(it, findings.end()) << scan::kindName(e.kind) << "\n" << describe(findings);
        EXPECT_NEAR(it->start, e.start, e.tolerance) << scan::kindName(e.kind);
        EXPECT_GT(it->confidence, 0.0);
        EXPECT_LE(it->confidence, 1.0);
    }
    // A timing jump is flagged over the windows around it, with the step it measured.
    const auto jump = std::find_if(findings.begin(), findings.end(), [](const scan::Finding& f) {
        return f.kind == scan::kTimingJump;
    });
    ASSERT_NE(jump, findings.end()) << describe(findings);
    EXPECT_LE(jump->start, plan_.jumpAt);
    EXPECT_GE(jump->end, plan_.jumpAt);
    EXPECT_NEAR(jump->magnitude, plan_.jumpSeconds * 1000.0, 3.0);

    for (size_t k = 1; k < findings.size(); ++k)
        EXPECT_LE(findings[k - 1].start, findings[k].start);
    for (const auto& f : findings)
        if (f.kind == scan::kLoop) {
            EXPECT_NEAR(f.end, plan_.loopEnd(), 1.5);
            EXPECT_GE(f.repeats, 3);
            EXPECT_NEAR(f.period * f.repeats, f.end - f.start, 1e-9);
        } else if (f.kind == scan::kPitchDip) {
            EXPECT_NE(f.note.find("fell"), std::string::npos) << f.note;
        } else if (f.kind == scan::kTempoChange) {
            EXPECT_EQ(f.note, "124.0 → 126.0 BPM (+1.6 %), holding");
        }
}

TEST_F(ScanMix, SameFindingsWithOneTwoAndEightWorkers) {
    const auto reference = scan(1);
    for (size_t workers : {2, 8}) {
        const auto findings = scan(workers);
        ASSERT_EQ(findings.size(), reference.size()) << workers;
        for (size_t k = 0; k < findings.size(); ++k) {
            EXPECT_EQ(findings[k].kind, reference[k].kind);
            EXPECT_EQ(findings[k].start, reference[k].start);
            EXPECT_EQ(findings[k].end, reference[k].end);
            EXPECT_EQ(findings[k].confidence, reference[k].confidence);
            EXPECT_EQ(findings[k].note, reference[k].note);
            EXPECT_EQ(findings[k].magnitude, reference[k].magnitude);
            EXPECT_EQ(findings[k].period, reference[k].period);
            EXPECT_EQ(findings[k].repeats, reference[k].repeats);
        }
    }
}

TEST_F(ScanMix, ProgressNamesTheLeastAdvancedStageAndEndsWithDone) {
    std::mutex mutex;
    std::vector<std::pair<double, std::string>> calls;
    bool overlapped = false;
    bool inside = false;
    scan(2, [&](double fraction, const char* stage) {
        if (inside) overlapped = true; // calls are serialised by the scan
        inside = true;
        {
            std::lock_guard lock(mutex);
            calls.emplace_back(fraction, stage);
        }
        inside = false;
    });
    ASSERT_GE(calls.size(), 8u);
    EXPECT_FALSE(overlapped);
    // While the window tempos are measured, the least advanced stage is "levels".
    EXPECT_EQ(calls.front().second, "levels");
    EXPECT_EQ(calls.back(), std::make_pair(1.0, std::string("done")));
    for (size_t k = 0; k + 1 < calls.size(); ++k) {
        EXPECT_GE(calls[k].first, 0.0);
        EXPECT_LE(calls[k].first, 0.999);
    }
    // The tempo stage reports 0.15 once complete.
    const auto tempoDone = std::find_if(
        calls.begin(), calls.end(), [](const auto& c) { return std::abs(c.first - 0.15) < 1e-12; });
    EXPECT_NE(tempoDone, calls.end());
}

TEST(ScanCleanMix, FlagsNothing) {
    MixPlan plan;
    plan.planted = false;
    plan.seconds = 60.0;
    const auto mix = testaudio::plantedMix(plan);
    const auto findings =
        scan::scanMix(mix, kMixRate, segmentTempos(mix), scan::Options{}, nullptr);
    EXPECT_TRUE(findings.empty()) << describe(findings);
}
