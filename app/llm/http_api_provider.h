#pragma once

#include "llm/conversation_store.h"
#include "llm/http_provider_support.h"
#include "llm/http_turn.h"
#include "llm/llm_provider.h"
#include "llm/secrets_store.h"

#include <QUrl>

namespace morrowdale {

// What the three HTTP API providers hold: where requests go, where the key is read on every turn,
// the conversations of this instance (of `Message`s) and the last parsed schema. Turns run through
// `runHttpTurn`; a settings change empties the conversations.
template <typename Message> class HttpAPIProvider : public BlockingLLMProvider {
  public:
    explicit HttpAPIProvider(QUrl baseURL, KeychainStore keychain = KeychainStore::defaultStore())
        : baseURL_(std::move(baseURL)), keychain_(std::move(keychain)) {}

    // Queued on the store's executor; the router does not wait for it.
    QFuture<bool> clearConversations() { return stateStore_.clear(); }
    ConversationStore<Message>& stateStore() { return stateStore_; }
    const httpprovider::SchemaCache& schemaCache() const { return schemaCache_; }

  protected:
    using Turn = typename ConversationStore<Message>::Turn;

    // One turn through `httpprovider::runTurn`, with this instance's key store and conversations:
    // the turn's schema is parsed (and converted by `convert`) once per distinct text, then
    // `build(model, key, turn, schema)` makes the request.
    template <typename Build, typename Parse, typename ReplyMessage>
    LLMTurnOutcome runHttpTurn(const httpprovider::TurnSettings& settings,
                               const LLMTurnRequest& request, Message userMessage, Build build,
                               Parse parse, ReplyMessage replyMessage,
                               const httpprovider::SchemaCache::Convert& convert = {}) {
        return httpprovider::runTurn(
            settings, keychain_, stateStore_, request, std::move(userMessage),
            [&](const QString& model, const QString& key,
                const Turn& turn) -> LLMOutcome<HttpRequest> {
                auto schema = schemaCache_.parsedIfGiven(request.jsonSchema, convert);
                if (!schema) return schema.error();
                return build(model, key, turn, *schema);
            },
            parse, replyMessage);
    }

    QUrl baseURL_;
    KeychainStore keychain_;
    ConversationStore<Message> stateStore_;
    httpprovider::SchemaCache schemaCache_;
};

} // namespace morrowdale
