#include "base/atomic_bulk_write.h"

#include "bridge/qb_files.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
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

namespace {

// The file written in place of `destination`: exactly `mode` when given, else the replaced
// file's mode or the usual one.
Result<void, Failure> writeAtomically(const QString& destination, QByteArrayView head,
                                      qint64 bodyBytes, const BodyReader& read,
                                      std::optional<mode_t> mode) {
    // The folder is opened once, without following another user's link on the way; the
    // temporary file is created and renamed relative to it.
    auto opened = qbOpenWriteDestination(QFile::encodeName(destination).toStdString());
    if (!opened) return Failure{QString::fromStdString(opened.error().message)};
    const QBOpenedDestination& to = *opened;

    // A rename replaces a file its owner made read-only as easily as any other: refuse it as an
    // ordinary overwrite would (and as the exports do). A file without any write bit is refused
    // even for a user the system would let through (root).
    if (to.replacing()) {
        const int denied = ::faccessat(to.folder(), to.name().c_str(), W_OK, 0) != 0 ? errno
                           : (to.existing().st_mode & 0222) == 0                     ? EACCES
                                                                                     : 0;
        if (denied != 0) return systemError(denied);
    }

    qbSweepLeftoverTemporaries(to.folder());
    std::string temporary;
    const auto created = to.createTemporary(kQBTemporaryMark, 0666, temporary);
    if (!created) return Failure{QString::fromStdString(created.error().message)};
    const int fd = *created;
    Image image(head, bodyBytes, read);
    auto fail = [&](int code) -> Failure {
        ::close(fd);
        to.removeTemporary(temporary);
        return code == kReadFailed ? image.readError() : systemError(code);
    };
    const std::optional<mode_t> exact = mode ? mode
                                        : to.replacing()
                                            ? std::optional<mode_t>(to.existing().st_mode & 07777)
                                            : std::nullopt;
    if (exact && ::fchmod(fd, *exact) != 0) return fail(errno);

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
        to.removeTemporary(temporary);
        return systemError(code);
    }
    // The folder is synced after the rename: a power cut then leaves the old file or the whole
    // new one.
    if (const auto replaced = to.replaceWith(temporary); !replaced) {
        to.removeTemporary(temporary);
        return Failure{QString::fromStdString(replaced.error().message)};
    }
    return {};
}

} // namespace

Result<void, Failure> writeFileAtomically(const QString& destination, QByteArrayView head,
                                          qint64 bodyBytes, const BodyReader& read) {
    return writeAtomically(destination, head, bodyBytes, read, std::nullopt);
}

Result<void, Failure> writeSmallFileAtomically(const QString& destination, QByteArrayView bytes,
                                               std::optional<mode_t> mode) {
    return writeAtomically(
        destination, bytes, 0, [](qint64, qint64, char*) -> Result<void, Failure> { return {}; },
        mode);
}

int sweepLeftoverTemporaries(const QString& folder) {
    return qbSweepLeftoverTemporaries(QFile::encodeName(folder).toStdString());
}

Result<void, Failure> checkWriteDestination(const QString& destination) {
    const QBResult<std::string> found =
        qbCheckWriteDestination(QFile::encodeName(destination).toStdString());
    if (found) return {};
    return Failure{QString::fromStdString(found.error().message)};
}

} // namespace morrowdale
