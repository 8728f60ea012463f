/*
 * Finds processes by an entry in their environment and ends them, using stack buffers and direct
 * system calls in the sweep so that it can run in a child forked from a threaded process. Making a
 * mark first builds the prefix shared by this application process's runs, once, then appends a run
 * number. A sweep scans /proc for processes of the caller's user, compares each environment with
 * one run's whole entry or with the shared prefix, and sends SIGTERM. It then polls through the
 * grace and sends SIGKILL to those that still carry the mark.
 */
#include "llm/tool_run_mark.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace morrowdale {

namespace {

constexpr int kMostMarked = 256;               // processes ended in one sweep
constexpr size_t kDirectoryBufferBytes = 4096; // one getdents64 read of /proc
constexpr size_t kEnvironmentChunkBytes = 4096;
constexpr long kPollNanoseconds = 10'000'000;

// "NAME=<application>:" once made; what every run's entry starts with.
char applicationPrefix[ToolRunMark::kCapacity] = {};
// Set only once the prefix is whole, so a reader that sees true can use applicationPrefix without
// a lock.
std::atomic<bool> prefixMade{false};
std::atomic<uint64_t> runs{0};

void makePrefix() {
    static std::once_flag made;
    std::call_once(made, [] {
        uint64_t random = 0;
        if (::getrandom(&random, sizeof random, 0) != ssize_t(sizeof random))
            random = uint64_t(::time(nullptr)) * 0x9E3779B97F4A7C15ull;
        // The 19-character name, '=', up to 8 hex digits of pid, '-', 16 digits and ':' come to at
        // most 46 characters; a run number of up to 20 digits makes 66, within kCapacity.
        std::snprintf(applicationPrefix, sizeof applicationPrefix,
                      "%s=%lx-%016llx:", ToolRunMark::kName, long(::getpid()),
                      static_cast<unsigned long long>(random));
        prefixMade.store(true);
    });
}

// Whether the NUL-separated environment of `pid` holds `entry` (whole, or as the start of an
// entry when `prefix`). A process gone, a zombie (its environment reads empty) or one this user
// may not read holds nothing.
bool holds(int procFd, const char* pidName, const char* entry, size_t length, bool prefix) {
    char path[64];
    size_t n = std::strlen(pidName);
    if (n + sizeof "/environ" > sizeof path) return false;
    std::memcpy(path, pidName, n);
    std::memcpy(path + n, "/environ", sizeof "/environ");
    const int fd = ::openat(procFd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char chunk[kEnvironmentChunkBytes];
    long matched = 0; // characters of the entry matched so far in this variable; -1: no match
    bool found = false;
    ssize_t got;
    // The match state carries over between reads, so an entry split across two chunks is still
    // found.
    while (!found && (got = ::read(fd, chunk, sizeof chunk)) != 0) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (ssize_t i = 0; i < got && !found; ++i) {
            const char c = chunk[i];
            if (c == '\0') {
                // Decided only at the closing NUL: an exact search for a run ending in ":1" has
                // already failed on ":12", whose extra '2' set matched to -1, while a prefix
                // search ignores what follows its length.
                found = matched >= 0 &&
                        (prefix ? size_t(matched) >= length : size_t(matched) == length);
                matched = 0;
            } else if (matched < 0) {
                continue;
            } else if (size_t(matched) < length && c == entry[matched]) {
                ++matched;
            } else if (!(prefix && size_t(matched) >= length)) {
                matched = -1;
            }
        }
    }
    ::close(fd);
    return found;
}

// The processes of this user (but the caller) holding the entry, at most `capacity`.
int findMarked(const char* entry, bool prefix, pid_t* found, int capacity) {
    const size_t length = std::strlen(entry);
    // An empty prefix would match any readable environment that holds a variable, and endAll would
    // then signal everything this user runs.
    if (length == 0) return 0;
    const int procFd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0) return 0;
    const pid_t self = ::getpid();
    const uid_t user = ::geteuid();
    int count = 0;
    alignas(8) char buffer[kDirectoryBufferBytes];
    for (;;) {
        // Called directly because opendir() allocates, and after a fork the heap lock may be held
        // by a thread that does not exist in the child.
        const long got = ::syscall(SYS_getdents64, procFd, buffer, sizeof buffer);
        if (got <= 0) break;
        for (long offset = 0; offset < got && count < capacity;) {
            struct Entry {
                uint64_t inode;
                int64_t next;
                unsigned short length;
                unsigned char type;
                char name[1];
            };
            const auto* e = reinterpret_cast<const Entry*>(buffer + offset);
            // Advanced before the filters below, so a skipped entry cannot stall the loop.
            offset += e->length;
            pid_t pid = 0;
            bool numeric = e->name[0] != '\0';
            for (const char* c = e->name; *c && numeric; ++c) {
                numeric = *c >= '0' && *c <= '9';
                pid = pid * 10 + (*c - '0');
            }
            if (!numeric || pid == self) continue;
            struct stat owner {};
            if (::fstatat(procFd, e->name, &owner, 0) != 0 || owner.st_uid != user) continue;
            if (holds(procFd, e->name, entry, length, prefix)) found[count++] = pid;
        }
        if (count == capacity) break;
    }
    ::close(procFd);
    return count;
}

bool stillMarked(pid_t pid, const char* entry, bool prefix) {
    char name[24];
    int n = 0;
    char digits[24];
    // Digits come out lowest first: 407 is collected as 704 and then reversed. snprintf is not
    // among the async-signal-safe functions.
    for (pid_t v = pid; v > 0; v /= 10) digits[n++] = char('0' + v % 10);
    for (int i = 0; i < n; ++i) name[i] = digits[n - 1 - i];
    name[n] = '\0';
    const int procFd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0) return false;
    const bool marked = holds(procFd, name, entry, std::strlen(entry), prefix);
    ::close(procFd);
    return marked;
}

int endAll(const char* entry, bool prefix, int graceMilliseconds) {
    pid_t found[kMostMarked];
    // One scan serves both signals, so SIGKILL goes only to processes that were sent SIGTERM
    // first.
    const int count = findMarked(entry, prefix, found, kMostMarked);
    if (count == 0) return 0;
    for (int i = 0; i < count; ++i) ::kill(found[i], SIGTERM);
    const timespec step{0, kPollNanoseconds};
    // A grace of 50 ms allows at most five sleeps of 10 ms, fewer once no process carries the
    // mark; a grace of 0 skips the wait.
    for (long waited = 0; waited < long(graceMilliseconds) * 1'000'000;
         waited += kPollNanoseconds) {
        bool any = false;
        for (int i = 0; i < count && !any; ++i) any = stillMarked(found[i], entry, prefix);
        if (!any) break;
        ::nanosleep(&step, nullptr);
    }
    // Checked again by its mark, so a number taken by another process meanwhile is left alone.
    for (int i = 0; i < count; ++i)
        if (stillMarked(found[i], entry, prefix)) ::kill(found[i], SIGKILL);
    return count;
}

} // namespace

ToolRunMark::ToolRunMark() {
    makePrefix();
    // Numbers start at 1, and the atomic increment keeps marks made at once on different threads
    // distinct.
    std::snprintf(entry_, sizeof entry_, "%s%llu", applicationPrefix,
                  static_cast<unsigned long long>(runs.fetch_add(1) + 1));
}

size_t ToolRunMark::nameLength() {
    // The extra one steps over '=', so the value starts 20 characters into the entry.
    return std::strlen(kName) + 1;
}

int ToolRunMark::endMarked(int graceMilliseconds) const noexcept {
    return endAll(entry_, false, graceMilliseconds);
}

int ToolRunMark::endAllMarked(int graceMilliseconds) noexcept {
    if (!prefixMade.load()) return 0;
    return endAll(applicationPrefix, true, graceMilliseconds);
}

} // namespace morrowdale
