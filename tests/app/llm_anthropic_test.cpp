// The Anthropic API provider against a local server that records each request: bodies byte for
// byte, the conversation across turns, replies and failures, the model list and the key check.
#include "base/app_logger.h"
#include "base/app_settings.h"
#include "llm/anthropic_api_provider.h"
#include "llm/llm_turn_log.h"

#include "support/app_test_support.h"
#include "support/fake_http_server.h"
#include "support/llm_test_support.h"

#include "llm/http_client.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <QFile>

using namespace morrowdale;
using apptest::FakeHttpServer;

namespace {

const char* const kMarker = R"("cache_control":{"ttl":"1h","type":"ephemeral"})";

QByteArray toolReply(const char* id, const char* input) {
    return QByteArray(R"({"content":[{"type":"tool_use","id":")") + id +
           R"(","name":"step_response","input":)" + input +
           R"(}],"usage":{"input_tokens":10,"output_tokens":5,"cache_read_input_tokens":700,)"
           R"("cache_creation_input_tokens":300}})";
}

QByteArray textReply(const char* text) {
    return QByteArray(R"({"content":[{"type":"text","text":")") + text + R"("}]})";
}

class AnthropicProvider : public apptest::HTTPProviderTest<AnthropicAPIProvider> {
  protected:
    AnthropicProvider() : HTTPProviderTest("anthropic", "sk-ant-secret") {}
};

} // namespace

TEST_F(AnthropicProvider, SendsTheConversationWithCacheBreakpointsAndAnswersToolCalls) {
    const QString schema =
        QStringLiteral(R"({"type":"object","properties":{"a":{"type":"string"}}})");
    server.enqueue(200, toolReply("t1", R"({"b":1,"a":"x/y"})"));
    const LLMTurnOutcome first = run({.systemPrompt = QStringLiteral("S"),
                                      .userMessage = QStringLiteral("U1"),
                                      .jsonSchema = schema,
                                      .timeout = 10});
    ASSERT_TRUE(first) << first.error().description().toStdString();
    const FakeHttpServer::Request request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/messages");
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    EXPECT_EQ(request.headers.value("x-api-key"), "sk-ant-secret");
    EXPECT_EQ(request.headers.value("anthropic-version"), "2023-06-01");
    EXPECT_EQ(request.headers.value("anthropic-beta"), "extended-cache-ttl-2025-04-11");
    EXPECT_EQ(apptest::text(request.body),
              QString::fromLatin1(
                  R"({"max_tokens":4096,"messages":[{"content":"U1","role":"user"}],)"
                  R"("model":"claude-opus-4-7","system":[{%1,"text":"S","type":"text"}],)"
                  R"("tool_choice":{"name":"step_response","type":"tool"},"tools":[{%1,)"
                  R"("description":"Return the agent's structured response.",)"
                  R"("input_schema":{"properties":{"a":{"type":"string"}},"type":"object"},)"
                  R"("name":"step_response"}]})")
                  .arg(kMarker));
    EXPECT_EQ(first->structuredOutput, QByteArray(R"({"a":"x\/y","b":1})"));
    EXPECT_EQ(first->freeformResult, QString());
    EXPECT_EQ(first->modelID, QStringLiteral("claude-opus-4-7"));
    // Cached input counts as input: 10 + 700 + 300, of which 700 read and 300 written.
    EXPECT_NEAR(*first->costUSD, (15.0 * 10 + 1.5 * 700 + 30.0 * 300 + 75.0 * 5) / 1e6, 1e-12);

    // The next turn answers the stored call before its own text; no tools without a schema.
    server.enqueue(200, textReply("A"));
    const LLMTurnOutcome second = run({.sessionID = first->sessionID,
                                       .systemPrompt = QStringLiteral("other"),
                                       .userMessage = QStringLiteral("U2"),
                                       .timeout = 10});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->sessionID, first->sessionID);
    EXPECT_EQ(second->freeformResult, QStringLiteral("A"));
    EXPECT_EQ(body(1),
              QString::fromLatin1(
                  R"({"max_tokens":4096,"messages":[{"content":"U1","role":"user"},)"
                  R"({"content":[{%1,"id":"t1","input":{"a":"x\/y","b":1},"name":"step_response",)"
                  R"("type":"tool_use"}],"role":"assistant"},{"content":[{"tool_use_id":"t1",)"
                  R"("type":"tool_result"},{"text":"U2","type":"text"}],"role":"user"}],)"
                  R"("model":"claude-opus-4-7","system":[{%1,"text":"S","type":"text"}]})")
                  .arg(kMarker));

    // The breakpoint moves to the newest assistant message.
    server.enqueue(200, textReply("B"));
    ASSERT_TRUE(
        run({.sessionID = first->sessionID, .userMessage = QStringLiteral("U3"), .timeout = 10}));
    EXPECT_EQ(body(2),
              QString::fromLatin1(
                  R"({"max_tokens":4096,"messages":[{"content":"U1","role":"user"},)"
                  R"({"content":[{"id":"t1","input":{"a":"x\/y","b":1},"name":"step_response",)"
                  R"("type":"tool_use"}],"role":"assistant"},{"content":[{"tool_use_id":"t1",)"
                  R"("type":"tool_result"},{"text":"U2","type":"text"}],"role":"user"},)"
                  R"({"content":[{%1,"text":"A","type":"text"}],"role":"assistant"},)"
                  R"({"content":"U3","role":"user"}],)"
                  R"("model":"claude-opus-4-7","system":[{%1,"text":"S","type":"text"}]})")
                  .arg(kMarker));

    // The log holds the bodies of the replies and never the key.
    const auto entries = newInteractions();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].request, QStringLiteral("U1"));
    EXPECT_EQ(entries[0].response, QString::fromUtf8(toolReply("t1", R"({"b":1,"a":"x/y"})")));
    AppLogger::flush();
    QFile log(AppLogger::llmLogFilePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_FALSE(log.readAll().contains("sk-ant-secret"));
}

TEST_F(AnthropicProvider, ModelSessionAndSystemPromptChoices) {
    AppSettings().setString(QStringLiteral("quillbarrow.llm.anthropic.model"),
                            QStringLiteral("claude-haiku-4-5"));
    server.enqueue(200, R"({"content":[]})");
    const LLMTurnOutcome stored = run({.sessionID = LLMSessionID{QStringLiteral("unknown")},
                                       .userMessage = QStringLiteral("U"),
                                       .model = QStringLiteral("claude-sonnet-4-6"),
                                       .timeout = 10});
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->modelID, QStringLiteral("claude-haiku-4-5"));
    EXPECT_NE(stored->sessionID.rawValue, QStringLiteral("unknown"));
    EXPECT_EQ(stored->freeformResult, QString());
    EXPECT_EQ(stored->costUSD, 0.0);
    EXPECT_TRUE(body(0).contains(R"("model":"claude-haiku-4-5")"));
    // An absent system prompt is still sent, as an empty text block.
    EXPECT_TRUE(body(0).contains(
        QString::fromLatin1(R"("system":[{%1,"text":"","type":"text"}])").arg(kMarker)));
    EXPECT_TRUE(body(0).contains(R"("messages":[{"content":"U","role":"user"}])"));

    AppSettings().remove(QStringLiteral("quillbarrow.llm.anthropic.model"));
    server.enqueue(200, textReply("x"));
    const LLMTurnOutcome argument = run({.userMessage = QStringLiteral("U"),
                                         .model = QStringLiteral("claude-sonnet-4-6"),
                                         .timeout = 10});
    ASSERT_TRUE(argument);
    EXPECT_EQ(argument->modelID, QStringLiteral("claude-sonnet-4-6"));
}

TEST_F(AnthropicProvider, FailuresBecomeTheirErrorsAndAreLogged) {
    const QString html = QStringLiteral("<html>") + QString(294, u'h');
    struct Case {
        const char* what;
        FakeHttpServer::Reply reply;
        LLMError error;
        double timeout = 10;
    };
    const std::vector<Case> cases = {
        {"401",
         {401, R"({"error":{"message":"bad key"}})"},
         LLMError::invalidAPIKey(LLMProviderKind::anthropicAPI)},
        {"403", {403, "forbidden"}, LLMError::invalidAPIKey(LLMProviderKind::anthropicAPI)},
        {"429",
         {429, R"({"error":{"type":"rate_limit","message":"slow down"}})"},
         LLMError::serviceFailed(QStringLiteral("Anthropic API: the model service is "
                                                "rate-limiting requests (HTTP 429); wait a "
                                                "minute and retry. The service said: slow down"))},
        {"502 html",
         {502, html.toUtf8()},
         // A gateway's page is never quoted.
         LLMError::serviceFailed(QStringLiteral("Anthropic API: the model service is overloaded "
                                                "or failing (HTTP 502); retry later."))},
        {"a list where an object belongs",
         {200, "[]"},
         LLMError::malformedEnvelope(QStringLiteral("Anthropic returned unparseable JSON."))},
        {"not JSON",
         {200, "<html>"},
         LLMError::malformedEnvelope(QStringLiteral("Anthropic returned unparseable JSON."))},
        {"hang", {0, {}, FakeHttpServer::Mode::hang}, LLMError::timeout(), 0.3},
    };
    for (const Case& c : cases) {
        server.enqueue(c.reply);
        const LLMTurnOutcome outcome =
            run({.userMessage = QString::fromLatin1(c.what), .timeout = c.timeout});
        ASSERT_FALSE(outcome) << c.what;
        ASSERT_TRUE(outcome.error().llmError()) << c.what;
        EXPECT_EQ(*outcome.error().llmError(), c.error) << c.what;
    }
    const auto entries = newInteractions();
    ASSERT_EQ(entries.size(), qsizetype(cases.size()));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].request, QString::fromLatin1(cases[size_t(i)].what));
        EXPECT_EQ(entries[i].response, QString());
        EXPECT_EQ(entries[i].costUSD, std::nullopt);
        EXPECT_EQ(entries[i].error, cases[size_t(i)].error.description());
    }
}

TEST_F(AnthropicProvider, TransportFailuresAreAPIErrors) {
    for (FakeHttpServer::Mode mode : {FakeHttpServer::Mode::close, FakeHttpServer::Mode::garbage}) {
        server.enqueue({0, {}, mode});
        const LLMTurnOutcome outcome = run({.userMessage = QStringLiteral("U"), .timeout = 10});
        ASSERT_FALSE(outcome);
        EXPECT_TRUE(outcome.error().is(LLMError::Kind::apiError))
            << outcome.error().description().toStdString();
    }
    AnthropicAPIProvider refused(FakeHttpServer::refusedURL());
    const LLMTurnOutcome outcome =
        turn(refused, {.userMessage = QStringLiteral("U"), .timeout = 10});
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().is(LLMError::Kind::apiError));
    EXPECT_FALSE(outcome.error().description().contains(QStringLiteral("sk-ant-secret")));
}

// A reply that broke after its headers (cut short, a body that does not decode) is no reply, and
// a body past the cap is stopped, sized or not: each is a failure with its reason, never a 200.
TEST_F(AnthropicProvider, BrokenAndOversizedBodiesAreFailures) {
    const QByteArray good = R"({"content":[{"type":"text","text":"hi"}]})";
    const QByteArray huge(kMaxHttpBodyBytes + (1 << 20), ' ');
    // 200 MB of zeros in a 200 kB gzip stream: Qt stops decompressing such a body part-way.
    QProcess gzip;
    gzip.start(QStringLiteral("/bin/sh"), {"-c", "head -c 200000000 /dev/zero | gzip -c"});
    ASSERT_TRUE(gzip.waitForFinished(int(apptest::kHangDeadline.count())));
    const QByteArray bomb = gzip.readAllStandardOutput();
    ASSERT_LT(bomb.size(), 1 << 20);

    // An error status still comes with its body: the API's own message.
    server.enqueue(500, R"({"error":{"message":"overloaded now"}})");
    const LLMTurnOutcome failed = run({.userMessage = QStringLiteral("U"), .timeout = 10});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().description().contains(QStringLiteral("overloaded now")))
        << failed.error().description().toStdString();

    struct Case {
        const char* name;
        FakeHttpServer::Reply reply;
        const char* says;
    } cases[] = {
        {"cut short", {200, good, FakeHttpServer::Mode::cutShort}, ""},
        {"gzip bomb", {200, bomb, FakeHttpServer::Mode::badEncoding}, ""},
        {"sized, too large", {200, huge, FakeHttpServer::Mode::reply}, "larger than 32 MiB"},
        {"unsized, too large", {200, huge, FakeHttpServer::Mode::unsized}, "larger than 32 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.reply);
        const LLMTurnOutcome outcome = run({.userMessage = QStringLiteral("U"), .timeout = 30});
        ASSERT_FALSE(outcome);
        EXPECT_TRUE(outcome.error().is(LLMError::Kind::apiError))
            << outcome.error().description().toStdString();
        EXPECT_TRUE(outcome.error().description().contains(QLatin1String(c.says)))
            << outcome.error().description().toStdString();
    }
}

TEST_F(AnthropicProvider, NoKeyOrABadSchemaSendsNothingAndLogsNothing) {
    const LLMTurnOutcome badSchema = run({.userMessage = QStringLiteral("U"),
                                          .jsonSchema = QStringLiteral("\"text\""),
                                          .timeout = 10});
    ASSERT_FALSE(badSchema);
    EXPECT_EQ(badSchema.error().llmError(), nullptr);
    EXPECT_EQ(provider->schemaCache().parseCount(), 1);

    for (const QString& key : {QString(), QStringLiteral("")}) {
        if (key.isNull())
            KeychainStore::defaultStore().remove(QStringLiteral("anthropic"));
        else
            storeKey(QStringLiteral("anthropic"), key);
        const LLMTurnOutcome outcome = run({.userMessage = QStringLiteral("U"), .timeout = 10});
        ASSERT_FALSE(outcome);
        EXPECT_EQ(*outcome.error().llmError(),
                  LLMError::missingAPIKey(LLMProviderKind::anthropicAPI));
    }
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(newInteractions().isEmpty());
}

TEST_F(AnthropicProvider, ASchemaIsParsedOncePerText) {
    const QString a = QStringLiteral(R"({"type":"object"})");
    const QString b = QStringLiteral(R"({"type":"array"})");
    for (const QString& schema : {a, a, b, a}) {
        server.enqueue(200, textReply("t"));
        ASSERT_TRUE(run({.userMessage = QStringLiteral("U"), .jsonSchema = schema, .timeout = 10}));
    }
    EXPECT_EQ(provider->schemaCache().parseCount(), 3);
}

TEST(AnthropicReply, ContentBlocksAndUsage) {
    struct Case {
        const char* what;
        const char* body;
        std::optional<QByteArray> structured;
        QString text;
        std::variant<QString, AnthropicToolUse> stored;
    };
    const AnthropicToolUse second{QStringLiteral("t2"), QStringLiteral("step_response"),
                                  "{\"n\":2}"};
    const std::vector<Case> cases = {
        {"two texts",
         R"({"content":[{"type":"text","text":"Hello "},{"type":"text","text":"world"}]})",
         std::nullopt, QStringLiteral("Hello world"), QStringLiteral("Hello world")},
        {"two tool calls, text beside",
         R"({"content":[{"type":"tool_use","id":"t1","name":"step_response","input":{"n":1}},)"
         R"({"type":"text","text":"note"},)"
         R"({"type":"tool_use","id":"t2","name":"step_response","input":{"n":2}}]})",
         QByteArray("{\"n\":2}"), QStringLiteral("note"), second},
        {"a call without id is skipped",
         R"({"content":[{"type":"tool_use","name":"step_response","input":{}}]})", std::nullopt,
         QString(), QString()},
        {"a scalar input is written as {}",
         R"({"content":[{"type":"tool_use","id":"t3","name":"n","input":7}]})", QByteArray("{}"),
         QString(), AnthropicToolUse{QStringLiteral("t3"), QStringLiteral("n"), "{}"}},
        {"a block that is not an object voids the list",
         R"({"content":[{"type":"text","text":"a"},3]})", std::nullopt, QString(), QString()},
    };
    for (const Case& c : cases) {
        auto envelope = AnthropicAPIProvider::parseEnvelope(200, c.body);
        ASSERT_TRUE(envelope) << c.what;
        EXPECT_EQ(envelope->structuredOutput, c.structured) << c.what;
        EXPECT_EQ(envelope->freeformText, c.text) << c.what;
        EXPECT_TRUE(envelope->assistantContent == c.stored) << c.what;
        EXPECT_EQ(envelope->usage, PricingTable::Usage{}) << c.what;
    }
}

TEST_F(AnthropicProvider, ModelListAndKeyCheck) {
    server.enqueue(200, R"({"data":[{"id":"a","created_at":"2024-10-22T00:00:00Z"},{"id":"b"},)"
                        R"({"id":"c","created_at":"2025-05-14T00:00:00Z"}],"has_more":false})");
    const auto models = provider->listModels(QStringLiteral("typed-key"), 15);
    ASSERT_TRUE(models);
    EXPECT_EQ(*models, (QStringList{"c", "a", "b"}));
    const auto listRequest = server.requests().at(0);
    EXPECT_EQ(listRequest.method, "GET");
    EXPECT_EQ(listRequest.path, "/v1/models");
    EXPECT_EQ(listRequest.headers.value("x-api-key"), "typed-key");
    EXPECT_FALSE(listRequest.headers.contains("anthropic-beta"));

    server.enqueue(200, R"({"models":[]})");
    EXPECT_FALSE(provider->listModels(QStringLiteral("k"), 15));
    server.enqueue(401, "{}");
    EXPECT_TRUE(
        provider->listModels(QStringLiteral("k"), 15).error().is(LLMError::Kind::invalidAPIKey));
    server.enqueue(500, "{}");
    EXPECT_EQ(provider->listModels(QStringLiteral("k"), 15).error().description(),
              QStringLiteral("Anthropic API: the model service is overloaded or failing (HTTP "
                             "500); retry later."));

    server.enqueue(200, "{}");
    EXPECT_TRUE(
        provider->validateKey(QStringLiteral("typed-key"), QStringLiteral("claude-haiku-4-5"), 20));
    EXPECT_EQ(server.requests().last().body,
              R"({"max_tokens":1,"messages":[{"content":"say hello","role":"user"}],)"
              R"("model":"claude-haiku-4-5"})");
    EXPECT_EQ(server.requests().last().headers.value("anthropic-beta"),
              "extended-cache-ttl-2025-04-11");
    server.enqueue(400, R"({"error":{"message":"bad model"}})");
    EXPECT_EQ(
        provider->validateKey(QStringLiteral("k"), QStringLiteral("m"), 20).error().description(),
        QStringLiteral("LLM API error: HTTP 400: bad model"));
    EXPECT_TRUE(newInteractions().isEmpty());
}
