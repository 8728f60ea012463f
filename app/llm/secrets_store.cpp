#include "llm/secrets_store.h"

#include "llm/json_text.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace morrowdale {

namespace {

const QString kDefaultService = QStringLiteral("com.fernquist.Morrowdale.llm");

// Makes `path` and every missing parent owner-only; folders that exist keep their permissions.
// Failures are left for the file operations to report.
void makeOwnerOnlyFolder(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    QString built = clean.startsWith(u'/') ? QStringLiteral("/") : QString();
    for (const QString& part : clean.split(u'/', Qt::SkipEmptyParts)) {
        built += part;
        ::mkdir(QFile::encodeName(built).constData(), 0700); // EEXIST keeps the folder as it is
        built += u'/';
    }
}

struct LoadedFile {
    nlohmann::json members = nlohmann::json::object();
    bool usable = true; // false: the file exists but is no readable JSON object
    QString problem;
};

LoadedFile load(const QString& path) {
    QFile file(path);
    if (!file.exists()) return {};
    if (!file.open(QIODevice::ReadOnly))
        return {nlohmann::json::object(), false, QStringLiteral("cannot be read")};
    auto parsed = jsontext::parseValue(file.readAll());
    if (!parsed || !parsed->is_object())
        return {nlohmann::json::object(), false, QStringLiteral("is not a JSON object")};
    return {std::move(*parsed), true, QString()};
}

bool fail(QString* error, const QString& text) {
    if (error) *error = text;
    return false;
}

// Writes to a fresh owner-only file beside `path`, then renames it over `path`.
bool replaceFile(const QString& path, const QByteArray& bytes, QString* error) {
    QTemporaryFile temporary(path + QStringLiteral(".XXXXXX")); // made 0600
    if (!temporary.open())
        return fail(error, QStringLiteral("Could not create a file in %1: %2")
                               .arg(QFileInfo(path).absolutePath(), temporary.errorString()));
    if (temporary.write(bytes) != bytes.size() || !temporary.flush() ||
        ::fsync(temporary.handle()) != 0)
        return fail(error, QStringLiteral("Could not write %1: %2")
                               .arg(temporary.fileName(), temporary.errorString()));
    ::fchmod(temporary.handle(), 0600);
    if (::rename(QFile::encodeName(temporary.fileName()).constData(),
                 QFile::encodeName(path).constData()) != 0)
        return fail(error, QStringLiteral("Could not replace %1: %2")
                               .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    temporary.setAutoRemove(false);
    return true;
}

} // namespace

FileSecretBackend::FileSecretBackend(QString service) : service_(std::move(service)) {}

QString FileSecretBackend::folderPath() {
    if (qEnvironmentVariableIsSet("QUILLBARROW_TEST_SECRETS_DIR"))
        return qEnvironmentVariable("QUILLBARROW_TEST_SECRETS_DIR");
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty()) data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/Morrowdale/secrets");
}

QString FileSecretBackend::filePath() const {
    QString name = service_;
    name.replace(u'/', u'_');
    return folderPath() + u'/' + name + QStringLiteral(".json");
}

std::optional<QString> FileSecretBackend::read(const QString& account) const {
    makeOwnerOnlyFolder(folderPath());
    const LoadedFile loaded = load(filePath());
    return jsontext::stringAt(loaded.members, account.toStdString().c_str());
}

bool FileSecretBackend::write(const QString& account, const QString& secret, QString* error) {
    makeOwnerOnlyFolder(folderPath());
    const QString path = filePath();
    LoadedFile loaded = load(path);
    if (!loaded.usable)
        return fail(error, QStringLiteral("The secrets file %1 %2; it was left as it is. Repair or "
                                          "remove it to store a key.")
                               .arg(path, loaded.problem));
    loaded.members[account.toStdString()] = secret.toStdString();
    return replaceFile(path, jsontext::write(loaded.members), error);
}

bool FileSecretBackend::remove(const QString& account, QString* error) {
    makeOwnerOnlyFolder(folderPath());
    const QString path = filePath();
    LoadedFile loaded = load(path);
    const std::string key = account.toStdString();
    if (!loaded.usable || !loaded.members.contains(key)) return true;
    loaded.members.erase(key);
    if (loaded.members.empty()) {
        QFile::remove(path);
        return true;
    }
    return replaceFile(path, jsontext::write(loaded.members), error);
}

const KeychainStore& KeychainStore::defaultStore() {
    static const KeychainStore store{kDefaultService,
                                     std::make_shared<FileSecretBackend>(kDefaultService)};
    return store;
}

} // namespace morrowdale
