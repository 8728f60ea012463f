#include "llm/secrets_store.h"

#include "llm/json_text.h"

#include "base/atomic_bulk_write.h"
#include "base/regular_file_open.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morrowdale {

namespace {

constexpr mode_t kOwnerOnlyFolderMode = 0700;
constexpr mode_t kOwnerOnlyFileMode = 0600;
const QString kDefaultService = QStringLiteral("com.fernquist.Morrowdale.llm");

// Narrows every regular file of ours in the open folder `folder` that others may read (the key
// file, a temporary file a crash left) to the owner. Links are not followed and nothing blocks on
// a FIFO.
void narrowFiles(int folder) {
    const int listing = ::dup(folder);
    if (listing < 0) return;
    DIR* entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        const int fd =
            ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
            (info.st_mode & 0077) != 0)
            ::fchmod(fd, kOwnerOnlyFileMode);
        ::close(fd);
    }
    ::closedir(entries);
}

// Makes `path` and every missing parent owner-only, then checks the secrets folder itself: one
// of ours that others may read or enter is narrowed to the owner, and so are the files in it;
// one of another user's (or a link) is refused, as a place where another user could read or swap
// our keys, with the refusal's text. Failures to make it are left for the file operations to
// report.
Result<void, Failure> makeOwnerOnlyFolder(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    QString built = clean.startsWith(u'/') ? QStringLiteral("/") : QString();
    for (const QString& part : clean.split(u'/', Qt::SkipEmptyParts)) {
        built += part;
        ::mkdir(QFile::encodeName(built).constData(), 0700); // EEXIST keeps the folder as it is
        built += u'/';
    }
    const QByteArray native = QFile::encodeName(clean);
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        struct stat link {};
        if (::lstat(native.constData(), &link) == 0 && S_ISLNK(link.st_mode))
            return Failure{QStringLiteral("The secrets folder %1 is a symbolic link; no key is "
                                          "read or stored there.")
                               .arg(clean)};
        return {};
    }
    Result<void, Failure> refusal;
    struct stat info {};
    if (::fstat(fd, &info) == 0) {
        if (info.st_uid != ::geteuid())
            refusal =
                Failure{QStringLiteral("The secrets folder %1 belongs to another user (uid %2); no "
                                       "key is read or stored there.")
                            .arg(clean)
                            .arg(info.st_uid)};
        else if ((info.st_mode & 0077) != 0 && ::fchmod(fd, kOwnerOnlyFolderMode) != 0)
            refusal = Failure{QStringLiteral("Others may open the secrets folder %1 and its "
                                             "permissions cannot be narrowed (%2).")
                                  .arg(clean, QString::fromLocal8Bit(std::strerror(errno)))};
        else
            narrowFiles(fd);
    }
    ::close(fd);
    return refusal;
}

struct LoadedFile {
    nlohmann::json members = nlohmann::json::object();
    bool usable = true; // false: the file exists but is no readable JSON object
    QString problem;
};

LoadedFile load(const QString& path) {
    if (!QFileInfo::exists(path)) return {};
    QFile file;
    if (!openRegularFile(file, path))
        return {nlohmann::json::object(), false, QStringLiteral("cannot be read")};
    // A file of ours that others may read (put there by hand or by another program) is narrowed
    // to the owner before its keys are used, as the folder is.
    struct stat info {};
    if (::fstat(file.handle(), &info) == 0 && info.st_uid == ::geteuid() &&
        (info.st_mode & 0077) != 0)
        ::fchmod(file.handle(), kOwnerOnlyFileMode);
    auto parsed = jsontext::parseValue(file.readAll());
    if (!parsed || !parsed->is_object())
        return {nlohmann::json::object(), false, QStringLiteral("is not a JSON object")};
    return {std::move(*parsed), true, QString()};
}

// Replaces `path` with an owner-only file of `bytes`, through the writer every file of the
// application goes through (no link of another user followed, nothing but a regular file
// replaced).
Result<void, Failure> replaceFile(const QString& path, const QByteArray& bytes) {
    const Result<void, Failure> written = writeSmallFileAtomically(path, bytes, kOwnerOnlyFileMode);
    if (written) return {};
    return Failure{QStringLiteral("Could not replace %1: %2").arg(path, written.error().text)};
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

void FileSecretBackend::narrowStoredSecrets() {
    struct stat info {};
    const QString folder = folderPath();
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0) return; // nothing stored yet
    makeOwnerOnlyFolder(folder); // a refusal is reported when a key is read or stored
}

QString FileSecretBackend::filePath() const {
    QString name = service_;
    name.replace(u'/', u'_');
    return folderPath() + u'/' + name + QStringLiteral(".json");
}

std::optional<QString> FileSecretBackend::read(const QString& account) const {
    if (!makeOwnerOnlyFolder(folderPath())) return std::nullopt;
    const LoadedFile loaded = load(filePath());
    return jsontext::stringAt(loaded.members, account.toStdString().c_str());
}

Result<void, Failure> FileSecretBackend::write(const QString& account, const QString& secret) {
    if (auto folder = makeOwnerOnlyFolder(folderPath()); !folder) return folder;
    const QString path = filePath();
    LoadedFile loaded = load(path);
    if (!loaded.usable)
        return Failure{QStringLiteral("The secrets file %1 %2; it was left as it is. Repair or "
                                      "remove it to store a key.")
                           .arg(path, loaded.problem)};
    loaded.members[account.toStdString()] = secret.toStdString();
    return replaceFile(path, jsontext::write(loaded.members));
}

Result<void, Failure> FileSecretBackend::remove(const QString& account) {
    if (auto folder = makeOwnerOnlyFolder(folderPath()); !folder) return folder;
    const QString path = filePath();
    LoadedFile loaded = load(path);
    const std::string key = account.toStdString();
    if (!loaded.usable || !loaded.members.contains(key)) return {};
    loaded.members.erase(key);
    if (loaded.members.empty()) {
        QFile::remove(path);
        return {};
    }
    return replaceFile(path, jsontext::write(loaded.members));
}

const KeychainStore& KeychainStore::defaultStore() {
    static const KeychainStore store{kDefaultService,
                                     std::make_shared<FileSecretBackend>(kDefaultService)};
    return store;
}

} // namespace morrowdale
