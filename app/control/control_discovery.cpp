#include "control/control_discovery.h"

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
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) return false;
    return true;
}

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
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
    const std::string bytes = body.dump();
    const QByteArray target = QFile::encodeName(filePath());
    const QByteArray temporary = target + ".tmp-" + QByteArray::number(::getpid());
    ::unlink(temporary.constData()); // a leftover of an earlier crash of this pid
    const int fd =
        ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

void removeIfOurs() {
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly)) return;
    const nlohmann::json body = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    file.close();
    if (!body.is_object()) return;
    const auto pid = body.find("pid");
    if (pid == body.end() || !pid->is_number_integer()) return;
    if (pid->get<int64_t>() != static_cast<int64_t>(::getpid())) return;
    QFile::remove(filePath());
}

} // namespace morrowdale::control_discovery
