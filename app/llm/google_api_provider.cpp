/*
 * Talks to the Google generative language API over HTTP: it builds a generate-content request from
 * a stored conversation and reads the reply's text and token counts. A turn goes through
 * runHttpTurn, which gets the request builder, the envelope parser, the maker of the stored reply
 * message and the schema converter from here. Key validation shares the same request and parsing
 * functions but sends a fixed message instead of a conversation. Listing models is a separate
 * request that returns ids in the form the request path expects.
 */
#include "llm/google_api_provider.h"

#include "llm/json_text.h"

#include <algorithm>
#include <set>

namespace morrowdale {

namespace {

using nlohmann::json;
using Role = GoogleMessage::Role;

const QString kAccount = QStringLiteral("google");
const QString kDefaultModel = QStringLiteral("gemini-2.5-flash");
const QString kModelsPath = QStringLiteral("/v1beta/models");

// convertSchema leaves out members with these names at each object it visits, together with
// everything beneath them.
const std::set<std::string>& unsupportedSchemaKeywords() {
    static const std::set<std::string> keywords{
        "$schema", "$id",   "$ref", "additionalProperties", "definitions", "patternProperties",
        "oneOf",   "anyOf", "not"};
    return keywords;
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

// The brace levels matter: the inner pair becomes an object and json::array wraps it, so "hi"
// gives [{"text":"hi"}].
json textParts(const QString& text) {
    return json::array({{{"text", utf8(text)}}});
}

httpprovider::Headers keyHeaders(const QString& apiKey) {
    return {{"x-goog-api-key", apiKey.toUtf8()}};
}

// The model travels in the path, so only a plain identifier is sent.
LLMOutcome<HttpRequest> post(const QUrl& baseURL, const QString& model, const QString& apiKey,
                             QByteArray body, double timeoutSeconds) {
    // A slash or question mark in the id would change the path or start a query, so the check
    // precedes building the URL. "gemini-2.5-flash" passes and ends up as
    // /v1beta/models/gemini-2.5-flash:generateContent. The refusal message quotes at most 80
    // characters of the id.
    if (model.isEmpty() || !httpprovider::isSafeIdentifier(model))
        return OtherLLMFailure{QStringLiteral("Refused the model id \"%1\": it may hold only "
                                              "letters, digits, '.', '_', ':' and '-'.")
                                   .arg(jsontext::firstCharacters(model, 80))};
    const QUrl url = httpprovider::join(baseURL, QStringLiteral("/v1beta/models/") + model +
                                                     QStringLiteral(":generateContent"));
    return httpprovider::jsonPost(url, keyHeaders(apiKey), std::move(body), timeoutSeconds);
}

} // namespace

QUrl GoogleAPIProvider::defaultBaseURL() {
    static const QUrl url(QStringLiteral("https://generativelanguage.googleapis.com"));
    return url;
}

// Recurses through arrays and objects and returns other values unchanged. The type and nullability
// are gathered first and written last, since a type list can affect both:
// {"type":["string","null"]} becomes {"type":"string","nullable":true}.
json GoogleAPIProvider::convertSchema(const json& value) {
    if (value.is_array()) {
        json converted = json::array();
        for (const json& element : value) converted.push_back(convertSchema(element));
        return converted;
    }
    if (!value.is_object()) return value;

    json converted = json::object();
    bool nullable = false;
    std::optional<json> type;
    if (const auto found = value.find("type"); found != value.end()) {
        if (found->is_array()) {
            std::vector<std::string> names;
            for (const json& element : *found)
                if (element.is_string()) names.push_back(element.get<std::string>());
            if (std::find(names.begin(), names.end(), "null") != names.end()) {
                nullable = true;
                // The first name other than "null" becomes the type, so ["null","integer"] gives
                // "integer". A list holding just "null" has no other name and falls back to
                // "string", still nullable.
                const auto other = std::find_if(names.begin(), names.end(),
                                                [](const std::string& n) { return n != "null"; });
                type = other != names.end() ? *other : std::string("string");
            } else {
                // Without "null" the first name is taken: ["string","integer"] gives "string". A
                // list without any strings is passed on as it was.
                type = names.empty() ? *found : json(names.front());
            }
        } else {
            type = *found;
        }
    }
    // Can turn the flag on but not off, so "nullable": false does not undo a "null" found in the
    // type list.
    if (const auto found = value.find("nullable");
        found != value.end() && found->is_boolean() && found->get<bool>())
        nullable = true;
    for (const auto& [key, member] : value.items()) {
        // "type" and "nullable" are skipped here because their merged values are written after the
        // loop.
        if (key == "type" || key == "nullable" || unsupportedSchemaKeywords().count(key)) continue;
        converted[key] = convertSchema(member);
    }
    if (type) converted["type"] = *type;
    if (nullable) converted["nullable"] = true;
    return converted;
}

QByteArray GoogleAPIProvider::buildBody(const QString& systemPrompt,
                                        const QList<GoogleMessage>& messages,
                                        const std::optional<json>& convertedSchema) {
    json contents = json::array();
    for (const GoogleMessage& message : messages)
        contents.push_back({{"role", message.role == Role::user ? "user" : "model"},
                            {"parts", textParts(message.text)}});
    json body{{"contents", std::move(contents)}};
    // Left out when the prompt is empty, so no instruction with blank text is sent.
    if (!systemPrompt.isEmpty()) body["system_instruction"] = {{"parts", textParts(systemPrompt)}};
    if (convertedSchema)
        body["generationConfig"] = {{"response_mime_type", "application/json"},
                                    {"response_schema", *convertedSchema}};
    return jsontext::write(body);
}

// Failures come from readReply alone. Past that point, missing or oddly shaped fields leave their
// part of the envelope at its default, so a reply without candidates yields empty text and not an
// error.
LLMOutcome<GoogleAPIProvider::ParsedEnvelope>
GoogleAPIProvider::parseEnvelope(int status, const QByteArray& body) {
    auto reply = httpprovider::readReply(status, body, LLMProviderKind::googleAPI,
                                         QStringLiteral("Google returned unparseable JSON."));
    if (!reply) return reply.error();
    const json& object = reply->object;

    ParsedEnvelope envelope;
    envelope.rawText = reply->rawText;
    const auto isObject = [](const json& element) { return element.is_object(); };
    const auto candidates = object.find("candidates");
    // The emptiness test is needed before front(), and also because all_of is true for an empty
    // array.
    if (candidates != object.end() && candidates->is_array() && !candidates->empty() &&
        std::all_of(candidates->begin(), candidates->end(), isObject)) {
        // Further candidates are ignored. The text parts of this one are joined without a
        // separator: "Hel" and "lo" give "Hello", and a part without text adds nothing.
        const json& first = candidates->front();
        const auto content = first.find("content");
        if (content != first.end() && content->is_object()) {
            const auto parts = content->find("parts");
            if (parts != content->end() && parts->is_array() &&
                std::all_of(parts->begin(), parts->end(), isObject))
                for (const json& part : *parts)
                    envelope.freeformText += jsontext::stringAt(part, "text").value_or(QString());
        }
    }
    // Tried whether or not a schema was sent, since this function does not know the request; text
    // that is no JSON object or array leaves the structured output unset.
    if (auto parsed = jsontext::parseContainer(envelope.freeformText.toUtf8()))
        envelope.structuredOutput = jsontext::write(*parsed);
    if (const auto usage = object.find("usageMetadata");
        usage != object.end() && usage->is_object()) {
        envelope.usage.input = jsontext::countAt(*usage, "promptTokenCount");
        envelope.usage.output = jsontext::countAt(*usage, "candidatesTokenCount");
        envelope.usage.cachedInput = jsontext::countAt(*usage, "cachedContentTokenCount");
    }
    return envelope;
}

LLMTurnOutcome GoogleAPIProvider::runTurnNow(const LLMTurnRequest& request) {
    static const httpprovider::TurnSettings settings{LLMProviderKind::googleAPI, kAccount,
                                                     llmsettings::kGoogleModel, kDefaultModel};
    // The turn passed to the builder already ends with the new user message, and the schema
    // arrives converted. The builder's lambda captures the request by reference and reads its
    // timeout from there.
    return runHttpTurn(
        settings, request, GoogleMessage{Role::user, request.userMessage},
        [&](const QString& model, const QString& key, const Turn& turn,
            const std::optional<json>& schema) {
            return post(baseURL_, model, key, buildBody(turn.systemPrompt, turn.messages, schema),
                        request.timeout);
        },
        &GoogleAPIProvider::parseEnvelope,
        [](const ParsedEnvelope& envelope) {
            // Stored under the model role, so that buildBody labels it "model" when a later turn
            // sends the conversation again.
            return GoogleMessage{Role::model, envelope.freeformText};
        },
        &GoogleAPIProvider::convertSchema);
}

LLMOutcome<QStringList> GoogleAPIProvider::listModels(const QString& apiKey,
                                                      double timeoutSeconds) const {
    auto models =
        httpprovider::modelListEntries(baseURL_, kModelsPath, keyHeaders(apiKey), timeoutSeconds,
                                       LLMProviderKind::googleAPI, "models", "name");
    if (!models) return models.error();
    QStringList ids;
    for (const json& entry : *models) {
        // The dereference needs a string "name" in the entry; that field name is passed to
        // modelListEntries above.
        const QString name = *jsontext::stringAt(entry, "name");
        const auto methods = entry.find("supportedGenerationMethods");
        // A model whose method list is missing or not an array is left out, the same as one that
        // does not list generateContent.
        const bool generates =
            methods != entry.end() && methods->is_array() &&
            std::find(methods->begin(), methods->end(), json("generateContent")) != methods->end();
        // "models/" is 7 characters long, so "models/gemini-2.5-flash" becomes "gemini-2.5-flash".
        // The prefix has to go because post adds it again and refuses an id with a slash.
        if (generates) ids.append(name.startsWith(QStringLiteral("models/")) ? name.mid(7) : name);
    }
    return ids;
}

LLMOutcome<LLMDone> GoogleAPIProvider::validateKey(const QString& apiKey, const QString& model,
                                                   double timeoutSeconds) const {
    // Sends one fixed message and caps the answer at one token to keep the check small. It touches
    // no stored conversation. A reply without text still parses, so the tiny limit does not make
    // parseEnvelope fail. A malformed model id is refused by post and reaches acceptsKey as a
    // failure.
    const json body{
        {"contents",
         json::array({{{"role", "user"}, {"parts", textParts(QStringLiteral("say hello"))}}})},
        {"generationConfig", {{"maxOutputTokens", 1}}}};
    return httpprovider::acceptsKey(
        post(baseURL_, model, apiKey, jsontext::write(body), timeoutSeconds),
        &GoogleAPIProvider::parseEnvelope);
}

} // namespace morrowdale
