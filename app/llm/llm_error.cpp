/*
 * Turns a failed model turn into the text the user reads. LLMFailure asks the model error it
 * holds, or gives the stored description of another kind of failure. LLMError picks its wording by
 * kind and fills in the tool, exit code or provider name. Message text is shortened to a limit set
 * per kind, except a serviceFailed sentence, which passes whole.
 */
#include "llm/llm_error.h"

#include "llm/json_text.h"

#include <QRegularExpression>

namespace morrowdale {

namespace {

// The first line of `text` with anything but horizontal white space in it, untrimmed. Lines end
// at every newline character Unicode knows.
QString firstNonBlankLine(const QString& text) {
    static const QRegularExpression newline(
        QStringLiteral("[\\n\\x{000B}\\x{000C}\\r\\x{0085}\\x{2028}\\x{2029}]"));
    static const QRegularExpression blank(QStringLiteral("^[\\h]*$"));
    // A "\r\n" counts as two line ends; the empty piece between them is dropped here.
    for (const QString& line : text.split(newline, Qt::SkipEmptyParts))
        if (!blank.match(line).hasMatch()) return line;
    return QString();
}

} // namespace

QString LLMError::description() const {
    switch (kind_) {
    case Kind::processFailed: {
        const QString tool = tool_.isEmpty() ? QStringLiteral("Claude CLI") : tool_;
        // With code 1, no tool and "\n  \nError: x\nmore", the blank lines are passed over and the
        // text is "Claude CLI exited 1: Error: x".
        QString detail = firstNonBlankLine(message_);
        if (detail.isEmpty()) detail = tool + QStringLiteral(" exited with no output.");
        // The detail is filled in last, so a "%1" in the tool's own output stays as printed.
        return QStringLiteral("%1 exited %2: %3")
            .arg(tool)
            .arg(code_)
            .arg(jsontext::shortened(detail, 160));
    }
    case Kind::malformedEnvelope:
        return jsontext::shortened(message_, 120);
    case Kind::apiError:
        return QStringLiteral("LLM API error: ") + jsontext::shortened(message_, 200);
    case Kind::missingAPIKey:
        return QStringLiteral("No %1 set. Open Settings (Ctrl+,) to configure one.")
            .arg(llmkind::apiKeyName(provider_));
    case Kind::invalidAPIKey:
        return QStringLiteral("%1 rejected the API key. Open Settings (Ctrl+,) to update it.")
            .arg(llmkind::displayName(provider_));
    case Kind::timeout:
        if (message_.isEmpty()) return QStringLiteral("LLM request timed out.");
        return QStringLiteral("LLM request timed out. The tool last printed: ") +
               jsontext::shortened(message_, 300);
    case Kind::budgetExceeded:
        return QStringLiteral("Budget cap reached.");
    case Kind::serviceFailed:
        return message_;
    }
    return QString();
}

QString LLMFailure::description() const {
    if (const LLMError* error = llmError()) return error->description();
    return std::get<OtherLLMFailure>(value_).description;
}

} // namespace morrowdale
