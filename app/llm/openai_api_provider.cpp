/*
 * Talks to the chat completions API for three purposes: a conversation turn, a key check and the
 * model list. A turn goes through the inherited runHttpTurn, which is handed the settings, the new
 * user message and callables that send the request, parse the reply and form the assistant message
 * to remember. The key check skips that path and keeps no conversation, but shares post() and
 * parseEnvelope(), so a change to either affects both.
 */
#include "llm/openai_api_provider.h"

#include "llm/json_text.h"

#include <algorithm>

namespace morrowdale {

namespace {

using nlohmann::json;
using Role = OpenAIMessage::Role;

const QString kAccount = QStringLiteral("openai");
const QString kDefaultModel = QStringLiteral("gpt-4o");
const QString kCompletionsPath = QStringLiteral("/v1/chat/completions");
const QString kModelsPath = QStringLiteral("/v1/models");
const char* const kSchemaName = "step_response";
// Compared with the start of the lower-cased id, so "chatgpt" needs its own entry:
// "chatgpt-4o-latest" does not begin with "gpt". An id such as "text-embedding-3-small" matches
// none and is left out of the list.
const std::array<const char*, 5> kChatModelPrefixes{"gpt", "o1", "o3", "o4", "chatgpt"};

std::string utf8(const QString& text) {
    return text.toStdString();
}

httpprovider::Headers keyHeaders(const QString& apiKey) {
    return {{"Authorization", "Bearer " + apiKey.toUtf8()}};
}

HttpRequest post(const QUrl& baseURL, const QString& apiKey, QByteArray body,
                 double timeoutSeconds) {
    return httpprovider::jsonPost(httpprovider::join(baseURL, kCompletionsPath), keyHeaders(apiKey),
                                  std::move(body), timeoutSeconds);
}

} // namespace

QUrl OpenAIAPIProvider::defaultBaseURL() {
    static const QUrl url(QStringLiteral("https://api.openai.com"));
    return url;
}

// Messages keep the order of the list, oldest first if the caller holds them so. An empty system
// prompt adds no message, and without a schema the body has no "response_format" at all.
QByteArray OpenAIAPIProvider::buildBody(const QString& model, const QString& systemPrompt,
                                        const QList<OpenAIMessage>& messages,
                                        const std::optional<json>& schema) {
    json encoded = json::array();
    if (!systemPrompt.isEmpty())
        encoded.push_back({{"role", "system"}, {"content", utf8(systemPrompt)}});
    for (const OpenAIMessage& message : messages)
        encoded.push_back({{"role", message.role == Role::user ? "user" : "assistant"},
                           {"content", utf8(message.text)}});
    json body{{"model", utf8(model)}, {"messages", std::move(encoded)}};
    // The schema goes in unchanged, so it must already meet the API's strict mode: every object
    // closed with "additionalProperties" false and all its properties listed as required.
    if (schema)
        body["response_format"] = {
            {"type", "json_schema"},
            {"json_schema", {{"name", kSchemaName}, {"schema", *schema}, {"strict", true}}}};
    return jsontext::write(body);
}

LLMOutcome<OpenAIAPIProvider::ParsedEnvelope>
OpenAIAPIProvider::parseEnvelope(int status, const QByteArray& body) {
    auto reply = httpprovider::readReply(status, body, LLMProviderKind::openaiAPI,
                                         QStringLiteral("OpenAI returned unparseable JSON."));
    if (!reply) return reply.error();
    const json& object = reply->object;

    ParsedEnvelope envelope;
    envelope.rawText = reply->rawText;
    // Missing or malformed choices are no error here: the text stays empty and the envelope still
    // counts as a success. One entry that is not an object rules out the whole list, even when the
    // first is sound.
    const auto choices = object.find("choices");
    if (choices != object.end() && choices->is_array() && !choices->empty() &&
        std::all_of(choices->begin(), choices->end(),
                    [](const json& c) { return c.is_object(); })) {
        const json& first = choices->front();
        if (const auto message = first.find("message"); message != first.end())
            envelope.freeformText = jsontext::stringAt(*message, "content").value_or(QString());
    }
    // Nothing here tells whether a schema was sent, so the content of every reply is tried as
    // JSON. Plain prose fails the parse and leaves the structured output unset.
    if (auto parsed = jsontext::parseContainer(envelope.freeformText.toUtf8()))
        envelope.structuredOutput = jsontext::write(*parsed);
    // "prompt_tokens" already includes the cached ones, so the two counts must not be added: 1000
    // with 400 cached means 600 tokens at the full input rate.
    if (const auto usage = object.find("usage"); usage != object.end() && usage->is_object()) {
        envelope.usage.input = jsontext::countAt(*usage, "prompt_tokens");
        envelope.usage.output = jsontext::countAt(*usage, "completion_tokens");
        if (const auto details = usage->find("prompt_tokens_details"); details != usage->end())
            envelope.usage.cachedInput = jsontext::countAt(*details, "cached_tokens");
    }
    return envelope;
}

LLMTurnOutcome OpenAIAPIProvider::runTurnNow(const LLMTurnRequest& request) {
    static const httpprovider::TurnSettings settings{LLMProviderKind::openaiAPI, kAccount,
                                                     llmsettings::kOpenAIModel, kDefaultModel};
    // The sending lambda captures `request` and this provider by reference, so it is valid only
    // while this call runs.
    return runHttpTurn(
        settings, request, OpenAIMessage{Role::user, request.userMessage},
        [&](const QString& model, const QString& key, const Turn& turn,
            const std::optional<json>& schema) {
            return post(baseURL_, key, buildBody(model, turn.systemPrompt, turn.messages, schema),
                        request.timeout);
        },
        &OpenAIAPIProvider::parseEnvelope,
        [](const ParsedEnvelope& envelope) {
            // The raw content is kept, not the re-written structured output.
            return OpenAIMessage{Role::assistant, envelope.freeformText};
        });
}

LLMOutcome<QStringList> OpenAIAPIProvider::listModels(const QString& apiKey,
                                                      double timeoutSeconds) const {
    auto data =
        httpprovider::modelListEntries(baseURL_, kModelsPath, keyHeaders(apiKey), timeoutSeconds,
                                       LLMProviderKind::openaiAPI, "data", "id");
    if (!data) return data.error();
    QList<std::pair<QString, int64_t>> entries; // id, creation time
    for (const json& entry : *data) {
        // Dereferenced unchecked: this relies on modelListEntries, which is given "id" above, to
        // pass on only entries with that text.
        const QString id = *jsontext::stringAt(entry, "id");
        const QString lower = id.toLower();
        const bool chat = std::any_of(
            kChatModelPrefixes.begin(), kChatModelPrefixes.end(),
            [&](const char* prefix) { return lower.startsWith(QLatin1String(prefix)); });
        if (chat) entries.append({id, jsontext::countAt(entry, "created")});
    }
    return httpprovider::newestFirst(std::move(entries));
}

LLMOutcome<LLMDone> OpenAIAPIProvider::validateKey(const QString& apiKey, const QString& model,
                                                   double timeoutSeconds) const {
    // The limit is named "max_completion_tokens" because the o-series models refuse the older
    // "max_tokens". One token is enough, as the answer's content is not looked at.
    const json body{{"model", utf8(model)},
                    {"max_completion_tokens", 1},
                    {"messages", json::array({{{"role", "user"}, {"content", "say hello"}}})}};
    auto sent =
        httpprovider::sendConverted(post(baseURL_, apiKey, jsontext::write(body), timeoutSeconds));
    if (!sent) return sent.error();
    auto envelope = parseEnvelope(*sent->status, sent->body);
    if (envelope) return LLMDone{};
    const LLMError* error = envelope.error().llmError();
    // A reasoning model can spend the single token before it writes anything, and the API then
    // answers 400 although key and model were accepted. Only a 400 whose message speaks of the
    // limit passes; a 401 for a wrong key or another 400 is returned as the failure it is.
    if (error && error->kind() == LLMError::Kind::apiError && *sent->status == 400) {
        const QString message = error->message().toLower();
        if (message.contains(QStringLiteral("max_tokens")) ||
            message.contains(QStringLiteral("could not finish")))
            return LLMDone{};
    }
    return envelope.error();
}

} // namespace morrowdale
