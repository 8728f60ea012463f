#pragma once

#include "llm/llm_provider.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace morrowdale {

// The provider that runs the user's Claude Code tool once per turn ("-p" with JSON output, no
// tools, permission prompts bypassed) and reads its JSON result. The tool keeps the sessions: a
// continued turn names the tool's session id after "--resume", and only a new session carries the
// system prompt. The schema and the spending limit go to the tool as options; the cost is the
// tool's. Session and model ids are checked before they become arguments. No state of its own.
class ClaudeCodeCLIProvider : public BlockingLLMProvider {
  public:
    ClaudeCodeCLIProvider(QString executablePath, QString defaultModel);

    LLMTurnOutcome runTurnNow(const LLMTurnRequest& request) override;

    // The tool's arguments for `request`; a failure when an id may not become an argument.
    LLMOutcome<QStringList> arguments(const LLMTurnRequest& request) const;
    // One finished run's output as a turn result.
    static LLMTurnOutcome parseOutput(const QByteArray& stdoutBytes, const QString& stderrText);

    const QString& executablePath() const { return executablePath_; }

  private:
    QString executablePath_;
    QString defaultModel_;
};

} // namespace morrowdale
