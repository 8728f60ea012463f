#include "base/working_copies.h"

#include "base/private_temp_dir.h"
#include "files/file_name_fit.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morrowdale {

namespace {

constexpr int kPrefixBytes = 4; // eight hex digits
constexpr qsizetype kCopyChunkBytes = qsizetype(1) << 30;
// The field of /proc/<pid>/stat that holds the process's start time (clock ticks after boot),
// counted from the first field after the command name's closing parenthesis.
constexpr int kStartTimeField = 19;

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// The start time of process `pid`; none when it is not running.
std::optional<QString> startTimeOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0) return std::nullopt;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() <= kStartTimeField) return std::nullopt;
    return QString::fromLatin1(fields[kStartTimeField]);
}

QString processFolderName() {
    const qint64 pid = ::getpid();
    return QStringLiteral("%1-%2").arg(pid).arg(startTimeOf(pid).value_or(QStringLiteral("0")));
}

} // namespace

int removeDeadProcessFolders(const QString& workingDir) {
    static const QRegularExpression kProcessFolder(QStringLiteral("^(\\d+)-(\\d+)$"));
    int removed = 0;
    const QStringList entries = QDir(workingDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        const QRegularExpressionMatch match = kProcessFolder.match(entry);
        if (!match.hasMatch()) continue;
        const std::optional<QString> started = startTimeOf(match.captured(1).toLongLong());
        if (started && *started == match.captured(2)) continue; // still running
        if (QDir(workingDir + QLatin1Char('/') + entry).removeRecursively()) ++removed;
    }
    return removed;
}

std::optional<QString> ensureProcessWorkingDir(QString* error) {
    const std::optional<QString> working = ensureWorkingDir(error);
    if (!working) return std::nullopt;
    static std::once_flag swept;
    std::call_once(swept, [&] { removeDeadProcessFolders(*working); });
    return ensurePrivateSubfolder(*working, processFolderName(), error);
}

QString workingCopyName(const QString& fileName) {
    const QString prefix =
        QString::fromLatin1(QUuid::createUuid().toRfc4122().left(kPrefixBytes).toHex().toUpper()) +
        QLatin1Char('-');
    const size_t room = quillbarrow::kMaxFileNameBytes - size_t(prefix.size());
    return prefix + QFile::decodeName(QByteArray::fromStdString(
                        quillbarrow::fitFileName(QFile::encodeName(fileName).toStdString(), room)));
}

QString copyToNewFile(const QString& source, const QString& destination) {
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return systemError(errno);
    struct stat info {};
    if (::fstat(in, &info) != 0) {
        const int code = errno;
        ::close(in);
        return systemError(code);
    }
    // A device such as /dev/zero never ends; errno says nothing of why it is refused.
    if (!S_ISREG(info.st_mode)) {
        ::close(in);
        return S_ISDIR(info.st_mode) ? systemError(EISDIR)
                                     : u"not a regular file (a device, a pipe or a socket)"_qs;
    }
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const int code = errno;
        ::close(in);
        return systemError(code);
    }
    int failure = 0;
    // Room for the whole copy first: a full disk fails before a byte is copied.
    if (info.st_size > 0 && ::fallocate(out, 0, 0, info.st_size) != 0 &&
        (errno == ENOSPC || errno == EFBIG))
        failure = errno;
    for (off_t done = 0; failure == 0 && done < info.st_size;) {
        const size_t chunk = size_t(std::min<off_t>(kCopyChunkBytes, info.st_size - done));
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL))
            n = ::sendfile(out, in, nullptr, chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            failure = n == 0 ? EIO : errno; // 0: the file shrank under us
        else
            done += n;
    }
    if (failure == 0 && ::ftruncate(out, info.st_size) != 0) failure = errno;
    if (::close(out) != 0 && failure == 0) failure = errno;
    ::close(in);
    if (failure == 0) return {};
    ::unlink(to.constData());
    return systemError(failure);
}

} // namespace morrowdale
