/*
 * Picks the path of a per-user folder, then creates and checks it before giving out a descriptor.
 * The path comes from a mutex-guarded string if one was set, otherwise from the environment and
 * the effective user id. The checks run on the opened descriptor, so they hold for the very folder
 * the caller receives, even if the name is changed meanwhile.
 */
#include "model/private_temp_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace quillbarrow {

namespace {

constexpr mode_t kPrivateMode = 0700;

bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::mutex handedMutex;
std::string handedFolder;

} // namespace

void setPrivateTempFolder(std::string path) {
    std::lock_guard lock(handedMutex);
    handedFolder = std::move(path);
}

std::string privateTempFolderPath() {
    {
        std::lock_guard lock(handedMutex);
        if (!handedFolder.empty()) return handedFolder;
    }
    std::string base = "/tmp";
    if (const char* env = std::getenv("TMPDIR"); env && *env && isDirectory(env)) base = env;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // A TMPDIR of "/" becomes empty here, so user 1000 gets "/morrowdale-1000" without a doubled
    // slash.
    if (base == "/") base.clear();
    return base + "/morrowdale-" + std::to_string(::geteuid());
}

Expected<int> openPrivateTempFolder() {
    const std::string path = privateTempFolderPath();
    auto refuse = [&](const std::string& why) -> Expected<int> {
        return failure(ErrorCode::invalidArgument,
                       "refusing the temporary folder " + path + ": " + why);
    };
    // An existing entry of any kind passes here; the open and the status checks below decide
    // whether it will do.
    if (::mkdir(path.c_str(), kPrivateMode) != 0 && errno != EEXIST)
        return refuse(std::string("cannot create it (") + std::strerror(errno) + ")");
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved first because lstat may overwrite errno; lstat only chooses the message, as the
        // open has already failed.
        const int code = errno;
        struct stat link {};
        if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            return refuse("it is a symbolic link");
        if (code == ENOTDIR) return refuse("it is not a directory");
        return refuse(std::string("cannot open it (") + std::strerror(code) + ")");
    }
    struct stat info {};
    std::string why;
    // Ownership is tested before the mode is changed. A folder of mode 0755 has 0055 left under
    // the mask, so it is narrowed to 0700 and accepted.
    if (::fstat(fd, &info) != 0)
        why = std::string("cannot read its status (") + std::strerror(errno) + ")";
    else if (info.st_uid != ::geteuid())
        why = "it belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    else if ((info.st_mode & 0077) != 0 && ::fchmod(fd, kPrivateMode) != 0)
        why = std::string("others may use it and its permissions cannot be narrowed (") +
              std::strerror(errno) + ")";
    if (why.empty()) return fd;
    ::close(fd);
    return refuse(why);
}

} // namespace quillbarrow
