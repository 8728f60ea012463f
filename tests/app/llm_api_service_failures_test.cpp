// The application's own API providers against a loopback stand-in of each model service failing
// as the real ones do: a rate limit, an overload, a rejected key and a reply that never comes each
// end the turn at once (the last at the turn's limit) with the service's own words, and the next
// turn works once the service answers again.
#include "llm/anthropic_api_provider.h"
#include "llm/google_api_provider.h"
#include "llm/openai_api_provider.h"

#include "support/fake_model_services.h"
#include "support/llm_test_support.h"

#include <gtest/gtest.h>

#include <functional>

using namespace morrowdale;

namespace {

struct ServiceCase {
    const char* name;
    const char* account;
    std::function<std::shared_ptr<LLMProvider>(const QUrl&)> make;
    // What the user reads for a rate limit, an overload and a rejected key.
    const char* rateLimited;
    const char* overloaded;
    const char* badKey;
};

class APIServiceFailures : public apptest::LLMTest {
  protected:
    apptest::FakeModelServices services;
};

} // namespace

TEST_F(APIServiceFailures, EachFailureReachesTheUserAtOnceAndRetryRecovers) {
    using Failure = apptest::FakeModelServices::Failure;
    const ServiceCase cases[] = {
        {"Anthropic", "anthropic",
         [](const QUrl& url) { return std::make_shared<AnthropicAPIProvider>(url); },
         "LLM API error: HTTP 429: Number of requests has exceeded your rate limit.",
         "LLM API error: HTTP 529: Overloaded",
         "Anthropic API rejected the API key. Open Settings (Ctrl+,) to update it."},
        {"OpenAI", "openai",
         [](const QUrl& url) { return std::make_shared<OpenAIAPIProvider>(url); },
         "LLM API error: HTTP 429: Rate limit reached for requests per min.",
         "LLM API error: HTTP 500: The server had an error while processing your request.",
         "OpenAI API rejected the API key. Open Settings (Ctrl+,) to update it."},
        {"Google", "google",
         [](const QUrl& url) { return std::make_shared<GoogleAPIProvider>(url); },
         "LLM API error: HTTP 429: Resource has been exhausted (e.g. check quota).",
         "LLM API error: HTTP 503: The model is overloaded. Please try again later.",
         "LLM API error: HTTP 400: API key not valid. Please pass a valid API key."},
    };
    for (const ServiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        storeKey(QString::fromLatin1(c.account), QStringLiteral("loopback-key"));
        const auto provider = c.make(QUrl(services.baseURL()));
        const struct {
            Failure failure;
            const char* said;
            double timeout;
        } failures[] = {{Failure::rateLimit, c.rateLimited, 30},
                        {Failure::overloaded, c.overloaded, 30},
                        {Failure::badKey, c.badKey, 30},
                        {Failure::slow, "LLM request timed out.", 0.5}};
        for (const auto& f : failures) {
            SCOPED_TRACE(int(f.failure));
            services.fail(f.failure, true);
            const qsizetype asked = services.requests().size();
            const LLMTurnOutcome failed =
                turn(*provider, {.userMessage = QStringLiteral("MSG one"), .timeout = f.timeout});
            services.fail(Failure::none);
            // Nothing is retried behind the user's back: the first answer is the one shown.
            EXPECT_EQ(services.requests().size(), asked + 1)
                << services.requests().join(u", "_qs).toStdString();
            ASSERT_FALSE(failed);
            EXPECT_EQ(failed.error().description(), QString::fromUtf8(f.said));
            const LLMTurnOutcome recovered =
                turn(*provider, {.userMessage = QStringLiteral("MSG two"), .timeout = 30});
            ASSERT_TRUE(recovered) << recovered.error().description().toStdString();
            EXPECT_TRUE(recovered->freeformResult.startsWith(QStringLiteral("reply to MSG two")))
                << recovered->freeformResult.toStdString();
        }
    }
}
