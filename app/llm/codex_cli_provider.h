#pragma once

#include "llm/llm_provider.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>

namespace morrowdale {

// The provider that runs the user's Codex tool once per turn ("exec" with JSON-lines events) and
// reads the answer, the thread id and any error from its events. The conversation lives in the
// tool: a first turn starts a thread whose id the turn returns, a later turn resumes it. When the
// output names no thread, the returned id is one the tool never issued; the provider remembers
// such ids (with the system prompt of their first turn) and starts a new thread for them instead
// of asking the tool to resume a thread that does not exist.
class CodexCLIProvider : public BlockingLLMProvider {
  public:
    explicit CodexCLIProvider(QString executablePath);

    // "codex" in the install folders, then in ~/.codex/bin.
    static QString resolveExecutablePath();

    LLMTurnOutcome runTurnNow(const LLMTurnRequest& request) override;

    // The tool's arguments for `request`; a failure when an id may not become an argument.
    LLMOutcome<QStringList> arguments(const LLMTurnRequest& request) const;
    // One finished run's events as a turn result; `wantsStructured` when a schema was given.
    static LLMTurnOutcome parseOutput(const QByteArray& stdoutBytes, const QString& stderrText,
                                      bool wantsStructured);
    // The answer text an event carries, if any.
    static std::optional<QString> extractText(const nlohmann::json& event);

    const QString& executablePath() const { return executablePath_; }

  private:
    // The system prompt stored for an id this provider made up, or none for a real thread.
    std::optional<QString> madeUpSession(const LLMSessionID& id) const;

    QString executablePath_;
    mutable std::mutex mutex_;
    QHash<QString, QString> madeUpSessions_; // made-up id → system prompt of its first turn
};

} // namespace morrowdale
