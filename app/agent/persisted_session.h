#pragma once

#include "agent/agent_values.h"
#include "base/result.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <optional>

namespace morrowdale {

// The on-disk record of one agent session: "<sessions root>/<SESSION-ID>/session.json", rewritten
// in full on every save. The record is pretty-printed JSON with the keys of every object sorted,
// dates as ISO 8601 in whole UTC seconds ("2025-03-14T09:26:53Z") and absent optional fields left
// out. A save writes "session.json.tmp" beside the record and renames it over the record in one
// step, so a crash or a full disk leaves the previous record or the new one, never neither. The
// agent runtime builds and saves records from its own executor; saves of one runtime never
// overlap. A plain value.
struct PersistedSession {
    int64_t version = 1;
    QUuid sessionID = QUuid::createUuid();
    std::optional<QString> llmSessionID;
    QString sourceURL; // absolute URL text
    AgentGoal goal;
    nlohmann::json turns = nlohmann::json::array(); // the agent's history entries
    double budgetUSDSpent = 0.0;
    QDateTime createdAt;
    QDateTime updatedAt;
    bool finalized = false;
    std::optional<QString> lastExportURL;

    bool operator==(const PersistedSession&) const = default;

    // The upper-case 8-4-4-4-12 form used for the folder and the "sessionID" value.
    QString sessionIDText() const;
    // The record's JSON text; fails when a number is not finite.
    Result<QByteArray, Failure> encode() const;
    // A record from its JSON text (the same keys and date form), or why it does not read.
    static Result<PersistedSession, Failure> decode(QByteArrayView json);

    // Writes the record to its place, creating the folders; fails with the file system's or the
    // encoder's text on the first failure.
    static Result<void, Failure> save(const PersistedSession& session);
    // "<application data folder>/Morrowdale/Sessions"; empty when the system names no data
    // folder. Not created here.
    static QString sessionsDirectory();
    // "<sessions root>/<SESSION-ID>/session.json".
    QString recordPath() const;
};

} // namespace morrowdale
