/*
 * Builds a scripted provider from JSON bytes: the script must be an array of objects, or no
 * provider is made.
 */
#include "core/llm_provider.h"

namespace morrowdale {

std::unique_ptr<MockLLMProvider> MockLLMProvider::make(const QByteArray& script,
                                                       const std::optional<QByteArray>& overview) {
    // With exceptions switched off, broken JSON yields a discarded value, which fails the array
    // test below.
    auto replies = nlohmann::json::parse(script.begin(), script.end(), nullptr, false);
    if (!replies.is_array()) return nullptr;
    for (const auto& reply : replies)
        if (!reply.is_object()) return nullptr;
    std::optional<nlohmann::json> overviewJSON;
    if (overview) {
        auto parsed = nlohmann::json::parse(overview->begin(), overview->end(), nullptr, false);
        // An unusable overview is dropped and the provider is still made, unlike with an unusable
        // script.
        if (parsed.is_object()) overviewJSON = std::move(parsed);
    }
    auto provider = std::unique_ptr<MockLLMProvider>(new MockLLMProvider());
    provider->replies_ = std::move(replies);
    provider->overview_ = std::move(overviewJSON);
    return provider;
}

bool isCurrentProviderConfigured() {
    return false;
}

} // namespace morrowdale
