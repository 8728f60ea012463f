// Which file a write may replace, judged by who owns the links and folders on the way.
#include "files/write_destination.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

namespace quillbarrow {
namespace {

namespace fs = std::filesystem;

// Links followed before giving up, as the kernel does.
constexpr int kMaxLinks = 40;

bool trusted(uid_t owner) {
    return owner == ::geteuid() || owner == 0;
}

bool sticky(const fs::path& folder) {
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && (st.st_mode & S_ISVTX) != 0;
}

std::string quoted(const fs::path& name) {
    return "\u201C" + name.filename().string() + "\u201D";
}

WriteDestination refused(std::string text) {
    return {{}, std::move(text)};
}

// The physical folder `folder` names, checked component by component: a link is followed only
// once its owner is trusted, or it lies outside a sticky folder; the same holds for a folder.
// Past a component that does not exist nothing is checked: the write itself then fails with
// the system's reason.
WriteDestination checkFolder(const fs::path& folder) {
    fs::path real = "/";
    bool missing = false;
    for (const fs::path& part : folder.relative_path()) {
        if (part.empty() || part == ".") continue;
        if (missing) {
            real /= part;
            continue;
        }
        if (part == "..") {
            real = real.parent_path();
            continue;
        }
        const fs::path next = real / part;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) {
            missing = true;
            real = next;
            continue;
        }
        const bool shared = sticky(real);
        if (S_ISLNK(st.st_mode)) {
            if (shared && !trusted(st.st_uid))
                return refused("The folder " + quoted(next) +
                               " is a link another user owns in a shared folder; choose "
                               "another folder.");
            char resolved[PATH_MAX];
            if (::realpath(next.c_str(), resolved)) {
                real = resolved;
            } else {
                missing = true; // a dangling link: the write fails with the system's reason
                real = next;
            }
        } else {
            if (shared && !trusted(st.st_uid) && S_ISDIR(st.st_mode))
                return refused("The folder " + quoted(next) +
                               " belongs to another user in a shared folder; choose another "
                               "folder.");
            real = next;
        }
    }
    return {real.string(), {}};
}

WriteDestination check(const fs::path& path, int linksLeft) {
    if (path.filename().empty()) return {path.string(), {}};
    const WriteDestination folder = checkFolder(path.parent_path());
    if (!folder.refusal.empty()) return folder;
    const fs::path real = fs::path(folder.path) / path.filename();
    struct stat st {};
    if (::lstat(real.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {real.string(), {}};
    if (st.st_uid != ::geteuid()) {
        if (sticky(folder.path))
            return refused(quoted(real) +
                           " is a link another user owns in a shared folder; choose another "
                           "name.");
        return {real.string(), {}}; // the rename replaces the link itself
    }
    if (linksLeft == 0) return refused(std::strerror(ELOOP));
    std::error_code ec;
    const fs::path target = fs::read_symlink(real, ec);
    if (ec) return {real.string(), {}};
    return check(target.is_absolute() ? target : fs::path(folder.path) / target, linksLeft - 1);
}

} // namespace

WriteDestination checkWriteDestination(const std::string& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    return check(absolute, kMaxLinks);
}

} // namespace quillbarrow
