#include "llm/tool_lifeline.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <initializer_list>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace morrowdale {

namespace {

constexpr char kReleased = 'r';      // the byte a normal end writes
constexpr int kWatchdogFd = 3;       // where the watchdog keeps its end of the pipe
constexpr int kFallbackMaxFd = 4096; // closed one by one where close_range is missing
constexpr long kPollNanoseconds = 10'000'000;

bool groupHasMembers(pid_t group) {
    return ::kill(-group, 0) == 0 || errno == EPERM;
}

// Everything from `first` up: the watchdog inherits all of the application's descriptors.
void closeFrom(int first) {
    if (::syscall(SYS_close_range, unsigned(first), ~0u, 0u) == 0) return;
    for (int fd = first; fd < kFallbackMaxFd; ++fd) ::close(fd);
}

[[noreturn]] void watch(int readEnd, pid_t group, int graceMilliseconds, const ToolRunMark& mark) {
    ::setpgid(0, 0);
    // The application's handlers were inherited and would run here: back to the defaults.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD})
        ::sigaction(signal, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (readEnd != kWatchdogFd) {
        if (::dup2(readEnd, kWatchdogFd) < 0) ::_exit(1);
    }
    for (int fd = 0; fd < kWatchdogFd; ++fd) ::close(fd);
    closeFrom(kWatchdogFd + 1);

    char byte = 0;
    ssize_t got;
    do {
        got = ::read(kWatchdogFd, &byte, 1);
    } while (got < 0 && errno == EINTR);
    if (got == 1 && byte == kReleased) ::_exit(0);

    // The application is gone: the tool's group goes after it.
    ::kill(-group, SIGTERM);
    const timespec step{0, kPollNanoseconds};
    for (long waited = 0; groupHasMembers(group) && waited < long(graceMilliseconds) * 1'000'000;
         waited += kPollNanoseconds)
        ::nanosleep(&step, nullptr);
    ::kill(-group, SIGKILL);
    // And what left the group on purpose.
    mark.endMarked(graceMilliseconds);
    ::_exit(0);
}

} // namespace

ToolLifeline::ToolLifeline() {
    // A socket pair rather than a pipe: a release after the watchdog is gone must not raise
    // SIGPIPE in the application (MSG_NOSIGNAL).
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
}

ToolLifeline::~ToolLifeline() {
    release();
    closeReadEnd();
}

bool ToolLifeline::startWatchdog(int graceMilliseconds) const noexcept {
    const pid_t group = ::getpgrp();
    const pid_t watchdog = ::fork();
    if (watchdog < 0) return false;
    if (watchdog == 0) watch(readEnd_, group, graceMilliseconds, mark_);
    // Out of the group before the tool can start anything the application might stop.
    ::setpgid(watchdog, watchdog);
    return true;
}

void ToolLifeline::closeReadEnd() {
    if (readEnd_ >= 0) ::close(readEnd_);
    readEnd_ = -1;
}

void ToolLifeline::release() {
    if (writeEnd_ < 0) return;
    const char byte = kReleased;
    ssize_t wrote;
    do {
        wrote = ::send(writeEnd_, &byte, 1, MSG_NOSIGNAL);
    } while (wrote < 0 && errno == EINTR);
    ::close(writeEnd_);
    writeEnd_ = -1;
}

} // namespace morrowdale
