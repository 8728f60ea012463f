// The OpenAI API provider against a local server: bodies byte for byte, the conversation across
// turns and failures, replies, the model list and the key check.
#include "base/app_settings.h"
#include "llm/openai_api_provider.h"

#include "support/app_test_support.h"
#include "support/fake_http_server.h"
#include "support/llm_test_support.h"

#include <gtest/gtest.h>

using namespace morrowdale;
using apptest::FakeHttpServer;

namespace {

// The content is spliced in as raw JSON, so callers pass a complete string literal with its quotes
// and escapes. The usage is fixed: 1000 prompt tokens, 800 of them cached, and 50 completion
// tokens. The cost check below depends on these numbers.
QByteArray contentReply(const char* content) {
    return QByteArray(R"({"choices":[{"message":{"role":"assistant","content":)") + content +
           R"(}}],"usage":{"prompt_tokens":1000,"completion_tokens":50,)"
           R"("prompt_tokens_details":{"cached_tokens":800}}})";
}

// Fixture for the turn tests. "openai" is also the keychain entry that the failure test removes,
// and the key given here must show up as the bearer token. Replies are queued before the turns
// that use them, and body(n) counts requests from the start of a test, failed turns included.
class OpenAIProvider : public apptest::HTTPProviderTest<OpenAIAPIProvider> {
  protected:
    OpenAIProvider() : HTTPProviderTest("openai", "sk-openai-secret") {}
};

} // namespace

TEST_F(OpenAIProvider, SendsTheConversationAndReadsStructuredContent) {
    server.enqueue(200, contentReply(R"("{\"b\":1,\"a\":\"x/y\"}")"));
    const LLMTurnOutcome first =
        run({.systemPrompt = QStringLiteral("S"),
             .userMessage = QStringLiteral("U1"),
             .jsonSchema = QStringLiteral(R"({"type":"object","required":["b","a"]})"),
             .model = QStringLiteral("gpt-4o-mini"),
             .timeout = 10});
    ASSERT_TRUE(first) << first.error().description().toStdString();
    const FakeHttpServer::Request request = server.requests().at(0);
    EXPECT_EQ(request.path, "/v1/chat/completions");
    EXPECT_EQ(request.headers.value("authorization"), "Bearer sk-openai-secret");
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    // Object keys are sorted inside the schema too, so "required" precedes "type", but arrays keep
    // their order: ["b","a"] stays as given.
    EXPECT_EQ(
        body(0),
        QStringLiteral(
            R"({"messages":[{"content":"S","role":"system"},{"content":"U1","role":"user"}],)"
            R"("model":"gpt-4o-mini","response_format":{"json_schema":{"name":"step_response",)"
            R"("schema":{"required":["b","a"],"type":"object"},"strict":true},"type":"json_schema"}})"));
    // The free text is the content as the model wrote it. The structured output is the same JSON
    // serialized again, with sorted keys and the slash written as "\/".
    EXPECT_EQ(first->freeformResult, QStringLiteral(R"({"b":1,"a":"x/y"})"));
    EXPECT_EQ(first->structuredOutput, QByteArray(R"({"a":"x\/y","b":1})"));
    EXPECT_EQ(first->modelID, QStringLiteral("gpt-4o-mini"));
    // Of the 1000 prompt tokens 800 are cached, which leaves 200 at the full rate: 200 at 0.15,
    // 800 at 0.075 and 50 output tokens at 0.6 per million give 30 + 60 + 30 = 120 millionths of a
    // dollar.
    EXPECT_NEAR(*first->costUSD, (0.15 * 200 + 0.075 * 800 + 0.6 * 50) / 1e6, 1e-12);

    // A failed turn leaves its user message: the next body holds two user messages in a row.
    server.enqueue(500, "oops");
    ASSERT_FALSE(
        run({.sessionID = first->sessionID, .userMessage = QStringLiteral("U2"), .timeout = 10}));
    // A fenced answer in a turn that asks for no schema: the turn succeeds and reports no
    // structured output.
    server.enqueue(200, contentReply(R"("```json\n{}\n```")"));
    const LLMTurnOutcome third = run({.sessionID = first->sessionID,
                                      .systemPrompt = QStringLiteral("ignored"),
                                      .userMessage = QStringLiteral("U3"),
                                      .timeout = 10});
    ASSERT_TRUE(third);
    EXPECT_EQ(third->sessionID, first->sessionID);
    EXPECT_EQ(third->structuredOutput, std::nullopt);
    // The model is chosen per turn and not remembered by the session: the first turn named
    // gpt-4o-mini, this one names none and gets gpt-4o.
    EXPECT_EQ(third->modelID, QStringLiteral("gpt-4o"));
    // Index 2, because the failed turn also sent a request. The system message is still "S", not
    // the prompt of this turn, and without a schema there is no response_format. The "\/" comes
    // from encoding the stored text as a JSON string; the text itself holds a plain slash.
    EXPECT_EQ(
        body(2),
        QStringLiteral(
            R"({"messages":[{"content":"S","role":"system"},{"content":"U1","role":"user"},)"
            R"({"content":"{\"b\":1,\"a\":\"x\/y\"}","role":"assistant"},)"
            R"({"content":"U2","role":"user"},{"content":"U3","role":"user"}],"model":"gpt-4o"})"));
}

// An unknown session id is not an error: the turn runs in a new session with an id of its own. The
// null system prompt adds no system message to the body.
TEST_F(OpenAIProvider, StoredModelWinsAndUnknownSessionsStartAfresh) {
    AppSettings().setString(QStringLiteral("quillbarrow.llm.openai.model"),
                            QStringLiteral("gpt-4o"));
    // An empty choices list still counts as a successful turn, with empty text, and the missing
    // usage gives a cost of zero.
    server.enqueue(200, R"({"choices":[]})");
    const LLMTurnOutcome outcome = run({.sessionID = LLMSessionID{QStringLiteral("gone")},
                                        .systemPrompt = QString(),
                                        .userMessage = QStringLiteral("U"),
                                        .model = QStringLiteral("gpt-4o-mini"),
                                        .timeout = 10});
    ASSERT_TRUE(outcome);
    EXPECT_NE(outcome->sessionID.rawValue, QStringLiteral("gone"));
    EXPECT_EQ(outcome->freeformResult, QString());
    EXPECT_EQ(outcome->costUSD, 0.0);
    EXPECT_EQ(body(0),
              QStringLiteral(R"({"messages":[{"content":"U","role":"user"}],"model":"gpt-4o"})"));
    const auto stored = provider->stateStore().messages(outcome->sessionID).result();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 2); // the user message and an empty assistant message
}

TEST_F(OpenAIProvider, FailuresBecomeTheirErrors) {
    // Longer than an error message may quote: of the 300 characters the expected text keeps 199
    // and adds an ellipsis, 200 in all.
    const QString html = QString(300, u'h');
    struct Case {
        const char* what;
        FakeHttpServer::Reply reply;
        LLMError error;
    };
    // The 429 and the 5xx replies become service failures with advice on retrying, while a 400
    // stays a plain API error. A 200 whose body is an array is malformed, since an object is
    // expected.
    const std::vector<Case> cases = {
        {"401",
         {401, R"({"error":{"message":"no"}})"},
         LLMError::invalidAPIKey(LLMProviderKind::openaiAPI)},
        {"429",
         {429, R"({"error":{"message":"T"}})"},
         LLMError::serviceFailed(QStringLiteral("OpenAI API: the model service is rate-limiting "
                                                "requests (HTTP 429); wait a minute and retry. "
                                                "The service said: T"))},
        {"502",
         {502, html.toUtf8()},
         // A long text body is cut at the room left, with an ellipsis.
         LLMError::serviceFailed(QStringLiteral("OpenAI API: the model service is overloaded or "
                                                "failing (HTTP 502); retry later. The service "
                                                "said: ") +
                                 html.left(199) + QChar(0x2026))},
        {"400",
         {400, R"({"error":{"message":"bad request"}})"},
         LLMError::apiError(QStringLiteral("HTTP 400: bad request"))},
        {"list",
         {200, "[1]"},
         LLMError::malformedEnvelope(QStringLiteral("OpenAI returned unparseable JSON."))},
        {"hang", {0, {}, FakeHttpServer::Mode::hang}, LLMError::timeout()},
    };
    for (const Case& c : cases) {
        server.enqueue(c.reply);
        // The limit is short for the sake of the "hang" case, but the other replies must arrive
        // within it as well.
        const LLMTurnOutcome outcome = run({.userMessage = QStringLiteral("U"), .timeout = 0.3});
        ASSERT_FALSE(outcome) << c.what;
        EXPECT_EQ(*outcome.error().llmError(), c.error) << c.what;
    }
    // A second provider aimed at an address that refuses connections, so this turn never reaches
    // the fixture's server. Only the kind of error is checked, not its text.
    OpenAIAPIProvider refused(FakeHttpServer::refusedURL());
    EXPECT_TRUE(turn(refused, {.userMessage = QStringLiteral("U"), .timeout = 10})
                    .error()
                    .is(LLMError::Kind::apiError));

    KeychainStore::defaultStore().remove(QStringLiteral("openai"));
    const LLMTurnOutcome missing = run({.userMessage = QStringLiteral("U"), .timeout = 10});
    EXPECT_EQ(*missing.error().llmError(), LLMError::missingAPIKey(LLMProviderKind::openaiAPI));
    // Six requests, one per case: the refused turn went elsewhere, and the turn without a key was
    // not sent. That last turn is not recorded as an interaction either, which leaves seven.
    EXPECT_EQ(server.requests().size(), qsizetype(cases.size()));
    EXPECT_EQ(newInteractions().size(), qsizetype(cases.size()) + 1); // the refused connection
}

TEST_F(OpenAIProvider, ModelListAndKeyCheck) {
    // Chat models are kept and returned newest first: o3-mini (300) before gpt-4o (200), with
    // GPT-legacy last because it has no "created". Its capitals show that the name match ignores
    // case. dall-e-3 is dropped although it is the newest.
    server.enqueue(200,
                   R"({"data":[{"id":"gpt-4o","created":200},{"id":"o3-mini","created":300},)"
                   R"({"id":"GPT-legacy"},{"id":"dall-e-3","created":400},{"id":"whisper-1"}]})");
    const auto models = provider->listModels(QStringLiteral("typed"), 15);
    ASSERT_TRUE(models);
    EXPECT_EQ(*models, (QStringList{"o3-mini", "gpt-4o", "GPT-legacy"}));
    EXPECT_EQ(server.requests().at(0).method, "GET");
    EXPECT_EQ(server.requests().at(0).path, "/v1/models");
    EXPECT_EQ(server.requests().at(0).headers.value("authorization"), "Bearer typed");
    // An empty "data" array is a valid empty list, while a reply without "data" is an error.
    server.enqueue(200, R"({"data":[]})");
    EXPECT_EQ(*provider->listModels(QStringLiteral("k"), 15), QStringList{});
    server.enqueue(200, R"({})");
    EXPECT_FALSE(provider->listModels(QStringLiteral("k"), 15));

    struct Case {
        int status;
        const char* body;
        bool accepted;
    };
    // A 400 that only complains about the one-token limit still accepts the key, because the
    // request got past the key check. Such messages are recognized whatever their case, as in
    // "MAX_TOKENS" and "Could Not Finish". Another 400, such as an unknown model, is a failure.
    const std::vector<Case> cases = {
        {200, "{}", true},
        {400, R"({"error":{"message":"Unsupported value: MAX_TOKENS too small"}})", true},
        {400, R"({"error":{"message":"The model Could Not Finish the message"}})", true},
        {400, R"({"error":{"message":"model not found"}})", false},
        {401, "{}", false},
    };
    for (const Case& c : cases) {
        server.enqueue(c.status, c.body);
        EXPECT_EQ(bool(provider->validateKey(QStringLiteral("k"), QStringLiteral("gpt-4o"), 20)),
                  c.accepted)
            << c.body;
    }
    EXPECT_EQ(server.requests().last().body,
              R"({"max_completion_tokens":1,"messages":[{"content":"say hello","role":"user"}],)"
              R"("model":"gpt-4o"})");
}
