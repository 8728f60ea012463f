#include "base/private_temp_dir.h"

#include "bridge/qb_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <map>
#include <mutex>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morrowdale {

namespace {

constexpr mode_t kPrivateMode = 0700;
constexpr const char* kWorkingDirName = "Quillbarrow";
// The folder's name inside the per-user runtime folder, which is the user's alone already.
constexpr const char* kRuntimeDirName = "morrowdale";
// The folder's name inside the user's cache folder.
constexpr const char* kCacheDirName = "morrowdale";

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// Makes `path` if missing and checks it through a descriptor opened without following a link,
// so what is checked is what was found at the path, not what a swapped link points at.
std::optional<QString> ensurePrivateFolder(const QString& path, QString* error) {
    auto refuse = [&](const QString& why) -> std::optional<QString> {
        if (error) *error = QStringLiteral("Refusing the temporary folder %1: %2").arg(path, why);
        return std::nullopt;
    };
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), kPrivateMode) != 0 && errno != EEXIST)
        return refuse(QStringLiteral("cannot create it (%1)").arg(systemError(errno)));

    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        struct stat link {};
        if (::lstat(native.constData(), &link) == 0 && S_ISLNK(link.st_mode))
            return refuse(QStringLiteral("it is a symbolic link"));
        if (code == ENOTDIR) return refuse(QStringLiteral("it is not a directory"));
        return refuse(QStringLiteral("cannot open it (%1)").arg(systemError(code)));
    }
    struct stat info {};
    std::optional<QString> result;
    if (::fstat(fd, &info) != 0) {
        result = refuse(QStringLiteral("cannot read its status (%1)").arg(systemError(errno)));
    } else if (info.st_uid != ::geteuid()) {
        result = refuse(QStringLiteral("it belongs to another user (uid %1)").arg(info.st_uid));
    } else if ((info.st_mode & 0077) != 0 && ::fchmod(fd, kPrivateMode) != 0) {
        result = refuse(QStringLiteral("others may use it and its permissions cannot be "
                                       "narrowed (%1)")
                            .arg(systemError(errno)));
    } else {
        result = path;
    }
    ::close(fd);
    return result;
}

QString systemTempBase() {
    // Qt gives an empty path when TMPDIR names a folder that does not exist; never fall through
    // to the root folder then.
    QString base = QDir::tempPath();
    return base.isEmpty() ? QStringLiteral("/tmp") : base;
}

// The per-user runtime folder when it is set and is a real folder of ours that nobody else may
// write to; otherwise none (a shared or foreign folder is no better than the temporary one).
std::optional<QString> runtimeBase() {
    const QByteArray value = qgetenv("XDG_RUNTIME_DIR");
    if (value.isEmpty() || !value.startsWith('/')) return std::nullopt;
    struct stat info {};
    if (::lstat(value.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid() || (info.st_mode & 0022) != 0)
        return std::nullopt;
    return QFile::decodeName(value);
}

// A refused usual folder (another user made it first, or planted a link or a file there) must
// not stop the logs and working copies: a fresh folder of an unpredictable name stands in for
// it for the life of the process, one per usual folder.
std::mutex fallbackMutex;
std::map<QString, QString> fallbacks;

std::optional<QString> fallbackFolder(const QString& usual, const QString& usualError,
                                      QString* error) {
    std::lock_guard lock(fallbackMutex);
    if (auto found = fallbacks.find(usual); found != fallbacks.end()) {
        QString ignored;
        if (auto checked = ensurePrivateFolder(found->second, &ignored)) return checked;
        fallbacks.erase(found);
    }
    QByteArray pattern =
        QFile::encodeName(systemTempBase() + QStringLiteral("/morrowdale-") +
                          QString::number(::geteuid()) + QStringLiteral("-XXXXXX"));
    if (!::mkdtemp(pattern.data())) { // mode 0700
        if (error)
            *error = usualError + QStringLiteral("; no private folder could be made in its "
                                                 "place (%1)")
                                      .arg(systemError(errno));
        return std::nullopt;
    }
    const QString made = QFile::decodeName(pattern);
    auto checked = ensurePrivateFolder(made, error);
    if (checked) fallbacks[usual] = *checked;
    return checked;
}

} // namespace

QString privateTempDirPath() {
    if (auto runtime = runtimeBase())
        return *runtime + QLatin1Char('/') + QLatin1String(kRuntimeDirName);
    return systemTempBase() + QStringLiteral("/morrowdale-") + QString::number(::geteuid());
}

std::optional<QString> ensurePrivateTempDir(QString* error) {
    const QString usual = privateTempDirPath();
    QString usualError;
    std::optional<QString> folder = ensurePrivateFolder(usual, &usualError);
    if (!folder) folder = fallbackFolder(usual, usualError, error);
    return folder;
}

QString privateCacheDirPath() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.cache");
    return base + QLatin1Char('/') + QLatin1String(kCacheDirName);
}

std::optional<QString> ensurePrivateCacheDir(QString* error) {
    const QString usual = privateCacheDirPath();
    QDir().mkpath(QFileInfo(usual).path()); // the user's cache folder may not exist yet
    QString usualError;
    std::optional<QString> folder = ensurePrivateFolder(usual, &usualError);
    if (!folder) folder = fallbackFolder(usual, usualError, error);
    // The engine keeps its spill files (audio-sized) in the same folder instead of its own.
    if (folder) qbSetPrivateTempFolder(QFile::encodeName(*folder).toStdString());
    return folder;
}

std::optional<QString> ensureWorkingDir(QString* error) {
    const auto parent = ensurePrivateCacheDir(error);
    if (!parent) return std::nullopt;
    return ensurePrivateSubfolder(*parent, QLatin1String(kWorkingDirName), error);
}

std::optional<QString> ensurePrivateSubfolder(const QString& parent, const QString& name,
                                              QString* error) {
    return ensurePrivateFolder(parent + QLatin1Char('/') + name, error);
}

} // namespace morrowdale
