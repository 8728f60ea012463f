#pragma once

#include "llm/cli_process_runner.h"
#include "llm/llm_provider.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What the three command-line providers share: the check of values that become arguments, the
// prompt that folds a system prompt and a schema into one text, the failures that name the tool
// and carry its own sentence, and one logged run of the tool.
namespace morrowdale::cliprovider {

// None when `value` may become an argument (letters, digits, ".", "_", ":", "-", not starting
// with "-"); else the failure that names `what` ("session id", "model id").
std::optional<LLMFailure> refuseUnsafe(const QString& what, const QString& value);

// The user message, after the system prompt and two line feeds when one is given and not empty,
// and after the schema instruction, the schema and "\n\nRequest:\n" when a schema is given.
QString foldedPrompt(const std::optional<QString>& systemPrompt, const QString& userMessage,
                     const std::optional<QString>& jsonSchema);

// The line of a tool's standard error that says what went wrong, its warnings, advice, chatter
// and stack frames left out: the first that starts with "error" (any case), else the first
// other one; trimmed; empty when none is left.
QString toolSentence(const QString& stderrText);

// A tool that ended without an answer: "<tool> exited <code>: <its sentence>".
LLMError toolExited(const QString& tool, int32_t exitCode, const QString& stderrText);

// An error the tool reported in its output: "<tool>: <message>", where a message that is itself
// a service's JSON error ({"error":{"message":...}}) is reduced to that message.
LLMError toolReported(const QString& tool, const QString& message);

// The message of a service's JSON error text, or the text unchanged.
QString serviceMessage(const QString& text);

// Runs the tool, parses its output and logs the turn (turn −1, the user message as the request,
// the whole standard output or "<binary>" as the response on success; an empty response and the
// error's text on failure). The tool is stopped soon after its output shows the model service
// failing (see CLIProcessRunner::Watch), and a failure whose text or whose tool's output names a
// cause (a rate limit, an overload, a bad key, no sign-in, no network) becomes that cause in one
// sentence naming `tool`; the log keeps the tool's own words. Other errors of the runner and of
// `parse` are returned unchanged.
using Parse = std::function<LLMTurnOutcome(const CLIProcessRunner::Output& output)>;
// The tool runs in `workingFolder` when one is given (see CLIProcessRunner::run).
// The turn's outcome with `tool` named in a failure that names no program.
LLMTurnOutcome namingTool(LLMTurnOutcome outcome, const QString& tool);

LLMTurnOutcome runLogged(const QString& tool, const QString& executablePath,
                         const QStringList& args, const LLMTurnRequest& request, const Parse& parse,
                         const QString& workingFolder = {});

// How long a tool may go on after its output first shows the service failing: its own retries
// get that long to succeed. Tests shorten it.
double serviceFailureGraceSeconds();
void setServiceFailureGraceSeconds(double seconds);

// The failure the user reads for `failure`: the cause sentence when its text or `printed` (what
// the tool wrote) names one, else `failure` unchanged. Budget caps and refused arguments stay.
LLMFailure withCause(const LLMFailure& failure, const QString& tool, const QString& printed);

} // namespace morrowdale::cliprovider
