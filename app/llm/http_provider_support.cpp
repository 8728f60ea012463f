/*
 * Turns HTTP exchanges into the outcomes the providers work with. In a turn the key and model are
 * chosen, a request is built and sent, the caller blocks until the client's future finishes, and
 * the reply is sorted by status before its JSON is used. Both readers of replies test for a
 * refused key first, then a busy or failing service, then other statuses outside 200–299, so a
 * reply that fits two tests gets the earlier answer. SchemaCache keeps the last parsed schema
 * between calls, guarded by its mutex.
 */
#include "llm/http_provider_support.h"

#include "base/app_settings.h"
#include "llm/cli_failure_cause.h"
#include "llm/json_text.h"
#include "llm/llm_provider_kind.h"

#include <QRegularExpression>

namespace morrowdale::httpprovider {

// An empty stored key counts as none, so runTurn stops with a missing-key error before a request
// is built.
std::optional<QString> storedKey(const KeychainStore& keychain, const QString& account) {
    std::optional<QString> key = keychain.read(account);
    if (!key || key->isEmpty()) return std::nullopt;
    return key;
}

QString chooseModel(const char* settingsKey, const std::optional<QString>& model,
                    const QString& fallback) {
    // The setting wins even over a model named by the turn; the fallback serves when both are
    // absent.
    if (auto stored = AppSettings().stringValue(QString::fromLatin1(settingsKey))) return *stored;
    return model.value_or(fallback);
}

bool isSafeIdentifier(const QString& id) {
    // The lookahead refuses a leading "-", which a command line could take for an option: "a-1.5"
    // matches, "-a" and "a/b" do not.
    static const QRegularExpression allowed(QStringLiteral("^(?!-)[A-Za-z0-9._:-]*$"));
    return allowed.match(id).hasMatch();
}

QUrl join(const QUrl& base, const QString& path) {
    QUrl url = base;
    QString basePath = base.path();
    // One trailing slash is dropped so that /v1/ and /models give /v1/models. The path must bring
    // its own leading slash; a query on the base is kept.
    if (basePath.endsWith(u'/')) basePath.chop(1);
    url.setPath(basePath + path);
    return url;
}

LLMOutcome<nlohmann::json> SchemaCache::parsed(const QString& text, const Convert& convert) {
    // Held through parsing and conversion: threads asking for the same text at once parse it once,
    // and the conversion must not call back into this cache, as the mutex is not recursive.
    std::lock_guard lock(mutex_);
    // The text alone is the key, so one cache must be used with one conversion; a second one would
    // be handed the first one's tree.
    if (cache_ && cache_->first == text) return cache_->second;
    ++parses_;
    const QByteArray bytes = text.toUtf8();
    std::optional<nlohmann::json> tree = jsontext::parseContainer(bytes);
    // A failure is not stored: the earlier entry stays, and the same bad text is parsed and
    // counted again next time.
    if (!tree) return OtherLLMFailure{jsontext::containerParseError(bytes)};
    nlohmann::json value = convert ? convert(*tree) : std::move(*tree);
    cache_.emplace(text, value);
    return value;
}

LLMOutcome<std::optional<nlohmann::json>>
SchemaCache::parsedIfGiven(const std::optional<QString>& text, const Convert& convert) {
    // No schema is a success holding an empty optional, distinct from a schema that fails to
    // parse.
    if (!text) return std::optional<nlohmann::json>();
    auto tree = parsed(*text, convert);
    if (!tree) return tree.error();
    return std::optional<nlohmann::json>(std::move(tree).value());
}

int SchemaCache::parseCount() const {
    std::lock_guard lock(mutex_);
    return parses_;
}

// The request is not cancellable yet: cancelAll can end it once runTurn has filled in
// cancellableFrom.
HttpRequest jsonPost(const QUrl& url, Headers keyHeaders, QByteArray body, double timeoutSeconds) {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    request.headers.append(std::move(keyHeaders));
    request.body = std::move(body);
    request.timeoutSeconds = timeoutSeconds;
    return request;
}

LLMOutcome<HttpResponse> sendConverted(HttpRequest request) {
    // Blocks the calling thread, so it must not run on the network thread, which has to finish the
    // future.
    HttpResponse response = HttpClient::shared().send(std::move(request)).result();
    // Cancelled and timed-out responses have no status either, so they are picked out before the
    // general test. What gets past all three has a status, which callers dereference unchecked.
    if (response.cancelled) return OtherLLMFailure{response.transportError};
    if (response.timedOut) return LLMError::timeout();
    if (!response.isResponse()) return LLMError::apiError(response.transportError);
    return response;
}

LLMOutcome<HttpResponse> sendUnconverted(HttpRequest request) {
    HttpResponse response = HttpClient::shared().send(std::move(request)).result();
    // Timeouts and cancels end here too, told apart by their text alone.
    if (!response.isResponse()) return OtherLLMFailure{response.transportError};
    return response;
}

namespace {

constexpr int kQuotedBodyCharacters = 200;
// The statuses of a failing service: the standard 5xx ones up to Anthropic's 529 (overloaded);
// the nonstandard ones above are a proxy's own, quoted as they come.
constexpr int kLastServiceFailureStatus = 529;

// Whether the error object of a reply says the key was refused, whatever the status: Google
// answers a bad key with 400 and a reason of API_KEY_INVALID, where the others answer 401.
bool rejectsKey(const nlohmann::json& error) {
    if (!error.is_object()) return false;
    // Values that are not strings are passed over, so a numeric code is neither a match nor an
    // error.
    for (const char* key : {"status", "type", "code"})
        if (const auto value = jsontext::stringAt(error, key))
            if (*value == QStringLiteral("UNAUTHENTICATED") ||
                *value == QStringLiteral("authentication_error") ||
                *value == QStringLiteral("invalid_api_key"))
                return true;
    const auto details = error.find("details");
    if (details == error.end() || !details->is_array()) return false;
    for (const nlohmann::json& detail : *details)
        if (jsontext::stringAt(detail, "reason") == QStringLiteral("API_KEY_INVALID")) return true;
    return false;
}

// What a reply outside 200–299 says: the service's error message, or the start of a plain text
// body; a web page (a proxy's or a gateway's) is named as one, never quoted.
QString statusText(int status, const std::optional<nlohmann::json>& json, const QString& rawText) {
    if (json && json->is_object()) {
        // An error that is a plain string, or has no message, falls through to the raw body.
        const auto error = json->find("error");
        if (error != json->end())
            if (auto message = jsontext::stringAt(*error, "message"))
                return QStringLiteral("HTTP %1: %2").arg(status).arg(*message);
    }
    const QString body = rawText.trimmed();
    if (body.startsWith(u'<'))
        return QStringLiteral("HTTP %1: the service answered with a web page instead of its "
                              "reply")
            .arg(status);
    if (body.isEmpty()) return QStringLiteral("HTTP %1").arg(status);
    // The service's text goes in last, as a later arg would fill in any "%1" it happened to
    // contain.
    return QStringLiteral("HTTP %1: %2")
        .arg(status)
        .arg(jsontext::shortened(body.section(u'\n', 0, 0), kQuotedBodyCharacters));
}

// A refusal the user can only wait out: too many requests, a spent quota, or the service
// failing. Its cause comes first in the words the command-line tools' failures use, the
// service's own words after it.
bool isServiceTrouble(int status) {
    return status == 429 || (status >= 500 && status <= kLastServiceFailureStatus);
}

LLMError serviceTrouble(int status, LLMProviderKind kind, const QString& said) {
    const clicause::Cause cause =
        status == 429 ? clicause::Cause::rateLimit : clicause::Cause::overloaded;
    QString sentence = clicause::sentence(llmkind::displayName(kind), {cause, status});
    if (!said.isEmpty())
        sentence += QStringLiteral(" The service said: ") +
                    jsontext::shortened(said, kQuotedBodyCharacters);
    return LLMError::serviceFailed(sentence);
}

// The service's own words for a refusal: its error message, or the first line of a plain text
// body; none for an empty body or a web page.
QString serviceWords(const std::optional<nlohmann::json>& json, const QString& rawText) {
    // A message that is present but blank gives no words; the raw body is not tried then.
    if (json && json->is_object()) {
        const auto error = json->find("error");
        if (error != json->end())
            if (auto message = jsontext::stringAt(*error, "message")) return message->trimmed();
    }
    const QString body = rawText.trimmed();
    if (body.startsWith(u'<')) return QString();
    return body.section(u'\n', 0, 0).trimmed();
}

bool rejectsKey(int status, const std::optional<nlohmann::json>& json) {
    if (status == 401 || status == 403) return true;
    // Outside 4xx the error object is not consulted: a 500 whose error type is
    // authentication_error stays service trouble.
    if (status < 400 || status > 499 || !json || !json->is_object()) return false;
    const auto error = json->find("error");
    return error != json->end() && rejectsKey(*error);
}

} // namespace

LLMOutcome<ReplyBody> readReply(int status, const QByteArray& body, LLMProviderKind kind,
                                const QString& unparseable) {
    ReplyBody reply;
    reply.rawText = jsontext::decodeUTF8(body).value_or(QString());
    std::optional<nlohmann::json> json = jsontext::parseValue(body);
    // Comes before the service test, so a 429 whose error code is invalid_api_key is reported as a
    // refused key, not as something to wait out.
    if (rejectsKey(status, json)) return LLMError::invalidAPIKey(kind);
    if (isServiceTrouble(status))
        return serviceTrouble(status, kind, serviceWords(json, reply.rawText));
    // Redirects land here too, because the client does not follow them.
    if (status < 200 || status > 299)
        return LLMError::apiError(statusText(status, json, reply.rawText));
    if (!json || !json->is_object()) return LLMError::malformedEnvelope(unparseable);
    reply.object = std::move(*json);
    return reply;
}

LLMOutcome<nlohmann::json> modelListEntries(const QUrl& baseURL, const QString& path,
                                            Headers keyHeaders, double timeoutSeconds,
                                            LLMProviderKind kind, const char* listKey,
                                            const char* idKey) {
    HttpRequest request;
    request.url = join(baseURL, path);
    request.headers = std::move(keyHeaders);
    request.timeoutSeconds = timeoutSeconds;
    auto sent = sendUnconverted(std::move(request));
    if (!sent) return sent.error();
    const int status = *sent->status;
    const std::optional<nlohmann::json> reply = jsontext::parseValue(sent->body);
    if (rejectsKey(status, reply)) return LLMError::invalidAPIKey(kind);
    // With no raw text passed, the words can come only from a JSON error message.
    if (isServiceTrouble(status)) return serviceTrouble(status, kind, serviceWords(reply, {}));
    if (status < 200 || status > 299)
        return LLMError::apiError(QStringLiteral("HTTP %1 from %2").arg(status).arg(path));
    // The contains test must precede the brackets, which on a const object require the key to
    // exist.
    if (!reply || !reply->is_object() || !reply->contains(listKey) || !(*reply)[listKey].is_array())
        return OtherLLMFailure{QStringLiteral("The model list has no \"%1\" list.").arg(listKey)};
    // One entry without the id text fails the whole list, while an empty list passes.
    for (const nlohmann::json& entry : (*reply)[listKey])
        if (!jsontext::stringAt(entry, idKey))
            return OtherLLMFailure{
                QStringLiteral("A model of the list has no \"%1\" text.").arg(idKey)};
    return (*reply)[listKey];
}

} // namespace morrowdale::httpprovider
