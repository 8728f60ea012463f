#include "base/private_temp_dir.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morrowdale {

namespace {

constexpr mode_t kPrivateMode = 0700;
constexpr const char* kWorkingDirName = "Quillbarrow";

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

} // namespace

QString privateTempDirPath() {
    // Qt gives an empty path when TMPDIR names a folder that does not exist; never fall through
    // to the root folder then.
    QString base = QDir::tempPath();
    if (base.isEmpty()) base = QStringLiteral("/tmp");
    return base + QStringLiteral("/morrowdale-") + QString::number(::geteuid());
}

std::optional<QString> ensurePrivateTempDir(QString* error) {
    return ensurePrivateFolder(privateTempDirPath(), error);
}

std::optional<QString> ensureWorkingDir(QString* error) {
    const auto parent = ensurePrivateTempDir(error);
    if (!parent) return std::nullopt;
    return ensurePrivateFolder(*parent + QLatin1Char('/') + QLatin1String(kWorkingDirName), error);
}

} // namespace morrowdale
