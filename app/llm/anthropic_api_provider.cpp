/*
 * Runs chat turns against Anthropic's Messages API, lists its models and tests keys. For a turn,
 * runTurnNow hands runHttpTurn a function that builds the request, parseEnvelope to read the
 * reply, and a function that turns the envelope into the assistant's message. When a schema is
 * given, the model is made to answer through a single tool whose input is the structured output.
 * That tool call is kept as message content, so buildBody must pair it with a tool result in the
 * user message that follows.
 */
#include "llm/anthropic_api_provider.h"

#include "llm/json_text.h"

#include <algorithm>

namespace morrowdale {

namespace {

using nlohmann::json;
using Role = AnthropicMessage::Role;

const QString kAccount = QStringLiteral("anthropic");
const QString kDefaultModel = QStringLiteral("claude-opus-4-7");
const QString kMessagesPath = QStringLiteral("/v1/messages");
const QString kModelsPath = QStringLiteral("/v1/models");
constexpr const char* kVersion = "2023-06-01";
// Sent by post along with the one-hour ttl that cacheMarker asks for.
constexpr const char* kBeta = "extended-cache-ttl-2025-04-11";
constexpr int kTurnMaxTokens = 4096;
const char* const kToolName = "step_response";
const char* const kToolDescription = "Return the agent's structured response.";

// Marks the end of a prefix to be cached. A turn carries at most three: on the tool, the system
// prompt and the last assistant message.
json cacheMarker() {
    return {{"type", "ephemeral"}, {"ttl", "1h"}};
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

json toolUseBlock(const AnthropicToolUse& call) {
    // Stored input that does not parse is sent as an empty object, so the call keeps its id and
    // can still be answered.
    std::optional<json> input = jsontext::parseValue(call.inputJSON);
    return {{"type", "tool_use"},
            {"id", utf8(call.id)},
            {"name", utf8(call.name)},
            {"input", input ? *input : json::object()}};
}

json encodeMessage(const AnthropicMessage& message, bool breakpoint,
                   const AnthropicToolUse* answeredCall) {
    json encoded{{"role", message.role == Role::user ? "user" : "assistant"}};
    if (const auto* call = std::get_if<AnthropicToolUse>(&message.content)) {
        json block = toolUseBlock(*call);
        if (breakpoint) block["cache_control"] = cacheMarker();
        encoded["content"] = json::array({block});
        return encoded;
    }
    const QString& text = std::get<QString>(message.content);
    if (answeredCall) {
        // The message after a tool call must answer it before it says anything else.
        encoded["content"] =
            json::array({{{"type", "tool_result"}, {"tool_use_id", utf8(answeredCall->id)}},
                         {{"type", "text"}, {"text", utf8(text)}}});
    } else if (breakpoint) {
        // A cache marker can only sit on a content block, so the text is wrapped in an array here;
        // without a marker a plain string will do.
        encoded["content"] = json::array(
            {{{"type", "text"}, {"text", utf8(text)}, {"cache_control", cacheMarker()}}});
    } else {
        encoded["content"] = utf8(text);
    }
    return encoded;
}

httpprovider::Headers keyHeaders(const QString& apiKey) {
    return {{"x-api-key", apiKey.toUtf8()}, {"anthropic-version", kVersion}};
}

HttpRequest post(const QUrl& baseURL, const QString& apiKey, QByteArray body,
                 double timeoutSeconds) {
    httpprovider::Headers headers = keyHeaders(apiKey);
    headers.append(qMakePair(QByteArray("anthropic-beta"), QByteArray(kBeta)));
    return httpprovider::jsonPost(httpprovider::join(baseURL, kMessagesPath), std::move(headers),
                                  std::move(body), timeoutSeconds);
}

} // namespace

QUrl AnthropicAPIProvider::defaultBaseURL() {
    static const QUrl url(QStringLiteral("https://api.anthropic.com"));
    return url;
}

QByteArray AnthropicAPIProvider::buildBody(const QString& model, const QString& systemPrompt,
                                           const QList<AnthropicMessage>& messages,
                                           const std::optional<json>& schema) {
    // Finds the last assistant message, or -1 when there is none and no message gets a marker.
    // Everything up to it was part of the conversation before this turn, so the cached prefix ends
    // there and the new user text stays outside.
    qsizetype breakpoint = -1;
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        if (messages[i].role == Role::assistant) {
            breakpoint = i;
            break;
        }
    }
    json encoded = json::array();
    const AnthropicToolUse* pendingCall = nullptr;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const AnthropicMessage& message = messages[i];
        const bool isUser = message.role == Role::user;
        encoded.push_back(encodeMessage(message, i == breakpoint, isUser ? pendingCall : nullptr));
        // Remembers a tool call for exactly one step. With user, assistant call, user, it is set
        // at index 1, answered at index 2 and then cleared. The pointer refers into messages,
        // which must not change during the loop.
        pendingCall = isUser ? nullptr : std::get_if<AnthropicToolUse>(&message.content);
    }
    json body{{"model", utf8(model)},
              {"max_tokens", kTurnMaxTokens},
              {"system", json::array({{{"type", "text"},
                                       {"text", utf8(systemPrompt)},
                                       {"cache_control", cacheMarker()}}})},
              {"messages", std::move(encoded)}};
    // Naming the tool in tool_choice forces the model to call it, so the reply comes as input
    // shaped by the schema. Both places must use the same name.
    if (schema) {
        body["tools"] = json::array({{{"name", kToolName},
                                      {"description", kToolDescription},
                                      {"input_schema", *schema},
                                      {"cache_control", cacheMarker()}}});
        body["tool_choice"] = {{"type", "tool"}, {"name", kToolName}};
    }
    return jsontext::write(body);
}

LLMOutcome<AnthropicAPIProvider::ParsedEnvelope>
AnthropicAPIProvider::parseEnvelope(int status, const QByteArray& body) {
    auto reply = httpprovider::readReply(status, body, LLMProviderKind::anthropicAPI,
                                         QStringLiteral("Anthropic returned unparseable JSON."));
    if (!reply) return reply.error();
    const json& object = reply->object;

    ParsedEnvelope envelope;
    envelope.rawText = reply->rawText;
    std::optional<AnthropicToolUse> call;
    const auto content = object.find("content");
    // A single block that is not an object makes the whole content unusable; the envelope then has
    // no text and no call, but usage is still read.
    const bool blocksUsable = content != object.end() && content->is_array() &&
                              std::all_of(content->begin(), content->end(),
                                          [](const json& block) { return block.is_object(); });
    if (blocksUsable) {
        for (const json& block : *content) {
            const std::optional<QString> type = jsontext::stringAt(block, "type");
            if (type == QStringLiteral("tool_use")) {
                const auto id = jsontext::stringAt(block, "id");
                const auto name = jsontext::stringAt(block, "name");
                // The test for "input" must come before the lookup below, because operator[] on a
                // const json object requires the key to exist.
                if (!block.contains("input") || !id || !name) continue;
                const json& input = block["input"];
                const QByteArray written = input.is_object() || input.is_array()
                                               ? jsontext::write(input)
                                               : QByteArray("{}");
                // If the reply holds several usable calls, the last one wins.
                call = AnthropicToolUse{*id, *name, written};
            } else if (type == QStringLiteral("text")) {
                if (auto text = jsontext::stringAt(block, "text")) envelope.freeformText += *text;
            }
        }
    }
    if (const auto usage = object.find("usage"); usage != object.end() && usage->is_object()) {
        // The service counts cached input apart from "input_tokens"; the price list counts every
        // input token in `input`.
        envelope.usage.cachedInput = jsontext::countAt(*usage, "cache_read_input_tokens");
        envelope.usage.cacheWrite = jsontext::countAt(*usage, "cache_creation_input_tokens");
        // With 10 fresh, 2000 cache-read and 300 cache-written tokens, input becomes 2310, so the
        // two cache counts are parts of it and must not be added again.
        envelope.usage.input = jsontext::countAt(*usage, "input_tokens") +
                               envelope.usage.cachedInput + envelope.usage.cacheWrite;
        envelope.usage.output = jsontext::countAt(*usage, "output_tokens");
    }
    // A call takes precedence over text as the message to remember, since the next request has to
    // answer its id. Any text beside it survives only in freeformText.
    if (call) {
        envelope.structuredOutput = call->inputJSON;
        envelope.assistantContent = *call;
    } else {
        envelope.assistantContent = envelope.freeformText;
    }
    return envelope;
}

LLMTurnOutcome AnthropicAPIProvider::runTurnNow(const LLMTurnRequest& request) {
    static const httpprovider::TurnSettings settings{LLMProviderKind::anthropicAPI, kAccount,
                                                     llmsettings::kAnthropicModel, kDefaultModel};
    return runHttpTurn(
        settings, request, AnthropicMessage{Role::user, request.userMessage},
        [&](const QString& model, const QString& key, const Turn& turn,
            const std::optional<json>& schema) {
            return post(baseURL_, key, buildBody(model, turn.systemPrompt, turn.messages, schema),
                        request.timeout);
        },
        &AnthropicAPIProvider::parseEnvelope,
        [](const ParsedEnvelope& envelope) {
            return AnthropicMessage{Role::assistant, envelope.assistantContent};
        });
}

LLMOutcome<QStringList> AnthropicAPIProvider::listModels(const QString& apiKey,
                                                         double timeoutSeconds) const {
    auto data =
        httpprovider::modelListEntries(baseURL_, kModelsPath, keyHeaders(apiKey), timeoutSeconds,
                                       LLMProviderKind::anthropicAPI, "data", "id");
    if (!data) return data.error();
    // The id is dereferenced without a test below, which relies on modelListEntries, given "id" as
    // its key, to return only entries that have one. A missing creation time becomes an empty
    // string.
    QList<std::pair<QString, QString>> entries; // id, creation time
    for (const json& entry : *data)
        entries.append({*jsontext::stringAt(entry, "id"),
                        jsontext::stringAt(entry, "created_at").value_or(QString())});
    return httpprovider::newestFirst(std::move(entries));
}

// Sends a real message, capped at one token to keep the cost small, so the model name is tried
// together with the key. The reply goes through the same parser as a normal turn.
LLMOutcome<LLMDone> AnthropicAPIProvider::validateKey(const QString& apiKey, const QString& model,
                                                      double timeoutSeconds) const {
    const json body{{"model", utf8(model)},
                    {"max_tokens", 1},
                    {"messages", json::array({{{"role", "user"}, {"content", "say hello"}}})}};
    return httpprovider::acceptsKey(post(baseURL_, apiKey, jsontext::write(body), timeoutSeconds),
                                    &AnthropicAPIProvider::parseEnvelope);
}

} // namespace morrowdale
