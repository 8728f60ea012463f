/*
 * Sends each model turn to the provider selected at that moment. runTurn works out the kind,
 * providerFor finds or builds that kind's provider under the lock, and the turn starts once the
 * lock is released. A settings change arrives through the observer and takes the same lock to
 * clear the conversations of the HTTP providers. A filled slot is not emptied while the router
 * lives, so a tool's path is looked up only when its provider is first built.
 */
#include "llm/llm_router.h"

#include "llm/anthropic_api_provider.h"
#include "llm/claude_code_cli_provider.h"
#include "llm/cli_process_runner.h"
#include "llm/codex_cli_provider.h"
#include "llm/gemini_cli_provider.h"
#include "llm/google_api_provider.h"
#include "llm/llm_settings_notifier.h"
#include "llm/openai_api_provider.h"

namespace morrowdale {

namespace {

// Call with lock_ held. The slot keeps the concrete type, which settingsDidChange needs for
// clearConversations, while the caller gets the base type. If `make` throws, the slot stays empty
// and the next call tries again.
template <typename Provider, typename Make>
std::shared_ptr<LLMProvider> builtOnce(std::shared_ptr<Provider>& slot, Make make) {
    if (!slot) slot = make();
    return slot;
}

} // namespace

LLMRouter::BaseURLs LLMRouter::defaultBaseURLs() {
    return {AnthropicAPIProvider::defaultBaseURL(), OpenAIAPIProvider::defaultBaseURL(),
            GoogleAPIProvider::defaultBaseURL()};
}

LLMRouter::LLMRouter(BaseURLs baseURLs) : baseURLs_(std::move(baseURLs)) {
    // Runs on the posting thread; the connection goes with the router.
    observer_ = QObject::connect(&LLMSettingsNotifier::shared(), &LLMSettingsNotifier::didChange,
                                 [this] { settingsDidChange(); });
}

LLMRouter::~LLMRouter() {
    // The lambda holds a bare `this` and the connection has no context object, so Qt would not
    // drop it by itself; a later settings change would call into a destroyed router.
    QObject::disconnect(observer_);
}

std::shared_ptr<LLMProvider> LLMRouter::providerFor(LLMProviderKind kind) {
    // Held while building too, so two threads asking for the same kind at once share one provider.
    // The mutex is not recursive: nothing run by a `make` may call back into this router.
    std::lock_guard lock(lock_);
    switch (kind) {
    case LLMProviderKind::anthropicAPI:
        return builtOnce(anthropic_, [&] {
            return std::make_shared<AnthropicAPIProvider>(baseURLs_.anthropic);
        });
    case LLMProviderKind::openaiAPI:
        return builtOnce(openai_,
                         [&] { return std::make_shared<OpenAIAPIProvider>(baseURLs_.openai); });
    case LLMProviderKind::googleAPI:
        return builtOnce(google_,
                         [&] { return std::make_shared<GoogleAPIProvider>(baseURLs_.google); });
    case LLMProviderKind::anthropicCLI:
        return builtOnce(claudeCli_, [] {
            return std::make_shared<ClaudeCodeCLIProvider>(
                ClaudeCodeCLIProvider::resolveExecutablePath(), QStringLiteral("claude-opus-4-7"));
        });
    case LLMProviderKind::openaiCLI:
        return builtOnce(codexCli_, [] {
            return std::make_shared<CodexCLIProvider>(CodexCLIProvider::resolveExecutablePath());
        });
    case LLMProviderKind::googleCLI:
        return builtOnce(geminiCli_, [] {
            return std::make_shared<GeminiCLIProvider>(GeminiCLIProvider::resolveExecutablePath());
        });
    }
    // The cases cover the whole enum, which is why runTurn uses the result without a null check.
    return nullptr;
}

bool LLMRouter::isBuilt(LLMProviderKind kind) const {
    std::lock_guard lock(lock_);
    switch (kind) {
    case LLMProviderKind::anthropicAPI:
        return anthropic_ != nullptr;
    case LLMProviderKind::openaiAPI:
        return openai_ != nullptr;
    case LLMProviderKind::googleAPI:
        return google_ != nullptr;
    case LLMProviderKind::anthropicCLI:
        return claudeCli_ != nullptr;
    case LLMProviderKind::openaiCLI:
        return codexCli_ != nullptr;
    case LLMProviderKind::googleCLI:
        return geminiCli_ != nullptr;
    }
    return false;
}

QFuture<LLMTurnOutcome> LLMRouter::runTurn(LLMTurnRequest request) {
    // Read once per turn, so a selection changed later affects the next turn and leaves this one
    // with its provider.
    const LLMProviderKind kind = llmkind::effective(llmkind::current());
    return providerFor(kind)->runTurn(std::move(request));
}

void LLMRouter::settingsDidChange() {
    // Keeps providerFor from filling a slot while it is tested here; an empty slot has no
    // conversations to clear.
    std::lock_guard lock(lock_);
    // Queued on each store's executor and not awaited.
    if (anthropic_) anthropic_->clearConversations();
    if (openai_) openai_->clearConversations();
    if (google_) google_->clearConversations();
}

} // namespace morrowdale
