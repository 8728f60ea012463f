// Temporary-file-then-rename replacement of a file.
#include "files/atomic_file.h"

#include "files/leftover_temporaries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillbarrow {

AtomicFile::AtomicFile(std::string targetPath) : path_(std::move(targetPath)) {}

AtomicFile::~AtomicFile() {
    discard();
}

Expected<void> AtomicFile::create() {
    discard();
    destination_.reset();
    Expected<OpenedDestination> opened = openWriteDestination(path_);
    if (!opened) return failure(opened.error());
    destination_.emplace(std::move(opened).value());
    const OpenedDestination& to = *destination_;

    mode_t mode = 0666; // the umask applies
    if (to.replacing()) {
        mode = to.existing().st_mode & 07777;
        // A rename would replace a file its owner made read-only as easily as any other; refuse
        // as an ordinary overwrite would. Without any write bit the file is refused even for a
        // user the system would let through (root).
        const int denied = ::faccessat(to.folder(), to.name().c_str(), W_OK, 0) != 0 ? errno
                           : (mode & 0222) == 0                                      ? EACCES
                                                                                     : 0;
        if (denied != 0) return failure(ErrorCode::exportFailed, std::strerror(denied));
    }
    sweepLeftoverTemporaries(to.folder());
    Expected<int> fd = to.createTemporary(kPartialMark, mode, temporary_);
    if (!fd) return failure(fd.error());
    fd_ = *fd;
    // The umask trimmed the mode at creation; a replaced file keeps its exact mode.
    if (to.replacing()) ::fchmod(fd_, mode);
    return {};
}

Expected<void> AtomicFile::commit() {
    if (fd_ < 0 || !destination_) return failure(ErrorCode::exportFailed, "no file to commit");
    // The content reaches the disk before the rename makes it the target's, and the folder's
    // new entry after it: a power cut then leaves the old file or the complete new one.
    const bool synced = ::fsync(fd_) == 0;
    const int closed = ::close(fd_);
    fd_ = -1;
    if (!synced || closed != 0) {
        const std::string reason = std::strerror(errno);
        discard();
        return failure(ErrorCode::exportFailed, reason);
    }
    if (Expected<void> replaced = destination_->replaceWith(temporary_); !replaced) {
        discard();
        return replaced;
    }
    temporary_.clear();
    return {};
}

void AtomicFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (destination_ && !temporary_.empty()) destination_->removeTemporary(temporary_);
    temporary_.clear();
}

} // namespace quillbarrow
