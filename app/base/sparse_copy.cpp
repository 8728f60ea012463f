#include "base/sparse_copy.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morrowdale::SparseCopy {

namespace {

constexpr int64_t kChunkBytes = int64_t{4} << 20;        // per read through user space
constexpr int64_t kKernelCopyBytes = int64_t{256} << 20; // per copy_file_range call

Failure systemFailure(int error) {
    return Failure{QString::fromLocal8Bit(std::strerror(error))};
}

// Calls `each(start, end)` for every run of data in [offset, offset + bytes), in order; false
// as soon as `each` is.
template <typename Each> bool forEachData(int fd, int64_t offset, int64_t bytes, Each each) {
    const int64_t end = offset + bytes;
    int64_t at = offset;
    while (at < end) {
        const off_t data = ::lseek(fd, off_t(at), SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) return true; // only a hole from here on
            return each(at, end);            // holes unknown here: all data
        }
        if (data >= end) return true;
        off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0 || hole > end) hole = off_t(end);
        if (!each(int64_t(data), int64_t(hole))) return false;
        at = hole;
    }
    return true;
}

bool allZero(const QByteArray& chunk) {
    return std::all_of(chunk.cbegin(), chunk.cend(), [](char c) { return c == 0; });
}

// [start, end) of `from` to `start - offset` of `to`: the kernel's copy, else through user
// space, leaving out chunks of zeros. 0 or the errno of the failure.
int copyRun(int from, int to, int64_t offset, int64_t start, int64_t end) {
    loff_t in = start;
    loff_t out = start - offset;
    while (in < end) {
        const ssize_t copied =
            ::copy_file_range(from, &in, to, &out, size_t(std::min(end - in, kKernelCopyBytes)), 0);
        if (copied <= 0) break;
    }
    QByteArray chunk;
    while (in < end) {
        chunk.resize(qsizetype(std::min(end - in, kChunkBytes)));
        const ssize_t got = ::pread(from, chunk.data(), size_t(chunk.size()), off_t(in));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return EIO; // the source is shorter than it said
        chunk.truncate(got);
        if (!allZero(chunk)) {
            for (qsizetype written = 0; written < chunk.size();) {
                const ssize_t put = ::pwrite(to, chunk.constData() + written,
                                             size_t(chunk.size() - written), off_t(out + written));
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) return put < 0 ? errno : EIO;
                written += put;
            }
        }
        in += got;
        out += got;
    }
    return 0;
}

} // namespace

int64_t dataBytes(int fd, int64_t offset, int64_t bytes) {
    int64_t total = 0;
    forEachData(fd, offset, bytes, [&](int64_t start, int64_t end) {
        total += end - start;
        return true;
    });
    return total;
}

Result<void, Failure> reserve(int from, int64_t offset, int to, int64_t bytes) {
    int error = 0;
    forEachData(from, offset, bytes, [&](int64_t start, int64_t end) {
        if (::fallocate(to, 0, off_t(start - offset), off_t(end - start)) == 0) return true;
        if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) error = errno;
        return false; // full, or a file system that does not reserve: either way, stop
    });
    if (error != 0) return systemFailure(error);
    return {};
}

Result<void, Failure> copy(int from, int64_t offset, int to, int64_t bytes) {
    struct stat source {};
    if (::fstat(from, &source) != 0) return systemFailure(errno);
    if (source.st_size < offset + bytes) return systemFailure(EIO);
    int error = 0;
    forEachData(from, offset, bytes, [&](int64_t start, int64_t end) {
        error = copyRun(from, to, offset, start, end);
        return error == 0;
    });
    if (error != 0) return systemFailure(error);
    if (::ftruncate(to, off_t(bytes)) != 0) return systemFailure(errno);
    return {};
}

} // namespace morrowdale::SparseCopy
