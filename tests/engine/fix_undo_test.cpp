// Undo and redo of the fix edits through the bridge, the way the application makes them: a
// checkpoint before the fix, a checkpoint before each undo or redo, then a rollback. The samples
// come back bit for bit (the original on undo, the fixed audio on redo), and only the frames
// around the join are written back, never the whole mix.
#include "bridge/qb_host.h"
#include "support/fix_host_access.h"
#include "support/host_error.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

using namespace quillbarrow;

namespace {

constexpr uint32_t kRate = 8000;
constexpr int64_t kN = 40000;

struct FixCase {
    std::string name;
    std::function<QBResult<void>(QBHost&, QBError*)> apply;
    int64_t fade; // the fade asked for: the edit writes at most this far either side of its join
};

// Every fix edit of the bridge, with joins in the middle and at the edges of the audio, fades
// longer than the audio around the join, no fade, and a copy shorter than its fade.
std::vector<FixCase> fixCases() {
    return {
        {"cut",
         [](QBHost& h, QBError* e) {
             return keepError(h.cutWithCrossfadeFrom(10000, 16007, 441), e);
         },
         441},
        {"cut without fade",
         [](QBHost& h, QBError* e) {
             return keepError(h.cutWithCrossfadeFrom(10000, 16000, 0), e);
         },
         0},
        {"cut at the start",
         [](QBHost& h, QBError* e) { return keepError(h.cutWithCrossfadeFrom(0, 3000, 400), e); },
         400},
        {"cut near the start, long fade",
         [](QBHost& h, QBError* e) { return keepError(h.cutWithCrossfadeFrom(50, 3000, 4000), e); },
         4000},
        {"cut at the end",
         [](QBHost& h, QBError* e) {
             return keepError(h.cutWithCrossfadeFrom(kN - 5000, kN, 400), e);
         },
         400},
        {"cut near the end, long fade",
         [](QBHost& h, QBError* e) {
             return keepError(h.cutWithCrossfadeFrom(30000, kN - 30, 3001), e);
         },
         3001},
        {"insert",
         [](QBHost& h, QBError* e) {
             return keepError(h.insertRepeatAt(20000, 18000, 1203, 220), e);
         },
         220},
        {"insert shorter than its fade",
         [](QBHost& h, QBError* e) { return keepError(h.insertRepeatAt(20000, 19990, 7, 220), e); },
         220},
        {"insert at the start",
         [](QBHost& h, QBError* e) { return keepError(h.insertRepeatAt(0, 500, 800, 100), e); },
         100},
        {"insert at the end",
         [](QBHost& h, QBError* e) { return keepError(h.insertRepeatAt(kN, 30000, 900, 100), e); },
         100},
        {"insert near the end, long fade",
         [](QBHost& h, QBError* e) {
             return keepError(h.insertRepeatAt(kN - 3, 1000, 900, 5000), e);
         },
         5000},
        {"start trim",
         [](QBHost& h, QBError* e) { return keepError(h.trimEdgeFrom(0, 3000, 400), e); }, 400},
        {"start trim, fade past the end",
         [](QBHost& h, QBError* e) { return keepError(h.trimEdgeFrom(0, kN - 100, 400), e); }, 400},
        {"end trim",
         [](QBHost& h, QBError* e) { return keepError(h.trimEdgeFrom(kN - 2500, kN, 400), e); },
         400},
        {"end trim, fade past the start",
         [](QBHost& h, QBError* e) { return keepError(h.trimEdgeFrom(60, kN, 400), e); }, 400},
        {"trim without fade",
         [](QBHost& h, QBError* e) { return keepError(h.trimEdgeFrom(0, 123, 0), e); }, 0},
    };
}

// Rolls back to `id` and checks the audio and that only the frames around the join were written:
// the length change and the fade either side of both ends of the join (a whole reload reports
// the whole audio).
void expectRestored(QBHost& host, int64_t id, const PlanarChannels& expected, int64_t framesBefore,
                    int64_t fade, const char* what) {
    SCOPED_TRACE(what);
    QBError error;
    const auto changed = keepError(host.rollbackSplicing(id), error);
    ASSERT_TRUE(changed) << error.message;
    EXPECT_EQ(FixesTestAccess::channels(host), expected);
    EXPECT_EQ(host.totalFrames(), static_cast<int64_t>(expected[0].size()));
    EXPECT_EQ(FixesTestAccess::peakFrames(host), expected[0].size());
    const int64_t framesAfter = static_cast<int64_t>(expected[0].size());
    EXPECT_EQ(framesBefore - changed->removed + changed->inserted, framesAfter);
    EXPECT_LE(changed->removed + changed->inserted,
              std::abs(framesAfter - framesBefore) + 4 * fade);
}

} // namespace

TEST(FixUndo, UndoAndRedoRestoreTheSamplesAndWriteOnlyTheJoin) {
    const PlanarChannels original = testaudio::noise(0.5, kN, 2, 53);
    for (const FixCase& fix : fixCases()) {
        SCOPED_TRACE(fix.name);
        QBHost host;
        FixesTestAccess::load(host, original, kRate);
        const int64_t beforeFix = host.takeCheckpoint().value();
        QBError error;
        ASSERT_TRUE(fix.apply(host, &error)) << error.message;
        const PlanarChannels fixed = FixesTestAccess::channels(host);
        const auto fixedFrames = static_cast<int64_t>(fixed[0].size());

        const int64_t beforeUndo = host.takeCheckpoint().value();
        expectRestored(host, beforeFix, original, fixedFrames, fix.fade, "undo");
        const int64_t beforeRedo = host.takeCheckpoint().value();
        expectRestored(host, beforeUndo, fixed, kN, fix.fade, "redo");
        expectRestored(host, beforeRedo, original, fixedFrames, fix.fade, "second undo");
        expectRestored(host, beforeUndo, fixed, kN, fix.fade, "second redo");
    }
}

// Two fixes in a row, then a plain cut, undone and redone in every order the stacks allow.
TEST(FixUndo, FixesAndPlainCutsUndoneInAnyOrder) {
    const PlanarChannels original = testaudio::noise(0.5, kN, 2, 59);
    QBHost host;
    FixesTestAccess::load(host, original, kRate);
    std::vector<std::pair<int64_t, PlanarChannels>> states;
    auto step = [&](const std::function<QBResult<void>()>& edit) {
        states.emplace_back(host.takeCheckpoint().value(), FixesTestAccess::channels(host));
        ASSERT_TRUE(edit());
    };
    step([&] { return host.cutWithCrossfadeFrom(5000, 9000, 300); });
    step([&] { return host.insertRepeatAt(12000, 11000, 2000, 150); });
    step([&] { return host.cutFramesFrom(20000, 21000); });
    step([&] { return host.trimEdgeFrom(0, 700, 200); });
    states.emplace_back(host.takeCheckpoint().value(), FixesTestAccess::channels(host));

    for (size_t i : {3, 2, 1, 0, 4, 1, 3, 0, 2}) {
        SCOPED_TRACE(i);
        const int64_t framesBefore = host.totalFrames();
        QBError error;
        const auto changed = keepError(host.rollbackSplicing(states[i].first), error);
        ASSERT_TRUE(changed) << error.message;
        EXPECT_EQ(FixesTestAccess::channels(host), states[i].second);
        EXPECT_LT(changed->removed, framesBefore); // a whole reload reports the whole audio
    }
}
