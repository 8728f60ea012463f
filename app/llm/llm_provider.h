#pragma once

#include "llm/llm_error.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace morrowdale {

// A provider's own identifier of a conversation; opaque to everyone else. Its JSON form is
// {"rawValue": "..."}.
struct LLMSessionID {
    QString rawValue;
    bool operator==(const LLMSessionID&) const = default;

    nlohmann::json toJSON() const { return {{"rawValue", rawValue.toStdString()}}; }
    // None unless `json` is an object with a string "rawValue" (other keys are ignored).
    static std::optional<LLMSessionID> fromJSON(const nlohmann::json& json);
    // A new identifier: a fresh UUID, upper-case, with hyphens.
    static LLMSessionID fresh();
};

inline size_t qHash(const LLMSessionID& id, size_t seed = 0) {
    return qHash(id.rawValue, seed);
}

// What one turn returns.
struct LLMTurnResult {
    LLMSessionID sessionID;
    std::optional<QByteArray> structuredOutput; // UTF-8 JSON following the turn's schema
    QString freeformResult;
    std::optional<double> costUSD;
    std::optional<QString> modelID;
    std::optional<QString> rawStderr;
    bool operator==(const LLMTurnResult&) const = default;
};

// The arguments of one turn.
struct LLMTurnRequest {
    std::optional<LLMSessionID> sessionID; // the conversation to continue; none starts one
    std::optional<QString> systemPrompt;   // given when a conversation starts
    QString userMessage;
    std::optional<QString> jsonSchema;  // a JSON Schema text: the answer is wanted structured
    std::optional<QString> model;       // used when the user has chosen none in the settings
    std::optional<double> maxBudgetUSD; // only the Claude Code tool is told
    double timeout = 90.0;              // seconds for the whole turn
};

using LLMTurnOutcome = LLMOutcome<LLMTurnResult>;

// The one way the application talks to a language model: `runTurn` sends one user message, in a
// new conversation or one this same provider started, and returns a future of the result or the
// failure. Implementations accept several turns at once and never block the caller: the turn runs
// on a worker and the future finishes there (await it with QCoro from the GUI thread). Hold a
// provider by shared_ptr; a turn keeps its provider alive until it ends.
class LLMProvider : public std::enable_shared_from_this<LLMProvider> {
  public:
    virtual ~LLMProvider() = default;
    virtual QFuture<LLMTurnOutcome> runTurn(LLMTurnRequest request) = 0;
};

// A provider whose turn is one blocking function (waits on the network, a child process or a
// store's executor); `runTurn` runs it on the providers' worker pool.
class BlockingLLMProvider : public LLMProvider {
  public:
    QFuture<LLMTurnOutcome> runTurn(LLMTurnRequest request) final;
    // The turn on the calling thread; the thread waits for the whole turn.
    virtual LLMTurnOutcome runTurnNow(const LLMTurnRequest& request) = 0;
};

// Ends every model turn under way, whichever provider runs it: the command-line tools are stopped
// (their whole process groups) and the HTTP requests aborted, so each turn ends at once with a
// failure. For the user's Cancel; at quit the runner and the HTTP client end theirs themselves.
void cancelRunningTurns();

} // namespace morrowdale
