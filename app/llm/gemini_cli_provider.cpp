/*
 * Turns one chat request into one run of the gemini command-line tool and the tool's output into a
 * turn result or an error. runTurnNow builds the arguments first, then runs the tool in the
 * conversation's folder and hands stdout, stderr and exit code to parseOutput. That function tries
 * the likely shapes in a fixed order: nothing printed, usage text, a JSON object, plain text, and
 * last an unreadable-output error. The helpers above it find the tool's own error object, on
 * stdout or at the end of stderr, and add a sign-in hint where the failure looks like a missing
 * login.
 */
#include "llm/gemini_cli_provider.h"

#include "llm/cli_process_runner.h"
#include "llm/cli_provider_support.h"
#include "llm/cli_tool_stores.h"
#include "llm/json_text.h"

namespace morrowdale {

namespace {

using nlohmann::json;

// A limit in bytes, applied before decoding, on how much non-JSON output can become a reply.
constexpr qsizetype kPlainTextBytes = 256'000;
constexpr qsizetype kExcerptBytes = 160;
constexpr int kAuthenticationExitCode = 41; // the tool's code for a failed sign-in
const QString kSignInHint = QStringLiteral("Sign in by running gemini once in a terminal.");

// `message`, ended as a sentence, then how to sign in.
QString withSignInHint(QString message) {
    message = message.trimmed();
    // The empty check has to come first, because back() needs at least one character. "Not logged
    // in" becomes "Not logged in." before the hint, while "Not logged in!" keeps its own mark.
    if (!message.isEmpty() && !QStringLiteral(".!?").contains(message.back())) message += u'.';
    return message + u' ' + kSignInHint;
}

// The error object the tool prints as its JSON result: {"session_id":..,"error":{"message":..}}.
struct ToolError {
    QString message;
    // Empty when the error object has no code or one that is not an integer; the message alone is
    // enough to report the error.
    std::optional<int64_t> code;
};

// Empty means that this object is not an error report, so callers go on reading it as something
// else.
std::optional<ToolError> toolError(const json& object) {
    if (!object.is_object()) return std::nullopt;
    const auto error = object.find("error");
    if (error == object.end()) return std::nullopt;
    auto message = jsontext::stringAt(*error, "message");
    if (!message) return std::nullopt;
    ToolError found{*message, std::nullopt};
    if (const auto code = error->find("code"); code != error->end() && code->is_number_integer())
        found.code = code->get<int64_t>();
    return found;
}

// On a failure the tool writes its JSON result to stderr, after its warnings and stack traces:
// the last stretch from a line that opens a JSON object to the end that parses as one.
std::optional<ToolError> toolErrorOnStderr(const QString& stderrText) {
    const QByteArray bytes = stderrText.toUtf8();
    // Walks backwards through the opening braces. At index 0 the loop must stop by itself:
    // lastIndexOf takes -1 as "from the last byte", so the search would start over and never end.
    for (qsizetype at = bytes.lastIndexOf('{'); at >= 0;
         at = at > 0 ? bytes.lastIndexOf('{', at - 1) : -1) {
        // A brace counts only at the start of the text or of a line, which skips indented nested
        // objects and braces inside log lines.
        if (at > 0 && bytes[at - 1] != '\n') continue;
        if (auto parsed = jsontext::parseValue(bytes.mid(at)))
            if (auto error = toolError(*parsed)) return error;
    }
    return std::nullopt;
}

// Either sign is enough for the hint: the sign-in exit code or a login phrase in the message. An
// absent code compares unequal to the number, so it needs no check of its own.
LLMError reportedError(const ToolError& error) {
    QString message = cliprovider::serviceMessage(error.message);
    if (error.code == kAuthenticationExitCode || GeminiCLIProvider::notLoggedIn(message))
        message = withSignInHint(message);
    return cliprovider::toolReported(GeminiCLIProvider::kToolName, message);
}

// The tool's own usage text, printed instead of an answer when it could not read its arguments.
bool isUsageText(const QByteArray& stdoutBytes) {
    return stdoutBytes.trimmed().startsWith("Usage: ");
}

// Empty when the reply is no JSON object or array; the caller then leaves the structured output
// unset and still returns the reply as text.
std::optional<QByteArray> normalizedJSON(const QByteArray& bytes) {
    auto parsed = jsontext::parseContainer(bytes);
    if (!parsed) return std::nullopt;
    return jsontext::write(*parsed);
}

} // namespace

const QString GeminiCLIProvider::kToolName = QStringLiteral("Gemini CLI");

// The cleanup function is handed over here, not called; the folders object holds it for when a
// folder's records have to go.
GeminiCLIProvider::GeminiCLIProvider(QString executablePath)
    : executablePath_(std::move(executablePath)), folders_(clitoolstores::forgetGeminiProject) {}

QString GeminiCLIProvider::resolveExecutablePath() {
    return CLIProcessRunner::resolveExecutable(
        QStringLiteral("gemini"),
        {CLIProcessRunner::homeFolder() + QStringLiteral("/.gemini/bin")});
}

// A plain substring search in the lowercased text, so the phrases in the list must be lowercase
// too. The returned error keeps the original spelling.
std::optional<LLMError> GeminiCLIProvider::notLoggedIn(const QString& stderrText) {
    const QString lower = stderrText.toLower();
    for (const char* phrase : {"not authenticated", "not logged in", "authenticate", "401", "403",
                               "auth method", "gemini_api_key"})
        if (lower.contains(QLatin1String(phrase))) return LLMError::apiError(stderrText);
    return std::nullopt;
}

LLMOutcome<QStringList> GeminiCLIProvider::arguments(const LLMTurnRequest& request) {
    // One argument "--prompt=<text>": a prompt starting with "-" is never read as an option.
    QStringList args{QStringLiteral("--prompt=") + cliprovider::foldedPrompt(request.systemPrompt,
                                                                             request.userMessage,
                                                                             request.jsonSchema),
                     QStringLiteral("--output-format"), QStringLiteral("json"),
                     QStringLiteral("--skip-trust")};
    // The model and session ids follow their flags as separate arguments, without the "--prompt="
    // protection, so each is checked before it is added. A refusal ends the function and no
    // argument list comes back.
    if (request.model) {
        if (auto refused = cliprovider::refuseUnsafe(QStringLiteral("model id"), *request.model))
            return *refused;
        args << QStringLiteral("--model") << *request.model;
    }
    if (request.sessionID) {
        if (auto refused = cliprovider::refuseUnsafe(QStringLiteral("session id"),
                                                     request.sessionID->rawValue))
            return *refused;
        args << QStringLiteral("--resume") << request.sessionID->rawValue;
    }
    return args;
}

LLMTurnOutcome GeminiCLIProvider::parseOutput(const QByteArray& stdoutBytes,
                                              const QString& stderrText, int32_t exitCode,
                                              const std::optional<LLMSessionID>& sessionID,
                                              bool wantsStructured) {
    LLMTurnResult result;
    // A provisional id: the caller's, or a fresh one on a first turn. An id in the JSON reply
    // replaces it below.
    result.sessionID = sessionID.value_or(LLMSessionID::fresh());
    if (!stderrText.isEmpty()) result.rawStderr = stderrText;

    // The checks run from the most precise to the least: a JSON error on stderr, then a login
    // phrase, then a bad exit or any other stderr text.
    if (stdoutBytes.isEmpty()) {
        if (auto error = toolErrorOnStderr(stderrText)) return reportedError(*error);
        if (notLoggedIn(stderrText))
            return cliprovider::toolReported(kToolName,
                                             withSignInHint(cliprovider::toolSentence(stderrText)));
        // Nothing printed is an answer only from a tool that ended cleanly and quietly.
        if (exitCode != 0 || !stderrText.trimmed().isEmpty())
            return cliprovider::toolExited(kToolName, exitCode, stderrText);
        result.freeformResult = QStringLiteral("ok");
        return result;
    }
    // Must come before the plain-text branch, which would otherwise accept the usage text as the
    // reply.
    if (isUsageText(stdoutBytes))
        return cliprovider::toolReported(
            kToolName, QStringLiteral("printed its usage text instead of an answer"));
    // JSON that is not an object, such as a bare number or an array, falls through and is treated
    // as plain text.
    if (auto parsed = jsontext::parseValue(stdoutBytes); parsed && parsed->is_object()) {
        // Checked before the reply, so an object holding both an error message and a response
        // counts as a failure.
        if (auto error = toolError(*parsed)) return reportedError(*error);
        QString reply;
        // The first of these keys that yields a string wins: with both "response" and "text"
        // present, "response" is used.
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
        // The free-form result is set as well, so a reply that is not JSON still reaches the
        // caller as text.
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
    // Built before a folder is requested, so a refused id fails without starting a run.
    auto args = arguments(request);
    if (!args) return args.error();
    // The tool keeps its sessions per working folder: a conversation stays in its own folder.
    LLMTurnOutcome outcome = folders_.runTurn(request.sessionID, [&](const QString& folder) {
        return cliprovider::runLogged(
            kToolName, executablePath_, *args, request,
            [&](const CLIProcessRunner::Output& output) {
                // Passes the requested session id so that a resumed conversation keeps it when the
                // output names none.
                return parseOutput(output.stdoutBytes, output.stderrText, output.exitCode,
                                   request.sessionID, request.jsonSchema.has_value());
            },
            folder);
    });
    return cliprovider::namingTool(std::move(outcome), kToolName);
}

} // namespace morrowdale
