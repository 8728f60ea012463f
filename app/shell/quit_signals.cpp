/*
 * Carries a quit signal from its handler into the Qt event loop, where ordinary code may run. The
 * handler sends one byte into a socket pair, and a notifier on the other end reads it, restores
 * the default handling and leaves the loop with an exit status. The installer and the handler
 * share only the descriptor of the write end.
 */
#include "shell/quit_signals.h"

#include "base/app_logger.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace morrowdale {

namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kSignalExitBase = 128; // the shell's convention for "ended by signal N"

// Global because a signal handler receives no context of its own. A value of zero or more also
// marks the handlers as installed, so a repeated call does nothing.
int signalWriteEnd = -1;

void onQuitSignal(int signal) {
    // The handler can interrupt code that is about to read errno, so the value is put back before
    // returning.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // Non-blocking: a flood of signals never blocks the thread it lands on.
    [[maybe_unused]] const ssize_t wrote =
        ::send(signalWriteEnd, &number, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    errno = saved;
}

void restoreDefaults() {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (const int signal : kQuitSignals) ::sigaction(signal, &byDefault, nullptr);
}

} // namespace

void installQuitOnSignals() {
    if (signalWriteEnd >= 0) return;
    int ends[2];
    // On failure the descriptor stays at -1 and no handler is installed, so the signals keep the
    // handling they had.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) {
        AppLogger::app.error(
            u"quit on signals: %1"_qs.arg(QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    signalWriteEnd = ends[1];
    auto* notifier =
        new QSocketNotifier(ends[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [notifier, readEnd = ends[0]] {
                         unsigned char number = 0;
                         if (::recv(readEnd, &number, 1, MSG_DONTWAIT) != 1) return;
                         // Only the first byte read is acted on. SIGTERM, number 15, ends in exit
                         // status 143.
                         notifier->setEnabled(false);
                         restoreDefaults();
                         AppLogger::app.info(u"quitting on signal %1 (%2)"_qs.arg(number).arg(
                             QString::fromLocal8Bit(::strsignal(number))));
                         // exit, not quit: a window that would ask first must not keep a stopped
                         // session alive.
                         QCoreApplication::exit(kSignalExitBase + number);
                     });

    struct sigaction ours {};
    ours.sa_handler = onQuitSignal;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = SA_RESTART;
    // Comes last, so the handler cannot run before the socket and its notifier are in place.
    for (const int signal : kQuitSignals) ::sigaction(signal, &ours, nullptr);
}

} // namespace morrowdale
