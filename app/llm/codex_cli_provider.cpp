/*
 * Runs one turn of the Codex command-line tool and turns its output, JSON events one to a line,
 * into an answer or a failure. runTurnNow gets the command line from arguments, hands it to
 * cliprovider::runLogged and has parseEvents read the output, with extractText finding the text
 * inside an event. A new run that names no thread gets a made-up id, kept in madeUpSessions_ under
 * mutex_ with its system prompt. When that id comes back in a later request, arguments starts a
 * new thread with the kept prompt, since the tool cannot resume an id it never issued.
 */
#include "llm/codex_cli_provider.h"

#include "base/regular_file_open.h"
#include "llm/cli_process_runner.h"
#include "llm/cli_provider_support.h"
#include "llm/json_text.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

namespace morrowdale {

namespace {

using nlohmann::json;

// Limits, in characters, on the output quoted in a malformed-envelope message; the log still gets
// the whole standard error.
constexpr int kStderrExcerpt = 400;
constexpr int kStdoutExcerpt = 160;

// An empty string counts as missing, so that a caller trying several keys goes on to the next one
// instead of stopping at "".
std::optional<QString> nonEmptyString(const json& object, const char* key) {
    auto text = jsontext::stringAt(object, key);
    if (!text || text->isEmpty()) return std::nullopt;
    return text;
}

// "text" of a message-like object, or the "text" strings of its "content" list joined.
std::optional<QString> messageText(const json& object) {
    if (auto text = nonEmptyString(object, "text")) return text;
    const auto content = object.find("content");
    if (content == object.end() || !content->is_array()) return std::nullopt;
    // One part that is no object rejects the whole list, so a content list of unknown shape gives
    // no text rather than a piece of it. Parts that are objects without "text" merely add nothing.
    if (!std::all_of(content->begin(), content->end(), [](const json& c) { return c.is_object(); }))
        return std::nullopt;
    QString joined;
    for (const json& part : *content)
        joined += jsontext::stringAt(part, "text").value_or(QString());
    if (joined.isEmpty()) return std::nullopt;
    return joined;
}

// Codex retries a failing service on its own, by its model provider's settings: four request
// retries and five stream retries, each stream retry sending the request again, with
// "Reconnecting… n/5" notes between. The provider the user's config.toml selects and defines is
// held to two of each, as Claude Code is, unless the user set them there. Codex refuses settings
// for its built-in providers, so those keep their defaults, and the run's watch stops a tool
// that keeps failing.
constexpr int kToolRetries = 2;

// Reads config.toml line by line and returns the "-c" pairs for the command line, or none when the
// file cannot be opened or the selected provider is not defined in it. With model_provider =
// "acme" and a table [model_providers.acme] that sets only request_max_retries, the result is the
// one pair -c model_providers.acme.stream_max_retries=2.
QStringList retryOverrides() {
    QString home = qEnvironmentVariable("CODEX_HOME");
    // An unset or relative CODEX_HOME falls back to .codex in the home folder.
    if (!home.startsWith(u'/')) home = CLIProcessRunner::homeFolder() + QStringLiteral("/.codex");
    QFile file;
    if (!openRegularFile(file, home + QStringLiteral("/config.toml"))) return {};
    static const QRegularExpression header(
        QStringLiteral(R"(^\s*\[\s*([^\]]*?)\s*\]\s*(?:#.*)?$)"));
    static const QRegularExpression pair(
        QStringLiteral(R"(^\s*([A-Za-z0-9_.-]+)\s*=\s*(.*?)\s*$)"));
    // The id becomes part of a dotted key in an argument, where a dot or a quote would change
    // which setting is meant. The pattern needs at least one character, so a file that selects no
    // provider ends here too.
    static const QRegularExpression safeID(QStringLiteral("^[A-Za-z0-9_-]+$"));
    QString table; // the table the lines belong to, "" at the top
    QString selected;
    QMap<QString, QSet<QString>> providerKeys; // a provider's table → the keys set in it
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (const auto match = header.match(line); match.hasMatch()) {
            table = match.captured(1);
            // Quotes go, so that [model_providers."acme"] and [model_providers.acme] give the same
            // id.
            table.remove(u'"');
            // 16 is the length of "model_providers.". The bare lookup inserts an empty set, which
            // marks a provider as defined even when its table sets no keys. A subtable such as
            // [model_providers.acme.extra] is filed under "acme.extra", so its keys do not count
            // as acme's.
            if (table.startsWith(QStringLiteral("model_providers."))) providerKeys[table.mid(16)];
            continue;
        }
        const auto match = pair.match(line);
        if (!match.hasMatch()) continue;
        // Only a model_provider above the first table header selects the provider; the same key
        // inside a table is ignored.
        if (table.isEmpty() && match.captured(1) == QStringLiteral("model_provider")) {
            QString value = match.captured(2);
            // The pair pattern leaves a trailing comment in the value: "acme" # mine is cut at the
            // "#", trimmed and stripped of quotes, which leaves acme.
            value = value.left(value.indexOf(u'#') < 0 ? value.size() : value.indexOf(u'#'));
            selected = value.trimmed().remove(u'"').remove(u'\'');
        } else if (table.startsWith(QStringLiteral("model_providers."))) {
            providerKeys[table.mid(16)].insert(match.captured(1));
        }
    }
    if (!safeID.match(selected).hasMatch() || !providerKeys.contains(selected)) return {};
    QStringList overrides;
    for (const char* key : {"request_max_retries", "stream_max_retries"}) {
        if (providerKeys[selected].contains(QString::fromLatin1(key))) continue;
        overrides << QStringLiteral("-c")
                  << QStringLiteral("model_providers.%1.%2=%3")
                         .arg(selected, QString::fromLatin1(key))
                         .arg(kToolRetries);
    }
    return overrides;
}

// The ".completed" suffix takes in "turn.completed" as well. That does no harm to an answer
// already found, because an event without text leaves it as it is.
bool isAnswerEvent(const QString& type) {
    return type.endsWith(QStringLiteral(".completed")) || type == QStringLiteral("agent_message") ||
           type == QStringLiteral("assistant_message") || type == QStringLiteral("task_complete");
}

QStringList outputLines(const QString& text) {
    static const QRegularExpression breaks(
        QStringLiteral("\\r\\n|[\\n\\r\\x{000B}\\x{000C}\\x{0085}\\x{2028}\\x{2029}]"));
    return text.split(breaks, Qt::SkipEmptyParts);
}

// What parseEvents found, and whether the tool itself named the thread. When namedThread is false
// on a success, the session id in the outcome is made up.
struct Parsed {
    LLMTurnOutcome outcome;
    bool namedThread = false;
};

// Gathers ids, cost, answer text and errors from the events in one pass, falls back to reading the
// output as one document, and only then judges the turn. The order of the checks after the loop
// matters: reported errors come first, then the exit code, then a missing answer.
Parsed parseEvents(const QByteArray& stdoutBytes, const QString& stderrText, bool wantsStructured,
                   int32_t exitCode) {
    if (stdoutBytes.isEmpty()) {
        // The tool says why it did not start a turn (a thread it cannot resume, an option it
        // refused) on stderr, after its warnings.
        if (exitCode != 0)
            return {cliprovider::toolExited(CodexCLIProvider::kToolName, exitCode, stderrText)};
        if (!stderrText.isEmpty())
            return {
                LLMError::malformedEnvelope(QStringLiteral("empty stdout, stderr: ") +
                                            jsontext::firstCharacters(stderrText, kStderrExcerpt))};
        return {LLMError::malformedEnvelope(
            QStringLiteral("empty stdout (no stderr — likely killed by watchdog)"))};
    }
    // Output that cannot be decoded becomes empty text, so the loop below finds no events in it.
    const QString text = jsontext::decodeUTF8(stdoutBytes).value_or(QString());
    QString answer, delta;
    std::optional<QString> threadID, errorText, failedText;
    QStringList notes; // error events of a turn that may still end well ("Reconnecting... 1/5")
    std::optional<double> cost;
    bool started = false, completed = false;
    for (const QString& line : outputLines(text)) {
        const std::optional<json> event = jsontext::parseValue(line.toUtf8());
        // Lines that are not JSON objects, such as plain chatter, are skipped and do not fail the
        // turn.
        if (!event || !event->is_object()) continue;
        QString type = jsontext::stringAt(*event, "type").value_or(QString());
        // Some events wrap their content in "msg". For
        // {"msg":{"type":"agent_message","message":"Hi"}} the type is taken from inside, and
        // extractText later finds "Hi" there.
        if (!event->contains("type") || !(*event)["type"].is_string()) {
            const auto msg = event->find("msg");
            type = msg != event->end() ? jsontext::stringAt(*msg, "type").value_or(QString())
                                       : QString();
        }
        // The first id seen stands for the whole run; within one event "thread_id" goes before
        // "session_id", and that before "id".
        if (!threadID) {
            threadID = jsontext::stringAt(*event, "thread_id");
            if (!threadID) threadID = jsontext::stringAt(*event, "session_id");
            if (!threadID) threadID = jsontext::stringAt(*event, "id");
        }
        if (type == QStringLiteral("thread.started") || type == QStringLiteral("session.started"))
            started = true;
        if (type == QStringLiteral("turn.completed")) completed = true;
        if (const auto found = event->find("total_cost_usd");
            !cost && found != event->end() && found->is_number())
            cost = found->get<double>();
        const auto isError = event->find("is_error");
        const auto result = jsontext::stringAt(*event, "result");
        // A flagged result fails the turn even if "turn.completed" also arrives, unlike the error
        // events kept in notes.
        if (isError != event->end() && isError->is_boolean() && isError->get<bool>() && result) {
            errorText = result;
        } else if (type == QStringLiteral("turn.failed")) {
            const auto error = event->find("error");
            // The error may be an object with a message or a plain string. The fixed text at the
            // end keeps failedText set, because its presence is what marks the turn as failed.
            failedText = error != event->end() && error->is_object()
                             ? jsontext::stringAt(*error, "message")
                             : jsontext::stringAt(*event, "error");
            if (!failedText) failedText = jsontext::stringAt(*event, "message");
            if (!failedText) failedText = QStringLiteral("codex CLI error");
        } else if (type == QStringLiteral("error") || type.endsWith(QStringLiteral(".error"))) {
            std::optional<QString> note = jsontext::stringAt(*event, "message");
            if (!note) note = jsontext::stringAt(*event, "error");
            notes.append(note.value_or(QStringLiteral("codex CLI error")));
        }
        // Streamed pieces are joined in order and used only when no event carried a whole answer.
        if (const auto found = event->find("delta"); found != event->end()) {
            if (found->is_string())
                delta += QString::fromStdString(found->get<std::string>());
            else if (auto piece = jsontext::stringAt(*found, "text"))
                delta += *piece;
        }
        // The last answer event with text wins: after "Looking" and then "Done" the answer is
        // "Done".
        if (isAnswerEvent(type))
            if (auto piece = CodexCLIProvider::extractText(*event)) answer = *piece;
    }
    if (answer.isEmpty() && !delta.isEmpty()) answer = delta;
    if (answer.isEmpty()) {
        // A single JSON document spread over several lines yields no events above, so the output
        // is tried once more as a whole, this time without regard to its type.
        if (auto whole = jsontext::parseValue(stdoutBytes); whole && whole->is_object()) {
            if (!threadID) threadID = jsontext::stringAt(*whole, "thread_id");
            if (!threadID) threadID = jsontext::stringAt(*whole, "session_id");
            if (const auto found = whole->find("total_cost_usd");
                !cost && found != whole->end() && found->is_number())
                cost = found->get<double>();
            const auto isError = whole->find("is_error");
            const auto result = jsontext::stringAt(*whole, "result");
            if (isError != whole->end() && isError->is_boolean() && isError->get<bool>() && result)
                errorText = result;
            if (auto piece = CodexCLIProvider::extractText(*whole)) answer = *piece;
        }
    }
    // A turn is judged by its end: a failed turn fails, a completed one succeeds whatever
    // transient errors came before; without either end the last error decides.
    if (!failedText && !errorText && !completed && !notes.isEmpty()) errorText = notes.last();
    // The failed turn's own text wins over a flagged result.
    if (failedText) errorText = failedText;
    if (errorText) {
        // Checked before the general case because cliprovider::withCause may reword an API error
        // but leaves a budget cap alone.
        if (errorText->contains(QStringLiteral("budget"))) return {LLMError::budgetExceeded()};
        return {cliprovider::toolReported(CodexCLIProvider::kToolName, *errorText)};
    }
    // A run that failed after the turn began, with no end to the turn and no error event, failed
    // for the reason on its error stream; it is no answer.
    if (exitCode != 0 && !completed) {
        // Text gathered so far is dropped here. A turn that did complete keeps its answer even
        // when the exit code is not zero.
        QString sentence = cliprovider::toolSentence(stderrText);
        if (sentence.isEmpty()) sentence = QStringLiteral("the turn ended without an answer.");
        return {LLMError::processFailed(exitCode, sentence, CodexCLIProvider::kToolName)};
    }
    // A thread that started and ended without failure but said nothing still counts as a success.
    // Without a start event, silence is a malformed envelope.
    if (answer.isEmpty() && started) answer = QStringLiteral("ok");
    if (answer.isEmpty())
        return {
            LLMError::malformedEnvelope(QStringLiteral("no assistant message in codex output: ") +
                                        jsontext::firstCharacters(text, kStdoutExcerpt))};
    LLMTurnResult turn;
    turn.sessionID = threadID ? LLMSessionID{*threadID} : LLMSessionID::fresh();
    // An answer that does not parse as a JSON container leaves structuredOutput unset; the turn
    // still succeeds with the plain text.
    if (wantsStructured)
        if (auto parsed = jsontext::parseContainer(answer.toUtf8()))
            turn.structuredOutput = jsontext::write(*parsed);
    turn.freeformResult = answer;
    turn.costUSD = cost; // the tool reports none today: the cost is unknown
    QStringList diagnostics;
    if (!stderrText.isEmpty()) diagnostics.append(stderrText);
    // Errors the turn recovered from stay visible beside the standard error, as in "note:
    // Reconnecting... 1/5".
    for (const QString& note : notes) diagnostics.append(QStringLiteral("note: ") + note);
    if (!diagnostics.isEmpty()) turn.rawStderr = diagnostics.join(u'\n');
    return {std::move(turn), threadID.has_value()};
}

} // namespace

const QString CodexCLIProvider::kToolName = QStringLiteral("Codex CLI");

CodexCLIProvider::CodexCLIProvider(QString executablePath)
    : executablePath_(std::move(executablePath)) {}

QString CodexCLIProvider::resolveExecutablePath() {
    return CLIProcessRunner::resolveExecutable(
        QStringLiteral("codex"), {CLIProcessRunner::homeFolder() + QStringLiteral("/.codex/bin")});
}

// Tries the known shapes from the flattest to the deepest, and the first text that is not empty
// wins. {"item":{"text":"Hi"}} has no text at the top or in "msg", so it is found through
// messageText. "message" is tried twice because it may be a string or an object.
std::optional<QString> CodexCLIProvider::extractText(const json& event) {
    if (!event.is_object()) return std::nullopt;
    for (const char* key : {"text", "message", "result", "output_text"})
        if (auto text = nonEmptyString(event, key)) return text;
    if (const auto msg = event.find("msg"); msg != event.end() && msg->is_object())
        for (const char* key : {"text", "message", "result"})
            if (auto text = nonEmptyString(*msg, key)) return text;
    for (const char* key : {"message", "item"})
        if (const auto inner = event.find(key); inner != event.end() && inner->is_object())
            if (auto text = messageText(*inner)) return text;
    const auto output = event.find("output");
    if (output != event.end() && output->is_array() &&
        std::all_of(output->begin(), output->end(), [](const json& o) { return o.is_object(); })) {
        QString joined;
        for (const json& element : *output) {
            const auto content = element.find("content");
            // Here an element of unknown shape is only passed over, and the text of the others is
            // still joined.
            if (content == element.end() || !content->is_array()) continue;
            if (!std::all_of(content->begin(), content->end(),
                             [](const json& c) { return c.is_object(); }))
                continue;
            for (const json& part : *content)
                joined += jsontext::stringAt(part, "text").value_or(QString());
        }
        if (!joined.isEmpty()) return joined;
    }
    return std::nullopt;
}

// Drops namedThread, so a caller cannot tell a made-up session id from the tool's own; runTurnNow
// calls parseEvents directly for that reason.
LLMTurnOutcome CodexCLIProvider::parseOutput(const QByteArray& stdoutBytes,
                                             const QString& stderrText, bool wantsStructured,
                                             int32_t exitCode) {
    return parseEvents(stdoutBytes, stderrText, wantsStructured, exitCode).outcome;
}

// None means the id was not made up here, while an empty string means it was, for a thread begun
// without a system prompt. The prompt is returned by value, so it can be used after the lock is
// released.
std::optional<QString> CodexCLIProvider::madeUpSession(const LLMSessionID& id) const {
    std::lock_guard lock(mutex_);
    const auto found = madeUpSessions_.constFind(id.rawValue);
    if (found == madeUpSessions_.constEnd()) return std::nullopt;
    return *found;
}

// A new thread gives: exec, the fixed flags, any retry overrides, --model if one is asked for,
// "--" and the prompt. A resumed one has "resume" and the thread id straight after exec;
// runTurnNow relies on that position.
LLMOutcome<QStringList> CodexCLIProvider::arguments(const LLMTurnRequest& request) const {
    std::optional<QString> systemPrompt = request.systemPrompt;
    bool resume = request.sessionID.has_value();
    if (request.sessionID) {
        if (auto stored = madeUpSession(*request.sessionID)) {
            resume = false; // the tool never issued this id: a new thread, with the first prompt
            // A system prompt in the request goes before the stored one.
            if (!systemPrompt || systemPrompt->isEmpty()) systemPrompt = *stored;
        }
    }
    const QString prompt =
        cliprovider::foldedPrompt(systemPrompt, request.userMessage, request.jsonSchema);
    QStringList args{QStringLiteral("exec")};
    if (resume) {
        // Only an id that will be an argument is checked; a made-up one never reaches the command
        // line.
        if (auto refused =
                cliprovider::refuseUnsafe(QStringLiteral("thread id"), request.sessionID->rawValue))
            return *refused;
        args << QStringLiteral("resume") << request.sessionID->rawValue;
    }
    args << QStringLiteral("--skip-git-repo-check") << QStringLiteral("--json") << retryOverrides();
    // A resumed thread is given no --model, so the request's model is neither passed nor checked
    // then.
    if (!resume && request.model) {
        if (auto refused = cliprovider::refuseUnsafe(QStringLiteral("model id"), *request.model))
            return *refused;
        args << QStringLiteral("--model") << *request.model;
    }
    args << QStringLiteral("--") << prompt; // a prompt starting with "-" is no option
    return args;
}

LLMTurnOutcome CodexCLIProvider::runTurnNow(const LLMTurnRequest& request) {
    auto args = arguments(request);
    // A refused argument ends the turn before any process starts, and before runLogged opens its
    // log.
    if (!args) return args.error();
    // Read from the finished arguments, not from request.sessionID, because a made-up id is
    // present in the request yet starts a new thread.
    const bool resumed = args->size() > 1 && args->at(1) == QStringLiteral("resume");
    // When the request has no system prompt, the one stored for its made-up id is carried over, so
    // a chain of unnamed threads keeps it. madeUpSession locks mutex_ itself, so this stays
    // outside the locked block below.
    const QString firstPrompt = request.systemPrompt.value_or(
        request.sessionID ? madeUpSession(*request.sessionID).value_or(QString()) : QString());
    LLMTurnOutcome outcome = cliprovider::runLogged(
        kToolName, executablePath_, *args, request, [&](const CLIProcessRunner::Output& output) {
            Parsed parsed = parseEvents(output.stdoutBytes, output.stderrText,
                                        request.jsonSchema.has_value(), output.exitCode);
            // Failures and threads the tool named need no change; what follows handles only a
            // success with a made-up id.
            if (!parsed.outcome || parsed.namedThread) return parsed.outcome;
            LLMTurnResult result = parsed.outcome.value();
            if (resumed) {
                result.sessionID = *request.sessionID; // the resumed thread goes on
            } else {
                // The lock covers just the insertion, not the run of the tool. Without this entry
                // the next turn would try to resume an id unknown to the tool.
                std::lock_guard lock(mutex_);
                madeUpSessions_.insert(result.sessionID.rawValue, firstPrompt);
            }
            return LLMTurnOutcome(std::move(result));
        });
    return cliprovider::namingTool(std::move(outcome), kToolName);
}

} // namespace morrowdale
