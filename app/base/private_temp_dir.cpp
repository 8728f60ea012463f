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
Result<QString, Failure> ensurePrivateFolder(const QString& path) {
    auto refuse = [&](const QString& why) -> Result<QString, Failure> {
        return Failure{QStringLiteral("Refusing the temporary folder %1: %2").arg(path, why)};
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
    Result<QString, Failure> result;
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

Result<QString, Failure> fallbackFolder(const QString& usual, const Failure& usualFailure) {
    std::lock_guard lock(fallbackMutex);
    if (auto found = fallbacks.find(usual); found != fallbacks.end()) {
        if (auto checked = ensurePrivateFolder(found->second)) return checked;
        fallbacks.erase(found);
    }
    QByteArray pattern =
        QFile::encodeName(systemTempBase() + QStringLiteral("/morrowdale-") +
                          QString::number(::geteuid()) + QStringLiteral("-XXXXXX"));
    if (!::mkdtemp(pattern.data())) // mode 0700
        return Failure{usualFailure.text + QStringLiteral("; no private folder could be made in "
                                                          "its place (%1)")
                                               .arg(systemError(errno))};
    const QString made = QFile::decodeName(pattern);
    auto checked = ensurePrivateFolder(made);
    if (checked) fallbacks[usual] = *checked;
    return checked;
}

} // namespace

QString privateTempDirPath() {
    if (auto runtime = runtimeBase())
        return *runtime + QLatin1Char('/') + QLatin1String(kRuntimeDirName);
    return systemTempBase() + QStringLiteral("/morrowdale-") + QString::number(::geteuid());
}

Result<QString, Failure> ensurePrivateTempDir() {
    const QString usual = privateTempDirPath();
    Result<QString, Failure> folder = ensurePrivateFolder(usual);
    if (!folder) folder = fallbackFolder(usual, folder.error());
    return folder;
}

QString privateCacheDirPath() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.cache");
    return base + QLatin1Char('/') + QLatin1String(kCacheDirName);
}

Result<QString, Failure> ensurePrivateCacheDir() {
    const QString usual = privateCacheDirPath();
    QDir().mkpath(QFileInfo(usual).path()); // the user's cache folder may not exist yet
    Result<QString, Failure> folder = ensurePrivateFolder(usual);
    if (!folder) folder = fallbackFolder(usual, folder.error());
    // The engine keeps its spill files (audio-sized) in the same folder instead of its own.
    if (folder) qbSetPrivateTempFolder(QFile::encodeName(*folder).toStdString());
    return folder;
}

Result<QString, Failure> ensureWorkingDir() {
    const auto parent = ensurePrivateCacheDir();
    if (!parent) return parent;
    return ensurePrivateSubfolder(*parent, QLatin1String(kWorkingDirName));
}

Result<QString, Failure> ensurePrivateSubfolder(const QString& parent, const QString& name) {
    return ensurePrivateFolder(parent + QLatin1Char('/') + name);
}

} // namespace morrowdale
