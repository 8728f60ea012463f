#pragma once

#include "llm/cli_conversation_folders.h"
#include "llm/llm_provider.h"

#include <QHash>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

namespace morrowdale {

// The provider that runs the user's Claude Code tool once per turn ("-p" with JSON output, no
// tools, permission prompts bypassed, or refused where the tool will not bypass them: as root)
// and reads its JSON result. The tool keeps the sessions: a continued turn names the tool's
// session id after "--resume", and only a new session carries the system prompt. The message
// comes last, after "--", so that one starting with "-" is never read as an option. Each
// conversation runs in a working folder of its own (see CLIConversationFolders), whose project
// records the tool drops when the conversation ends. The schema and the spending limit go to the
// tool as options. The tool reports a session's running cost; a turn's cost is the difference
// from the total of the session's previous turn. Session and model ids are checked before they
// become arguments.
class ClaudeCodeCLIProvider : public BlockingLLMProvider {
  public:
    // The name the tool's failures carry.
    static const QString kToolName;
    // "claude" on PATH, in the install folders, then in the tool's own ~/.claude/local.
    static QString resolveExecutablePath();

    ClaudeCodeCLIProvider(QString executablePath, QString defaultModel);

    LLMTurnOutcome runTurnNow(const LLMTurnRequest& request) override;

    // The tool's arguments for `request`; a failure when an id may not become an argument.
    LLMOutcome<QStringList> arguments(const LLMTurnRequest& request) const;
    // One finished run's output as a turn result; its cost is the session's total so far.
    static LLMTurnOutcome parseOutput(const QByteArray& stdoutBytes, const QString& stderrText,
                                      int32_t exitCode = 0);

    const QString& executablePath() const { return executablePath_; }

  private:
    // The cost of a turn of `sessionID` whose session has cost `total` so far.
    std::optional<double> turnCost(const std::optional<LLMSessionID>& continued,
                                   const LLMSessionID& sessionID, std::optional<double> total);

    QString executablePath_;
    QString defaultModel_;
    CLIConversationFolders folders_;
    std::mutex mutex_;
    QHash<QString, double> sessionTotals_; // session id → cost reported by its last turn
};

} // namespace morrowdale
