/*
 * Carries the agent's model turns from request to reply and turns each usable reply into a plan
 * the user must approve. The overview turn asks for a first list of steps, the decision turn for
 * the next move, and the steps either one proposes pass through the same validation. Each turn is
 * a coroutine over shared runtime state, so it copies the session and cancel counters before its
 * first await and compares them afterwards to learn whether its answer still counts. A reply with
 * nothing usable in its plan leads to another question, up to a limit.
 */
#include "agent/agent_prompts.h"
#include "agent/agent_runtime.h"
#include "agent/agent_state_publisher.h"
#include "base/app_logger.h"
#include "llm/json_text.h"

#include <QTextBoundaryFinder>

namespace morrowdale {

namespace {

// Worded for the model, not the user: both planning paths store it in lastUserNote_, which the
// next decision request carries.
QString refusedStepsNote(const QString& rejections) {
    return u"Some proposed steps were refused and left out of the plan: "_qs + rejections +
           u". Send them again in an accepted form if they are still needed."_qs;
}

constexpr double kOverviewTimeoutSeconds = 300.0;
constexpr double kDecisionTimeoutSeconds = 90.0;
constexpr qsizetype kLoggedPayloadBytes = 400;
constexpr qsizetype kCorruptedDescriptionCharacters = 120;

// Yields a provider only for a missing or invalid key. Other failures, including one that holds no
// LLMError, give nullopt, so the error is reported without naming a provider whose key needs
// attention.
std::optional<LLMProviderKind> keyErrorKind(const LLMFailure& failure) {
    const LLMError* e = failure.llmError();
    if (e &&
        (e->kind() == LLMError::Kind::missingAPIKey || e->kind() == LLMError::Kind::invalidAPIKey))
        return e->provider();
    return std::nullopt;
}

QString payloadForLog(const QByteArray& bytes) {
    const auto text = jsontext::decodeUTF8(bytes.left(kLoggedPayloadBytes));
    return text ? *text : u"<non-utf8>"_qs;
}

// The model may name the ends in either order, while a plan step needs lower ≤ upper: 900 to 300
// becomes {300, 900}. Equal ends, such as 500 to 500, count as no range at all.
std::optional<std::pair<int64_t, int64_t>>
orderedRange(const std::optional<AgentPlanStepDTO::FrameRange>& range) {
    if (!range || range->startFrame == range->endFrame) return std::nullopt;
    return std::pair{std::min(range->startFrame, range->endFrame),
                     std::max(range->startFrame, range->endFrame)};
}

// The plan's tool steps in [from, to) as the model's snapshot carries them.
QList<AgentPlanStepDTO> toolStepDTOs(const AgentPlan& plan, qsizetype from, qsizetype to) {
    QList<AgentPlanStepDTO> out;
    // Clamping both bounds keeps the index inside the list. For a plan of four steps with
    // currentIndex 1, requestDecision gets step 0 as completed and steps 1 to 3 as remaining.
    for (qsizetype i = std::max<qsizetype>(from, 0); i < std::min(to, plan.steps.size()); ++i) {
        const AgentPlanStep& step = plan.steps[i];
        if (step.kind != AgentPlanStep::Kind::applyTool) continue;
        AgentPlanStepDTO dto = toDTO(step);
        // An empty curve goes out as an absent field rather than an empty list, and the model's
        // own score is not echoed back to it.
        if (step.points.isEmpty()) dto.points.reset();
        dto.valueScore.reset();
        out.append(dto);
    }
    return out;
}

} // namespace

// Returns the first balanced object and ignores prose around it: from `Sure: {"a":"}"} done` it
// takes `{"a":"}"}`, because the brace inside the string is not counted. No opening brace, or an
// object that never closes, gives nullopt. Only the braces are matched; whether the text is valid
// JSON shows when the caller decodes it.
std::optional<QString> extractJSONObject(const QString& input) {
    QString text = input;
    // The fence markers are removed wherever they stand, string values included. The longer one
    // goes first, since removing the bare fence first would leave its "json" behind.
    text.remove(u"```json"_qs);
    text.remove(u"```"_qs);
    const qsizetype open = text.indexOf(u'{');
    if (open < 0) return std::nullopt;
    int depth = 0;
    bool inString = false, escaped = false;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    graphemes.setPosition(open);
    qsizetype at = open;
    while (at < text.size()) {
        // toNextBoundary returns -1 when no boundary is left; the text size then stands in, so the
        // scan moves to the end and stops.
        const qsizetype next = graphemes.toNextBoundary();
        const qsizetype end = next < 0 ? text.size() : next;
        const QStringView ch = QStringView(text).mid(at, end - at);
        // Tested before everything else, so the character after a backslash is skipped whatever it
        // is. Without this, the `\"` in `"a\"}"` would end the string and the brace after it would
        // be counted.
        if (escaped) {
            escaped = false;
        } else if (ch == u"\\") {
            escaped = true;
        } else if (ch == u"\"") {
            inString = !inString;
        } else if (!inString && ch == u"{") {
            ++depth;
        } else if (!inString && ch == u"}") {
            // The scan starts on the opening brace, so depth is at least 1 here. In `{"a":{}}` the
            // inner brace meets depth 2 and lowers it to 1; the outer one then meets 1 and ends
            // the object.
            if (depth == 1) return text.mid(open, end - open);
            --depth;
        }
        at = end;
    }
    return std::nullopt;
}

// What detail holds depends on the kind: the missing key's name, the expected type, or free text
// that is cut to keep the message short. A missing key with an empty path is reported without the
// "at" part.
QString describeDecodingError(const WireFailure& f) {
    switch (f.kind) {
    case WireFailure::Kind::missingKey:
        return u"missing key '"_qs + f.detail + u"'"_qs +
               (f.path.isEmpty() ? QString() : u" at "_qs + f.path);
    case WireFailure::Kind::wrongType:
        return u"wrong type at '"_qs + f.path + u"' expected "_qs + f.detail;
    case WireFailure::Kind::valueNull:
        return u"null where "_qs + f.detail + u" expected at '"_qs + f.path + u"'"_qs;
    case WireFailure::Kind::corrupted:
        return u"corrupted at '"_qs + f.path + u"': "_qs +
               f.detail.left(kCorruptedDescriptionCharacters);
    }
    return f.description();
}

// The state alone decides this. requestDecision does not set it, so askAgain and advanceAndReplan
// enter RequestingPlan first; a caller that skipped this would start a turn that cancelModelTurn
// ignores.
bool AgentRuntime::isWaitingForModel() const {
    return std::holds_alternative<agent_state::RequestingPlan>(state_);
}

void AgentRuntime::cancelModelTurn() {
    if (!isWaitingForModel()) return;
    // Raised before the turns are cancelled, so a turn that resumes because of the cancellation
    // already sees the new count and drops its outcome instead of reporting it as an error. The
    // session generation stays as it is, since the session goes on.
    ++cancelledTurns_;
    AppLogger::agent.info(u"model turn cancelled by the user"_qs);
    // Only one model turn runs at a time; the tool or the request it waits for goes now, not at
    // its time limit.
    cancelRunningTurns();
    // The cancelled overview returns at its next check without touching this flag, so it has to be
    // cleared here.
    if (publisher_) publisher_->setSetOverviewLoading(false);
    reportError(agent_state::LLMError{
        u"Stopped waiting for %1. Press Retry to ask again."_qs.arg(providerName())});
}

QCoro::Task<> AgentRuntime::requestSetOverview() {
    const uint64_t session = sessionGeneration_;
    // A newer overview (another target chosen meanwhile) replaces this one: its answer is about
    // a goal the user has left, so it is dropped at its next await.
    const uint64_t asked = ++overviewGeneration_;
    const uint64_t cancels = cancelledTurns_;
    // False once the session has changed, a newer overview has been asked for, or the user has
    // cancelled. It must be checked after each await: from then on the published state belongs to
    // whatever replaced this turn, and writing to it would overwrite the newer result.
    auto current = [&] {
        return session == sessionGeneration_ && asked == overviewGeneration_ &&
               cancels == cancelledTurns_;
    };
    if (!currentMetrics_) {
        reportError(agent_state::HostError{u"No current metrics."_qs});
        co_return;
    }
    if (budgetUSDSpent_ >= budgetCapUSD_) {
        reportError(agent_state::LLMError{budgetCapMessage()});
        co_return;
    }
    setState(agent_state::RequestingPlan{turnCounter_});
    if (publisher_) publisher_->setSetOverviewLoading(true);
    setLastError(std::nullopt);
    auto describing = makeWaveformDescriptor();
    const auto waveform = co_await describing;
    if (!current()) co_return;
    const auto snapshot =
        writeSnapshot(toJSON(AgentSetOverviewRequest{goal_, *currentMetrics_, waveform}));
    if (!snapshot) {
        if (publisher_) publisher_->setSetOverviewLoading(false);
        reportError(agent_state::LLMError{u"set-overview build: "_qs + snapshot.error().text});
        co_return;
    }
    // Unlike a decision turn, this request sets neither a session ID nor a schema. It stands
    // outside the decision conversation, and its answer may be plain text with the JSON somewhere
    // inside, hence the extraction below.
    LLMTurnRequest request;
    request.systemPrompt = AgentPrompts::overviewSystemPrompt(ToolDefinition::allIDs());
    request.userMessage = AgentPrompts::overviewUserMessage(*snapshot);
    request.maxBudgetUSD = turnBudget();
    request.timeout = kOverviewTimeoutSeconds;
    auto turn = llm_->runTurn(request);
    auto outcome = co_await turn;
    if (!current()) {
        countDroppedTurnCost(outcome, session);
        co_return;
    }
    if (!outcome) {
        countFailedTurnCost(outcome.error());
        if (publisher_) publisher_->setSetOverviewLoading(false);
        reportAuthError(outcome.error().description(), keyErrorKind(outcome.error()));
        co_return;
    }
    // Added before the reply is read, so an answer that turns out to be unusable still counts
    // toward the budget.
    addCost(*outcome);
    QByteArray bytes;
    if (outcome->structuredOutput) {
        bytes = *outcome->structuredOutput;
    } else if (const auto object = extractJSONObject(outcome->freeformResult)) {
        bytes = object->toUtf8();
    } else {
        if (publisher_) publisher_->setSetOverviewLoading(false);
        reportError(agent_state::LLMError{u"set-overview: LLM returned no JSON"_qs});
        co_return;
    }
    const auto read = overviewFromBytes(bytes);
    if (!read) {
        if (publisher_) publisher_->setSetOverviewLoading(false);
        reportAuthError(read.error().description(), std::nullopt);
        co_return;
    }
    const QList<QString>& ids = ToolDefinition::allIDs();
    const AgentSetOverviewResponse overview =
        read->keepingAllowedTools(QSet<QString>(ids.begin(), ids.end()));
    if (publisher_) {
        publisher_->setSetOverview(overview);
        publisher_->setSetOverviewLoading(false);
    }
    auto saving = persistSession(false);
    const Result<void, Failure> saved = co_await saving;
    if (!current()) co_return;
    // No plan has been shown yet, so a failed save ends the turn here with an error.
    // requestDecision differs: it shows the answer first and only adds a message when the save
    // fails.
    if (!saved) {
        reportAuthError(saved.error().text, std::nullopt);
        co_return;
    }
    // Applies when the reply did recommend steps but filtering left none. A reply with no
    // recommendations at all goes on to planFromOverview, which ends in Idle. The quoted tool name
    // is cut because it is the model's own text and may have any length.
    if (overview.recommendations.isEmpty() && !read->recommendations.isEmpty()) {
        reportError(agent_state::LLMError{
            u"All %1 recommended steps were refused (no such tool: %2). Press Re-analyze for new "
            "ones."_qs.arg(read->recommendations.size())
                .arg(read->recommendations.first().toolID.left(64))});
        co_return;
    }
    // Every recommendation, the unknown tools included: those the plan leaves out are listed
    // beside it with their reason.
    planFromOverview(*read);
}

// The one gate through which proposed steps enter a plan, from an overview or from a decision. It
// checks for a rollback, then the parameters, then the curve, and the first failure decides the
// refusal. On refusal it returns nullopt and fills *rejection, which must not be null; leftOut may
// be null.
std::optional<AgentPlanStep> AgentRuntime::stepFromProposal(
    const QString& toolID, const QMap<QString, double>& params, std::optional<QString> explanation,
    std::optional<AgentPlanStepDTO::FrameRange> range,
    std::optional<QList<FilterCurvePoint>> points, std::optional<int64_t> valueScore,
    QString* rejection, LeftOutStep* leftOut) const {
    // Each refusal is worded twice. The model's text starts with the tool ID, while the user's
    // text leaves it out because LeftOutStep keeps the ID in its own field.
    auto refuse = [&](QString forModel, QString forUser) -> std::optional<AgentPlanStep> {
        *rejection = toolID + u": "_qs + forModel;
        if (leftOut) *leftOut = LeftOutStep{toolID, std::move(forUser)};
        return std::nullopt;
    };
    // Taking back a step is the runtime's own work, never an engine call.
    if (toolID == QLatin1String(kRollbackToolID))
        return refuse(
            u"a rollback is not a plan step; answer with the rollback decision instead"_qs,
            u"a rollback is not a plan step"_qs);
    const auto validated = SchemaValidator::validate(toolID, params);
    if (const auto* failure = std::get_if<SchemaValidator::Failure>(&validated))
        return refuse(failure->description(), failure->reason());
    // An absent curve is checked as an empty one, so checkPoints also sees steps that came without
    // points.
    const QList<FilterCurvePoint> curve = points.value_or(QList<FilterCurvePoint>{});
    if (const auto failure = SchemaValidator::checkPoints(toolID, curve, audioExtent()))
        return refuse(failure->description(), failure->reason());
    // The get cannot throw, since the Failure alternative has returned above. From here on the
    // step takes the ID and parameters from the validated result rather than the raw arguments,
    // along with the adjustments that came with it.
    const auto& ok = std::get<SchemaValidator::Validated>(validated);
    AgentPlanStep step;
    step.kind = ok.toolID == QLatin1String(kFinalizeToolID) ? AgentPlanStep::Kind::finalize
                                                            : AgentPlanStep::Kind::applyTool;
    step.toolID = ok.toolID;
    step.params = ok.params;
    step.adjustments = ok.adjustments;
    step.userFacingExplanation = std::move(explanation);
    step.targetRange = orderedRange(range);
    step.points = curve;
    step.valueScore = valueScore;
    return step;
}

// Keeps accepted recommendations in their order and ends in one of three ways: at least one
// accepted step waits for approval, a list refused in full becomes an error, and an empty list
// leaves the agent idle.
void AgentRuntime::planFromOverview(const AgentSetOverviewResponse& overview) {
    AgentPlan plan;
    plan.reasoning = overview.narrative;
    // Only the first refusal reaches the model's note and the error text; the others go to the log
    // and to plan.leftOut. adoptPlan, in contrast, joins all of them.
    QString firstRejection;
    for (const SetOverviewRecommendation& r : overview.recommendations) {
        QString rejection;
        LeftOutStep leftOut;
        auto step = stepFromProposal(r.toolID, r.params, r.rationale, r.targetRange, r.points,
                                     r.valueScore, &rejection, &leftOut);
        if (!step) {
            AppLogger::agent.info(u"dropping recommendation "_qs + rejection);
            if (firstRejection.isEmpty()) firstRejection = rejection;
            plan.leftOut.append(leftOut);
            continue;
        }
        plan.steps.append(*step);
    }
    // The model hears of a refused step with its next decision turn, as it does of a refused
    // plan, so it can send the step again in a form that is accepted.
    if (!firstRejection.isEmpty() && !plan.steps.isEmpty())
        lastUserNote_ = refusedStepsNote(firstRejection);
    if (plan.steps.isEmpty()) {
        activePlan_.reset();
        publishPlan();
        // Nothing walked when every step was refused: the column must say so, not that the
        // steps are done.
        if (!overview.recommendations.isEmpty()) {
            reportError(agent_state::LLMError{
                u"All %1 recommended steps were refused (%2). Press Re-analyze for new ones."_qs
                    .arg(overview.recommendations.size())
                    .arg(firstRejection)});
            return;
        }
        setState(agent_state::Idle{});
        return;
    }
    // The state carries its own copy of the plan. Moving currentIndex in activePlan_ therefore
    // does not change what the state holds, and advancePlan has to set a new state each time.
    activePlan_ = plan;
    publishPlan();
    setState(agent_state::WaitingUserApproval{turnCounter_, plan});
}

// Asks for the next move and leaves the reply to handleResponse. The caller sets the turn number
// and the RequestingPlan state beforehand.
QCoro::Task<> AgentRuntime::requestDecision() {
    const uint64_t session = sessionGeneration_;
    const uint64_t cancels = cancelledTurns_;
    if (budgetUSDSpent_ >= budgetCapUSD_) {
        reportError(agent_state::LLMError{budgetCapMessage()});
        co_return;
    }
    if (!currentMetrics_) {
        reportError(agent_state::HostError{u"No current metrics."_qs});
        co_return;
    }
    AgentRequest request;
    request.turn = turnCounter_;
    request.goal = goal_;
    request.currentMetrics = *currentMetrics_;
    request.history = history_;
    if (activePlan_) {
        request.remainingPlan =
            toolStepDTOs(*activePlan_, activePlan_->currentIndex, activePlan_->steps.size());
        request.completedPlanSteps = toolStepDTOs(*activePlan_, 0, activePlan_->currentIndex);
    }
    auto describing = makeWaveformDescriptor();
    request.waveform = co_await describing;
    if (session != sessionGeneration_ || cancels != cancelledTurns_) co_return;
    // Taken only after the check above, so a turn cancelled while the waveform was being described
    // leaves the note for the next one. From here the note is used up, even if the request then
    // fails.
    request.lastUserNote = lastUserNote_;
    lastUserNote_.reset();
    std::optional<QString> lastChange;
    if (!history_.isEmpty()) lastChange = AgentPrompts::lastChangeLine(history_.last());
    const auto snapshot = writeSnapshot(toJSON(request));
    // Not fatal, unlike in the overview: the message still carries the goal, the metrics table and
    // the last change, and an empty object takes the snapshot's place.
    if (!snapshot) AppLogger::agent.error(u"decision snapshot: "_qs + snapshot.error().text);

    LLMTurnRequest turnRequest;
    turnRequest.sessionID = llmSessionID_;
    // The system prompt is sent only when a conversation opens; later turns continue it through
    // llmSessionID_.
    if (!llmSessionID_) turnRequest.systemPrompt = AgentPrompts::decisionSystemPrompt();
    turnRequest.userMessage = AgentPrompts::decisionUserMessage(
        turnCounter_, AgentPrompts::goalLine(goal_), AgentPrompts::metricsTable(*currentMetrics_),
        lastChange, snapshot ? *snapshot : u"{}"_qs);
    turnRequest.jsonSchema = AgentPrompts::decisionSchema();
    turnRequest.maxBudgetUSD = turnBudget();
    turnRequest.timeout = kDecisionTimeoutSeconds;
    auto turn = llm_->runTurn(turnRequest);
    auto outcome = co_await turn;
    if (session != sessionGeneration_ || cancels != cancelledTurns_) {
        countDroppedTurnCost(outcome, session);
        co_return;
    }
    if (!outcome) {
        countFailedTurnCost(outcome.error());
        reportAuthError(outcome.error().description(), keyErrorKind(outcome.error()));
        co_return;
    }
    // Stored only after the check above, so a late reply from an earlier session cannot tie the
    // present one to the old conversation.
    llmSessionID_ = outcome->sessionID;
    addCost(*outcome);
    // The answer is shown without waiting for the record of the turn to reach the disk: behind a
    // step on long audio that flush waits for the step's checkpoint being written out, seconds
    // the next card need not wait. Records are written in order on one thread, so any record a
    // later turn writes still follows this one.
    auto saving = persistSession(false);
    auto handling = handleResponse(*outcome);
    co_await handling;
    const Result<void, Failure> saved = co_await saving;
    // Only the session is compared. Handling may have asked again and that later turn may have
    // been cancelled, yet a failed save still concerns the open session.
    if (session != sessionGeneration_) co_return;
    if (!saved) {
        // The answer stands and may already be acted on: say that the record was not saved
        // rather than take the shown step away.
        const QString& error = saved.error().text;
        AppLogger::agent.error(u"session save after turn "_qs + QString::number(turnCounter_) +
                               u": "_qs + error);
        setLastError(u"The session record was not saved: "_qs + error);
    }
}

// Dispatches on the kind of decision. A missing or unreadable structured reply is reported at once
// and not asked for again, because the request had set a schema. The result is taken by value, so
// it lives in the coroutine's frame across the awaits below.
QCoro::Task<> AgentRuntime::handleResponse(LLMTurnResult result) {
    if (!result.structuredOutput) {
        reportError(agent_state::LLMError{u"AI returned no structured output"_qs});
        co_return;
    }
    const auto read = responseFromBytes(*result.structuredOutput);
    if (!read) {
        const QString described = describeDecodingError(read.error());
        AppLogger::agent.error(u"decode failed: "_qs + described + u" | payload="_qs +
                               payloadForLog(*result.structuredOutput));
        reportError(
            agent_state::LLMError{u"AI response didn't match schema ("_qs + described + u")"_qs});
        co_return;
    }
    const AgentResponse& response = *read;
    // Wraps a single finalize or rollback in a plan of one step, so it waits for the user's
    // approval like any tool step. It replaces whatever plan was active.
    auto onePlan = [&](AgentPlanStep step) {
        AgentPlan plan;
        plan.reasoning = response.reasoning;
        plan.confidence = response.confidence;
        plan.steps = {step};
        activePlan_ = plan;
        publishPlan();
        consecutiveReasks_ = 0;
        setState(agent_state::WaitingUserApproval{turnCounter_, plan});
    };
    if (const auto* plan = std::get_if<AgentResponse::Plan>(&response.decision)) {
        auto adopting = adoptPlan(plan->steps, response.reasoning, response.confidence);
        co_await adopting;
    } else if (std::holds_alternative<AgentResponse::ContinuePlan>(response.decision)) {
        auto continuing = continuePlan();
        co_await continuing;
    } else if (const auto* fin = std::get_if<AgentResponse::Finalize>(&response.decision)) {
        AgentPlanStep step;
        step.kind = AgentPlanStep::Kind::finalize;
        step.toolID = QString::fromLatin1(kFinalizeToolID);
        step.userFacingExplanation =
            fin->summary ? *fin->summary
                         : response.reasoning.value_or(u"The mix is ready to export."_qs);
        onePlan(step);
    } else if (const auto* back = std::get_if<AgentResponse::Rollback>(&response.decision)) {
        int64_t committed = 0;
        for (const AgentHistoryEntry& e : history_)
            if (e.outcome == AgentHistoryEntry::Outcome::committed) ++committed;
        // Limits the count to the steps committed so far, but never goes below 1. With two
        // commits, a request for 5 becomes 2 and a request for 0 becomes 1.
        const int64_t n = std::max<int64_t>(1, std::min(committed, back->steps));
        AgentPlanStep step;
        step.kind = AgentPlanStep::Kind::rollback;
        step.toolID = QString::fromLatin1(kRollbackToolID);
        step.params = {{u"steps"_qs, double(n)}};
        step.userFacingExplanation =
            response.reasoning.value_or(u"Roll back %1 step(s)."_qs.arg(n));
        onePlan(step);
    } else {
        auto asking = askAgain();
        co_await asking;
    }
}

// Another decision turn under the same turn number, bounded: turns without a known cost never
// reach the budget cap.
QCoro::Task<> AgentRuntime::askAgain() {
    // Counting before the test lets exactly kMaxConsecutiveReasks repeats go out; the call after
    // them stops and resets the count, so a later attempt starts afresh. Each repeat runs nested
    // inside the turn that caused it, so the limit also bounds how deep these coroutines wait on
    // one another.
    if (++consecutiveReasks_ > kMaxConsecutiveReasks) {
        consecutiveReasks_ = 0;
        // The user reads why the last answer was refused, not only that it was.
        const QString why =
            lastRefusal_ ? u" (last refusal: "_qs + *lastRefusal_ + u")"_qs : QString();
        lastRefusal_.reset();
        reportError(agent_state::LLMError{
            u"%1 asked again %2 times in a row without a usable answer%3; stopped. Re-analyze to "
            u"start over."_qs.arg(providerName())
                .arg(kMaxConsecutiveReasks)
                .arg(why)});
        co_return;
    }
    setState(agent_state::RequestingPlan{turnCounter_});
    auto deciding = requestDecision();
    co_await deciding;
}

// One accepted step is enough to show the plan, with the refused ones listed beside it and noted
// for the model. If none is accepted, the previous activePlan_ stays untouched and the model is
// asked again.
QCoro::Task<> AgentRuntime::adoptPlan(QList<AgentPlanStepDTO> steps,
                                      std::optional<QString> reasoning,
                                      std::optional<double> confidence) {
    AgentPlan plan;
    plan.reasoning = reasoning;
    plan.confidence = confidence;
    QList<QString> rejections;
    for (const AgentPlanStepDTO& s : steps) {
        QString rejection;
        LeftOutStep leftOut;
        auto step = stepFromProposal(s.toolID, s.params, s.userFacingExplanation, s.targetRange,
                                     s.points, s.valueScore, &rejection, &leftOut);
        if (step) {
            plan.steps.append(*step);
        } else {
            AppLogger::agent.info(u"dropping proposed step "_qs + rejection);
            rejections.append(rejection);
            plan.leftOut.append(leftOut);
        }
    }
    if (!plan.steps.isEmpty()) {
        // Cleared so that a later stop in askAgain does not quote a refusal the model has since
        // got past.
        lastRefusal_.reset();
        if (!rejections.isEmpty()) lastUserNote_ = refusedStepsNote(rejections.join(u"; "_qs));
        activePlan_ = plan;
        publishPlan();
        consecutiveReasks_ = 0;
        setState(agent_state::WaitingUserApproval{turnCounter_, plan});
        co_return;
    }
    // Both are set before askAgain, which uses them for different readers: the note goes to the
    // model with the next request, and lastRefusal_ is shown to the user if the limit is reached.
    lastUserNote_ = u"All proposed steps were rejected: "_qs + rejections.join(u"; "_qs) + u"."_qs;
    lastRefusal_ = rejections.join(u"; "_qs);
    auto asking = askAgain();
    co_await asking;
}

// Offers the current step again without advancing. When no step is left, the note tells the model
// why it is being asked once more.
QCoro::Task<> AgentRuntime::continuePlan() {
    if (activePlan_ && activePlan_->currentIndex < activePlan_->steps.size()) {
        consecutiveReasks_ = 0;
        setState(agent_state::WaitingUserApproval{turnCounter_, *activePlan_});
        co_return;
    }
    lastUserNote_ = u"You said `continue_plan` but the queue was empty. Please return a fresh "
                    u"`plan`."_qs;
    auto asking = askAgain();
    co_await asking;
}

// Moves on without asking the model. With three steps, the first two calls offer the second and
// third step; the next call brings the index to 3, drops the plan and goes idle.
void AgentRuntime::advancePlan() {
    if (!activePlan_) {
        setState(agent_state::Idle{});
        return;
    }
    ++activePlan_->currentIndex;
    if (activePlan_->currentIndex < activePlan_->steps.size()) {
        publishPlan();
        setState(agent_state::WaitingUserApproval{turnCounter_, *activePlan_});
        return;
    }
    activePlan_.reset();
    publishPlan();
    setState(agent_state::Idle{});
}

// Advances like advancePlan but asks the model even when steps remain. Unlike askAgain it opens a
// new turn number and clears the repeat count.
QCoro::Task<> AgentRuntime::advanceAndReplan() {
    if (!activePlan_) {
        setState(agent_state::Idle{});
        co_return;
    }
    ++activePlan_->currentIndex;
    // A plan that is not finished stays active, so the request can list its completed and
    // remaining steps. A finished one is dropped first, and both lists then go out empty.
    if (activePlan_->currentIndex >= activePlan_->steps.size()) activePlan_.reset();
    publishPlan();
    ++turnCounter_;
    consecutiveReasks_ = 0;
    setState(agent_state::RequestingPlan{turnCounter_});
    auto deciding = requestDecision();
    co_await deciding;
}

} // namespace morrowdale
