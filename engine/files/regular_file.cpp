#include "files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quillbarrow {

RegularFile::RegularFile(const std::string& path) : readPath_(path) {
    if (path.find('\0') != std::string::npos) {
        openError_ = EINVAL;
        readPath_.clear();
        return;
    }
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd_ < 0) {
        openError_ = errno;
        return;
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
        state_ = State::notRegular;
        return;
    }
    state_ = State::regular;
    // Reads of a regular file never block; clearing the flag keeps the readers' usual behaviour.
    if (const int flags = ::fcntl(fd_, F_GETFL); flags >= 0)
        ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    // Opening /proc/self/fd/N opens the file the descriptor holds, whatever its name now names.
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd_);
    struct stat again {};
    if (::stat(byDescriptor.c_str(), &again) == 0 && again.st_dev == info.st_dev &&
        again.st_ino == info.st_ino)
        readPath_ = byDescriptor;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(other.fd_), openError_(other.openError_), state_(other.state_),
      readPath_(std::move(other.readPath_)) {
    other.fd_ = -1;
    other.state_ = State::unopened;
}

} // namespace quillbarrow
