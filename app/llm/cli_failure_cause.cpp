#include "llm/cli_failure_cause.h"

#include <QRegularExpression>
#include <QStringList>

#include <array>

namespace morrowdale::clicause {

namespace {

using Pattern = QRegularExpression;
constexpr auto kNoCase = QRegularExpression::CaseInsensitiveOption;

// A status code stated as one ("status 429", "HTTP 401", "API Error: 529", "code": 503,
// "429 Too Many Requests"), not any three digits in a text.
int statusIn(const QString& text) {
    static const Pattern stated(
        QStringLiteral("(?:status(?:\\s*code)?|http(?:/[\\d.]+)?|api\\s*error|\"code\")"
                       "[\\s:=\"]{0,3}(\\d{3})\\b"),
        kNoCase);
    static const Pattern named(QStringLiteral("\\b(\\d{3})\\s+(?:too many requests|unauthorized|"
                                              "internal server error|service unavailable|"
                                              "bad gateway|gateway timeout|overloaded)"),
                               kNoCase);
    int best = 0;
    for (const Pattern* pattern : {&stated, &named}) {
        auto matches = pattern->globalMatch(text);
        while (matches.hasNext()) {
            const int code = matches.next().captured(1).toInt();
            if (code == 401 || code == 403 || code == 429 || code >= 500) {
                // The first one a person can act on wins, as for the causes.
                if (best == 0 || code == 401 || code == 403 || (code == 429 && best >= 500))
                    best = code;
            }
        }
    }
    return best;
}

struct Rule {
    Cause cause;
    Pattern words;
};

const std::array<Rule, 5>& rules() {
    static const std::array<Rule, 5> all{{
        {Cause::badKey,
         Pattern(QStringLiteral("invalid[ _-]?(?:x-)?api[ _-]?key|api key not valid|incorrect api "
                                "key|invalid_api_key|authentication_error|api_key_invalid|"
                                "invalid bearer token|invalid authentication|rejected the api key"),
                 kNoCase)},
        {Cause::notSignedIn,
         Pattern(QStringLiteral("not logged in|please run /login|not signed in|please log ?in|"
                                "login required|no credentials|please set an auth method|"
                                "run `?codex login|auth(?:entication)? required|"
                                "missing (?:an )?api key|no api key"),
                 kNoCase)},
        {Cause::rateLimit,
         Pattern(QStringLiteral("rate[ _-]?limit|too many requests|resource[ _]exhausted|"
                                "quota exceeded|exceeded (?:your )?(?:current )?quota|usage limit"),
                 kNoCase)},
        {Cause::overloaded,
         Pattern(QStringLiteral("overloaded|internal server error|service unavailable|"
                                // Codex's words for a 5xx of its service.
                                "experiencing high demand|"
                                "bad gateway|gateway timeout|\\bunavailable\\b|server error|"
                                // Anthropic's type of a server fault; a result's
                                // "terminal_reason":"api_error" names any API error, a refusal too.
                                "\"type\"\\s*:\\s*\"api_error\""),
                 kNoCase)},
        {Cause::network,
         Pattern(QStringLiteral("econnrefused|enotfound|econnreset|etimedout|eai_again|"
                                "fetch failed|connection refused|connection reset|"
                                "error sending request|stream disconnected|unable to connect|"
                                "could not connect|network error|socket hang up|premature close|"
                                // Gemini CLI's words for a reply cut short.
                                "stream ended without a finish reason|"
                                "^\\s*terminated\\s*$|: terminated\\b"),
                 kNoCase | QRegularExpression::MultilineOption)},
    }};
    return all;
}

Cause causeOfStatus(int status) {
    if (status == 401 || status == 403) return Cause::badKey;
    if (status == 429) return Cause::rateLimit;
    return Cause::overloaded;
}

} // namespace

std::optional<Found> find(const QString& text) {
    if (text.trimmed().isEmpty()) return std::nullopt;
    const int status = statusIn(text);
    for (const Rule& rule : rules()) {
        if (!rule.words.match(text).hasMatch()) continue;
        // A sign-in the tool asks for after a 401 is still a sign-in.
        const bool statusFits =
            status != 0 && (causeOfStatus(status) == rule.cause ||
                            (rule.cause == Cause::notSignedIn && (status == 401 || status == 403)));
        return Found{rule.cause, statusFits ? status : 0};
    }
    if (status != 0) return Found{causeOfStatus(status), status};
    return std::nullopt;
}

QString sentence(const QString& tool, const Found& found) {
    const QString http =
        found.status != 0 ? QStringLiteral(" (HTTP %1)").arg(found.status) : QString();
    switch (found.cause) {
    case Cause::rateLimit:
        return QStringLiteral("%1: the model service is rate-limiting requests%2; wait a minute "
                              "and retry.")
            .arg(tool, http);
    case Cause::overloaded:
        return QStringLiteral("%1: the model service is overloaded or failing%2; retry later.")
            .arg(tool, http);
    case Cause::badKey:
        return QStringLiteral("%1: the model service rejected the API key or sign-in%2; sign in "
                              "again or check the key.")
            .arg(tool, http);
    case Cause::notSignedIn:
        return QStringLiteral("%1 is not signed in%2; sign in with the tool in a terminal, then "
                              "retry.")
            .arg(tool, http);
    case Cause::network:
        return QStringLiteral("%1: the model service could not be reached (network); check the "
                              "connection and retry.")
            .arg(tool);
    }
    return QString();
}

QString withoutInternals(const QString& text) {
    static const Pattern frame(QStringLiteral(
        "^\\s*(?:at\\s+\\S.*(?:\\(|file:|node:|<anonymous>|:\\d+:\\d+)|"
        "at\\s+(?:async\\s+)?\\S+\\s*$|file://\\S+|[{}\\[\\]],?\\s*$|\\.\\.\\.\\s*\\d+ "
        "more.*|[\\w$]+:\\s.*,\\s*$)"));
    static const Pattern stamp(
        QStringLiteral("^\\s*\\[?\\d{4}-\\d{2}-\\d{2}[T ]\\d{2}:\\d{2}(?::\\d{2}(?:[.,]\\d+)?)?"
                       "(?:Z|[+-]\\d{2}:?\\d{2})?\\]?\\s*(?:(?:TRACE|DEBUG|INFO|WARN|WARNING|ERROR)"
                       "\\b\\s*(?:[\\w:]+:\\s+)?)?"),
        kNoCase);
    // What the tools say about themselves on every run, failing or not: startup measurements,
    // debug tags and notes on how they read their input.
    static const Pattern chatter(
        QStringLiteral("^\\s*(?:\\[(?:STARTUP|DEBUG|TRACE|INFO)\\]|Reading additional input from "
                       "stdin|Ripgrep is not available|Loaded cached credentials)"),
        kNoCase);
    static const Pattern newline(QStringLiteral("[\\n\\r]"));
    QStringList kept;
    for (QString line : text.split(newline, Qt::SkipEmptyParts)) {
        if (frame.match(line).hasMatch()) continue;
        line.remove(stamp);
        if (chatter.match(line).hasMatch()) continue;
        if (!line.trimmed().isEmpty()) kept.append(line.trimmed());
    }
    return kept.join(u'\n');
}

} // namespace morrowdale::clicause
