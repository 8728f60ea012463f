#pragma once

#include "llm/cli_conversation_folders.h"
#include "llm/llm_provider.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace morrowdale {

// The provider that runs the user's Gemini tool once per turn (one "--prompt=" argument, JSON
// output) and reads the reply, session id, cost and error from its JSON; plain text output is
// taken as the reply, but not the tool's usage text. The system prompt and the schema are folded
// into the one prompt. The tool keeps its sessions per working folder: each conversation runs in
// a folder of its own (see CLIConversationFolders) and a later turn resumes the session with
// "--resume" there; the tool's records of the folder go when the conversation ends. A run that
// printed nothing is a failure when the tool exited non-zero or wrote an error (its JSON error
// result goes to stderr), so a broken tool is never mistaken for an answer.
class GeminiCLIProvider : public BlockingLLMProvider {
  public:
    // The name the tool's failures carry.
    static const QString kToolName;

    explicit GeminiCLIProvider(QString executablePath);

    // "gemini" in the install folders, then in ~/.gemini/bin.
    static QString resolveExecutablePath();

    LLMTurnOutcome runTurnNow(const LLMTurnRequest& request) override;

    // The tool's arguments for `request`; a failure when an id may not become an argument.
    static LLMOutcome<QStringList> arguments(const LLMTurnRequest& request);
    // One finished run's output as a turn result.
    static LLMTurnOutcome parseOutput(const QByteArray& stdoutBytes, const QString& stderrText,
                                      int32_t exitCode,
                                      const std::optional<LLMSessionID>& sessionID,
                                      bool wantsStructured);
    // An apiError carrying `stderrText` when it says that the user is not signed in.
    static std::optional<LLMError> notLoggedIn(const QString& stderrText);

    const QString& executablePath() const { return executablePath_; }

  private:
    QString executablePath_;
    CLIConversationFolders folders_;
};

} // namespace morrowdale
