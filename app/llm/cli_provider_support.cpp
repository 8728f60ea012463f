#include "llm/cli_provider_support.h"

#include "llm/http_provider_support.h"
#include "llm/json_text.h"
#include "llm/llm_turn_log.h"

namespace morrowdale::cliprovider {

std::optional<LLMFailure> refuseUnsafe(const QString& what, const QString& value) {
    if (httpprovider::isSafeIdentifier(value)) return std::nullopt;
    return LLMFailure(OtherLLMFailure{
        QStringLiteral("Refused the %1 \"%2\": it may hold only letters, digits, '.', '_', ':' "
                       "and '-', and may not start with '-'.")
            .arg(what, jsontext::firstCharacters(value, 80))});
}

QString foldedPrompt(const std::optional<QString>& systemPrompt, const QString& userMessage,
                     const std::optional<QString>& jsonSchema) {
    QString prompt = userMessage;
    if (systemPrompt && !systemPrompt->isEmpty())
        prompt = *systemPrompt + QStringLiteral("\n\n") + userMessage;
    if (jsonSchema)
        prompt = QStringLiteral(
                     "Respond ONLY with JSON conforming to this schema (no prose, no fences):\n") +
                 *jsonSchema + QStringLiteral("\n\nRequest:\n") + prompt;
    return prompt;
}

LLMTurnOutcome runLogged(const QString& executablePath, const QStringList& args,
                         const LLMTurnRequest& request, const Parse& parse) {
    const LLMTurnLog log(request.userMessage);
    auto output = CLIProcessRunner::run(executablePath, args, request.timeout);
    if (!output) {
        log.failure(output.failure());
        return output.failure();
    }
    LLMTurnOutcome result = parse(*output);
    if (!result) {
        log.failure(result.failure());
        return result;
    }
    log.success(jsontext::decodeUTF8(output->stdoutBytes).value_or(QStringLiteral("<binary>")),
                result->costUSD);
    return result;
}

} // namespace morrowdale::cliprovider
