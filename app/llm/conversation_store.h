#pragma once

#include "base/off_thread.h"
#include "llm/llm_provider.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>
#include <QThreadPool>

#include <optional>

namespace morrowdale {

// The conversations of one HTTP provider instance, in memory, keyed by the session id the
// provider issued. Every operation runs on the store's own serial executor, one at a time, and
// returns a future; a turn waits on it from its worker. A conversation keeps the system prompt of
// its first turn and its messages oldest first; it is never trimmed, and `clear` empties the whole
// store (after a settings change). Destroying the store waits for its queued operations.
template <typename Message> class ConversationStore {
  public:
    // What a turn sends: its session (new or continued), the stored system prompt and every
    // message so far, the new user message last.
    struct Turn {
        LLMSessionID sessionID;
        QString systemPrompt;
        QList<Message> messages;
    };

    ConversationStore() { executor_.setMaxThreadCount(1); }

    // Continues the conversation of `sessionID` when the store holds it (the `systemPrompt`
    // argument is then ignored); otherwise starts one under a fresh id. Appends `userMessage`.
    QFuture<Turn> beginTurn(std::optional<LLMSessionID> sessionID,
                            std::optional<QString> systemPrompt, Message userMessage) {
        return runOn(executor_, [this, sessionID, systemPrompt, userMessage] {
            if (sessionID) {
                const auto found = states_.find(*sessionID);
                if (found != states_.end()) {
                    found->messages.append(userMessage);
                    return Turn{*sessionID, found->systemPrompt, found->messages};
                }
            }
            const LLMSessionID fresh = LLMSessionID::fresh();
            Conversation conversation{systemPrompt.value_or(QString()), {userMessage}};
            states_.insert(fresh, conversation);
            return Turn{fresh, conversation.systemPrompt, conversation.messages};
        });
    }

    // Appends the reply when the conversation still exists (a cleared one takes nothing).
    QFuture<bool> recordReply(LLMSessionID sessionID, Message reply) {
        return runOn(executor_, [this, sessionID, reply] {
            const auto found = states_.find(sessionID);
            if (found == states_.end()) return false;
            found->messages.append(reply);
            return true;
        });
    }

    QFuture<bool> clear() {
        return runOn(executor_, [this] {
            states_.clear();
            return true;
        });
    }

    // The messages of one conversation now (tests and diagnostics).
    QFuture<std::optional<QList<Message>>> messages(LLMSessionID sessionID) {
        return runOn(executor_, [this, sessionID] {
            const auto found = states_.find(sessionID);
            if (found == states_.end()) return std::optional<QList<Message>>();
            return std::optional<QList<Message>>(found->messages);
        });
    }

  private:
    struct Conversation {
        QString systemPrompt;
        QList<Message> messages;
    };
    QHash<LLMSessionID, Conversation> states_;
    QThreadPool executor_; // declared last: it finishes its work before the states go
};

} // namespace morrowdale
