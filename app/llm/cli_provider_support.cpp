#include "llm/cli_provider_support.h"

#include "llm/cli_failure_cause.h"
#include "llm/http_provider_support.h"
#include "llm/json_text.h"
#include "llm/llm_turn_log.h"

#include <QRegularExpression>

#include <atomic>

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

QString toolSentence(const QString& stderrText) {
    static const QRegularExpression newline(
        QStringLiteral("[\\n\\x{000B}\\x{000C}\\r\\x{0085}\\x{2028}\\x{2029}]"));
    const auto linesOf = [](const QString& text) {
        QStringList lines;
        for (const QString& line : text.split(newline, Qt::SkipEmptyParts))
            if (!line.trimmed().isEmpty()) lines.append(line.trimmed());
        return lines;
    };
    // The tool's warnings, advice, chatter and stack frames are no reason.
    QString unified = stderrText;
    unified.replace(newline, QStringLiteral("\n"));
    const QStringList lines = linesOf(clicause::withoutAdvice(clicause::withoutInternals(unified)));
    for (const QString& line : lines)
        if (line.startsWith(QStringLiteral("error"), Qt::CaseInsensitive)) return line;
    for (const QString& line : lines)
        if (!line.startsWith(QStringLiteral("warning"), Qt::CaseInsensitive)) return line;
    return lines.value(0);
}

LLMError toolExited(const QString& tool, int32_t exitCode, const QString& stderrText) {
    const QString sentence = toolSentence(stderrText);
    return LLMError::processFailed(exitCode, sentence.isEmpty() ? QString() : sentence, tool);
}

QString serviceMessage(const QString& text) {
    QString message = text;
    for (int depth = 0; depth < 2; ++depth) { // a JSON error inside a JSON error's message
        const std::optional<nlohmann::json> parsed = jsontext::parseValue(message.toUtf8());
        if (!parsed || !parsed->is_object()) break;
        const auto error = parsed->find("error");
        if (error == parsed->end()) break;
        std::optional<QString> inner = error->is_string() ? jsontext::stringAt(*parsed, "error")
                                                          : jsontext::stringAt(*error, "message");
        if (!inner || inner->trimmed().isEmpty()) break;
        message = *inner;
    }
    return message.trimmed();
}

LLMError toolReported(const QString& tool, const QString& message) {
    return LLMError::apiError(tool + QStringLiteral(": ") + serviceMessage(message));
}

LLMTurnOutcome namingTool(LLMTurnOutcome outcome, const QString& tool) {
    if (outcome) return outcome;
    if (const LLMError* error = outcome.error().llmError()) return error->namingTool(tool);
    return outcome;
}

namespace {
// Twelve seconds: a tool's own quick retries (a second or two apart) still get their chance, and
// a persistent failure reaches the user within half a minute even from a tool that takes long to
// start on a busy machine (Gemini CLI's first failed attempt shows five to ten seconds in).
std::atomic<double> graceSeconds{12.0};
} // namespace

double serviceFailureGraceSeconds() {
    return graceSeconds.load();
}

void setServiceFailureGraceSeconds(double seconds) {
    graceSeconds.store(seconds);
}

LLMFailure withCause(const LLMFailure& failure, const QString& tool, const QString& printed) {
    const LLMError* error = failure.llmError();
    if (!error) return failure;
    switch (error->kind()) {
    case LLMError::Kind::processFailed:
    case LLMError::Kind::apiError:
    case LLMError::Kind::timeout:
    case LLMError::Kind::malformedEnvelope:
        break;
    default:
        return failure; // a budget cap, a missing key, a cause already found
    }
    if (error->kind() == LLMError::Kind::processFailed && error->code() == -1 && printed.isEmpty())
        return failure; // the tool never ran: the runner's own words say why
    std::optional<clicause::Found> found = clicause::find(error->message());
    if (!found) found = clicause::find(printed);
    if (!found) return failure;
    return LLMError::serviceFailed(clicause::sentence(tool, *found)).spending(error->spentUSD());
}

LLMTurnOutcome runLogged(const QString& tool, const QString& executablePath,
                         const QStringList& args, const LLMTurnRequest& request, const Parse& parse,
                         const QString& workingFolder) {
    const LLMTurnLog log(request.userMessage);
    CLIProcessRunner::Watch watch;
    watch.failing = [](const QByteArray& piece) {
        return clicause::find(QString::fromUtf8(piece)).has_value();
    };
    watch.graceSeconds = serviceFailureGraceSeconds();
    auto output =
        CLIProcessRunner::run(executablePath, args, request.timeout, workingFolder, &watch);
    if (!output) {
        // The log keeps what the tool said; the user reads the cause.
        log.failure(LLMFailure(OtherLLMFailure{
            output.error().description() +
            (watch.printed.isEmpty() ? QString()
                                     : QStringLiteral("\n") + QString::fromUtf8(watch.printed))}));
        return withCause(output.error(), tool, QString::fromUtf8(watch.printed));
    }
    LLMTurnOutcome result = parse(*output);
    if (!result) {
        // The log keeps the tool's own words beside what the user reads.
        const QString said = output->stderrText.trimmed();
        log.failure(said.isEmpty()
                        ? result.error()
                        : LLMFailure(OtherLLMFailure{result.error().description() + u'\n' + said}));
        // Some tools report the service's failure among their events: the end of the output too.
        constexpr qsizetype kOutputTail = 64 * 1024;
        return withCause(result.error(), tool,
                         output->stderrText + u'\n' +
                             QString::fromUtf8(output->stdoutBytes.right(kOutputTail)));
    }
    log.success(jsontext::decodeUTF8(output->stdoutBytes).value_or(QStringLiteral("<binary>")),
                result->costUSD);
    return result;
}

} // namespace morrowdale::cliprovider
