// A short run reported for a tempo step read across it is joined to a clash found after it that
// reads a step the same way and already sounds in the side the run's step was read from.
#include "scan/clash/clash_drift_approach.h"
#include "scan/clash/clash_finding.h"
#include "support/breakbeat_envelope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

using namespace quillbarrow::scan;

namespace {

constexpr double kU = testaudio::kEnvelopeU;
constexpr double kSeconds = 180.0;
constexpr double kBpm = 128.0;
constexpr double kMinStepPercent = 0.3;
constexpr double kMaxStepPercent = 4.0;
constexpr double kReach = 4.0;
// The run [50, 54) reads its sides at [30, 46) and [62, 78): tempo windows from 30 s and 60 s.
// Runs are reported at the confidence of the shortest clash.
const Finding kRun{kBeatClash, 50.0, 54.0, 0.75, "two beat phases for 4 s"};

struct Mix : testaudio::EnvelopeMix {
    Mix() : EnvelopeMix(kSeconds, kBpm) { bars(0.0, kSeconds, {}); }
    // The tempo windows from 60 s on read at these factors of the tempo before.
    void readAfter(double at60, double from90) {
        tempos[2] = kBpm * at60;
        for (size_t k = 3; k < tempos.size(); ++k) tempos[k] = kBpm * from90;
    }
    // Whether the run was joined to the clash after it: gone, and that clash starting at 50 s.
    bool runJoined(const Findings& others, bool listed = true) const {
        Findings findings{kRun};
        findings.insert(findings.end(), others.begin(), others.end());
        std::vector<std::pair<double, double>> runs;
        if (listed) runs.emplace_back(kRun.start, kRun.end);
        joinRunsToALaterDrift(env, kU, tempos, kReach, kSeconds, kMinStepPercent, kMaxStepPercent,
                              runs, 0, findings);
        return findings.size() == others.size() &&
               std::any_of(findings.begin(), findings.end(), [](const Finding& f) {
                   return f.start == kRun.start && f.end > kRun.end;
               });
    }
};

} // namespace

TEST(ClashDriftApproach, ARunWhoseStepALaterDriftReadsJoinsIt) {
    struct Case {
        const char* what;
        double at60, from90;
        Findings others;
        bool listed;
        bool joined;
    };
    // The drift [64, 84) reads its sides at [44, 60) and [92, 108).
    const Case cases[] = {
        {"a drift reading the same step starts in the run's side after",
         1.01,
         1.01,
         {clashOver(64.0, 84.0)},
         true,
         true},
        {"a drift reading the step the other way",
         1.01,
         0.99,
         {clashOver(64.0, 84.0)},
         true,
         false},
        {"no clash after the run", 1.01, 1.01, {}, true, false},
        {"the clash after the run reads no step", 1.01, 1.0, {clashOver(64.0, 84.0)}, true, false},
        {"the drift starts past the run's side after",
         1.01,
         1.01,
         {clashOver(80.0, 100.0)},
         true,
         false},
        {"the clash reading the step ends before the run",
         1.01,
         1.01,
         {clashOver(36.0, 46.0)},
         true,
         false},
        {"a clash not reported as a short run", 1.01, 1.01, {clashOver(64.0, 84.0)}, false, false},
    };
    for (const Case& c : cases) {
        Mix m;
        m.readAfter(c.at60, c.from90);
        EXPECT_EQ(m.runJoined(c.others, c.listed), c.joined) << c.what;
    }
}

TEST(ClashDriftApproach, OneClashFromTheFirstRunAtTheHigherConfidence) {
    Mix m;
    m.readAfter(1.01, 1.01);
    // A second run [60, 64) reads its side after at [72, 88), where the drift [70, 78) starts.
    const Finding second{kBeatClash, 60.0, 64.0, 0.75, "two beat phases for 4 s"};
    Findings findings{{kTimingJump, 10.0, 10.5, 1.0, "jump"}, kRun, second, clashOver(70.0, 78.0)};
    joinRunsToALaterDrift(m.env, kU, m.tempos, kReach, kSeconds, kMinStepPercent, kMaxStepPercent,
                          {{kRun.start, kRun.end}, {second.start, second.end}}, 1, findings);
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0].kind, kTimingJump);
    EXPECT_DOUBLE_EQ(findings[0].start, 10.0);
    EXPECT_EQ(findings[1].kind, kBeatClash);
    EXPECT_DOUBLE_EQ(findings[1].start, 50.0);
    EXPECT_DOUBLE_EQ(findings[1].end, 78.0);
    EXPECT_DOUBLE_EQ(findings[1].confidence, 0.75);
    EXPECT_EQ(findings[1].note, clashNote(28.0));
}
