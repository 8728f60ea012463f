#pragma once

#include "llm/llm_provider.h"

#include <QMetaObject>
#include <QUrl>

#include <memory>
#include <mutex>

namespace morrowdale {

class AnthropicAPIProvider;
class OpenAIAPIProvider;
class GoogleAPIProvider;
class ClaudeCodeCLIProvider;
class CodexCLIProvider;
class GeminiCLIProvider;

// The provider the agent holds when no script is configured. Each turn reads the selected kind
// anew (a command-line kind while that category is hidden goes to the Anthropic API), builds that
// kind's provider the first time it is needed, keeps it for the router's life and forwards the
// turn unchanged: no logging, no retry, no error mapping. A settings change empties the
// conversations of the HTTP providers built so far (their key and model are read on every turn
// anyway); the command-line tools keep their own. Safe on any thread; the lock guards only the
// six provider slots and is never held during a turn.
class LLMRouter : public LLMProvider {
  public:
    // Where the HTTP providers send their requests (tests point them at a local server).
    struct BaseURLs {
        QUrl anthropic;
        QUrl openai;
        QUrl google;
    };
    static BaseURLs defaultBaseURLs();

    explicit LLMRouter(BaseURLs baseURLs = defaultBaseURLs());
    ~LLMRouter() override;

    QFuture<LLMTurnOutcome> runTurn(LLMTurnRequest request) override;

    // The provider of the turn's effective kind, built on first use.
    std::shared_ptr<LLMProvider> providerFor(LLMProviderKind kind);
    // Whether the provider of `kind` has been built.
    bool isBuilt(LLMProviderKind kind) const;

  private:
    void settingsDidChange();

    BaseURLs baseURLs_;
    mutable std::mutex lock_;
    std::shared_ptr<AnthropicAPIProvider> anthropic_;
    std::shared_ptr<OpenAIAPIProvider> openai_;
    std::shared_ptr<GoogleAPIProvider> google_;
    std::shared_ptr<ClaudeCodeCLIProvider> claudeCli_;
    std::shared_ptr<CodexCLIProvider> codexCli_;
    std::shared_ptr<GeminiCLIProvider> geminiCli_;
    QMetaObject::Connection observer_;
};

} // namespace morrowdale
