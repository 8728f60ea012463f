#pragma once

#include "llm/cli_process_runner.h"
#include "llm/llm_provider.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What the three command-line providers share: the check of values that become arguments, the
// prompt that folds a system prompt and a schema into one text, and one logged run of the tool.
namespace morrowdale::cliprovider {

// None when `value` may become an argument (letters, digits, ".", "_", ":", "-", not starting
// with "-"); else the failure that names `what` ("session id", "model id").
std::optional<LLMFailure> refuseUnsafe(const QString& what, const QString& value);

// The user message, after the system prompt and two line feeds when one is given and not empty,
// and after the schema instruction, the schema and "\n\nRequest:\n" when a schema is given.
QString foldedPrompt(const std::optional<QString>& systemPrompt, const QString& userMessage,
                     const std::optional<QString>& jsonSchema);

// Runs the tool, parses its output and logs the turn (turn −1, the user message as the request,
// the whole standard output or "<binary>" as the response on success; an empty response and the
// error's text on failure). Errors of the runner and of `parse` are returned unchanged.
using Parse = std::function<LLMTurnOutcome(const CLIProcessRunner::Output& output)>;
LLMTurnOutcome runLogged(const QString& executablePath, const QStringList& args,
                         const LLMTurnRequest& request, const Parse& parse);

} // namespace morrowdale::cliprovider
