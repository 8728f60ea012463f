// Names of the temporary files of atomic writes, and the removal of those their writer left.
#include "files/leftover_temporaries.h"

#include "files/file_name_fit.h"
#include "files/write_destination.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace quillbarrow {
namespace {

// temporaryNameFor writes exactly this many characters and writerOf demands exactly as many, so
// both must keep using this constant.
constexpr size_t kSuffixLength = 8;
// Digits of the largest pid (2^22 on Linux), with room to spare.
constexpr size_t kMaxPidDigits = 10;
// suffixCharacter must accept every character listed here, or the sweep would not recognise the
// names made from them.
constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";

bool suffixCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The pid embedded in `entry` when it is named as one of our temporary files; 0 otherwise.
pid_t writerOf(const std::string& entry) {
    if (entry.size() < 2 || entry[0] != '.') return 0;
    for (const char* mark : {kPartialMark, kTemporaryMark}) {
        // The last occurrence counts, because the user's own file name may contain the mark too.
        const size_t at = entry.rfind(mark);
        if (at == std::string::npos || at == 0) continue;
        const std::string tail = entry.substr(at + std::strlen(mark));
        const size_t dash = tail.find('-');
        if (dash == 0 || dash == std::string::npos || dash > kMaxPidDigits) continue;
        // In ".a.wav.partial-4711-ab12cd34" the tail is "4711-ab12cd34": the dash is at 4 and the
        // size is 4 + 1 + 8 = 13.
        if (tail.size() != dash + 1 + kSuffixLength) continue;
        bool digits = true;
        for (size_t i = 0; i < dash; ++i) digits = digits && tail[i] >= '0' && tail[i] <= '9';
        bool suffix = true;
        for (size_t i = dash + 1; i < tail.size(); ++i) suffix = suffix && suffixCharacter(tail[i]);
        if (!digits || !suffix) continue;
        const long pid = std::stol(tail.substr(0, dash));
        if (pid > 0 && pid <= INT32_MAX) return pid_t(pid);
    }
    return 0;
}

bool running(pid_t pid) {
    // Signal 0 delivers nothing and only probes. Any error but ESRCH, such as EPERM for another
    // user's process, counts as running, so in doubt the file stays.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

} // namespace

std::string temporaryNameFor(const std::string& name, const char* mark) {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // sizeof counts the terminating zero, so the last valid index is sizeof - 2, here 35.
    std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);
    std::string suffix = std::to_string(::getpid()) + '-';
    for (size_t i = 0; i < kSuffixLength; ++i) suffix += kAlphabet[pick(generator)];
    // The 1 is the leading dot. With ".partial-" and pid 4711 the additions take 1 + 9 + 13 = 23
    // bytes, leaving 232 for the name.
    const size_t added = 1 + std::strlen(mark) + suffix.size();
    return '.' + fitFileName(name, kMaxFileNameBytes - added) + mark + suffix;
}

int sweepLeftoverTemporaries(int folderFd) {
    // Opening "." anew gives a readable descriptor even when folderFd is O_PATH, and leaves the
    // caller's own open.
    const int listing = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return 0;
    // On success the stream owns the descriptor and closedir closes it; on failure it must be
    // closed by hand.
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const pid_t writer = writerOf(name);
        // Files bearing this process's pid are skipped, since another thread may still be writing
        // them.
        if (writer == 0 || writer == ::getpid() || running(writer)) continue;
        struct stat info {};
        // A symbolic link is judged as itself, not by its target, and so fails the regular-file
        // test.
        if (::fstatat(listing, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        if (::unlinkat(listing, name.c_str(), 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

int sweepLeftoverTemporaries(const std::string& folder) {
    const Expected<int> opened = openCheckedFolder(folder);
    if (!opened) return 0;
    const int removed = sweepLeftoverTemporaries(*opened);
    ::close(*opened);
    return removed;
}

} // namespace quillbarrow
