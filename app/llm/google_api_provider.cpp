#include "llm/google_api_provider.h"

#include "llm/http_turn.h"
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

const std::set<std::string>& unsupportedSchemaKeywords() {
    static const std::set<std::string> keywords{
        "$schema", "$id",   "$ref", "additionalProperties", "definitions", "patternProperties",
        "oneOf",   "anyOf", "not"};
    return keywords;
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

json textParts(const QString& text) {
    return json::array({{{"text", utf8(text)}}});
}

} // namespace

QUrl GoogleAPIProvider::defaultBaseURL() {
    static const QUrl url(QStringLiteral("https://generativelanguage.googleapis.com"));
    return url;
}

GoogleAPIProvider::GoogleAPIProvider(QUrl baseURL, KeychainStore keychain)
    : HttpAPIProvider(std::move(baseURL), std::move(keychain)) {}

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
                const auto other = std::find_if(names.begin(), names.end(),
                                                [](const std::string& n) { return n != "null"; });
                type = other != names.end() ? *other : std::string("string");
            } else {
                type = names.empty() ? *found : json(names.front());
            }
        } else {
            type = *found;
        }
    }
    if (const auto found = value.find("nullable");
        found != value.end() && found->is_boolean() && found->get<bool>())
        nullable = true;
    for (const auto& [key, member] : value.items()) {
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
    if (!systemPrompt.isEmpty()) body["system_instruction"] = {{"parts", textParts(systemPrompt)}};
    if (convertedSchema)
        body["generationConfig"] = {{"response_mime_type", "application/json"},
                                    {"response_schema", *convertedSchema}};
    return jsontext::write(body);
}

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
    if (candidates != object.end() && candidates->is_array() && !candidates->empty() &&
        std::all_of(candidates->begin(), candidates->end(), isObject)) {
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

LLMOutcome<HttpRequest> GoogleAPIProvider::post(const QString& model, const QString& apiKey,
                                                const QByteArray& body,
                                                double timeoutSeconds) const {
    if (model.isEmpty() || !httpprovider::isSafeIdentifier(model))
        return OtherLLMFailure{QStringLiteral("Refused the model id \"%1\": it may hold only "
                                              "letters, digits, '.', '_', ':' and '-'.")
                                   .arg(jsontext::firstCharacters(model, 80))};
    HttpRequest request;
    request.method = "POST";
    request.url = httpprovider::join(baseURL_, QStringLiteral("/v1beta/models/") + model +
                                                   QStringLiteral(":generateContent"));
    request.headers = {{"Content-Type", "application/json"}, {"x-goog-api-key", apiKey.toUtf8()}};
    request.body = body;
    request.timeoutSeconds = timeoutSeconds;
    return request;
}

LLMTurnOutcome GoogleAPIProvider::runTurnNow(const LLMTurnRequest& request) {
    static const httpprovider::TurnSettings settings{LLMProviderKind::googleAPI, kAccount,
                                                     llmsettings::kGoogleModel, kDefaultModel};
    return httpprovider::runTurn(
        settings, keychain_, stateStore_, request, GoogleMessage{Role::user, request.userMessage},
        [&](const QString& model, const QString& key,
            const ConversationStore<GoogleMessage>::Turn& turn) -> LLMOutcome<HttpRequest> {
            auto schema =
                schemaCache_.parsedIfGiven(request.jsonSchema, &GoogleAPIProvider::convertSchema);
            if (!schema) return schema.error();
            return post(model, key, buildBody(turn.systemPrompt, turn.messages, *schema),
                        request.timeout);
        },
        &GoogleAPIProvider::parseEnvelope,
        [](const ParsedEnvelope& envelope) {
            return GoogleMessage{Role::model, envelope.freeformText};
        });
}

LLMOutcome<QStringList> GoogleAPIProvider::listModels(const QString& apiKey,
                                                      double timeoutSeconds) const {
    HttpRequest request;
    request.url = httpprovider::join(baseURL_, kModelsPath);
    request.headers = {{"x-goog-api-key", apiKey.toUtf8()}};
    request.timeoutSeconds = timeoutSeconds;
    auto models = httpprovider::modelListEntries(std::move(request), LLMProviderKind::googleAPI,
                                                 kModelsPath, "models", "name");
    if (!models) return models.error();
    QStringList ids;
    for (const json& entry : *models) {
        const QString name = *jsontext::stringAt(entry, "name");
        const auto methods = entry.find("supportedGenerationMethods");
        const bool generates =
            methods != entry.end() && methods->is_array() &&
            std::find(methods->begin(), methods->end(), json("generateContent")) != methods->end();
        if (generates) ids.append(name.startsWith(QStringLiteral("models/")) ? name.mid(7) : name);
    }
    return ids;
}

LLMOutcome<LLMDone> GoogleAPIProvider::validateKey(const QString& apiKey, const QString& model,
                                                   double timeoutSeconds) const {
    const json body{
        {"contents",
         json::array({{{"role", "user"}, {"parts", textParts(QStringLiteral("say hello"))}}})},
        {"generationConfig", {{"maxOutputTokens", 1}}}};
    auto httpRequest = post(model, apiKey, jsontext::write(body), timeoutSeconds);
    if (!httpRequest) return httpRequest.error();
    auto sent = httpprovider::sendConverted(std::move(httpRequest).value());
    if (!sent) return sent.error();
    auto envelope = parseEnvelope(*sent->status, sent->body);
    if (!envelope) return envelope.error();
    return LLMDone{};
}

} // namespace morrowdale
