#pragma once

#include "llm/conversation_store.h"
#include "llm/http_provider_support.h"
#include "llm/llm_provider.h"
#include "llm/secrets_store.h"

#include <QUrl>

namespace morrowdale {

// What the three HTTP API providers hold: where requests go, where the key is read on every turn,
// the conversations of this instance (of `Message`s) and the last parsed schema. Turns run through
// `httpprovider::runTurn`; a settings change empties the conversations.
template <typename Message> class HttpAPIProvider : public BlockingLLMProvider {
  public:
    // Queued on the store's executor; the router does not wait for it.
    QFuture<bool> clearConversations() { return stateStore_.clear(); }
    ConversationStore<Message>& stateStore() { return stateStore_; }
    const httpprovider::SchemaCache& schemaCache() const { return schemaCache_; }

  protected:
    HttpAPIProvider(QUrl baseURL, KeychainStore keychain)
        : baseURL_(std::move(baseURL)), keychain_(std::move(keychain)) {}

    QUrl baseURL_;
    KeychainStore keychain_;
    ConversationStore<Message> stateStore_;
    httpprovider::SchemaCache schemaCache_;
};

} // namespace morrowdale
