/*
 * Turns usage events and errors into JSON records and appends them, one per line, to a local
 * outbox file. An atomic flag gates both kinds of record: until `configure` sets it, they are
 * dropped before any work is done. Text values are scrubbed while a record is built; the time and
 * the installation's identifier are added just before it is written. One mutex covers the folder,
 * the open and the write, so records from several threads do not mix.
 */
#include "base/telemetry.h"

#include "base/app_logger.h"
#include "base/app_settings.h"

#include "bridge/qb_error.h"
#include "bridge/qb_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QStandardPaths>
#include <QUuid>

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morrowdale::Telemetry {

namespace {

const AppLogger::Category kLog{"telemetry"};

std::atomic<bool> configured{false};
QMutex outboxMutex;

// Indexed by the numeric value of `Event`, without a range check: a new event needs its name at
// the same position here.
const char* const kRawNames[] = {
    "app_launched",       "audio_loaded",          "audio_exported",      "project_saved",
    "project_opened",     "agent_analyze_started", "agent_step_approved", "agent_step_skipped",
    "agent_refresh_plan", "tool_applied",          "goal_target_changed", "llm_provider_selected"};

// Makes `path` and its missing parents owner-only; existing folders keep their permissions.
void makeOwnerOnlyFolder(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    // Splitting drops the leading slash, so it is put back here; without it an absolute path would
    // be created relative to the working directory.
    QString built = clean.startsWith(u'/') ? QStringLiteral("/") : QString();
    for (const QString& part : clean.split(u'/', Qt::SkipEmptyParts)) {
        built += part;
        ::mkdir(QFile::encodeName(built).constData(), 0700);
        built += u'/';
    }
}

// Only values that are a QString are scrubbed; keys and values of other types are stored as given,
// so a text has to be passed as a plain QString.
QJsonObject scrubbedObject(const QVariantMap& map) {
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it.value().typeId() == QMetaType::QString)
            object.insert(it.key(), scrubbed(it.value().toString()));
        else
            object.insert(it.key(), QJsonValue::fromVariant(it.value()));
    }
    return object;
}

// Appends one line; the file is made owner-only from the start. Failures drop the record.
void append(QJsonObject record) {
    record.insert(u"time"_qs, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    record.insert(
        u"installID"_qs,
        AppSettings().stringValue(QString::fromLatin1(kInstallIDKey)).value_or(QString()));
    // Compact JSON has no line breaks of its own and escapes those inside texts, so the added
    // newline is the only one and each line is one record.
    const QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    const QString path = outboxPath();
    QMutexLocker lock(&outboxMutex);
    makeOwnerOnlyFolder(QFileInfo(path).absolutePath());
    // Reached as every writer reaches its file (no link of another user followed on the way,
    // nothing but a regular file written), then opened relative to the folder that was checked.
    const auto destination = qbOpenWriteDestination(QFile::encodeName(path).toStdString());
    if (!destination) return;
    // O_NOFOLLOW refuses a link at the file's name, and O_NONBLOCK makes opening a pipe without a
    // reader fail instead of hanging the caller while the mutex is held.
    const int fd =
        ::openat(destination->folder(), destination->name().c_str(),
                 O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return;
    struct stat info {};
    // Checks the opened descriptor, not the name, so the file tested is the very one written to.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return;
    }
    const char* data = line.constData();
    qsizetype left = line.size();
    // A short write continues with the remaining bytes; an error ends the loop and the rest of the
    // line is dropped.
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written <= 0) break;
        data += written;
        left -= written;
    }
    ::close(fd);
}

} // namespace

const char* rawName(Event event) {
    return kRawNames[static_cast<int>(event)];
}

bool isConfigured() {
    return configured.load();
}

void ensureInstallID() {
    AppSettings settings;
    const QString key = QString::fromLatin1(kInstallIDKey);
    if (settings.stringValue(key)) return;
    settings.setString(key, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    settings.sync();
}

// The identifier is ensured before the opt-out is read, so it is stored even for a user who opted
// out. A missing opt-out value counts as consent. After an opt-out the flag stays false, so a
// further call would read the setting again.
void configure() {
    if (configured.load()) return;
    ensureInstallID();
    if (AppSettings().boolValue(QString::fromLatin1(kOptOutKey)).value_or(false)) {
        kLog.info(u"user opted out: telemetry is not started"_qs);
        return;
    }
    configured.store(true);
    kLog.info(u"telemetry configured: records go to the local outbox only"_qs);
}

void logEvent(Event event, const std::optional<QVariantMap>& parameters) {
    if (!configured.load()) return;
    QJsonObject record{{u"type"_qs, u"event"_qs},
                       {u"name"_qs, QString::fromLatin1(rawName(event))}};
    if (parameters) record.insert(u"parameters"_qs, scrubbedObject(*parameters));
    append(std::move(record));
}

ErrorValue errorValue(const QBError& error) {
    return {QString::fromStdString(error.domain), error.code,
            QString::fromStdString(error.message)};
}

void recordError(const ErrorValue& error, const QString& domain,
                 const std::optional<QVariantMap>& userInfo) {
    if (!configured.load()) return;
    QVariantMap info = userInfo.value_or(QVariantMap());
    // Set after the caller's entries, so it replaces one of the same name, and before scrubbing,
    // so that paths in the error text are replaced too.
    info.insert(u"underlying"_qs, error.description);
    QJsonObject scrubbedInfo = scrubbedObject(info);
    // A dotted error domain ("com.quillbarrow.host") names no file: it is kept as it is.
    scrubbedInfo.insert(u"originalDomain"_qs, error.domain);
    append(QJsonObject{{u"type"_qs, u"error"_qs},
                       {u"domain"_qs, domain},
                       {u"code"_qs, error.code},
                       {u"userInfo"_qs, scrubbedInfo}});
}

QString outboxPath() {
    // The generic data folder does not depend on the application's name, which is why the path
    // below adds its own folder.
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty()) data = QDir::homePath() + u"/.local/share"_qs;
    return data + u"/Morrowdale/telemetry/outbox.jsonl"_qs;
}

// Clears the flag only; the stored identifier and the outbox file stay.
void resetForTesting() {
    configured.store(false);
}

} // namespace morrowdale::Telemetry
