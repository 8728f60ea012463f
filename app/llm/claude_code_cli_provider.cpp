/*
 * Turns one request into one run of the command-line tool and the tool's output into a turn
 * result. runTurnNow builds the arguments first, so a refused id ends the turn before a folder is
 * made. Then folders_ supplies the working folder, the run's output goes through parseOutput, and
 * turnCost converts the session total found there into the cost of this turn. parseOutput depends
 * on nothing but its arguments, while turnCost needs sessionTotals_, which the provider's turns
 * share under mutex_.
 */
#include "llm/claude_code_cli_provider.h"

#include "llm/cli_provider_support.h"
#include "llm/cli_tool_stores.h"
#include "llm/json_text.h"

#include <nlohmann/json.hpp>

namespace morrowdale {

namespace {

using nlohmann::json;

constexpr int kExcerptCharacters = 160;
const QString kBudgetSubtype = QStringLiteral("error_max_budget_usd");

// The fields of the tool's result object. A field present with the wrong type fails the whole
// decoding; null counts as absent.
struct Envelope {
    // Read by pickFromList alone; a single object is accepted whatever its type says.
    std::optional<QString> type;
    std::optional<QString> subtype;
    bool isError = false;
    QStringList errors; // the "errors" strings of a failed run
    std::optional<QString> result;
    std::optional<QString> sessionID;
    std::optional<double> totalCostUSD;
    std::optional<json> structuredOutput;
};

// A value that is not an object gives nullopt, which is also how callers learn to try the value as
// a list. {"result": null} decodes with no result, while {"result": 5} fails.
std::optional<Envelope> decodeEnvelope(const json& value) {
    if (!value.is_object()) return std::nullopt;
    Envelope envelope;
    // The lambda cannot return from the outer function, so it records a wrong type here, and the
    // flag is tested once all fields are read.
    bool valid = true;
    const auto text = [&](const char* key) -> std::optional<QString> {
        const auto found = value.find(key);
        if (found == value.end() || found->is_null()) return std::nullopt;
        if (!found->is_string()) {
            valid = false;
            return std::nullopt;
        }
        return QString::fromStdString(found->get<std::string>());
    };
    envelope.type = text("type");
    envelope.subtype = text("subtype");
    // Read more leniently than the other fields: a value that is not an array, or an element that
    // is not a string, is skipped and does not fail the decoding.
    if (const auto found = value.find("errors"); found != value.end() && found->is_array())
        for (const json& error : *found)
            if (error.is_string())
                envelope.errors.append(QString::fromStdString(error.get<std::string>()));
    envelope.result = text("result");
    envelope.sessionID = text("session_id");
    if (const auto found = value.find("is_error"); found != value.end() && !found->is_null()) {
        if (!found->is_boolean()) return std::nullopt;
        envelope.isError = found->get<bool>();
    }
    if (const auto found = value.find("total_cost_usd");
        found != value.end() && !found->is_null()) {
        if (!found->is_number()) return std::nullopt;
        envelope.totalCostUSD = found->get<double>();
    }
    if (const auto found = value.find("structured_output");
        found != value.end() && !found->is_null())
        envelope.structuredOutput = *found;
    if (!valid) return std::nullopt;
    return envelope;
}

// Every number as a double, so that 3 is written "3.0" as the tool's own writer does.
json numbersAsDoubles(const json& value) {
    // Covers integers and floating-point values; strings, booleans and null reach the last return
    // unchanged.
    if (value.is_number()) return json(value.get<double>());
    if (value.is_array()) {
        json out = json::array();
        for (const json& element : value) out.push_back(numbersAsDoubles(element));
        return out;
    }
    if (value.is_object()) {
        json out = json::object();
        for (const auto& [key, member] : value.items()) out[key] = numbersAsDoubles(member);
        return out;
    }
    return value;
}

// Picks the one envelope that speaks for a run reported as an array. Given a "system" element
// followed by a "result" element, it returns the second; an empty array gives nullopt.
std::optional<Envelope> pickFromList(const json& list) {
    if (!list.is_array()) return std::nullopt;
    std::vector<Envelope> envelopes;
    for (const json& element : list) {
        auto envelope = decodeEnvelope(element);
        if (!envelope) return std::nullopt; // one bad element fails the whole list
        envelopes.push_back(std::move(*envelope));
    }
    for (const Envelope& envelope : envelopes)
        if (envelope.type == QStringLiteral("result")) return envelope;
    // Without a "result" element, the latest one that names a session stands in, hence the walk
    // from the back.
    for (auto it = envelopes.rbegin(); it != envelopes.rend(); ++it)
        if (it->sessionID) return *it;
    return std::nullopt;
}

// The session a failed run's result names, if any.
std::optional<QString> failedSessionID(const QByteArray& stdoutBytes) {
    // Decodes in the same order as parseOutput, object first and list second, so the id comes from
    // the very envelope that produced the error.
    const std::optional<json> parsed = jsontext::parseValue(stdoutBytes);
    if (!parsed) return std::nullopt;
    std::optional<Envelope> envelope = decodeEnvelope(*parsed);
    if (!envelope) envelope = pickFromList(*parsed);
    return envelope ? envelope->sessionID : std::nullopt;
}

} // namespace

const QString ClaudeCodeCLIProvider::kToolName = QStringLiteral("Claude Code CLI");

QString ClaudeCodeCLIProvider::resolveExecutablePath() {
    return CLIProcessRunner::resolveExecutable(
        QStringLiteral("claude"),
        {CLIProcessRunner::homeFolder() + QStringLiteral("/.claude/local")});
}

// The folder set calls forgetClaudeProject with a folder's path just before it deletes that
// folder.
ClaudeCodeCLIProvider::ClaudeCodeCLIProvider(QString executablePath, QString defaultModel)
    : executablePath_(std::move(executablePath)), defaultModel_(std::move(defaultModel)),
      folders_(clitoolstores::forgetClaudeProject) {}

LLMOutcome<QStringList> ClaudeCodeCLIProvider::arguments(const LLMTurnRequest& request) const {
    const QString model = request.model.value_or(defaultModel_);
    // The default model goes through the same check as a requested one.
    if (auto refused = cliprovider::refuseUnsafe(QStringLiteral("model id"), model))
        return *refused;
    // With no tools at all there is nothing to grant: "dontAsk" refuses whatever would have
    // asked, and, unlike bypassing the prompts, the tool accepts it for every user, root too.
    const QString permissionMode = QStringLiteral("dontAsk");
    QStringList args{QStringLiteral("-p"),
                     QStringLiteral("--output-format"),
                     QStringLiteral("json"),
                     QStringLiteral("--tools"),
                     QString(),
                     QStringLiteral("--permission-mode"),
                     permissionMode,
                     QStringLiteral("--model"),
                     model};
    // A request with both a session and a system prompt sends the session alone, and an empty
    // prompt adds no option.
    if (request.sessionID) {
        if (auto refused = cliprovider::refuseUnsafe(QStringLiteral("session id"),
                                                     request.sessionID->rawValue))
            return *refused;
        args << QStringLiteral("--resume") << request.sessionID->rawValue;
    } else if (request.systemPrompt && !request.systemPrompt->isEmpty()) {
        args << QStringLiteral("--system-prompt") << *request.systemPrompt;
    }
    if (request.jsonSchema) args << QStringLiteral("--json-schema") << *request.jsonSchema;
    if (request.maxBudgetUSD)
        args << QStringLiteral("--max-budget-usd")
             << jsontext::shortestDouble(*request.maxBudgetUSD);
    // New options have to be added above this line, since whatever follows "--" is no longer read
    // as an option.
    args << QStringLiteral("--") << request.userMessage;
    return args;
}

// The exit code matters only when stdout is empty; otherwise the JSON decides. Exit code 1 with
// {"is_error": true, "result": "x"} is therefore reported with the message "x".
LLMTurnOutcome ClaudeCodeCLIProvider::parseOutput(const QByteArray& stdoutBytes,
                                                  const QString& stderrText, int32_t exitCode) {
    if (stdoutBytes.isEmpty()) {
        // The tool says why it did not run (a lost session, an option it refused) on stderr.
        if (exitCode != 0 || !stderrText.trimmed().isEmpty())
            return cliprovider::toolExited(kToolName, exitCode, stderrText);
        return LLMError::malformedEnvelope(QStringLiteral("empty stdout"));
    }
    std::optional<Envelope> envelope;
    if (auto parsed = jsontext::parseValue(stdoutBytes)) {
        envelope = decodeEnvelope(*parsed);
        if (!envelope) envelope = pickFromList(*parsed);
    }
    if (!envelope) {
        // The text is needed just for the excerpt in the error, so bytes that are not UTF-8 get a
        // fixed marker in its place.
        const std::optional<QString> text = jsontext::decodeUTF8(stdoutBytes);
        return LLMError::malformedEnvelope(
            text ? jsontext::firstCharacters(*text, kExcerptCharacters)
                 : QStringLiteral("<non-utf8>"));
    }
    if (envelope->isError) {
        // What the turn cost is counted however it ended: a turn stopped by the cap spent it.
        const std::optional<double> spent = envelope->totalCostUSD;
        if (envelope->subtype == kBudgetSubtype) return LLMError::budgetExceeded().spending(spent);
        // The error list is used when the result is absent: errors "a" and "b" become "a; b".
        QString message = envelope->result.value_or(envelope->errors.join(QStringLiteral("; ")));
        // Catches a budget stop that arrives without the subtype tested above.
        if (message.contains(QStringLiteral("budget")))
            return LLMError::budgetExceeded().spending(spent);
        if (message.trimmed().isEmpty()) message = QStringLiteral("unknown API error");
        return cliprovider::toolReported(kToolName, message).spending(spent);
    }
    // Tested after isError so that a failed run without an id still reports its own message. A
    // success needs the id, because the folder and the running total are both filed under it.
    if (!envelope->sessionID)
        return LLMError::malformedEnvelope(QStringLiteral("missing session_id"));
    LLMTurnResult result;
    result.sessionID = LLMSessionID{*envelope->sessionID};
    if (envelope->structuredOutput)
        result.structuredOutput = jsontext::write(numbersAsDoubles(*envelope->structuredOutput));
    result.freeformResult = envelope->result.value_or(QString());
    // Still the session's running total; runTurnNow replaces it with this turn's share.
    result.costUSD = envelope->totalCostUSD;
    if (!stderrText.isEmpty()) result.rawStderr = stderrText;
    return result;
}

// If a session's total was 0.10 and a continued turn reports 0.25, the turn cost 0.15 and 0.25 is
// stored. A total lower than the stored one counts whole. Without a total nothing is stored, so
// the next difference spans both turns.
std::optional<double> ClaudeCodeCLIProvider::turnCost(const std::optional<LLMSessionID>& continued,
                                                      const LLMSessionID& sessionID,
                                                      std::optional<double> total) {
    if (!total) return std::nullopt;
    // Held across the lookup and the insert, so two turns cannot both subtract the same earlier
    // total.
    std::lock_guard lock(mutex_);
    std::optional<double> cost = total;
    // False for a first turn, and also when a resumed run reports a different id; the total then
    // counts whole.
    if (continued == sessionID) {
        // A session this process has not seen before counts whole: more, never less, is spent.
        if (const auto previous = sessionTotals_.constFind(sessionID.rawValue);
            previous != sessionTotals_.constEnd() && *total >= *previous)
            cost = *total - *previous;
    }
    sessionTotals_.insert(sessionID.rawValue, *total);
    return cost;
}

LLMTurnOutcome ClaudeCodeCLIProvider::runTurnNow(const LLMTurnRequest& request) {
    auto args = arguments(request);
    if (!args) return args.error();
    LLMTurnOutcome outcome = folders_.runTurn(request.sessionID, [&](const QString& folder) {
        return cliprovider::runLogged(
            kToolName, executablePath_, *args, request,
            [&](const CLIProcessRunner::Output& output) {
                LLMTurnOutcome parsed =
                    parseOutput(output.stdoutBytes, output.stderrText, output.exitCode);
                if (!parsed) {
                    const LLMError* error = parsed.error().llmError();
                    // Other kinds of failure, and those with no known spending, leave the stored
                    // totals untouched.
                    if (!error || !error->spentUSD()) return parsed;
                    // The failed turn's total counts like a good one's, against the session.
                    const std::optional<QString> id = failedSessionID(output.stdoutBytes);
                    // With no session to compare against, the error keeps the full reported total
                    // as its spending.
                    if (!id) return parsed;
                    // Recording the total here keeps the next turn from paying for this one again:
                    // after totals of 0.10 and a failed 0.30, the failure spent 0.20, and a next
                    // total of 0.45 costs 0.15.
                    return LLMTurnOutcome(error->spending(
                        turnCost(request.sessionID, LLMSessionID{*id}, error->spentUSD())));
                }
                LLMTurnResult result = std::move(parsed).value();
                result.costUSD = turnCost(request.sessionID, result.sessionID, result.costUSD);
                return LLMTurnOutcome(std::move(result));
            },
            folder);
    });
    return cliprovider::namingTool(std::move(outcome), kToolName);
}

} // namespace morrowdale
