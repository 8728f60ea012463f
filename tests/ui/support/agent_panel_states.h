/*
 * Builds fixed agent data and a table of panel situations, each pairing a function that publishes
 * the situation with the widgets and label texts it must produce. The sample builders return fresh
 * values, which the table's functions push into the environment's publisher, where they stay until
 * overwritten. An entry sets just what differs from the state resetAgent leaves, so resetAgent has
 * to run before each apply. The expected texts are worked out from the sample values, so a changed
 * number or tool ID here needs a matching change in the table.
 */
#pragma once
// The agent column's states as the view tests and screenshots feed them to the publisher: a
// three-step plan (a ranged gain trim with a clamping note, a compressor, the finalize step), a
// Track Overview, two finished steps and a measurement, and one entry per agent state with what
// the column must show in it.
#include "agent/agent_choices.h"
#include "agent/agent_state_publisher.h"
#include "core/app_environment.h"
#include "core/mastering_agent.h"

#include <QStringList>

#include <functional>

namespace uitest {

// The index is zero-based and is stored unchecked, so callers keep it within 0 to 2. Index 0 reads
// as "Step 1 of 3" in the column, 1 as "Step 2 of 3", and 2 makes the finalize step current with
// nothing after it.
inline morrowdale::AgentPlan samplePlan(int64_t currentIndex = 0) {
    using namespace morrowdale;
    AgentPlanStep trim;
    trim.toolID = u"trim_gain"_qs;
    trim.params = {{u"db"_qs, -2.0}};
    trim.userFacingExplanation = u"Bring the level down 2 dB so the compressor has headroom."_qs;
    trim.adjustments = {u"db clamped from -24 to -18"_qs};
    // The bounds come to 88200 and 882000, which is 2 s and 20 s counted in frames at 44.1 kHz.
    trim.targetRange = std::pair<int64_t, int64_t>{2 * 44100, 20 * 44100};
    trim.valueScore = 72;
    AgentPlanStep squeeze;
    squeeze.toolID = u"apply_compressor"_qs;
    squeeze.params = {
        {u"threshold"_qs, -20.0}, {u"ratio"_qs, 2.5}, {u"attack"_qs, 15.0}, {u"release"_qs, 150.0}};
    squeeze.userFacingExplanation = u"Glue the drums with gentle compression."_qs;
    squeeze.valueScore = 40;
    AgentPlanStep finish;
    // The kind is what marks this step as the finalizing one; the two steps above leave it at its
    // default. It also carries no parameters and no value score.
    finish.kind = AgentPlanStep::Kind::finalize;
    finish.toolID = u"finalize_session"_qs;
    finish.userFacingExplanation = u"Export the master."_qs;
    AgentPlan plan;
    plan.reasoning = u"Peaks sit near 0 dBFS and the low end dominates; trim, then compress."_qs;
    // The awaiting_approval entry expects this as "conf 0.80", with two decimals.
    plan.confidence = 0.8;
    plan.steps = {trim, squeeze, finish};
    plan.currentIndex = currentIndex;
    return plan;
}

inline morrowdale::AgentSetOverviewResponse sampleOverview() {
    morrowdale::AgentSetOverviewResponse overview;
    // The text starts with a line break and has another in the middle, so a view has to cope with
    // a blank first line. The second literal has no u prefix but takes it from the first when the
    // two are joined.
    overview.narrative = u"\nA dense four-on-the-floor mix with hot peaks.\nThe low end is heavy "
                         "and the top is a little dull; loudness sits near -9 LUFS."_qs;
    return overview;
}

// Only the integrated loudness varies; peak, RMS, bands and the rest are the same in each result.
// Two readings made here therefore differ in loudness alone, which keeps before and after
// comparisons easy to work out.
inline morrowdale::Metrics sampleMetrics(double lufs = -14.0) {
    morrowdale::Metrics m;
    m.lufsIntegrated = lufs;
    m.peakDbfs = -0.8;
    m.rmsDbfs = -16.2;
    m.crestFactor = 3.14159;
    m.stereoCorrelation = 0.82;
    m.clippingCount = 12;
    morrowdale::setBandLevels(m, {-12.0, -18.0, -24.0, -40.0, -60.0, -90.0});
    return m;
}

// The readings form a chain: each step starts at the loudness the one before it ended on, -10.0 to
// -11.5 to -10.5 to -10.46 LUFS. The changes are thus -1.5, +1.0 and, for the skipped step, +0.04.
// Keep the chain intact when changing a value.
inline QList<morrowdale::StepSummary> sampleHistory() {
    using namespace morrowdale;
    StepSummary trim;
    trim.turn = 1;
    trim.toolID = u"trim_gain"_qs;
    trim.preMetrics = sampleMetrics(-10.0);
    trim.postMetrics = sampleMetrics(-11.5);
    StepSummary limit;
    limit.turn = 2;
    limit.toolID = u"apply_limiter"_qs;
    limit.preMetrics = sampleMetrics(-11.5);
    limit.postMetrics = sampleMetrics(-10.5);
    StepSummary skipped;
    skipped.turn = 3;
    skipped.toolID = u"apply_exciter"_qs;
    skipped.outcome = StepSummary::Outcome::skipped;
    skipped.preMetrics = sampleMetrics(-10.5);
    skipped.postMetrics = sampleMetrics(-10.46);
    return {trim, limit, skipped};
}

// Back to a configured provider, idle, with nothing published.
inline void resetAgent(morrowdale::AppEnvironment& env) {
    using namespace morrowdale;
    AgentStatePublisher& p = env.publisher();
    // This sets only whether a provider counts as configured, not which one is chosen. The entries
    // that expect "Waiting for Anthropic API…" rely on the environment's own choice.
    env.agent().setIsProviderConfigured(true);
    // Each value that an entry's apply publishes is put back here or in the lines below. An entry
    // that starts to set another one needs it added, or the value leaks into the entries applied
    // after it.
    p.setState(agent_state::Idle{});
    p.setCurrentPlan(std::nullopt);
    p.setSetOverview(std::nullopt);
    p.setSetOverviewLoading(false);
    p.setHistory({});
    p.setLastAuthError(std::nullopt);
    p.setLastError(std::nullopt);
    p.setCurrentMetrics(std::nullopt);
    p.setToast(std::nullopt);
    // Parameter edits live in the agent's choices rather than in the publisher, so clearing the
    // plan above does not touch them here; they are emptied separately.
    env.agentChoices().setEditedParamsForProposal({});
}

// The entries fill this by position, so the order of the fields matters: shown and absent, or
// enabled and disabled, could be swapped without a compile error. A widget that an entry leaves
// out of its lists carries no expectation there.
struct PanelState {
    const char* name;
    std::function<void(morrowdale::AppEnvironment&)> apply;
    QStringList shown;                    // visible, by objectName
    QStringList absent;                   // not visible
    QList<QPair<QString, QString>> texts; // label objectName → text
    // Object names, as in shown and absent. Being visible and being enabled are listed separately:
    // undo and finalize can be on view in the footer and still be disabled.
    QStringList enabled;
    QStringList disabled;
};

// Returned by value with functions that capture nothing, so a caller may keep the list or run a
// single entry. The idle entry's function is empty and depends wholly on resetAgent.
inline QList<PanelState> panelStates() {
    using namespace morrowdale;
    namespace s = agent_state;
    const QString approve = u"quillbarrow.agent.approve"_qs;
    const QString skip = u"quillbarrow.agent.skip"_qs;
    const QString card = u"quillbarrow.agent.proposalCard"_qs;
    const QString footer = u"quillbarrow.agent.footer"_qs;
    const QString undo = u"quillbarrow.agent.undo"_qs;
    const QString finalize = u"quillbarrow.agent.finalize"_qs;
    const QString retry = u"quillbarrow.agent.retry"_qs;
    const QString errorRow = u"quillbarrow.agent.errorRow"_qs;
    return {
        {"no_provider",
         [](AppEnvironment& env) {
             // History is published on purpose although it must not be visible: without a provider
             // the nudge takes the place of the history, the footer and the state chip.
             env.publisher().setHistory(sampleHistory());
             env.agent().setIsProviderConfigured(false);
         },
         {u"quillbarrow.agent.providerNudge"_qs, u"quillbarrow.agent.openSettings"_qs},
         {footer, u"quillbarrow.agent.history"_qs, u"quillbarrow.agent.stateChip"_qs},
         {},
         {u"quillbarrow.agent.openSettings"_qs},
         {}},
        {"idle",
         [](AppEnvironment&) {},
         {u"quillbarrow.agent.proposal"_qs, footer, u"quillbarrow.agent.stateChip"_qs},
         {card, u"quillbarrow.agent.history"_qs, u"quillbarrow.agent.providerNudge"_qs},
         {{u"quillbarrow.agent.proposal"_qs, u"Open a track to begin."_qs},
          {u"quillbarrow.agent.stateChip"_qs, u"idle"_qs}},
         {},
         {undo, finalize}},
        {"loading",
         [](AppEnvironment& env) {
             env.publisher().setState(s::LoadingAudio{u"/music/long mix.wav"_qs});
         },
         {u"quillbarrow.agent.progressRow"_qs, footer},
         {card, u"quillbarrow.agent.proposal"_qs},
         {},
         {},
         {undo, finalize}},
        {"asking_model",
         [](AppEnvironment& env) {
             // The overview's loading flag is separate from the agent state, and this entry
             // expects a row for each: the reading row and the progress row. With no plan there is
             // no card, so the waiting text belongs in the progress row.
             env.publisher().setSetOverviewLoading(true);
             env.publisher().setState(s::RequestingPlan{1});
         },
         {u"quillbarrow.agent.readingRow"_qs, u"quillbarrow.agent.progressRow"_qs,
          u"quillbarrow.agent.cancelTurn"_qs},
         {card, u"quillbarrow.agent.busyChip"_qs},
         // A model turn says whom it waits for.
         {{u"quillbarrow.agent.progressRow"_qs, u"Waiting for Anthropic API…"_qs}},
         {},
         {undo}},
        {"asking_model_with_plan",
         [](AppEnvironment& env) {
             // With a plan published the card stays up during the next request, and the waiting
             // text moves from the progress row to the card's busy chip. Approve must be gone
             // meanwhile.
             env.publisher().setSetOverview(sampleOverview());
             env.publisher().setCurrentPlan(samplePlan(1));
             env.publisher().setState(s::RequestingPlan{2});
         },
         {card, u"quillbarrow.agent.busyChip"_qs, u"quillbarrow.agent.cancelTurn"_qs},
         {approve},
         {{u"quillbarrow.agent.busyChip"_qs, u"Waiting for Anthropic API…"_qs}},
         {},
         {}},
        {"awaiting_approval",
         [](AppEnvironment& env) {
             env.publisher().setSetOverview(sampleOverview());
             env.publisher().setCurrentPlan(samplePlan());
             // The plan goes both to the publisher and into the state, as two equal copies. The
             // number in an upcoming row's name is the step's index in the plan: with step 0
             // current, rows 1 and 2 show and row 0 does not. Undo and finalize are disabled, with
             // no history published.
             env.publisher().setState(s::WaitingUserApproval{1, samplePlan()});
         },
         {card, approve, skip, u"quillbarrow.agent.reanalyze"_qs, u"quillbarrow.agent.reveal"_qs,
          u"quillbarrow.agent.paramEditor"_qs, u"quillbarrow.agent.upcoming.1"_qs,
          u"quillbarrow.agent.upcoming.2"_qs, u"quillbarrow.agent.setOverview.narrative"_qs,
          u"quillbarrow.agent.stepValueScore"_qs},
         {u"quillbarrow.agent.busyChip"_qs, u"quillbarrow.agent.upcoming.0"_qs,
          u"quillbarrow.agent.leftOutCard"_qs},
         {{u"quillbarrow.agent.stepIndex"_qs, u"Step 1 of 3"_qs},
          {u"quillbarrow.agent.confidence"_qs, u"conf 0.80"_qs},
          {u"quillbarrow.agent.stepTitle"_qs, u"Trim gain"_qs},
          {u"quillbarrow.agent.stateChip"_qs, u"awaiting your approval"_qs}},
         {approve, skip},
         {undo, finalize}},
        // Recommended steps that validation refused are listed under the plan with the reason.
        {"awaiting_approval_left_out",
         [](AppEnvironment& env) {
             // Index 2 is the last step, so there is no upcoming card, yet the left-out steps must
             // still be listed. Their rows count from 0 in the order given below, and the text
             // shows the tool's readable name rather than its ID.
             AgentPlan plan = samplePlan(2);
             plan.leftOut = {{u"apply_high_pass"_qs, u"unknown parameter 'frequency'"_qs},
                             {u"filter_curve_eq"_qs,
                              u"its points are not usable: a point lies above Nyquist"_qs}};
             env.publisher().setSetOverview(sampleOverview());
             env.publisher().setCurrentPlan(plan);
             env.publisher().setState(s::WaitingUserApproval{1, plan});
         },
         {card, approve, u"quillbarrow.agent.leftOutCard"_qs, u"quillbarrow.agent.leftOut.1"_qs},
         {u"quillbarrow.agent.upcomingCard"_qs},
         {{u"quillbarrow.agent.leftOut.0"_qs,
           u"Left out: High-pass filter — unknown parameter 'frequency'"_qs}},
         {approve},
         {}},
        {"applying",
         [](AppEnvironment& env) {
             env.publisher().setSetOverview(sampleOverview());
             env.publisher().setCurrentPlan(samplePlan());
             // The tool ID matches the plan's current step, and the chip shows it as "applying
             // Trim gain". The parameter editor stays visible while approve and skip go.
             env.publisher().setState(s::ApplyingTool{1, u"trim_gain"_qs});
         },
         {card, u"quillbarrow.agent.busyChip"_qs, u"quillbarrow.agent.paramEditor"_qs},
         {approve, skip},
         {{u"quillbarrow.agent.stateChip"_qs, u"applying Trim gain"_qs}},
         {},
         {}},
        {"committed",
         [](AppEnvironment& env) {
             env.publisher().setSetOverview(sampleOverview());
             env.publisher().setHistory(sampleHistory());
             // The plan already points at index 1, so the card reads "Step 2 of 3" while the state
             // still reports the first step as committed.
             env.publisher().setCurrentPlan(samplePlan(1));
             env.publisher().setState(s::StepCommitted{sampleHistory().first()});
         },
         {u"quillbarrow.agent.history"_qs, u"quillbarrow.agent.busyChip"_qs, card},
         {approve},
         {{u"quillbarrow.agent.stepIndex"_qs, u"Step 2 of 3"_qs}},
         {undo, finalize},
         {}},
        {"finalized",
         [](AppEnvironment& env) {
             // No plan is published, so the card is absent. The file name is the last part of the
             // URL with %20 decoded to a space. The reading is rounded to one decimal, -9.44 to
             // -9.4 and 1.33 to +1.3; it lies above both the -14.0 target and the -1.0 ceiling,
             // hence "missed".
             env.publisher().setHistory(sampleHistory());
             // A master that came out too loud for the (streaming) goal.
             env.publisher().setState(s::Finalized{u"file:///tmp/exports/club%20master.wav"_qs,
                                                   LoudnessReading{-9.44, 1.33}});
         },
         {u"quillbarrow.agent.finalizedRow"_qs, u"quillbarrow.agent.history"_qs},
         {card},
         {{u"quillbarrow.agent.exportedTo"_qs, u"exported to club master.wav"_qs},
          {u"quillbarrow.agent.masterReading"_qs, u"Master -9.4 LUFS · +1.3 dBTP"_qs},
          {u"quillbarrow.agent.masterTarget"_qs,
           u"Target -14.0 LUFS · ceiling -1.0 dBTP · missed"_qs}},
         {undo, finalize},
         {}},
        {"model_error",
         [](AppEnvironment& env) {
             env.publisher().setState(s::LLMError{u"The model did not answer in time."_qs});
         },
         {errorRow, retry, u"quillbarrow.agent.openSettings"_qs},
         {card},
         {{u"quillbarrow.agent.errorMessage"_qs, u"The model did not answer in time."_qs}},
         {retry},
         {}},
        {"model_error_auth",
         [](AppEnvironment& env) {
             // With an authentication error published beside the failed state, retry must
             // disappear and the settings button remain, since asking again without a key would
             // fail the same way.
             env.publisher().setLastAuthError(LLMProviderKind::anthropicAPI);
             env.publisher().setState(s::LLMError{u"Anthropic API key is missing."_qs});
         },
         {errorRow, u"quillbarrow.agent.openSettings"_qs},
         {retry},
         {},
         {},
         {}},
        {"model_error_asked_again",
         [](AppEnvironment& env) {
             // This publishes the same kind of state as model_error and differs only in the
             // message. It is the entry that requires the re-analyze button to be visible and
             // enabled.
             env.publisher().setState(s::LLMError{
                 u"Claude API asked again 3 times in a row without a usable answer; stopped. "
                 u"Re-analyze to start over."_qs});
         },
         {errorRow, retry, u"quillbarrow.agent.errorReAnalyze"_qs,
          u"quillbarrow.agent.openSettings"_qs},
         {card},
         {},
         {u"quillbarrow.agent.errorReAnalyze"_qs},
         {}},
        {"engine_error",
         [](AppEnvironment& env) {
             // The expected label text is the message exactly as given, tags included, so it must
             // be neither escaped nor stripped. An engine error offers retry but, unlike the model
             // errors, no settings button.
             env.publisher().setState(
                 s::HostError{u"applyTool failed: <b>unknown toolID: x</b>"_qs});
         },
         {errorRow, retry},
         {card, u"quillbarrow.agent.openSettings"_qs, u"quillbarrow.agent.errorReAnalyze"_qs},
         {{u"quillbarrow.agent.errorMessage"_qs, u"applyTool failed: <b>unknown toolID: x</b>"_qs}},
         {retry},
         {}},
        {"budget_reached",
         [](AppEnvironment& env) {
             // The budget stop arrives as an ordinary model error. Because steps are in the
             // history, undo and finalize must stay enabled next to retry, so finished work can
             // still be exported.
             env.publisher().setHistory(sampleHistory());
             env.publisher().setState(s::LLMError{u"Budget cap reached ($2)."_qs});
         },
         {errorRow, retry, u"quillbarrow.agent.history"_qs},
         {card},
         {{u"quillbarrow.agent.errorMessage"_qs, u"Budget cap reached ($2)."_qs}},
         {retry, undo, finalize},
         {}},
    };
}

} // namespace uitest
