#pragma once

#include "llm/text_api_provider.h"

namespace morrowdale {

enum class GoogleRole { user, model };
using GoogleMessage = TextMessage<GoogleRole>;

// The provider of the Google generative language API (generate-content). Conversations are kept
// in memory per session and sent whole with the stored system prompt as the system instruction. A
// schema asks for JSON output, after the schema is cut down to the subset the API accepts
// (`convertSchema`). The reply's text is the free-form result and, when it is JSON, also the
// structured output (sorted keys). The model travels in the request path, so a model id that is
// not a plain identifier is refused before anything is sent. The key is read on every turn and
// travels only in the "x-goog-api-key" header.
class GoogleAPIProvider : public TextAPIProvider<GoogleRole> {
  public:
    static QUrl defaultBaseURL();
    using TextAPIProvider::TextAPIProvider;

    LLMTurnOutcome runTurnNow(const LLMTurnRequest& request) override;

    // The ids of the models that can generate content, in the API's order, without "models/".
    // Blocks: call from a worker.
    LLMOutcome<QStringList> listModels(const QString& apiKey, double timeoutSeconds) const;
    // Succeeds when a one-token request with `apiKey` is accepted. Blocks: call from a worker.
    LLMOutcome<LLMDone> validateKey(const QString& apiKey, const QString& model,
                                    double timeoutSeconds) const;

    // A JSON Schema rewritten for the API: "type" lists become one type (with "nullable" when they
    // held "null"), and the keywords the API refuses are dropped at every depth.
    static nlohmann::json convertSchema(const nlohmann::json& value);
    static QByteArray buildBody(const QString& systemPrompt, const QList<GoogleMessage>& messages,
                                const std::optional<nlohmann::json>& convertedSchema);
    static LLMOutcome<ParsedEnvelope> parseEnvelope(int status, const QByteArray& body);
};

} // namespace morrowdale
