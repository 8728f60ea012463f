// The application's own API providers against a loopback stand-in of each model service failing
// as the real ones do: a rate limit, an overload, a rejected key and a reply that never comes each
// end the turn at once (the last at the turn's limit) with the service's own words, and the next
// turn works once the service answers again.
#include "llm/anthropic_api_provider.h"
#include "llm/google_api_provider.h"
#include "llm/http_client.h"
#include "llm/openai_api_provider.h"

#include "support/app_test_support.h"
#include "support/await_future.h"
#include "support/fake_http_server.h"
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
         "Anthropic API: the model service is rate-limiting requests (HTTP 429); wait a minute "
         "and retry. The service said: Number of requests has exceeded your rate limit.",
         "Anthropic API: the model service is overloaded or failing (HTTP 529); retry later. The "
         "service said: Overloaded",
         "Anthropic API rejected the API key. Open Settings (Ctrl+,) to update it."},
        {"OpenAI", "openai",
         [](const QUrl& url) { return std::make_shared<OpenAIAPIProvider>(url); },
         "OpenAI API: the model service is rate-limiting requests (HTTP 429); wait a minute and "
         "retry. The service said: Rate limit reached for requests per min.",
         "OpenAI API: the model service is overloaded or failing (HTTP 500); retry later. The "
         "service said: The server had an error while processing your request.",
         "OpenAI API rejected the API key. Open Settings (Ctrl+,) to update it."},
        {"Google", "google",
         [](const QUrl& url) { return std::make_shared<GoogleAPIProvider>(url); },
         "Google (Gemini) API: the model service is rate-limiting requests (HTTP 429); wait a "
         "minute and retry. The service said: Resource has been exhausted (e.g. check quota).",
         "Google (Gemini) API: the model service is overloaded or failing (HTTP 503); retry "
         "later. The service said: The model is overloaded. Please try again later.",
         // Google refuses a key with 400, not 401: still a rejected key, not a request to retry.
         "Google (Gemini) API rejected the API key. Open Settings (Ctrl+,) to update it."},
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

namespace {

// Each vendor's refusal of a key, as its service words it, for a turn, the key check and the
// model list (the first step of Validate).
struct RefusalCase {
    const char* name;
    const char* account;
    LLMProviderKind kind;
    int status;
    const char* body;
};

const RefusalCase kRefusals[] = {
    {"Anthropic", "anthropic", LLMProviderKind::anthropicAPI, 401,
     R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})"},
    {"OpenAI", "openai", LLMProviderKind::openaiAPI, 401,
     R"({"error":{"message":"Incorrect API key provided: sk-x.","type":"invalid_request_error",)"
     R"("param":null,"code":"invalid_api_key"}})"},
    {"Google", "google", LLMProviderKind::googleAPI, 400,
     R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.",)"
     R"("status":"INVALID_ARGUMENT","details":[{"@type":"type.googleapis.com/google.rpc.)"
     R"(ErrorInfo","reason":"API_KEY_INVALID","domain":"googleapis.com"}]}})"},
};

template <typename Provider>
void expectRejectedEverywhere(apptest::FakeHttpServer& server, const Provider& provider,
                              const RefusalCase& c, const std::function<LLMTurnOutcome()>& turn) {
    const LLMError rejected = LLMError::invalidAPIKey(c.kind);
    server.enqueue(c.status, c.body);
    const LLMTurnOutcome turned = turn();
    ASSERT_FALSE(turned);
    EXPECT_EQ(*turned.error().llmError(), rejected);
    server.enqueue(c.status, c.body);
    const auto listed = provider.listModels(QStringLiteral("bad"), 15);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().description(), rejected.description());
    server.enqueue(c.status, c.body);
    const auto checked = provider.validateKey(QStringLiteral("bad"), QStringLiteral("m1"), 15);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().description(), rejected.description());
}

} // namespace

TEST_F(APIServiceFailures, ARefusedKeyReadsAsRejectedWhateverTheStatus) {
    for (const RefusalCase& c : kRefusals) {
        SCOPED_TRACE(c.name);
        apptest::FakeHttpServer server;
        storeKey(QString::fromLatin1(c.account), QStringLiteral("bad"));
        const auto run = [&](auto& provider) {
            expectRejectedEverywhere(server, provider, c, [&] {
                return turn(provider, {.userMessage = QStringLiteral("MSG"), .timeout = 15});
            });
        };
        if (c.kind == LLMProviderKind::anthropicAPI) {
            AnthropicAPIProvider provider(server.baseURL());
            run(provider);
        } else if (c.kind == LLMProviderKind::openaiAPI) {
            OpenAIAPIProvider provider(server.baseURL());
            run(provider);
        } else {
            GoogleAPIProvider provider(server.baseURL());
            run(provider);
        }
    }
    // A 400 that is no key refusal stays the service's own sentence.
    apptest::FakeHttpServer server;
    storeKey(QStringLiteral("google"), QStringLiteral("k"));
    GoogleAPIProvider google(server.baseURL());
    server.enqueue(
        400, R"({"error":{"code":400,"message":"fake refusal","status":"INVALID_ARGUMENT"}})");
    EXPECT_EQ(
        turn(google, {.userMessage = QStringLiteral("MSG"), .timeout = 15}).error().description(),
        QStringLiteral("LLM API error: HTTP 400: fake refusal"));
}

// A gateway's web page or a long plain text in place of the service's error: named or cut at a
// word, never quoted raw or cut mid-word.
TEST_F(APIServiceFailures, AnErrorPageIsNamedNotQuoted) {
    apptest::FakeHttpServer server;
    storeKey(QStringLiteral("anthropic"), QStringLiteral("k"));
    AnthropicAPIProvider provider(server.baseURL());
    server.enqueue(502,
                   "<html><head><title>502 Bad Gateway</title></head><body>nginx</body></html>");
    EXPECT_EQ(
        turn(provider, {.userMessage = QStringLiteral("MSG"), .timeout = 15}).error().description(),
        QStringLiteral("Anthropic API: the model service is overloaded or failing (HTTP 502); "
                       "retry later."));
    QByteArray words;
    for (int i = 0; i < 60; ++i) words += "upstream ";
    server.enqueue(503, words);
    const QString said =
        turn(provider, {.userMessage = QStringLiteral("MSG"), .timeout = 15}).error().description();
    EXPECT_TRUE(said.endsWith(QStringLiteral("upstream…"))) << said.toStdString();
    EXPECT_TRUE(said.startsWith(QStringLiteral("Anthropic API: the model service is overloaded")))
        << said.toStdString();
}

// Cancel ends an HTTP turn at once: the request that the service never answers is aborted and
// the turn fails, and a request of a turn begun before the cancel is never sent.
TEST_F(APIServiceFailures, CancelEndsTheRequest) {
    storeKey(QStringLiteral("openai"), QStringLiteral("k"));
    const auto provider = std::make_shared<OpenAIAPIProvider>(QUrl(services.baseURL()));
    services.fail(apptest::FakeModelServices::Failure::slow);
    // The turn's own limit is far beyond the test's deadline: only the cancel can end it.
    QFuture<LLMTurnOutcome> turning =
        provider->runTurn({.userMessage = QStringLiteral("MSG"), .timeout = 3600});
    ASSERT_TRUE(apptest::waitUntil([&] { return !services.requests().isEmpty(); }));
    ASSERT_EQ(services.requests().size(), 1);
    cancelRunningTurns();
    const LLMTurnOutcome cancelled = apptest::await(turning);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().description(), QStringLiteral("The request was cancelled."));
    EXPECT_FALSE(cancelled.error().is(LLMError::Kind::timeout));

    services.fail(apptest::FakeModelServices::Failure::none);
    HttpRequest late;
    late.url = QUrl(services.baseURL() + QStringLiteral("/v1/responses"));
    late.cancellableFrom = HttpClient::cancellations() - 1; // its turn began before the cancel
    EXPECT_TRUE(apptest::await(HttpClient::shared().send(late)).cancelled);
    EXPECT_EQ(services.requests().size(), 1);
    // A turn begun after the cancel goes through.
    EXPECT_TRUE(turn(*provider, {.userMessage = QStringLiteral("MSG two"), .timeout = 30}));
}
