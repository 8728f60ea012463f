/*
 * Turns a session record into JSON text and back, and writes it to a path derived from the session
 * id. encode and decode mirror each other key by key, so a field added to one has to be added to
 * the other. Within decode and its helpers every problem is thrown, and a single catch turns it
 * into a Failure. save finds the root, creates the folder, encodes and only then writes, stopping
 * at the first failure it reports, so a record that cannot be encoded leaves the stored one as it
 * was.
 */
#include "agent/persisted_session.h"

#include "base/atomic_bulk_write.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace morrowdale {

namespace {

// mkpath creates folders with the process's default permissions, so save sets this mode
// afterwards, on each save and on folders that were already there.
constexpr mode_t kOwnerOnlyFolderMode = 0700;

using json = nlohmann::json;

const char* const kRecordName = "session.json";

// Fractions of a second are lost: 09:26:53.750 is written as 09:26:53Z. A record that is saved and
// decoded again can therefore compare unequal to the one in memory.
std::string isoSeconds(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODate).toStdString();
}

// Throws the JSON library's own error type, so that decode reports a bad date in the same way as a
// missing key. A text with an offset is converted, so 10:26:53+01:00 becomes 09:26:53 UTC; one
// without an offset is read as local time.
QDateTime dateFrom(const json& value, const char* key) {
    if (!value.is_string())
        throw json::type_error::create(302, std::string(key) + " must be a date text", nullptr);
    QDateTime time =
        QDateTime::fromString(QString::fromStdString(value.get<std::string>()), Qt::ISODate);
    if (!time.isValid())
        throw json::type_error::create(302, std::string(key) + " is not an ISO 8601 date", nullptr);
    return time.toUTC();
}

// Throws when the value is not a string, which decode relies on for its type checks.
QString text(const json& value) {
    return QString::fromStdString(value.get<std::string>());
}

// Searches nested arrays and objects as well, since the turns can hold numbers at any depth.
// Integers cannot be infinite or NaN, so only floating-point values are tested.
bool finiteEverywhere(const json& value) {
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_structured())
        for (const json& item : value)
            if (!finiteEverywhere(item)) return false;
    return true;
}

} // namespace

QString PersistedSession::sessionIDText() const {
    return sessionID.toString(QUuid::WithoutBraces).toUpper();
}

Result<QByteArray, Failure> PersistedSession::encode() const {
    // nlohmann::json keeps object keys sorted, nested objects included.
    json out = {
        {"version", version},
        {"sessionID", sessionIDText().toStdString()},
        {"sourceURL", sourceURL.toStdString()},
        {"goal", goalJSON(goal)},
        {"turns", turns},
        {"budgetUSDSpent", budgetUSDSpent},
        {"createdAt", isoSeconds(createdAt)},
        {"updatedAt", isoSeconds(updatedAt)},
        {"finalized", finalized},
    };
    if (llmSessionID) out["llmSessionID"] = llmSessionID->toStdString();
    if (lastExportURL) out["lastExportURL"] = lastExportURL->toStdString();
    // The JSON library writes NaN and infinity as null without an error. A budget saved that way
    // could not be read back as a number, so the whole record is refused here instead.
    if (!finiteEverywhere(out))
        return Failure{u"Unable to encode a number that is not finite as JSON."_qs};
    // dump throws when a string is not valid UTF-8.
    try {
        const std::string textOut = out.dump(2);
        return QByteArray(textOut.data(), qsizetype(textOut.size()));
    } catch (const std::exception& e) {
        return Failure{QString::fromUtf8(e.what())};
    }
}

Result<PersistedSession, Failure> PersistedSession::decode(QByteArrayView data) {
    try {
        const json in = json::parse(data.begin(), data.end());
        PersistedSession s;
        s.version = in.at("version").get<int64_t>();
        // Text that is not a UUID yields the null id, so one check refuses both unreadable text
        // and an id of all zeros.
        s.sessionID = QUuid::fromString(text(in.at("sessionID")));
        if (s.sessionID.isNull())
            throw json::type_error::create(302, "sessionID is not a UUID", nullptr);
        // An absent key and an explicit null both leave the field unset; the keys read with at()
        // are required and throw when missing.
        if (auto it = in.find("llmSessionID"); it != in.end() && !it->is_null())
            s.llmSessionID = text(*it);
        s.sourceURL = text(in.at("sourceURL"));
        s.goal = goalFromJSON(in.at("goal"));
        s.turns = in.at("turns");
        if (!s.turns.is_array())
            throw json::type_error::create(302, "turns must be an array", nullptr);
        s.budgetUSDSpent = in.at("budgetUSDSpent").get<double>();
        s.createdAt = dateFrom(in.at("createdAt"), "createdAt");
        s.updatedAt = dateFrom(in.at("updatedAt"), "updatedAt");
        s.finalized = in.at("finalized").get<bool>();
        if (auto it = in.find("lastExportURL"); it != in.end() && !it->is_null())
            s.lastExportURL = text(*it);
        return s;
    } catch (const std::exception& e) {
        return Failure{QString::fromUtf8(e.what())};
    }
}

QString PersistedSession::sessionsDirectory() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Returning an empty text lets save stop, where appending to an empty base would give a path
    // at the file system's root.
    if (data.isEmpty()) return {};
    return data + u"/Morrowdale/Sessions"_qs;
}

// The path is meaningful only when sessionsDirectory is not empty, which save checks before it
// calls this.
QString PersistedSession::recordPath() const {
    return sessionsDirectory() + u"/"_qs + sessionIDText() + u"/"_qs +
           QString::fromLatin1(kRecordName);
}

Result<void, Failure> PersistedSession::save(const PersistedSession& session) {
    auto fail = [](QString message) { return Failure{std::move(message)}; };
    const QString root = sessionsDirectory();
    if (root.isEmpty()) return fail(u"The system names no folder for application data."_qs);
    const QString folder = root + u"/"_qs + session.sessionIDText();
    // mkpath creates missing parent folders too, and succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) return fail(u"Could not create the folder "_qs + folder + u"."_qs);
    // A record tells what the user mastered and how: the owner's alone, in folders of the owner.
    for (const QString& own : {root, folder})
        ::chmod(QFile::encodeName(own).constData(), kOwnerOnlyFolderMode);
    const QString record = session.recordPath();
    const auto bytes = session.encode();
    if (!bytes) return bytes.error();
    // Earlier versions wrote the record through this fixed name first; one a crash left goes.
    QFile::remove(record + u".tmp"_qs);
    // One rename replaces the record: there is never a moment without one.
    constexpr mode_t kOwnerOnlyFileMode = 0600;
    if (auto written = writeSmallFileAtomically(record, *bytes, kOwnerOnlyFileMode); !written)
        return fail(written.error().text);
    return {};
}

} // namespace morrowdale
