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

// The provider that runs the user's Codex tool once per turn ("exec" with JSON-lines events, the
// prompt after "--") and reads the answer, the thread id and any error from its events. A turn is
// judged by how it ended ("turn.completed" or "turn.failed"); error events before a completed
// turn (reconnects) are kept as notes in the standard-error text. The tool reports no cost. The
// conversation lives in the tool: a first turn starts a thread whose id the turn returns, a later
// turn resumes it. When the output names no thread, the returned id is one the tool never issued;
// the provider remembers such ids (with the system prompt of their first turn) and starts a new
// thread for them instead of asking the tool to resume a thread that does not exist.
class CodexCLIProvider : public BlockingLLMProvider {
  public:
    // The name the tool's failures carry.
    static const QString kToolName;

    explicit CodexCLIProvider(QString executablePath);

    // "codex" in the install folders, then in ~/.codex/bin.
    static QString resolveExecutablePath();

    LLMTurnOutcome runTurnNow(const LLMTurnRequest& request) override;

    // The tool's arguments for `request`; a failure when an id may not become an argument.
    LLMOutcome<QStringList> arguments(const LLMTurnRequest& request) const;
    // One finished run's events as a turn result; `wantsStructured` when a schema was given.
    static LLMTurnOutcome parseOutput(const QByteArray& stdoutBytes, const QString& stderrText,
                                      bool wantsStructured, int32_t exitCode = 0);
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
