// The Google API provider against a local server: the schema cut down to what the API accepts,
// bodies and paths byte for byte, replies, failures, the model list and the key check.
#include "base/app_settings.h"
#include "llm/google_api_provider.h"

#include "support/app_test_support.h"
#include "support/fake_http_server.h"
#include "support/llm_test_support.h"

#include <gtest/gtest.h>

using namespace morrowdale;
using apptest::FakeHttpServer;
using nlohmann::json;

namespace {

// Fixture for the turn tests. "google" is also the name of the keychain entry that the failure
// test overwrites, and "g-secret" is the key a turn must send in its header. Tests queue replies
// on the local server first, run turns, and then check what arrived. The indexes in
// requests().at(n) and body(n) count requests from the start of a test, so a turn added in the
// middle shifts the later ones.
class GoogleProvider : public apptest::HTTPProviderTest<GoogleAPIProvider> {
  protected:
    GoogleProvider() : HTTPProviderTest("google", "g-secret") {}
};

} // namespace

// Calls the static converter directly, so no server, key or session is involved.
TEST(GoogleSchema, ConvertsTypesAndDropsRefusedKeywords) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A type list shrinks to its first entry that is not "null", and a "null" in it becomes
    // nullable:true: ["string","null"] gives string plus nullable. A list of only "null" falls
    // back to string, while an empty list passes through unchanged. An explicit nullable survives
    // only when it is true. Refused keywords are dropped at nested levels too, as inside "items"
    // of property "a".
    const std::vector<Case> cases = {
        {R"({"type":["string","null"]})", R"({"nullable":true,"type":"string"})"},
        {R"({"type":["null"]})", R"({"nullable":true,"type":"string"})"},
        {R"({"type":[]})", R"({"type":[]})"},
        {R"({"type":["integer","string"]})", R"({"type":"integer"})"},
        {R"({"type":"string","nullable":false})", R"({"type":"string"})"},
        {R"({"type":"string","nullable":true})", R"({"nullable":true,"type":"string"})"},
        {R"({"$schema":"x","$id":"i","type":"object","additionalProperties":false,)"
         R"("properties":{"a":{"type":"array","items":{"oneOf":[],"anyOf":[],"not":{},"$ref":"#",)"
         R"("type":"string"}},"b":{"definitions":{},"patternProperties":{},"enum":["x","y"]}}})",
         R"({"properties":{"a":{"items":{"type":"string"},"type":"array"},"b":{"enum":["x","y"]}},)"
         R"("type":"object"})"},
        // Property names are walked like keywords.
        {R"({"properties":{"not":{"type":"string"},"nullable":{"type":"string"},"type":{"x":1}}})",
         R"({"properties":{"type":{"x":1}}})"},
    };
    // The comparison is on text, not on parsed values. nlohmann::json keeps object keys sorted, so
    // the expected strings must list their keys alphabetically whatever order the input used.
    for (const Case& c : cases)
        EXPECT_EQ(GoogleAPIProvider::convertSchema(json::parse(c.in)).dump(), c.out) << c.in;
}

// Three turns of one session: a success, a service failure, then a success under another model.
// The later bodies depend on what the earlier turns stored, so the order matters.
TEST_F(GoogleProvider, SendsConvertedSchemaAndTheConversation) {
    // The first candidate's answer is split over two text parts that are valid JSON only once
    // joined. The second candidate must not appear in the result.
    server.enqueue(
        200,
        R"({"candidates":[{"content":{"parts":[{"text":"{\"b\":1,"},{"text":"\"a\":2}"}]}},)"
        R"({"content":{"parts":[{"text":"second"}]}}],)"
        R"("usageMetadata":{"promptTokenCount":10,"candidatesTokenCount":5,"cachedContentTokenCount":2}})");
    // The same schema text is used again in the third turn, which the parse count at the end
    // relies on. Its additionalProperties must be gone from the bodies sent.
    const QString schema = QStringLiteral(R"({"type":"object","additionalProperties":false})");
    const LLMTurnOutcome first = run({.systemPrompt = QStringLiteral("S"),
                                      .userMessage = QStringLiteral("U1"),
                                      .jsonSchema = schema,
                                      .timeout = 10});
    // Fatal on failure, because the lines below dereference the outcome and continue its session.
    ASSERT_TRUE(first) << first.error().description().toStdString();
    const FakeHttpServer::Request request = server.requests().at(0);
    EXPECT_EQ(request.path, "/v1beta/models/gemini-2.5-flash:generateContent");
    EXPECT_EQ(request.headers.value("x-goog-api-key"), "g-secret");
    // Byte for byte: keys are sorted and the slash in application/json is written as "\/". A
    // change of serializer settings would fail here even if the JSON meant the same.
    EXPECT_EQ(body(0),
              QStringLiteral(R"({"contents":[{"parts":[{"text":"U1"}],"role":"user"}],)"
                             R"("generationConfig":{"response_mime_type":"application\/json",)"
                             R"("response_schema":{"type":"object"}},)"
                             R"("system_instruction":{"parts":[{"text":"S"}]}})"));
    // The free text keeps the model's own key order, while the structured output is serialized
    // again with sorted keys: b,a becomes a,b.
    EXPECT_EQ(first->freeformResult, QStringLiteral(R"({"b":1,"a":2})"));
    EXPECT_EQ(first->structuredOutput, QByteArray(R"({"a":2,"b":1})"));
    // Rates are dollars per million tokens. The 10 prompt tokens include the 2 cached ones, so 8
    // are charged at 0.3, 2 at 0.075 and the 5 output tokens at 2.5: 2.4 + 0.15 + 12.5 = 15.05
    // millionths of a dollar. Charging all 10 at the full rate would count the cached tokens
    // twice.
    EXPECT_NEAR(*first->costUSD, (0.3 * 8 + 0.075 * 2 + 2.5 * 5) / 1e6, 1e-12);

    server.enqueue(503, R"({"error":{"message":"busy"}})");
    // No system prompt is given here, yet the body checked below still carries "S": the session
    // keeps the one from its first turn.
    const LLMTurnOutcome failed =
        run({.sessionID = first->sessionID, .userMessage = QStringLiteral("U2"), .timeout = 10});
    EXPECT_EQ(*failed.error().llmError(),
              LLMError::serviceFailed(QStringLiteral("Google (Gemini) API: the model service is "
                                                     "overloaded or failing (HTTP 503); retry "
                                                     "later. The service said: busy")));
    // Without a schema there is no generation setting at all.
    EXPECT_EQ(body(1), QStringLiteral(R"({"contents":[{"parts":[{"text":"U1"}],"role":"user"},)"
                                      R"({"parts":[{"text":"{\"b\":1,\"a\":2}"}],"role":"model"},)"
                                      R"({"parts":[{"text":"U2"}],"role":"user"}],)"
                                      R"("system_instruction":{"parts":[{"text":"S"}]}})"));
    // A fenced answer on a single line. The turn succeeds and returns no structured output,
    // although a schema was sent.
    server.enqueue(200, R"({"candidates":[{"content":{"parts":[{"text":"```{}```"}]}}]})");
    // The stored setting beats the model named in the request: the third turn asks for
    // gemini-2.5-flash, but its path and modelID both say gemini-2.5-pro.
    AppSettings().setString(QStringLiteral("quillbarrow.llm.google.model"),
                            QStringLiteral("gemini-2.5-pro"));
    const LLMTurnOutcome third = run({.sessionID = first->sessionID,
                                      .systemPrompt = QStringLiteral("T"),
                                      .userMessage = QStringLiteral("U3"),
                                      .jsonSchema = schema,
                                      .model = QStringLiteral("gemini-2.5-flash"),
                                      .timeout = 10});
    ASSERT_TRUE(third);
    EXPECT_EQ(third->structuredOutput, std::nullopt);
    EXPECT_EQ(third->modelID, QStringLiteral("gemini-2.5-pro"));
    EXPECT_EQ(server.requests().at(2).path, "/v1beta/models/gemini-2.5-pro:generateContent");
    // U2 is still here although its turn failed, so two user messages stand in a row with no model
    // message between them. The new system prompt "T" is not sent; the session stays with "S". The
    // earlier answer is replayed as its free text, in the order b,a, not as the sorted structured
    // output.
    EXPECT_EQ(body(2),
              QStringLiteral(R"({"contents":[{"parts":[{"text":"U1"}],"role":"user"},)"
                             R"({"parts":[{"text":"{\"b\":1,\"a\":2}"}],"role":"model"},)"
                             R"({"parts":[{"text":"U2"}],"role":"user"},)"
                             R"({"parts":[{"text":"U3"}],"role":"user"}],)"
                             R"("generationConfig":{"response_mime_type":"application\/json",)"
                             R"("response_schema":{"type":"object"}},)"
                             R"("system_instruction":{"parts":[{"text":"S"}]}})"));
    // Two turns carried the same schema text and it was parsed once; the second turn had no
    // schema.
    EXPECT_EQ(provider->schemaCache().parseCount(), 1);
}

// The model id becomes part of the URL path, so an id holding a slash or a question mark could
// reach another endpoint or add a query. A leading dash is refused as well.
TEST_F(GoogleProvider, RefusesAModelIdThatWouldChangeThePath) {
    for (const char* model : {"../v1/files", "gemini?key=x", "-x", ""}) {
        AppSettings().setString(QStringLiteral("quillbarrow.llm.google.model"),
                                QString::fromLatin1(model));
        const LLMTurnOutcome outcome = run({.userMessage = QStringLiteral("U"), .timeout = 10});
        ASSERT_FALSE(outcome) << model;
        // The refusal is a plain error, not an LLMError, so callers must expect llmError() to be
        // null even on a failed turn.
        EXPECT_EQ(outcome.error().llmError(), nullptr) << model;
    }
    // Nothing was queued and nothing arrived: the id is checked before a request goes out. The key
    // check below applies the same rule to the model it is given.
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_FALSE(provider->validateKey(QStringLiteral("k"), QStringLiteral("a/b"), 20));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(GoogleProvider, FailuresBecomeTheirErrors) {
    struct Case {
        const char* what;
        FakeHttpServer::Reply reply;
        LLMError error;
    };
    // The service's own message is quoted for the 500 but not for the 403, which maps to the
    // invalid key error alone. The "list" case is valid JSON whose top level is an array, and it
    // is reported as unparseable all the same.
    const std::vector<Case> cases = {
        {"403",
         {403, R"({"error":{"message":"denied"}})"},
         LLMError::invalidAPIKey(LLMProviderKind::googleAPI)},
        {"500",
         {500, R"({"error":{"message":"inner"}})"},
         LLMError::serviceFailed(QStringLiteral("Google (Gemini) API: the model service is "
                                                "overloaded or failing (HTTP 500); retry later. "
                                                "The service said: inner"))},
        {"list",
         {200, "[]"},
         LLMError::malformedEnvelope(QStringLiteral("Google returned unparseable JSON."))},
        {"hang", {0, {}, FakeHttpServer::Mode::hang}, LLMError::timeout()},
    };
    for (const Case& c : cases) {
        server.enqueue(c.reply);
        // The short limit lets the "hang" case end quickly, but it holds for the other cases too,
        // so their replies must arrive within 0.3 seconds. With no session id given, the cases do
        // not share a conversation.
        const LLMTurnOutcome outcome = run({.userMessage = QStringLiteral("U"), .timeout = 0.3});
        ASSERT_FALSE(outcome) << c.what;
        EXPECT_EQ(*outcome.error().llmError(), c.error) << c.what;
    }
    // The entry is overwritten with a null string rather than removed, and the turn reports a
    // missing key.
    KeychainStore::defaultStore().write(QStringLiteral("google"), QString());
    EXPECT_EQ(*run({.userMessage = QStringLiteral("U"), .timeout = 10}).error().llmError(),
              LLMError::missingAPIKey(LLMProviderKind::googleAPI));
    // One interaction for each of the four cases. The turn without a key adds none.
    EXPECT_EQ(newInteractions().size(), qsizetype(cases.size()));
}

TEST_F(GoogleProvider, ModelListAndKeyCheck) {
    // Only models that list generateContent are kept: "embed" offers another method and "bare"
    // lists none. The "models/" prefix is cut where present, and "tuned-x", which has none, stays
    // as it is.
    server.enqueue(
        200,
        R"({"models":[{"name":"models/gemini-2.5-pro","supportedGenerationMethods":)"
        R"(["generateContent","countTokens"]},{"name":"models/embed","supportedGenerationMethods":)"
        R"(["embedContent"]},{"name":"models/bare"},{"name":"tuned-x",)"
        R"("supportedGenerationMethods":["generateContent"]}],"nextPageToken":"p"})");
    const auto models = provider->listModels(QStringLiteral("typed"), 15);
    ASSERT_TRUE(models);
    EXPECT_EQ(*models, (QStringList{"gemini-2.5-pro", "tuned-x"}));
    EXPECT_EQ(server.requests().at(0).path, "/v1beta/models");
    // The key passed in is the one sent, not the "g-secret" of the fixture, so a key can be tried
    // before it is stored.
    EXPECT_EQ(server.requests().at(0).headers.value("x-goog-api-key"), "typed");
    // A reply without a "models" member is an error, not an empty list.
    server.enqueue(200, R"({"data":[]})");
    EXPECT_FALSE(provider->listModels(QStringLiteral("k"), 15));

    // An empty object is enough to accept the key: no candidate or text is needed. The request
    // limits the answer to one token, which keeps the check small.
    server.enqueue(200, "{}");
    EXPECT_TRUE(provider->validateKey(QStringLiteral("k"), QStringLiteral("gemini-2.5-flash"), 20));
    EXPECT_EQ(server.requests().last().path, "/v1beta/models/gemini-2.5-flash:generateContent");
    EXPECT_EQ(server.requests().last().body,
              R"({"contents":[{"parts":[{"text":"say hello"}],"role":"user"}],)"
              R"("generationConfig":{"maxOutputTokens":1}})");
    server.enqueue(400, R"({"error":{"message":"bad"}})");
    EXPECT_EQ(
        provider->validateKey(QStringLiteral("k"), QStringLiteral("m"), 20).error().description(),
        QStringLiteral("LLM API error: HTTP 400: bad"));
}
