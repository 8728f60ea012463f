#pragma once

#include <QString>

#include <optional>

// Why a command-line tool got no answer from its model service, read from what the tool printed
// (its error stream, its events, its last words), and the one sentence the user reads for it.
// The tools word the same failures differently and bury them in retry notes, stack traces and
// timestamped log lines; the user needs the cause, the log keeps the rest.
namespace morrowdale::clicause {

// rateLimit: too many requests or a spent quota; overloaded: the service failing (5xx);
// badKey, notSignedIn: the credentials; badReply: the service answered with something that is no
// model reply (a web page, broken or absurdly deep JSON); stalled: the service took the request
// and stopped answering (no reply in time, a reply cut short); network: it could not be reached.
enum class Cause { rateLimit, overloaded, badKey, notSignedIn, badReply, stalled, network };

struct Found {
    Cause cause;
    int status = 0; // the HTTP status the text names with the cause, 0 when none

    bool operator==(const Found&) const = default;
};

// The cause `text` names, if any. A text naming several (a 429 answered by a retry that then
// could not connect) gives the one a person can act on first: a key or a sign-in before a rate
// limit or an overload, then a reply the tool could not read, then the network.
std::optional<Found> find(const QString& text);

// "<tool>: the model service is rate-limiting requests (HTTP 429)." and so on: the tool, the
// cause and what to do about it, in one sentence.
QString sentence(const QString& tool, const Found& found);

// `text` without what only a developer reads: stack frames ("at f (file:///…:1:2)", the lines of
// a printed error object), leading timestamps and log levels, the tools' chatter about their own
// start ("[STARTUP] …", "Reading additional input from stdin…"), and lines left blank by that.
QString withoutInternals(const QString& text);

// `text` (already without internals) without what a tool says to its own user rather than about
// the failure: warnings about the terminal or its set-up, tips and advice ("To review requests
// yourself, run this turn from the TUI."), bulleted hints.
QString withoutAdvice(const QString& text);

} // namespace morrowdale::clicause
