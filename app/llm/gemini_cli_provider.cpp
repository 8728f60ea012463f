#include "llm/gemini_cli_provider.h"

#include "llm/cli_process_runner.h"
#include "llm/cli_provider_support.h"
#include "llm/json_text.h"

namespace morrowdale {

namespace {

using nlohmann::json;

constexpr qsizetype kPlainTextBytes = 256'000;
constexpr qsizetype kExcerptBytes = 160;

std::optional<QByteArray> normalizedJSON(const QByteArray& bytes) {
    auto parsed = jsontext::parseContainer(bytes);
    if (!parsed) return std::nullopt;
    return jsontext::write(*parsed);
}

} // namespace

GeminiCLIProvider::GeminiCLIProvider(QString executablePath)
    : executablePath_(std::move(executablePath)) {}

QString GeminiCLIProvider::resolveExecutablePath() {
    return CLIProcessRunner::resolveExecutable(
        QStringLiteral("gemini"),
        {CLIProcessRunner::homeFolder() + QStringLiteral("/.gemini/bin")});
}

std::optional<LLMError> GeminiCLIProvider::notLoggedIn(const QString& stderrText) {
    const QString lower = stderrText.toLower();
    for (const char* phrase : {"not authenticated", "not logged in", "authenticate", "401", "403"})
        if (lower.contains(QLatin1String(phrase))) return LLMError::apiError(stderrText);
    return std::nullopt;
}

LLMOutcome<QStringList> GeminiCLIProvider::arguments(const LLMTurnRequest& request) {
    QStringList args{
        QStringLiteral("--prompt"),
        cliprovider::foldedPrompt(request.systemPrompt, request.userMessage, request.jsonSchema),
        QStringLiteral("--output-format"), QStringLiteral("json"), QStringLiteral("--skip-trust")};
    if (request.model) {
        if (auto refused = cliprovider::refuseUnsafe(QStringLiteral("model id"), *request.model))
            return *refused;
        args << QStringLiteral("--model") << *request.model;
    }
    if (request.sessionID) {
        if (auto refused = cliprovider::refuseUnsafe(QStringLiteral("session id"),
                                                     request.sessionID->rawValue))
            return *refused;
        args << QStringLiteral("--session-id") << request.sessionID->rawValue;
    }
    return args;
}

LLMTurnOutcome GeminiCLIProvider::parseOutput(const QByteArray& stdoutBytes,
                                              const QString& stderrText, int32_t exitCode,
                                              const std::optional<LLMSessionID>& sessionID,
                                              bool wantsStructured) {
    LLMTurnResult result;
    result.sessionID = sessionID.value_or(LLMSessionID::fresh());
    if (!stderrText.isEmpty()) result.rawStderr = stderrText;

    if (stdoutBytes.isEmpty()) {
        if (auto error = notLoggedIn(stderrText)) return *error;
        // Nothing printed is an answer only from a tool that ended cleanly and quietly.
        if (exitCode != 0 || !stderrText.trimmed().isEmpty())
            return LLMError::processFailed(exitCode, stderrText);
        result.freeformResult = QStringLiteral("ok");
        return result;
    }
    if (auto parsed = jsontext::parseValue(stdoutBytes); parsed && parsed->is_object()) {
        if (const auto error = parsed->find("error"); error != parsed->end())
            if (auto message = jsontext::stringAt(*error, "message"))
                return LLMError::apiError(*message);
        QString reply;
        for (const char* key : {"response", "result", "text"}) {
            if (auto text = jsontext::stringAt(*parsed, key)) {
                reply = *text;
                break;
            }
        }
        if (auto id = jsontext::stringAt(*parsed, "sessionId"))
            result.sessionID = LLMSessionID{*id};
        else if (auto other = jsontext::stringAt(*parsed, "session_id"))
            result.sessionID = LLMSessionID{*other};
        if (reply.isEmpty()) {
            result.freeformResult = QStringLiteral("ok");
            return result;
        }
        if (const auto stats = parsed->find("stats"); stats != parsed->end() && stats->is_object())
            if (const auto cost = stats->find("totalCostUSD");
                cost != stats->end() && cost->is_number())
                result.costUSD = cost->get<double>();
        if (wantsStructured) result.structuredOutput = normalizedJSON(reply.toUtf8());
        result.freeformResult = reply;
        return result;
    }
    if (auto text = jsontext::decodeUTF8(stdoutBytes.left(kPlainTextBytes));
        text && !text->trimmed().isEmpty()) {
        result.freeformResult = *text;
        return result;
    }
    const auto excerpt = jsontext::decodeUTF8(stdoutBytes.left(kExcerptBytes));
    return LLMError::malformedEnvelope(QStringLiteral("non-JSON gemini output: ") +
                                       excerpt.value_or(QStringLiteral("<non-utf8>")));
}

LLMTurnOutcome GeminiCLIProvider::runTurnNow(const LLMTurnRequest& request) {
    auto args = arguments(request);
    if (!args) return args.failure();
    return cliprovider::runLogged(
        executablePath_, *args, request, [&](const CLIProcessRunner::Output& output) {
            return parseOutput(output.stdoutBytes, output.stderrText, output.exitCode,
                               request.sessionID, request.jsonSchema.has_value());
        });
}

} // namespace morrowdale
