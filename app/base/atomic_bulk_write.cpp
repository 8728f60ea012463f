#include "base/atomic_bulk_write.h"

#include "bridge/qb_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace morrowdale {

namespace {

// Direct transfers need buffers, offsets and lengths on the device's block size; 4096 covers
// every common one. Each thread moves 4 MiB of the file at a time: a streamed body is read a
// piece at a time, so these buffers are all the memory a write adds.
constexpr qint64 kAlign = 4096;
constexpr qint64 kPieceBytes = qint64(4) << 20;
constexpr qint64 kMaxThreads = 4;

// Attempts at a free temporary name before giving up.
constexpr int kNameAttempts = 16;
constexpr char kTemporaryMark[] = ".tmp-";
constexpr int kRandomBytes = 4; // eight hex digits

// ".<the name, shortened to fit>.tmp-": what the temporary names for `fileName` start with.
QByteArray temporaryPrefix(const QByteArray& fileName) {
    const size_t added = 1 + sizeof(kTemporaryMark) - 1 + 2 * kRandomBytes;
    const std::string fitted = qbFitFileName(fileName.toStdString(), kQBMaxFileNameBytes - added);
    return '.' + QByteArray::fromStdString(fitted) + kTemporaryMark;
}

// ".<the name, shortened to fit>.tmp-<8 hex digits>": hidden, named for the file it becomes.
QByteArray temporaryName(const QByteArray& fileName) {
    const QByteArray random = QUuid::createUuid().toRfc4122().left(kRandomBytes).toHex();
    return temporaryPrefix(fileName) + random;
}

// Removes the temporary files of earlier writes of `fileName` whose writer is gone (a save that
// was killed leaves its whole partial file behind). A live writer holds a lock on its temporary
// file for as long as it runs, and the system drops the lock when the writer's process ends, so
// a temporary nobody holds is left over.
void sweepLeftoverTemporaries(const QByteArray& folder, const QByteArray& fileName) {
    const QByteArray prefix = temporaryPrefix(fileName);
    const QStringList names =
        QDir(QFile::decodeName(folder))
            .entryList({QFile::decodeName(prefix) + u"*"_qs}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        const QByteArray entry = QFile::encodeName(name);
        if (entry.size() != prefix.size() + 2 * kRandomBytes || !entry.startsWith(prefix)) continue;
        const QByteArray path = folder + '/' + entry;
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info {};
        const bool ours =
            ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
        if (ours && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.constData());
        ::close(fd);
    }
}

Failure systemError(int code) {
    return {QString::fromLocal8Bit(std::strerror(code))};
}

// A failed read of the body, told apart from the system's errno values.
constexpr int kReadFailed = -1;

// The file's bytes: the head, then the body as its reader gives it.
class Image {
  public:
    Image(QByteArrayView head, qint64 bodyBytes, const BodyReader& read)
        : head_(head), bodyBytes_(bodyBytes), read_(read) {}

    qint64 size() const { return head_.size() + bodyBytes_; }
    // Puts bytes [from, from + n) of the file at `out`; false when the body's reader failed.
    bool copy(qint64 from, qint64 n, char* out) {
        if (from < head_.size()) {
            const qint64 fromHead = std::min(n, head_.size() - from);
            std::memcpy(out, head_.data() + from, size_t(fromHead));
            out += fromHead;
            from += fromHead;
            n -= fromHead;
        }
        if (n == 0) return true;
        const Result<void, Failure> read = read_(from - head_.size(), n, out);
        if (read) return true;
        const std::lock_guard lock(mutex_);
        if (!readError_) readError_ = read.error();
        return false;
    }
    // The first failed read's reason.
    Failure readError() {
        const std::lock_guard lock(mutex_);
        return readError_.value_or(Failure{});
    }

  private:
    QByteArrayView head_;
    qint64 bodyBytes_;
    const BodyReader& read_;
    std::mutex mutex_;
    std::optional<Failure> readError_;
};

bool writeAll(int fd, const char* data, qint64 bytes, qint64 offset) {
    while (bytes > 0) {
        const ssize_t n = ::pwrite(fd, data, size_t(bytes), off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        data += n;
        offset += n;
        bytes -= n;
    }
    return true;
}

// Pieces of the file on a few threads, each through an aligned buffer of its own; the last piece
// is padded to the block size and the file cut back to its length afterwards. The first
// failure's errno, or 0.
int writeDirect(int fd, Image& image) {
    const qint64 pieces = (image.size() + kPieceBytes - 1) / kPieceBytes;
    std::atomic<qint64> next{0};
    std::atomic<int> failure{0};
    auto worker = [&] {
        char* buffer = static_cast<char*>(std::aligned_alloc(kAlign, kPieceBytes));
        if (!buffer) {
            failure = ENOMEM;
            return;
        }
        for (qint64 p = next++; p < pieces && failure == 0; p = next++) {
            const qint64 from = p * kPieceBytes;
            const qint64 n = std::min(kPieceBytes, image.size() - from);
            const qint64 padded = (n + kAlign - 1) / kAlign * kAlign;
            if (!image.copy(from, n, buffer)) {
                failure = kReadFailed;
                break;
            }
            std::memset(buffer + n, 0, size_t(padded - n));
            if (!writeAll(fd, buffer, padded, from)) failure = errno ? errno : EIO;
        }
        std::free(buffer);
    };
    std::vector<std::thread> threads;
    for (qint64 t = 1; t < std::min(kMaxThreads, pieces); ++t) {
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error&) {
            break; // the threads there are take the remaining pieces
        }
    }
    worker();
    for (auto& thread : threads) thread.join();
    if (failure == 0 && ::ftruncate(fd, off_t(image.size())) != 0) return errno;
    return failure;
}

// One thread through the page cache (several would only queue on the file's lock), a piece at a
// time.
int writeBuffered(int fd, Image& image) {
    std::vector<char> buffer(size_t(std::min(kPieceBytes, std::max<qint64>(image.size(), 1))));
    for (qint64 from = 0; from < image.size(); from += kPieceBytes) {
        const qint64 n = std::min(kPieceBytes, image.size() - from);
        if (!image.copy(from, n, buffer.data())) return kReadFailed;
        if (!writeAll(fd, buffer.data(), n, from)) return errno ? errno : EIO;
    }
    // A direct attempt that the file system refused part way may have left padding behind.
    return ::ftruncate(fd, off_t(image.size())) == 0 ? 0 : errno;
}

} // namespace

Result<void, Failure> writeFileAtomically(const QString& destination, QByteArrayView head,
                                          const char* body, qint64 bodyBytes) {
    return writeFileAtomically(
        destination, head, bodyBytes,
        [body](qint64 offset, qint64 bytes, char* out) -> Result<void, Failure> {
            std::memcpy(out, body + offset, size_t(bytes));
            return {};
        });
}

Result<void, Failure> writeFileAtomically(const QString& destination, QByteArrayView head,
                                          qint64 bodyBytes, const BodyReader& read) {
    // The user's own link is followed; another user's is replaced itself or refused.
    const QBWriteDestination checked =
        qbCheckWriteDestination(QFile::encodeName(destination).toStdString());
    if (!checked.refusal.empty()) return Failure{QString::fromStdString(checked.refusal)};
    const QFileInfo info(QFile::decodeName(QByteArray::fromStdString(checked.path)));
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    const QByteArray folder = QFile::encodeName(info.absolutePath());

    // A rename replaces a file its owner made read-only as easily as any other: refuse it as an
    // ordinary overwrite would (and as the exports do). A file without any write bit is refused
    // even for a user the system would let through (root).
    struct stat existing {};
    const bool replacing = ::stat(target.constData(), &existing) == 0 && S_ISREG(existing.st_mode);
    if (replacing) {
        const int denied = ::access(target.constData(), W_OK) != 0 ? errno
                           : (existing.st_mode & 0222) == 0        ? EACCES
                                                                   : 0;
        if (denied != 0) return systemError(denied);
    }

    sweepLeftoverTemporaries(folder, QFile::encodeName(info.fileName()));
    int fd = -1;
    QByteArray temporary;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        temporary = folder + '/' + temporaryName(QFile::encodeName(info.fileName()));
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return systemError(errno);
    // Held until the file is closed: a later write's sweep leaves this one alone.
    ::flock(fd, LOCK_EX | LOCK_NB);
    Image image(head, bodyBytes, read);
    auto fail = [&](int code) -> Failure {
        ::close(fd);
        ::unlink(temporary.constData());
        return code == kReadFailed ? image.readError() : systemError(code);
    };
    if (replacing && ::fchmod(fd, existing.st_mode & 07777) != 0) return fail(errno);

    // A full disk fails here, before a byte is written.
    if (image.size() > 0 && ::fallocate(fd, 0, 0, off_t(image.size())) != 0 &&
        (errno == ENOSPC || errno == EFBIG))
        return fail(errno);
    int failure = EINVAL;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0) {
        failure = writeDirect(fd, image);
        // Some file systems accept the flag and then refuse the transfers.
        if (failure == EINVAL) ::fcntl(fd, F_SETFL, flags);
    }
    if (failure == EINVAL) failure = writeBuffered(fd, image);
    if (failure == 0 && ::fsync(fd) != 0) failure = errno;
    if (failure != 0) return fail(failure);
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temporary.constData());
        return systemError(code);
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int code = errno;
        ::unlink(temporary.constData());
        return systemError(code);
    }
    // The folder's new entry reaches the disk too: a power cut then leaves the old file or the
    // whole new one. Some file systems cannot sync a folder; the file is complete and in place.
    if (const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

Result<void, Failure> checkWriteDestination(const QString& destination) {
    const std::string refusal =
        qbCheckWriteDestination(QFile::encodeName(destination).toStdString()).refusal;
    if (refusal.empty()) return {};
    return Failure{QString::fromStdString(refusal)};
}

} // namespace morrowdale
