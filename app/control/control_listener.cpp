/*
 * Accepts loopback connections on a thread of its own and passes on only those whose client end
 * belongs to the expected user. Listening prepares the socket and the wake descriptor before the
 * thread starts, since the thread polls both. Each new connection is either closed and logged or
 * put in a list guarded by the mutex, which the GUI thread empties after a signal. Destruction
 * wakes the thread and joins it before closing what it uses.
 */
#include "control/control_listener.h"

#include "base/app_logger.h"

#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace morrowdale {

namespace {

constexpr int64_t kRefusalWindowMs = 60'000;

// A steady clock, so changing the system time neither stretches nor cuts the refusal window.
int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// An address that could not be read is still zeroed, matches neither family and gives "?:0".
QString endpointText(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = "?";
    uint16_t port = 0;
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    return QString::fromLatin1(text) + QLatin1Char(':') + QString::number(port);
}

} // namespace

ControlListener::ControlListener(QObject* parent) : QObject(parent), owner_(::geteuid()) {}

ControlListener::~ControlListener() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
        // Joining comes before the closes because run polls and accepts on both descriptors until
        // it returns; afterwards accepted_ can be walked without the lock.
        thread_.join();
    }
    if (wake_ >= 0) ::close(wake_);
    if (listening_ >= 0) ::close(listening_);
    for (const int descriptor : accepted_) ::close(descriptor);
}

Outcome<> ControlListener::listen(uint16_t port, Accepting accepting) {
    if (listening_ >= 0) return Outcome<>::failed(QStringLiteral("already listening"));
    // Non-blocking, so that the inner accept loop in run ends with EAGAIN once the queue is empty
    // instead of hanging there, deaf to the wake descriptor.
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0) return Outcome<>::failed(systemError(errno));
    // The port may be bound again while connections of an earlier run linger in time-wait.
    const int on = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // getsockname overwrites the address with the bound one, so a request for port 0 ends up with
    // the port the system chose.
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(descriptor, kBacklog) != 0 ||
        ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(descriptor);
        return Outcome<>::failed(systemError(error));
    }
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
        const int error = errno;
        ::close(descriptor);
        return Outcome<>::failed(systemError(error));
    }
    // Set only once every step has succeeded: after a failure listening_ is still -1 and listen
    // may be called again.
    listening_ = descriptor;
    port_ = ntohs(address.sin_port);
    if (accepting == Accepting::now) startAccepting();
    return Outcome<>::done();
}

void ControlListener::startAccepting() {
    // Does nothing before a successful listen or on a second call. A thread whose run has returned
    // still counts as joinable, so it is not started again.
    if (listening_ >= 0 && !thread_.joinable()) thread_ = std::thread([this] { run(); });
}

std::vector<int> ControlListener::takeAccepted() {
    std::lock_guard lock(mutex_);
    return std::exchange(accepted_, {});
}

void ControlListener::run() {
    for (;;) {
        pollfd watched[2] = {{listening_, POLLIN, 0}, {wake_, POLLIN, 0}};
        // While refusals wait to be counted in the log, wake when their minute is over.
        int timeout = -1;
        // With a window begun at 100000 ms and the clock at 130000, the wait is 30000 ms; a window
        // already over gives 0. Without uncounted refusals the wait has no end.
        if (refusalsUnlogged_ > 0)
            timeout = static_cast<int>(
                std::max<int64_t>(0, refusalWindowStart_ + kRefusalWindowMs - nowMs()));
        const int ready = ::poll(watched, 2, timeout);
        if (ready < 0 && errno != EINTR) return;
        if (watched[1].revents != 0) return;
        // Only the timeout returns 0, and it is set only while refusals are uncounted; the empty
        // text writes their total without adding a refusal.
        if (ready == 0) logRefusal({});
        if ((watched[0].revents & POLLIN) == 0) continue;
        for (;;) {
            // Linux does not pass the listening socket's non-blocking mode on, so the new
            // descriptor still blocks at this point.
            const int descriptor = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
            if (descriptor < 0) {
                // EAGAIN: all taken. Out of descriptors: the next poll tries again.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                // The connection stays queued and keeps the socket readable, so without this pause
                // poll would return at once and the loop would spin.
                if (errno == EMFILE || errno == ENFILE) ::usleep(10'000);
                break;
            }
            check(descriptor);
        }
    }
}

// Takes over the descriptor: every path either closes it or leaves it in accepted_.
void ControlListener::check(int descriptor) {
    sockaddr_storage peer{}, local{};
    socklen_t peerLength = sizeof peer, localLength = sizeof local;
    std::optional<SocketRow> row;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 &&
        ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &localLength) == 0)
        row = lookup_.find(peer, local); // the client end: its local address is our peer
    const PeerVerdict verdict = judgePeer(row, owner_);
    if (verdict != PeerVerdict::ours) {
        ::close(descriptor);
        logRefusal(QStringLiteral("control API refused a connection from %1: %2")
                       .arg(endpointText(peer), refusalReason(verdict, row)));
        return;
    }
    // Carried out of the locked block so that the signal is emitted after the mutex is released; a
    // slot calling takeAccepted directly would otherwise deadlock.
    bool wasEmpty;
    {
        std::lock_guard lock(mutex_);
        if (accepted_.size() >= kMaxWaiting) { // the GUI thread is busy and will refuse them
            ::close(descriptor);
            return;
        }
        wasEmpty = accepted_.empty();
        accepted_.push_back(descriptor);
    }
    // One queued signal per batch: the GUI thread takes everything waiting at once.
    if (wasEmpty) emit accepted();
}

// Of 25 refusals in one window, 20 are logged singly and 5 are counted, then reported in one line
// when the window is over. The next window starts at the call that finds the old one ended, not at
// fixed minutes.
void ControlListener::logRefusal(const QString& text) {
    const int64_t now = nowMs();
    if (now - refusalWindowStart_ >= kRefusalWindowMs) {
        if (refusalsUnlogged_ > 0)
            AppLogger::app.warn(
                QStringLiteral("control API refused %1 more connections in the last minute")
                    .arg(refusalsUnlogged_));
        refusalWindowStart_ = now;
        refusalsInWindow_ = 0;
        refusalsUnlogged_ = 0;
    }
    if (text.isEmpty()) return;
    if (refusalsInWindow_ < kRefusalsLoggedPerMinute) {
        ++refusalsInWindow_;
        AppLogger::app.warn(text);
    } else {
        ++refusalsUnlogged_;
    }
}

} // namespace morrowdale
