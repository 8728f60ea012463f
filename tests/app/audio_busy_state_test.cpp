/*
 * Checks a value type that says which audio operation is running, with a payload where one is
 * needed: a label, optional progress and a start time for an edit, progress alone for an export.
 * The tests are tables of states built by its factories. Equality matters beyond its own test,
 * since the progress and start-time tables judge whole states by it. The progress updates change a
 * state in place, so their loop works on a copy of each row's state.
 */
#include "base/audio_busy_state.h"

#include <gtest/gtest.h>

#include <limits>

using namespace morrowdale;

namespace {

// The start is part of equality, so the rows share one fixed instant; reading the clock per row
// could make states that should match differ by a millisecond.
const QDateTime kStart = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);

} // namespace

TEST(AudioBusyState, EqualityComparesCaseAndPayload) {
    using S = AudioBusyState;
    struct Case {
        S a, b;
        bool equal;
    };
    const Case cases[] = {
        {S(), S::idle(), true},
        {S::refreshingPlan(), S::refreshingPlan(), true},
        {S::reAnalyzing(), S::reAnalyzing(), true},
        {S::analyzingMetrics(), S::analyzingMetrics(), true},
        {S::exporting(0.5), S::exporting(0.5), true},
        {S::exporting(0.5), S::exporting(0.25), false},
        {S::applying("Pasting…", std::nullopt, kStart),
         S::applying("Pasting…", std::nullopt, kStart), true},
        {S::applying("Pasting…", 0.3, kStart), S::applying("Pasting…", 0.3, kStart), true},
        // An absent progress is not a progress of 0.
        {S::applying("Pasting…", std::nullopt, kStart), S::applying("Pasting…", 0.0, kStart),
         false},
        {S::applying("Pasting…", 0.3, kStart), S::applying("Pasting…", 0.4, kStart), false},
        {S::applying("Pasting…", std::nullopt, kStart),
         S::applying("Cutting selection…", std::nullopt, kStart), false},
        {S::applying("Pasting…", std::nullopt, kStart),
         S::applying("Pasting…", std::nullopt, kStart.addMSecs(1)), false},
        // Different cases never compare equal, whatever their payloads.
        {S::idle(), S::refreshingPlan(), false},
        {S::refreshingPlan(), S::reAnalyzing(), false},
        {S::reAnalyzing(), S::analyzingMetrics(), false},
        {S::exporting(0), S::idle(), false},
        {S::applying("", std::nullopt, kStart), S::idle(), false},
        {S::exporting(0), S::applying("", 0.0, kStart), false},
    };
    for (const Case& c : cases) {
        // Comparing the bool lets one loop serve equal and unequal rows. The message shows the
        // overlay texts only, so rows that differ just in progress or start print the same text on
        // both sides.
        EXPECT_EQ(c.a == c.b, c.equal)
            << c.a.overlayText().toStdString() << " vs " << c.b.overlayText().toStdString();
        // Swapping the operands catches a comparison that looks at one side's payload only.
        EXPECT_EQ(c.b == c.a, c.equal);
    }
}

TEST(AudioBusyState, OverlayTexts) {
    using S = AudioBusyState;
    struct Case {
        S state;
        S::Kind kind;
        const char* text;
    };
    const Case cases[] = {
        {S::idle(), S::Kind::idle, ""},
        {S::applying("Cutting on the grid…", 0.5, kStart), S::Kind::applying,
         "Cutting on the grid…"},
        {S::applying("", std::nullopt, kStart), S::Kind::applying, ""},
        {S::exporting(0.7), S::Kind::exporting, "Exporting…"},
        {S::refreshingPlan(), S::Kind::refreshingPlan, "Refreshing plan…"},
        {S::reAnalyzing(), S::Kind::reAnalyzing, "Re-analyzing track…"},
        {S::analyzingMetrics(), S::Kind::analyzingMetrics, "Analyzing audio…"},
    };
    for (const Case& c : cases) {
        // The text alone cannot tell the cases apart: idle and applying with an empty label both
        // read as "".
        EXPECT_EQ(c.state.kind(), c.kind);
        // The labels hold a non-ASCII ellipsis, so the literal is decoded as UTF-8. Progress stays
        // out of the text: an export at 0.7 reads just "Exporting…".
        EXPECT_EQ(c.state.overlayText(), QString::fromUtf8(c.text));
    }
}

// Progress reaches only the operation it belongs to.
TEST(AudioBusyState, ProgressIsStoredOnlyInItsOwnCase) {
    using S = AudioBusyState;
    // NaN compares false with both bounds, so a plain clamp would let it through; the updates have
    // to reject it separately.
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        S state;
        bool isExport; // which progress arrives
        double value;
        // The update's return value. False also means the state is untouched, so those rows repeat
        // their starting state in `after`.
        bool stored;
        S after;
    };
    // Without progress yet, which is what makes a first value of 0.0 a change: absent and 0.0 are
    // different states.
    const S applying = S::applying("Applying Limiter…", std::nullopt, kStart);
    // Tool progress moves in whole percents: from 0.25, a value of 0.254 is still 25 % and is
    // dropped, while 0.26 is 26 % and is stored.
    const Case cases[] = {
        {"export progress while exporting", S::exporting(0), true, 0.4, true, S::exporting(0.4)},
        {"export progress is clamped", S::exporting(0.4), true, 1.7, true, S::exporting(1)},
        {"below 0 too", S::exporting(0.4), true, -0.2, true, S::exporting(0)},
        {"NaN is dropped", S::exporting(0.4), true, kNaN, false, S::exporting(0.4)},
        {"late export progress after idle", S::idle(), true, 0.9, false, S::idle()},
        {"export progress during an edit", applying, true, 0.9, false, applying},
        {"tool progress during an export", S::exporting(0.3), false, 0.5, false, S::exporting(0.3)},
        {"tool progress after idle", S::idle(), false, 0.5, false, S::idle()},
        {"tool progress during planning", S::refreshingPlan(), false, 0.5, false,
         S::refreshingPlan()},
        {"tool progress keeps label and start", applying, false, 0.25, true,
         S::applying("Applying Limiter…", 0.25, kStart)},
        {"the first value counts even at 0 %", applying, false, 0.0, true,
         S::applying("Applying Limiter…", 0.0, kStart)},
        {"tool progress is clamped", applying, false, 3.0, true,
         S::applying("Applying Limiter…", 1.0, kStart)},
        {"within the same whole percent nothing changes",
         S::applying("Applying Limiter…", 0.25, kStart), false, 0.254, false,
         S::applying("Applying Limiter…", 0.25, kStart)},
        {"the next whole percent is stored", S::applying("Applying Limiter…", 0.25, kStart), false,
         0.26, true, S::applying("Applying Limiter…", 0.26, kStart)},
        {"tool NaN is dropped", applying, false, kNaN, false, applying},
    };
    for (const Case& c : cases) {
        S state = c.state;
        const bool stored =
            c.isExport ? state.updateExportProgress(c.value) : state.updateApplyProgress(c.value);
        EXPECT_EQ(stored, c.stored) << c.name;
        // Comparing the whole state also proves that an update left the label and the start alone.
        EXPECT_EQ(state, c.after) << c.name;
    }
}

TEST(AudioBusyState, AgentMirrorKeepsTheStartWhileTheLabelRepeats) {
    using S = AudioBusyState;
    // Five seconds on, so the resulting start shows whether the old one was kept or the new one
    // taken.
    const QDateTime later = kStart.addSecs(5);
    struct Case {
        const char* name;
        S current;
        const char* label;
        S expected;
    };
    // The start survives only when the current state is applying under the same label. The old
    // progress of 0.6 is dropped either way, as it measured the step before.
    const Case cases[] = {
        {"same label keeps the start and drops progress",
         S::applying("Applying Limiter…", 0.6, kStart), "Applying Limiter…",
         S::applying("Applying Limiter…", std::nullopt, kStart)},
        {"a new label starts now", S::applying("Applying Limiter…", 0.6, kStart), "Rolling back…",
         S::applying("Rolling back…", std::nullopt, later)},
        {"from planning", S::refreshingPlan(), "Applying Limiter…",
         S::applying("Applying Limiter…", std::nullopt, later)},
        {"from idle", S::idle(), "Rolling back…",
         S::applying("Rolling back…", std::nullopt, later)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(S::applyingKeepingStart(c.current, c.label, later), c.expected) << c.name;
    }
    // Without a given time the new start is now.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    // Idle has no start to keep, so the call has to read the clock itself. Readings taken before
    // and after it bracket the result without needing an exact time.
    const S fresh = S::applyingKeepingStart(S::idle(), "Pasting…");
    // Must stop the test on failure, because the next lines dereference the payload.
    ASSERT_TRUE(fresh.applyingPayload());
    EXPECT_GE(fresh.applyingPayload()->startedAt, before);
    EXPECT_LE(fresh.applyingPayload()->startedAt, QDateTime::currentDateTimeUtc());
}
