// Temporary-file-then-rename replacement of a file.
#include "files/atomic_file.h"

#include "files/file_name_fit.h"
#include "files/write_destination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace quillbarrow {
namespace {

// Attempts at a free temporary name before giving up.
constexpr int kNameAttempts = 64;
constexpr char kPartialMark[] = ".partial-";
constexpr size_t kSuffixLength = 8;

std::string randomSuffix() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);
    std::string suffix(kSuffixLength, ' ');
    for (char& c : suffix) c = kAlphabet[pick(generator)];
    return suffix;
}

} // namespace

AtomicFile::AtomicFile(std::string targetPath) {
    WriteDestination destination = checkWriteDestination(targetPath);
    refusal_ = std::move(destination.refusal);
    target_ = refusal_.empty() ? std::move(destination.path) : std::move(targetPath);
}

AtomicFile::~AtomicFile() {
    discard();
}

Expected<void> AtomicFile::create() {
    discard();
    if (!refusal_.empty()) return failure(ErrorCode::exportFailed, refusal_);
    const std::filesystem::path target(target_);
    const auto folder = target.parent_path();
    // Hidden, and named for the file it will become, shortened where the whole name would pass
    // the file system's limit.
    constexpr size_t kAddedBytes = 1 + sizeof(kPartialMark) - 1 + kSuffixLength;
    std::string stem = ".";
    stem += fitFileName(target.filename().string(), kMaxFileNameBytes - kAddedBytes);
    stem += kPartialMark;

    mode_t mode = 0666; // the umask applies
    struct stat existing {};
    const bool replacing = ::stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    if (replacing) mode = existing.st_mode & 07777;
    // A rename would replace a file its owner made read-only as easily as any other; refuse as
    // an ordinary overwrite would. Without any write bit the file is refused even for a user the
    // system would let through (root).
    if (replacing) {
        const int denied = ::access(target_.c_str(), W_OK) != 0 ? errno
                           : (mode & 0222) == 0                 ? EACCES
                                                                : 0;
        if (denied != 0) return failure(ErrorCode::exportFailed, std::strerror(denied));
    }

    int lastErrno = 0;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string candidate = (folder / (stem + randomSuffix())).string();
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            // The umask trimmed the mode at creation; a replaced file keeps its exact mode.
            if (replacing) ::fchmod(fd, mode);
            fd_ = fd;
            temporary_ = candidate;
            return {};
        }
        lastErrno = errno;
        if (lastErrno != EEXIST) break;
    }
    return failure(ErrorCode::exportFailed, std::strerror(lastErrno));
}

Expected<void> AtomicFile::commit() {
    if (fd_ < 0) return failure(ErrorCode::exportFailed, "no file to commit");
    // The content reaches the disk before the rename makes it the target's, and the folder's
    // new entry after it: a power cut then leaves the old file or the complete new one.
    const bool synced = ::fsync(fd_) == 0;
    const int closed = ::close(fd_);
    fd_ = -1;
    if (!synced || closed != 0 || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        discard();
        return failure(ErrorCode::exportFailed, reason);
    }
    temporary_.clear();
    syncFolder();
    return {};
}

void AtomicFile::syncFolder() const {
    const std::string folder = std::filesystem::path(target_).parent_path().string();
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // Some file systems cannot sync a folder; the file itself is complete and in place, so
    // that is no failure of the save.
    ::fsync(fd);
    ::close(fd);
}

void AtomicFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

} // namespace quillbarrow
