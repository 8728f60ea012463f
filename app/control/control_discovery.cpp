/*
 * Publishes the control port to clients as a small JSON file and withdraws it again. Writing first
 * makes the folder private, then replaces the file in one step; removal reads the file back and
 * deletes it only when the recorded pid is this process's. No state is kept between calls, so the
 * file itself decides.
 */
#include "control/control_discovery.h"

#include "base/atomic_bulk_write.h"
#include "base/regular_file_open.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace morrowdale::control_discovery {

namespace {

QString folderPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           u"/Quillbarrow"_qs;
}

// The folder, made with mode 0700 when missing; an existing one of ours loses group and other
// permissions. Refused when it is a symbolic link or belongs to someone else.
bool ensurePrivateFolder(const QString& path) {
    // Makes the parents only; the last folder is left to mkdir so that it has mode 0700 from the
    // moment it exists.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    // lstat reports a symbolic link as itself, so a link left at this path fails the directory
    // test below instead of being followed.
    if (::lstat(native.constData(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
    // A folder at 0755 leaves 055 under the mask and is narrowed; one at 0700 leaves 0 and is not
    // touched.
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) return false;
    return true;
}

} // namespace

QString filePath() {
    return folderPath() + u"/control.json"_qs;
}

bool write(uint16_t port) {
    if (!ensurePrivateFolder(folderPath())) return false;
    const nlohmann::json body = {
        {"port", port},
        {"pid", static_cast<int64_t>(::getpid())},
        {"app", QCoreApplication::applicationFilePath().toStdString()},
        {"protocol", "jsonrpc-2.0-lines"},
    };
    const QByteArray bytes = QByteArray::fromStdString(body.dump());
    constexpr mode_t kOwnerOnlyFileMode = 0600;
    return bool(writeSmallFileAtomically(filePath(), bytes, kOwnerOnlyFileMode));
}

void removeIfOurs() {
    QFile file;
    if (!openRegularFile(file, filePath())) return;
    // With exceptions off, broken text parses to a discarded value, which the object test turns
    // away.
    const nlohmann::json body = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    file.close();
    if (!body.is_object()) return;
    const auto pid = body.find("pid");
    if (pid == body.end() || !pid->is_number_integer()) return;
    if (pid->get<int64_t>() != static_cast<int64_t>(::getpid())) return;
    QFile::remove(filePath());
}

} // namespace morrowdale::control_discovery
