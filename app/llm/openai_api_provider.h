#pragma once

#include "llm/text_api_provider.h"

namespace morrowdale {

enum class OpenAIRole { user, assistant };
using OpenAIMessage = TextMessage<OpenAIRole>;

// The provider of the OpenAI chat completions API. Conversations are kept in memory per session
// and sent whole, the stored system prompt as a leading "system" message. A schema asks for
// strict structured output ("response_format" of type "json_schema"); the first choice's content
// is the free-form result and, when it is JSON, also the structured output (sorted keys). The key
// is read on every turn and travels only in the "Authorization" header.
class OpenAIAPIProvider : public TextAPIProvider<OpenAIRole> {
  public:
    static QUrl defaultBaseURL();
    using TextAPIProvider::TextAPIProvider;

    LLMTurnOutcome runTurnNow(const LLMTurnRequest& request) override;

    // The chat model ids the key can see, newest first. Blocks: call from a worker.
    LLMOutcome<QStringList> listModels(const QString& apiKey, double timeoutSeconds) const;
    // Succeeds when a one-token request with `apiKey` is accepted (a refusal of the token limit
    // counts as accepted). Blocks: call from a worker.
    LLMOutcome<LLMDone> validateKey(const QString& apiKey, const QString& model,
                                    double timeoutSeconds) const;

    static QByteArray buildBody(const QString& model, const QString& systemPrompt,
                                const QList<OpenAIMessage>& messages,
                                const std::optional<nlohmann::json>& schema);
    static LLMOutcome<ParsedEnvelope> parseEnvelope(int status, const QByteArray& body);
};

} // namespace morrowdale
