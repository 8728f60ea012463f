#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace quillbarrow {
struct Error;
}
using QBError = quillbarrow::Error;

namespace morrowdale {

// Usage events and non-fatal error records, kept only while the user allows it. The recorder is
// started once at launch (`configure`): it makes sure the installation has its random identifier,
// then stays off for good when "telemetry.optOut" reads true. Once on, every event and error
// record is appended as one JSON line to an outbox file in the application data folder
// ("Morrowdale/telemetry/outbox.jsonl", folder 0700, file 0600); nothing is sent anywhere. Before
// `configure` (and for the whole run after an opt-out) events and records are dropped without
// notice. Text values pass through `scrubbed` first, so no path, file name or key reaches the
// outbox even when an error message names one. Safe on any thread; `configure` runs on the GUI
// thread before any other call can find the recorder on.
namespace Telemetry {

// The event vocabulary, in order.
enum class Event {
    appLaunched,
    audioLoaded,
    audioExported,
    projectSaved,
    projectOpened,
    agentAnalyzeStarted, // in the vocabulary, logged by nothing
    agentStepApproved,
    agentStepSkipped,
    agentRefreshPlan,
    toolApplied,
    goalTargetChanged,
    llmProviderSelected
};

inline constexpr const char* kOptOutKey = "telemetry.optOut";
inline constexpr const char* kInstallIDKey = "telemetry.installID";

// "app_launched", "audio_loaded", …
const char* rawName(Event event);

bool isConfigured();
// Starts the recorder unless the user opted out; a second call does nothing.
void configure();
// Stores a new upper-case UUID under "telemetry.installID" when no text is stored there.
void ensureInstallID();

// Appends the event when configured. Parameter values are texts or integers; an event without
// parameters carries no parameter object at all.
void logEvent(Event event, const std::optional<QVariantMap>& parameters = std::nullopt);

// One failed operation: the error's own domain, code and user-facing text.
struct ErrorValue {
    QString domain;
    int code = 0;
    QString description;
};
ErrorValue errorValue(const QBError& error);

// Appends a non-fatal record under `domain` ("audio.decode", "export", …) with the error's code;
// its user info is `userInfo` with "underlying" (the error's text) and "originalDomain" (the
// error's domain) set over any entries of those names.
void recordError(const ErrorValue& error, const QString& domain,
                 const std::optional<QVariantMap>& userInfo = std::nullopt);

// `text` with absolute and home-relative paths, file names and key-like tokens replaced.
QString scrubbed(const QString& text);

// Where the records go for this process.
QString outboxPath();

// Tests only: back to the state of a fresh process (not configured).
void resetForTesting();

} // namespace Telemetry

} // namespace morrowdale
