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

constexpr auto kLines = kNoCase | QRegularExpression::MultilineOption;

// In the order a cause wins when a text names several: the network's definite words come before
// the service stalling ("stream disconnected … error sending request" could not connect), and a
// bare "fetch failed" (undici's wrapper of any cause) only when nothing more definite was said.
const std::array<Rule, 8>& rules() {
    static const std::array<Rule, 8> all{{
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
                                // Google's sentence for a 429: "Resource has been exhausted
                                // (e.g. check quota)."
                                "resource (?:has been |was )?exhausted|check quota|"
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
        {Cause::badReply,
         Pattern(QStringLiteral(
                     // Node's JSON reader on a web page ("Unexpected token '<', "<html>"…")
                     // or a cut text, and its stack on JSON nested absurdly deep.
                     "unexpected token|is not valid json|unexpected end of json|"
                     "maximum call stack size exceeded|"
                     // Rust's readers (Codex): serde's words and reqwest's.
                     "error decoding response body|expected value at line \\d+|"
                     "recursion limit exceeded|"
                     "invalid json|malformed json|json parse error|"
                     "(?:failed|unable) to parse (?:the )?(?:json|response|reply)"),
                 kNoCase)},
        {Cause::network,
         Pattern(QStringLiteral("econnrefused|enotfound|econnreset|etimedout|eai_again|"
                                "connection refused|connection reset|connection error|"
                                "error sending request|unable to connect|could not connect|"
                                "failed to connect|network error|network is unreachable|"
                                "no route to host|getaddrinfo|dns error|failed to lookup address"),
                 kNoCase)},
        {Cause::stalled,
         Pattern(QStringLiteral("headers timeout|body timeout|und_err_(?:headers|body)_timeout|"
                                "idle timeout|request timed out|timed out waiting|"
                                "deadline exceeded|stream disconnected|socket hang up|"
                                "premature close|"
                                // Gemini CLI's words for a reply cut short.
                                "stream ended without a finish reason|"
                                "^\\s*terminated\\s*$|: terminated\\b"),
                 kLines)},
        {Cause::network, Pattern(QStringLiteral("fetch failed"), kNoCase)},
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
    case Cause::badReply:
        return QStringLiteral("%1: the model service answered with something that is not a "
                              "model reply%2; retry later.")
            .arg(tool, http);
    case Cause::stalled:
        return QStringLiteral("%1: the model service stopped answering (no reply in time, or a "
                              "reply cut short); retry later.")
            .arg(tool);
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

QString withoutAdvice(const QString& text) {
    // Warnings about the terminal or the set-up ("Warning: 256-color support not detected…",
    // "WARNING: proceeding, even though…"), tips, and the bulleted advice of a tool's own
    // interface ("- To review requests yourself, run this turn from the TUI.").
    static const Pattern advice(
        QStringLiteral("^\\s*(?:warn(?:ing)?\\b|tip\\b|hint\\b|note:|[-*\\x{2022}]\\s|"
                       "to (?:review|change|use|continue|fix|enable|disable|see|set|run)\\b)"),
        kNoCase);
    QStringList kept;
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts))
        if (!advice.match(line).hasMatch()) kept.append(line);
    return kept.join(u'\n');
}

} // namespace morrowdale::clicause
