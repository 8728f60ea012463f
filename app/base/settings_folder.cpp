#include "base/settings_folder.h"

#include "base/private_temp_dir.h"
#include "bridge/qb_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morrowdale {

namespace {

// What others may never do in the settings folder: write into it, or keep entries there by the
// sticky bit.
constexpr mode_t kOthersWriteBits = S_ISVTX | S_IWGRP | S_IWOTH;
// The suffix of the lock QSettings takes beside its file.
constexpr char kLockSuffix[] = ".lock";

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// Removes the entry `name` of the folder open at `folder` unless it is a regular file or a link
// of the user's own.
void removeUnlessOwn(int folder, const QByteArray& name) {
    struct stat info {};
    if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
    const bool own = info.st_uid == ::geteuid() && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode));
    if (own) return;
    ::unlinkat(folder, name.constData(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0);
}

} // namespace

Result<void, Failure> secureSettingsFolder(const QString& settingsFile) {
    const QFileInfo file(settingsFile);
    const QString folderPath = file.absolutePath();
    QDir().mkpath(QFileInfo(folderPath).absolutePath());
    ::mkdir(QFile::encodeName(folderPath).constData(), 0700); // EEXIST keeps the folder as it is
    const auto opened = qbOpenCheckedFolder(QFile::encodeName(folderPath).toStdString());
    if (!opened)
        return Failure{u"The settings folder %1 cannot be used: %2"_qs.arg(
            folderPath, QString::fromStdString(opened.error().message))};
    const int path = *opened;
    const int folder = ::openat(path, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(path);
    if (folder < 0)
        return Failure{
            u"The settings folder %1 cannot be opened: %2"_qs.arg(folderPath, systemError(errno))};
    struct stat info {};
    Result<void, Failure> outcome;
    if (::fstat(folder, &info) != 0) {
        outcome = Failure{systemError(errno)};
    } else if (info.st_uid != ::geteuid()) {
        outcome = Failure{u"The settings folder %1 belongs to another user (uid %2); settings "
                          "are kept for this run only."_qs.arg(folderPath)
                              .arg(info.st_uid)};
    } else if ((info.st_mode & kOthersWriteBits) != 0 &&
               ::fchmod(folder, info.st_mode & 07777 & ~kOthersWriteBits) != 0) {
        outcome = Failure{u"Others may write into the settings folder %1 and its permissions "
                          "cannot be narrowed (%2); settings are kept for this run only."_qs.arg(
                              folderPath, systemError(errno))};
    } else {
        // Nobody else can add an entry from now on: what another user planted before goes.
        const QByteArray name = QFile::encodeName(file.fileName());
        removeUnlessOwn(folder, name);
        removeUnlessOwn(folder, name + kLockSuffix);
    }
    ::close(folder);
    return outcome;
}

Result<void, Failure> secureSettingsFolder() {
    const QString file = QSettings(QSettings::NativeFormat, QSettings::UserScope,
                                   QStringLiteral("Morrowdale"), QStringLiteral("Morrowdale"))
                             .fileName();
    Result<void, Failure> secured = secureSettingsFolder(file);
    if (secured) return secured;
    // Kept where only this user can reach them, for this run.
    const Result<QString, Failure> privateFolder = ensureWorkingDir();
    if (privateFolder)
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           *privateFolder + u"/settings"_qs);
    return secured;
}

} // namespace morrowdale
