/*
 * Converts an agent plan to its saved form and back. On the way out each step passes through toDTO
 * and becomes JSON beside its kind and notes. On the way in fromPersisted hands each saved step to
 * restoreStep, which gives either a usable step or the reason it was refused. A refused step costs
 * only itself: its reason becomes a note, and the current index is counted anew over the steps
 * that remain.
 */
#include "agent/persisted_plan.h"

#include <algorithm>
#include <cmath>

namespace morrowdale {

// Any id other than the two special ones gives applyTool, an unknown id included, so this is no
// test of whether a tool exists.
AgentPlanStep::Kind stepKindForTool(const QString& toolID) {
    if (toolID == QLatin1String(kFinalizeToolID)) return AgentPlanStep::Kind::finalize;
    if (toolID == QLatin1String(kRollbackToolID)) return AgentPlanStep::Kind::rollback;
    return AgentPlanStep::Kind::applyTool;
}

AgentPlanStepDTO toDTO(const AgentPlanStep& step) {
    AgentPlanStepDTO dto;
    dto.toolID = step.toolID;
    dto.params = step.params;
    dto.userFacingExplanation = step.userFacingExplanation;
    if (step.targetRange)
        dto.targetRange =
            AgentPlanStepDTO::FrameRange{step.targetRange->first, step.targetRange->second};
    dto.points = step.points;
    dto.valueScore = step.valueScore;
    return dto;
}

PersistedPlan toPersisted(const AgentPlan& plan, int64_t turn) {
    PersistedPlan saved;
    saved.turn = turn;
    saved.reasoning = plan.reasoning;
    saved.confidence = plan.confidence;
    saved.currentIndex = plan.currentIndex;
    for (const AgentPlanStep& step : plan.steps)
        saved.steps.append({step.kind, toJSON(toDTO(step)), step.adjustments});
    return saved;
}

namespace {

// The step rebuilt from its saved form, or the reason it cannot be used.
std::variant<AgentPlanStep, QString> restoreStep(const PersistedPlanStep& saved,
                                                 const SchemaValidator::AudioExtent& audio) {
    // The checks build on each other: the form must read before the tool can be validated, and the
    // tool must be known before its kind means anything.
    const auto dto = planStepFromJSON(saved.step);
    if (!dto) return u"unreadable step ("_qs + dto.error().description() + u")"_qs;
    const QString& tool = dto->toolID;
    const auto validated = SchemaValidator::validate(tool, dto->params);
    if (const auto* failure = std::get_if<SchemaValidator::Failure>(&validated))
        return tool + u": "_qs + failure->description();
    if (stepKindForTool(tool) != saved.kind)
        return tool + u": the step's kind does not match its tool"_qs;
    // Missing points count as an empty list, which checkPoints accepts for tools without points
    // and refuses for the two curve tools.
    const QList<FilterCurvePoint> points = dto->points.value_or(QList<FilterCurvePoint>{});
    if (const auto failure = SchemaValidator::checkPoints(tool, points, audio))
        return tool + u": "_qs + failure->description();
    AgentPlanStep step;
    step.kind = saved.kind;
    step.toolID = tool;
    // This cannot throw, because the failure alternative has already returned above.
    const auto& ok = std::get<SchemaValidator::Validated>(validated);
    step.params = ok.params;
    // A rollback's count is no catalogue parameter, so validation drops it: it is the step's
    // own, kept as saved when it is a whole number of at least one.
    if (saved.kind == AgentPlanStep::Kind::rollback) {
        // A missing count means one step. 2.5 is refused because its floor is 2; infinity equals
        // its own floor, hence the separate finiteness test.
        const double count = dto->params.value(u"steps"_qs, 1.0);
        if (!std::isfinite(count) || count < 1.0 || count != std::floor(count))
            return tool + u": the number of steps to roll back is not a whole number"_qs;
        step.params = {{u"steps"_qs, count}};
    }
    // The saved notes come first, followed by those from clamping just now; a step already within
    // bounds adds none.
    step.adjustments = saved.adjustments + ok.adjustments;
    step.userFacingExplanation = dto->userFacingExplanation;
    step.points = points;
    step.valueScore = dto->valueScore;
    if (dto->targetRange) {
        const auto [start, end] = *dto->targetRange;
        if (start < 0 || end < start || (audio.totalFrames > 0 && start >= audio.totalFrames))
            return tool + u": the step's range does not fit the audio"_qs;
        // The end is the last frame of the range, itself included. With 1000 frames, a saved range
        // of 900 to 1500 becomes 900 to 999.
        step.targetRange =
            std::pair{start, std::min(end, std::max<int64_t>(audio.totalFrames - 1, start))};
    }
    return step;
}

} // namespace

RestoredPlan fromPersisted(const PersistedPlan& saved, const SchemaValidator::AudioExtent& audio) {
    RestoredPlan out;
    AgentPlan plan;
    plan.reasoning = saved.reasoning;
    plan.confidence = saved.confidence;
    int64_t index = 0;
    for (qsizetype i = 0; i < saved.steps.size(); ++i) {
        auto restored = restoreStep(saved.steps[i], audio);
        if (auto* why = std::get_if<QString>(&restored)) {
            out.notes.append(u"saved plan step %1 dropped: "_qs.arg(i + 1) + *why);
            continue;
        }
        // Counts the surviving steps that stood before the saved index. With a saved index of 3
        // and the step at 1 dropped, the result is 2, which is where the old step 3 now stands. If
        // the step at the index is itself dropped, the next survivor takes its place.
        if (i < saved.currentIndex) ++index;
        plan.steps.append(std::get<AgentPlanStep>(std::move(restored)));
    }
    // A bad index is noted but does not cost the plan: a negative one ends as 0, and one that is
    // too large ends just past the last surviving step.
    if (saved.currentIndex < 0 || saved.currentIndex > saved.steps.size())
        out.notes.append(u"saved plan index %1 is outside its %2 steps"_qs.arg(saved.currentIndex)
                             .arg(saved.steps.size()));
    plan.currentIndex = std::clamp<int64_t>(index, 0, plan.steps.size());
    if (!plan.steps.isEmpty()) out.plan = std::move(plan);
    return out;
}

} // namespace morrowdale
