#include "llm/claude_code_cli_provider.h"

#include "llm/cli_provider_support.h"
#include "llm/json_text.h"

#include <nlohmann/json.hpp>

namespace morrowdale {

namespace {

using nlohmann::json;

constexpr int kExcerptCharacters = 160;

// The fields of the tool's result object. A field present with the wrong type fails the whole
// decoding; null counts as absent.
struct Envelope {
    std::optional<QString> type;
    bool isError = false;
    std::optional<QString> result;
    std::optional<QString> sessionID;
    std::optional<double> totalCostUSD;
    std::optional<json> structuredOutput;
};

std::optional<Envelope> decodeEnvelope(const json& value) {
    if (!value.is_object()) return std::nullopt;
    Envelope envelope;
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
    text("subtype");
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
    for (auto it = envelopes.rbegin(); it != envelopes.rend(); ++it)
        if (it->sessionID) return *it;
    return std::nullopt;
}

} // namespace

ClaudeCodeCLIProvider::ClaudeCodeCLIProvider(QString executablePath, QString defaultModel)
    : executablePath_(std::move(executablePath)), defaultModel_(std::move(defaultModel)) {}

LLMOutcome<QStringList> ClaudeCodeCLIProvider::arguments(const LLMTurnRequest& request) const {
    const QString model = request.model.value_or(defaultModel_);
    if (auto refused = cliprovider::refuseUnsafe(QStringLiteral("model id"), model))
        return *refused;
    QStringList args{QStringLiteral("-p"),
                     request.userMessage,
                     QStringLiteral("--output-format"),
                     QStringLiteral("json"),
                     QStringLiteral("--tools"),
                     QString(),
                     QStringLiteral("--permission-mode"),
                     QStringLiteral("bypassPermissions"),
                     QStringLiteral("--model"),
                     model};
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
    return args;
}

LLMTurnOutcome ClaudeCodeCLIProvider::parseOutput(const QByteArray& stdoutBytes,
                                                  const QString& stderrText) {
    if (stdoutBytes.isEmpty()) return LLMError::malformedEnvelope(QStringLiteral("empty stdout"));
    std::optional<Envelope> envelope;
    if (auto parsed = jsontext::parseValue(stdoutBytes)) {
        envelope = decodeEnvelope(*parsed);
        if (!envelope) envelope = pickFromList(*parsed);
    }
    if (!envelope) {
        const std::optional<QString> text = jsontext::decodeUTF8(stdoutBytes);
        return LLMError::malformedEnvelope(
            text ? jsontext::firstCharacters(*text, kExcerptCharacters)
                 : QStringLiteral("<non-utf8>"));
    }
    if (envelope->isError) {
        if (!envelope->result) return LLMError::apiError(QStringLiteral("unknown API error"));
        if (envelope->result->contains(QStringLiteral("budget"))) return LLMError::budgetExceeded();
        return LLMError::apiError(*envelope->result);
    }
    if (!envelope->sessionID)
        return LLMError::malformedEnvelope(QStringLiteral("missing session_id"));
    LLMTurnResult result;
    result.sessionID = LLMSessionID{*envelope->sessionID};
    if (envelope->structuredOutput)
        result.structuredOutput = jsontext::write(numbersAsDoubles(*envelope->structuredOutput));
    result.freeformResult = envelope->result.value_or(QString());
    result.costUSD = envelope->totalCostUSD;
    if (!stderrText.isEmpty()) result.rawStderr = stderrText;
    return result;
}

LLMTurnOutcome ClaudeCodeCLIProvider::runTurnNow(const LLMTurnRequest& request) {
    auto args = arguments(request);
    if (!args) return args.failure();
    return cliprovider::runLogged(executablePath_, *args, request,
                                  [](const CLIProcessRunner::Output& output) {
                                      return parseOutput(output.stdoutBytes, output.stderrText);
                                  });
}

} // namespace morrowdale
