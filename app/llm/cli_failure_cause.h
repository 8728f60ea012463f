#pragma once

#include <QString>

#include <optional>

// Why a command-line tool got no answer from its model service, read from what the tool printed
// (its error stream, its events, its last words), and the one sentence the user reads for it.
// The tools word the same failures differently and bury them in retry notes, stack traces and
// timestamped log lines; the user needs the cause, the log keeps the rest.
namespace morrowdale::clicause {

enum class Cause { rateLimit, overloaded, badKey, notSignedIn, network };

struct Found {
    Cause cause;
    int status = 0; // the HTTP status the text names with the cause, 0 when none

    bool operator==(const Found&) const = default;
};

// The cause `text` names, if any. A text naming several (a 429 answered by a retry that then
// could not connect) gives the one a person can act on first: a key or a sign-in before a rate
// limit or an overload before the network.
std::optional<Found> find(const QString& text);

// "<tool>: the model service is rate-limiting requests (HTTP 429)." and so on: the tool, the
// cause and what to do about it, in one sentence.
QString sentence(const QString& tool, const Found& found);

// `text` without what only a developer reads: stack frames ("at f (file:///…:1:2)", the lines of
// a printed error object), leading timestamps and log levels, the tools' chatter about their own
// start ("[STARTUP] …", "Reading additional input from stdin…"), and lines left blank by that.
QString withoutInternals(const QString& text);

} // namespace morrowdale::clicause
