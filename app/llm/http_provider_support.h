#pragma once

#include "llm/http_client.h"
#include "llm/llm_provider.h"
#include "llm/pricing_table.h"
#include "llm/secrets_store.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>

// What the three HTTP API providers share: the key and model choice of a turn, the schema cache,
// sending with the common failure mapping and the first steps of reading a reply.
namespace morrowdale::httpprovider {

// The stored key of `account`; none when absent or empty.
std::optional<QString> storedKey(const KeychainStore& keychain, const QString& account);

// The model stored under `settingsKey`, else the turn's model, else `fallback`.
QString chooseModel(const char* settingsKey, const std::optional<QString>& model,
                    const QString& fallback);

// Whether `id` may stand in a request path or an argument list: letters, digits, ".", "_", ":"
// and "-", not starting with "-".
bool isSafeIdentifier(const QString& id);

// `base` with `path` appended to its path.
QUrl join(const QUrl& base, const QString& path);

// The last schema text seen and its parsed (and possibly converted) tree. Safe on any thread.
class SchemaCache {
  public:
    using Convert = std::function<nlohmann::json(const nlohmann::json&)>;
    // The tree of `text` (a JSON object or list), parsed and converted once per distinct text in
    // a row; the reader's error otherwise.
    LLMOutcome<nlohmann::json> parsed(const QString& text, const Convert& convert = {});
    // The same for a turn's optional schema; none when the turn has none.
    LLMOutcome<std::optional<nlohmann::json>> parsedIfGiven(const std::optional<QString>& text,
                                                            const Convert& convert = {});
    // How many times a text was parsed (tests).
    int parseCount() const;

  private:
    mutable std::mutex mutex_;
    std::optional<std::pair<QString, nlohmann::json>> cache_;
    int parses_ = 0;
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

// A POST of the JSON `body` to `url`, with the headers that carry the key.
HttpRequest jsonPost(const QUrl& url, Headers keyHeaders, QByteArray body, double timeoutSeconds);
// The ids of a model list, newest `stamp` first; ids of equal stamps keep the list's order.
template <typename Stamp> QStringList newestFirst(QList<std::pair<QString, Stamp>> entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    QStringList ids;
    for (const auto& entry : entries) ids.append(entry.first);
    return ids;
}

// Sends `request` and waits. A response with any status is returned; a transport failure becomes
// timeout (our deadline) or apiError with the system's text, a cancelled request a failure
// saying so.
LLMOutcome<HttpResponse> sendConverted(HttpRequest request);
// The same for the model lists, whose transport failures pass through unconverted.
LLMOutcome<HttpResponse> sendUnconverted(HttpRequest request);

// Whether a service accepts a key: the one-token request `request` is sent (transport failures
// converted) and its reply read by `parse`, whose failure is the answer.
template <typename Parse>
LLMOutcome<LLMDone> acceptsKey(LLMOutcome<HttpRequest> request, Parse parse) {
    if (!request) return request.error();
    auto sent = sendConverted(std::move(request).value());
    if (!sent) return sent.error();
    auto envelope = parse(*sent->status, sent->body);
    if (!envelope) return envelope.error();
    return LLMDone{};
}

// A reply read for a turn when the answer is one text: the text, that text as JSON with sorted keys
// when it is a JSON object or list, the token counts and the whole body.
struct TextEnvelope {
    std::optional<QByteArray> structuredOutput;
    QString freeformText;
    PricingTable::Usage usage;
    QString rawText; // empty when the body is not UTF-8
};

// A 2xx reply's JSON object and body text, or the error of the status: 401 and 403 reject the
// key, and so does a 4xx whose error says the key was refused (Google's 400 API_KEY_INVALID);
// another status outside 200–299 is "HTTP <status>: " with the service's error message or the
// start of a text body (a web page is named, not quoted); a 2xx body that is no JSON object is
// `unparseable`.
struct ReplyBody {
    nlohmann::json object;
    QString rawText; // the body as UTF-8, empty when it is not
};
LLMOutcome<ReplyBody> readReply(int status, const QByteArray& body, LLMProviderKind kind,
                                const QString& unparseable);

// The entries of a model list: a GET of `path` under `baseURL` with the headers that carry the key
// (transport failures pass through unconverted); a refused key (as for `readReply`) is
// invalidAPIKey, other statuses
// outside 200–299 fail as "HTTP <status> from <path>"; returns the list under `listKey` of the
// reply's object, each entry an object holding the string `idKey`; anything else is a decoding
// failure.
LLMOutcome<nlohmann::json> modelListEntries(const QUrl& baseURL, const QString& path,
                                            Headers keyHeaders, double timeoutSeconds,
                                            LLMProviderKind kind, const char* listKey,
                                            const char* idKey);

} // namespace morrowdale::httpprovider
