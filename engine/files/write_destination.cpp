// Which file a write may replace, judged by who owns the links and folders on the way, and held
// open by descriptor so that the write reaches the folder that was judged.
#include "files/write_destination.h"

#include "files/leftover_temporaries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>

namespace quillbarrow {
namespace {

namespace fs = std::filesystem;

// Links followed before giving up, as the kernel does.
constexpr int kMaxLinks = 40;
// Attempts at a free temporary name before giving up.
constexpr int kNameAttempts = 64;

bool trusted(uid_t owner) {
    return owner == ::geteuid() || owner == 0;
}

bool sticky(const struct stat& folder) {
    return (folder.st_mode & S_ISVTX) != 0;
}

std::string quoted(const std::string& name) {
    return "\u201C" + name + "\u201D";
}

// A failure of the system's, in its words; refusals are sentences of their own.
struct Failed {
    std::string text;
    bool refused = false;
};

Failed systemFailure(int code) {
    return {std::strerror(code), false};
}

Failed refusal(std::string text) {
    return {std::move(text), true};
}

// A folder on the way: its descriptor (O_PATH), what it is, and its path as found.
struct Folder {
    int fd = -1;
    struct stat info {};
    std::string shown;

    Folder() = default;
    Folder(Folder&& other) noexcept
        : fd(other.fd), info(other.info), shown(std::move(other.shown)) {
        other.fd = -1;
    }
    Folder& operator=(Folder&& other) noexcept {
        if (this != &other) {
            if (fd >= 0) ::close(fd);
            fd = other.fd;
            info = other.info;
            shown = std::move(other.shown);
            other.fd = -1;
        }
        return *this;
    }
    ~Folder() {
        if (fd >= 0) ::close(fd);
    }
};

std::optional<Failed> openAt(Folder& into, int base, const char* name, std::string shown) {
    const int fd = ::openat(base, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return systemFailure(errno);
    Folder opened;
    opened.fd = fd;
    opened.shown = std::move(shown);
    if (::fstat(fd, &opened.info) != 0) return systemFailure(errno);
    into = std::move(opened);
    return std::nullopt;
}

std::string parentOf(const std::string& shown) {
    const std::string parent = fs::path(shown).parent_path().string();
    return parent.empty() ? "/" : parent;
}

// The parts of a path, in order, the root left out.
std::deque<std::string> partsOf(const fs::path& path) {
    std::deque<std::string> parts;
    for (const fs::path& part : path.relative_path()) parts.push_back(part.string());
    return parts;
}

// The target of the link open at `fd`.
std::optional<std::string> linkTarget(int fd) {
    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(fd, "", target, sizeof target);
    if (n < 0 || size_t(n) >= sizeof target) return std::nullopt;
    return std::string(target, size_t(n));
}

// Walks `parts` from `folder`, one component at a time, never letting the system follow a link:
// a link the user or root owns is read and its target walked under the same rules; any other
// link is refused, and so is a folder another user owns inside a shared folder.
std::optional<Failed> walk(Folder& folder, std::deque<std::string> parts, int& linksLeft) {
    while (!parts.empty()) {
        const std::string part = std::move(parts.front());
        parts.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (auto failed = openAt(folder, folder.fd, "..", parentOf(folder.shown)))
                return failed;
            continue;
        }
        const std::string shown = (fs::path(folder.shown) / part).string();
        const int fd = ::openat(folder.fd, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return systemFailure(errno);
        Folder next;
        next.fd = fd;
        next.shown = shown;
        if (::fstat(fd, &next.info) != 0) return systemFailure(errno);
        if (S_ISLNK(next.info.st_mode)) {
            if (!trusted(next.info.st_uid))
                return refusal("The folder " + quoted(part) +
                               " is a link another user owns; it is never followed. Choose "
                               "another folder.");
            if (--linksLeft < 0) return systemFailure(ELOOP);
            const std::optional<std::string> target = linkTarget(fd);
            if (!target) return systemFailure(errno ? errno : ENAMETOOLONG);
            const fs::path to(*target);
            std::deque<std::string> more = partsOf(to);
            parts.insert(parts.begin(), more.begin(), more.end());
            if (to.is_absolute()) {
                if (auto failed = openAt(folder, AT_FDCWD, "/", "/")) return failed;
            }
            continue;
        }
        if (!S_ISDIR(next.info.st_mode)) return systemFailure(ENOTDIR);
        if (sticky(folder.info) && !trusted(next.info.st_uid))
            return refusal("The folder " + quoted(part) +
                           " belongs to another user in a shared folder; choose another "
                           "folder.");
        folder = std::move(next);
    }
    return std::nullopt;
}

// Opens the folder of `path` (relative to `base`) and judges its name, following the user's own
// link at the name.
std::optional<Failed> resolve(Folder base, const fs::path& path, int& linksLeft,
                              std::optional<OpenedDestination>& out) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") return systemFailure(EISDIR);
    Folder folder = std::move(base);
    if (path.is_absolute()) {
        if (auto failed = openAt(folder, AT_FDCWD, "/", "/")) return failed;
    }
    if (auto failed = walk(folder, partsOf(path.parent_path()), linksLeft)) return failed;
    if (!trusted(folder.info.st_uid) && !sticky(folder.info))
        return refusal("The folder " + quoted(fs::path(folder.shown).filename().string()) +
                       " belongs to another user; choose a folder of your own.");

    const std::string shown = (fs::path(folder.shown) / name).string();
    struct stat st {};
    if (::fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return systemFailure(errno);
    } else if (S_ISLNK(st.st_mode)) {
        if (st.st_uid != ::geteuid()) {
            if (sticky(folder.info))
                return refusal(quoted(name) +
                               " is a link another user owns in a shared folder; choose another "
                               "name.");
            // Another user's link outside a shared folder: the rename replaces the link itself.
        } else {
            if (--linksLeft < 0) return systemFailure(ELOOP);
            const int fd = ::openat(folder.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) return systemFailure(errno);
            struct stat again {};
            std::optional<std::string> target;
            if (::fstat(fd, &again) == 0 && S_ISLNK(again.st_mode) && again.st_uid == ::geteuid())
                target = linkTarget(fd);
            ::close(fd);
            if (!target) return refusal(quoted(name) + " changed while it was checked; try again.");
            return resolve(std::move(folder), fs::path(*target), linksLeft, out);
        }
    } else if (!S_ISREG(st.st_mode)) {
        return refusal(quoted(name) +
                       " is not a regular file (a folder, a pipe, a device or a socket); it is "
                       "never replaced. Choose another name.");
    }
    out.emplace(folder.fd, name, shown);
    folder.fd = -1;
    return std::nullopt;
}

// The destination for `path`, or the failure: a refusal or the system's.
std::optional<Failed> openDestination(const std::string& path,
                                      std::optional<OpenedDestination>& out) {
    if (path.find('\0') != std::string::npos)
        return refusal("The path holds a NUL character, which no file name may contain; choose "
                       "another name.");
    if (path.empty()) return systemFailure(ENOENT);
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    int linksLeft = kMaxLinks;
    return resolve(Folder{}, absolute, linksLeft, out);
}

} // namespace

OpenedDestination::OpenedDestination(int folder, std::string name, std::string shown)
    : folder_(folder), name_(std::move(name)), shown_(std::move(shown)) {}

OpenedDestination::~OpenedDestination() {
    if (folder_ >= 0) ::close(folder_);
}

OpenedDestination::OpenedDestination(OpenedDestination&& other) noexcept
    : folder_(other.folder_), name_(std::move(other.name_)), shown_(std::move(other.shown_)),
      replacing_(other.replacing_), existing_(other.existing_) {
    other.folder_ = -1;
}

Expected<int> OpenedDestination::createTemporary(const char* mark, mode_t mode,
                                                 std::string& temporaryName) const {
    int lastErrno = EEXIST;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string candidate = temporaryNameFor(name_, mark);
        const int fd = ::openat(folder_, candidate.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            temporaryName = std::move(candidate);
            return fd;
        }
        lastErrno = errno;
        if (lastErrno != EEXIST) break;
    }
    return failure(ErrorCode::exportFailed, std::strerror(lastErrno));
}

Expected<void> OpenedDestination::replaceWith(const std::string& temporaryName) const {
    struct stat now {};
    const bool present = ::fstatat(folder_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    const bool same = replacing_
                          ? present && S_ISREG(now.st_mode) && now.st_dev == existing_.st_dev &&
                                now.st_ino == existing_.st_ino
                          : !present || S_ISLNK(now.st_mode);
    if (!same)
        return failure(ErrorCode::exportFailed,
                       quoted(name_) + " was replaced by something else while it was written; it "
                                       "was left as it is.");
    int renamed = -1;
    if (!present) {
        // Nothing may appear at the name meanwhile and be replaced unseen.
        renamed =
            ::renameat2(folder_, temporaryName.c_str(), folder_, name_.c_str(), RENAME_NOREPLACE);
        if (renamed != 0 && errno == EEXIST)
            return failure(ErrorCode::exportFailed,
                           quoted(name_) + " appeared while it was written; it was left as it "
                                           "is.");
    }
    if (renamed != 0 && (present || errno == EINVAL || errno == ENOSYS))
        renamed = ::renameat(folder_, temporaryName.c_str(), folder_, name_.c_str());
    if (renamed != 0) return failure(ErrorCode::exportFailed, std::strerror(errno));
    // The folder's new entry reaches the disk too: a power cut then leaves the old file or the
    // whole new one. Some file systems cannot sync a folder; that is no failure of the write.
    if (const int dir = ::openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

void OpenedDestination::removeTemporary(const std::string& temporaryName) const {
    if (!temporaryName.empty()) ::unlinkat(folder_, temporaryName.c_str(), 0);
}

Expected<OpenedDestination> openWriteDestination(const std::string& path) {
    std::optional<OpenedDestination> out;
    if (const std::optional<Failed> failed = openDestination(path, out))
        return failure(ErrorCode::exportFailed, failed->text);
    OpenedDestination opened = std::move(*out);
    opened.replacing_ = ::fstatat(opened.folder_, opened.name_.c_str(), &opened.existing_,
                                  AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISREG(opened.existing_.st_mode);
    return opened;
}

Expected<int> openCheckedFolder(const std::string& folder) {
    if (folder.find('\0') != std::string::npos || folder.empty())
        return failure(ErrorCode::exportFailed, std::strerror(ENOENT));
    std::error_code ec;
    fs::path absolute = fs::absolute(folder, ec);
    if (ec) absolute = folder;
    Folder opened;
    int linksLeft = kMaxLinks;
    std::optional<Failed> failed = openAt(opened, AT_FDCWD, "/", "/");
    if (!failed) failed = walk(opened, partsOf(absolute), linksLeft);
    if (failed) return failure(ErrorCode::exportFailed, failed->text);
    const int fd = opened.fd;
    opened.fd = -1;
    return fd;
}

WriteDestination checkWriteDestination(const std::string& path) {
    std::optional<OpenedDestination> out;
    const std::optional<Failed> failed = openDestination(path, out);
    if (!failed) return {out->path(), {}};
    // A missing folder or another failure of the system's is left for the write to report in
    // its own words; only refusals stop the caller here.
    if (!failed->refused) return {path, {}};
    return {{}, failed->text};
}

} // namespace quillbarrow
