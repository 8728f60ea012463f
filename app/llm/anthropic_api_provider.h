#pragma once

#include "llm/http_api_provider.h"
#include "llm/http_provider_support.h"
#include "llm/llm_provider.h"
#include "llm/pricing_table.h"
#include "llm/secrets_store.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <optional>
#include <variant>

namespace morrowdale {

// A tool call of the model as it is stored and sent back: its id, its name and its input as JSON.
struct AnthropicToolUse {
    QString id;
    QString name;
    QByteArray inputJSON;
    bool operator==(const AnthropicToolUse&) const = default;
};

struct AnthropicMessage {
    enum class Role { user, assistant };
    Role role = Role::user;
    std::variant<QString, AnthropicToolUse> content; // a user message always holds text
    bool operator==(const AnthropicMessage&) const = default;
};

// The provider of the Anthropic Messages API. Conversations are kept in memory per session and
// sent whole on every turn. A schema is answered through one forced tool, "step_response", whose
// input (written with sorted keys) is the structured output; the reply's tool call is stored as
// the assistant's message, and the next user message opens with the tool_result for it, since the
// API refuses a tool call that the next message leaves unanswered. The system prompt, the tool and
// the newest assistant message are prompt-cache breakpoints with the one-hour lifetime. The key is
// read from the secrets store and the model from the settings on every turn; it travels only in
// the "x-api-key" header, never in a body, a log or an error.
class AnthropicAPIProvider : public HttpAPIProvider<AnthropicMessage> {
  public:
    struct ParsedEnvelope {
        std::optional<QByteArray> structuredOutput;
        QString freeformText;
        std::variant<QString, AnthropicToolUse> assistantContent;
        PricingTable::Usage usage;
        QString rawText;
    };

    static QUrl defaultBaseURL();
    using HttpAPIProvider::HttpAPIProvider;

    LLMTurnOutcome runTurnNow(const LLMTurnRequest& request) override;

    // The account's model ids, newest first. Blocks: call from a worker.
    LLMOutcome<QStringList> listModels(const QString& apiKey, double timeoutSeconds) const;
    // Succeeds when a one-token request with `apiKey` is accepted. Blocks: call from a worker.
    LLMOutcome<LLMDone> validateKey(const QString& apiKey, const QString& model,
                                    double timeoutSeconds) const;

    static QByteArray buildBody(const QString& model, const QString& systemPrompt,
                                const QList<AnthropicMessage>& messages,
                                const std::optional<nlohmann::json>& schema);
    static LLMOutcome<ParsedEnvelope> parseEnvelope(int status, const QByteArray& body);
};

} // namespace morrowdale
