#include "base/working_copies.h"

#include "base/private_temp_dir.h"
#include "bridge/qb_files.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace morrowdale {

namespace {

constexpr int kPrefixBytes = 4; // eight hex digits
constexpr off_t kCopyChunkBytes = off_t(1) << 30;
constexpr size_t kFallbackBufferBytes = size_t(1) << 20;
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

// Room the destination's file system must have for a copy of a file taking `blocks` (512-byte
// units): its data only, since holes stay holes, plus a margin so the copy never takes the last
// free space of the disk.
constexpr uint64_t kFreeSpaceMarginBytes = uint64_t{64} << 20;

bool roomFor(int folderFd, const struct stat& source) {
    struct statvfs disk {};
    if (::fstatvfs(folderFd, &disk) != 0) return true; // unknown: the writes will say
    const uint64_t free = uint64_t(disk.f_bavail) * uint64_t(disk.f_frsize);
    return uint64_t(source.st_blocks) * 512 + kFreeSpaceMarginBytes <= free;
}

// Writes `length` bytes of `in` from `at` into `out` at the same offset.
int copySpan(int in, int out, off_t at, off_t length) {
    off_t inAt = at, outAt = at;
    const off_t end = at + length;
    std::vector<char> buffer;
    while (inAt < end) {
        const size_t chunk = size_t(std::min<off_t>(kCopyChunkBytes, end - inAt));
        ssize_t n = ::copy_file_range(in, &inAt, out, &outAt, chunk, 0);
        if (n < 0 &&
            (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
            if (buffer.empty()) buffer.resize(kFallbackBufferBytes);
            n = ::pread(in, buffer.data(), std::min(chunk, buffer.size()), inAt);
            if (n > 0) {
                for (ssize_t written = 0; written < n;) {
                    const ssize_t w = ::pwrite(out, buffer.data() + written, size_t(n - written),
                                               outAt + written);
                    if (w < 0 && errno == EINTR) continue;
                    if (w <= 0) return w == 0 ? EIO : errno;
                    written += w;
                }
                inAt += n;
                outAt += n;
                continue;
            }
        }
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0 ? EIO : errno; // 0: the file shrank under us
    }
    return 0;
}

// Copies the data of `in` into `out`, skipping its holes so a sparse file stays sparse.
int copyData(int in, int out, off_t size) {
    for (off_t at = 0; at < size;) {
        off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break; // only a hole remains
            data = at;                 // no hole support here: copy it all
        }
        if (data >= size) break;
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0 || hole > size) hole = size;
        if (const int failure = copySpan(in, out, data, hole - data)) return failure;
        at = hole;
    }
    return 0;
}

// The parent folder of `path`, opened to ask its file system for room.
int openParent(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? path.left(slash) : QByteArray(slash == 0 ? "/" : ".");
    return ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// A working copy of the open file `in` at the new name `to`. Where the file system allows, the
// copy shares the file's blocks (a reflink: a true copy that costs no room and no time) or is a
// second name of it (a hard link); otherwise its data is copied with holes kept, after checking
// that the disk has room for it.
Result<void, Failure> copyRegularFile(int in, const struct stat& info, const QByteArray& to) {
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) return Failure{systemError(errno)};
    int failure = 0;
    if (::ioctl(out, FICLONE, in) == 0) {
        ::close(out);
        return {};
    }
    // A second name of the descriptor's file, not of whatever the path names by now; only of the
    // user's own file: another user's stays his, and he could change it under the open audio.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(in);
    ::unlink(to.constData());
    if (info.st_uid == ::geteuid() &&
        ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, to.constData(), AT_SYMLINK_FOLLOW) == 0) {
        ::close(out);
        return {};
    }
    const int again = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ::close(out);
    if (again < 0) return Failure{systemError(errno)};
    const int parent = openParent(to);
    if (parent >= 0) {
        if (!roomFor(parent, info)) failure = ENOSPC;
        ::close(parent);
    }
    if (failure == 0) failure = copyData(in, again, info.st_size);
    if (failure == 0 && ::ftruncate(again, info.st_size) != 0) failure = errno;
    if (::close(again) != 0 && failure == 0) failure = errno;
    if (failure == 0) return {};
    ::unlink(to.constData());
    return Failure{systemError(failure)};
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

Result<QString, Failure> ensureProcessWorkingDir() {
    const Result<QString, Failure> working = ensureWorkingDir();
    if (!working) return working;
    static std::once_flag swept;
    std::call_once(swept, [&] { removeDeadProcessFolders(*working); });
    return ensurePrivateSubfolder(*working, processFolderName());
}

QString workingCopyName(const QString& fileName) {
    const QString prefix =
        QString::fromLatin1(QUuid::createUuid().toRfc4122().left(kPrefixBytes).toHex().toUpper()) +
        QLatin1Char('-');
    const size_t room = kQBMaxFileNameBytes - size_t(prefix.size());
    return prefix + QFile::decodeName(QByteArray::fromStdString(
                        qbFitFileName(QFile::encodeName(fileName).toStdString(), room)));
}

Result<void, Failure> copyToNewFile(const QString& source, const QString& destination) {
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come; what the
    // descriptor turns out to be is checked below, never what the name was.
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (in < 0) return Failure{systemError(errno)};
    struct stat info {};
    if (::fstat(in, &info) != 0) {
        const int code = errno;
        ::close(in);
        return Failure{systemError(code)};
    }
    // A device such as /dev/zero never ends, and errno says nothing of why it is refused.
    if (!S_ISREG(info.st_mode)) {
        ::close(in);
        return Failure{QString::fromLatin1(quillbarrow::kNotARegularFile)};
    }
    Result<void, Failure> copied = copyRegularFile(in, info, to);
    ::close(in);
    return copied;
}

} // namespace morrowdale
