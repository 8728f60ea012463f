/*
 * Serves one client over a non-blocking socket, answering its request lines one at a time and in
 * order. The read notifier starts serve, which takes lines from the framer, reads more bytes when
 * none is complete, awaits the API and queues each reply; flush writes the queue and uses the
 * write notifier when the socket is full. Too many unread replies pause serve, and flush starts it
 * again once the client catches up. An ending connection first sends what is queued, then discards
 * remaining input before it closes. The state flags keep these paths from overlapping, so change
 * them together.
 */
#include "control/control_connection.h"

#include "base/app_logger.h"
#include "base/flow.h"
#include "control/control_api.h"
#include "control/control_wire.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

namespace morrowdale {

namespace {

// Bytes asked of the socket per read; a line may span many reads.
constexpr size_t kReadBuffer = size_t{64} << 10;

} // namespace

ControlConnection::ControlConnection(int descriptor, ControlAPI& api,
                                     ControlConnectionLimits limits, QObject* parent)
    : QObject(parent), descriptor_(descriptor),
      readNotifier_(new QSocketNotifier(descriptor, QSocketNotifier::Read, this)),
      writeNotifier_(new QSocketNotifier(descriptor, QSocketNotifier::Write, this)),
      idleTimer_(new QTimer(this)), api_(api), limits_(limits),
      chunk_(std::min<size_t>(kReadBuffer, static_cast<size_t>(kReadChunk))) {
    ::fcntl(descriptor_, F_SETFL, ::fcntl(descriptor_, F_GETFL) | O_NONBLOCK);
    // An idle socket is nearly always writable, so this notifier would fire without pause; flush
    // enables it only while bytes are waiting.
    writeNotifier_->setEnabled(false);
    connect(readNotifier_, &QSocketNotifier::activated, this, &ControlConnection::readable);
    connect(writeNotifier_, &QSocketNotifier::activated, this, &ControlConnection::flush);
    idleTimer_->setSingleShot(true);
    idleTimer_->setInterval(limits_.idleTimeout);
    connect(idleTimer_, &QTimer::timeout, this, &ControlConnection::idle);
    idleTimer_->start();
}

ControlConnection::~ControlConnection() {
    // close() leaves -1 behind, so a descriptor it has already released is not closed twice.
    if (descriptor_ >= 0) ::close(descriptor_);
}

void ControlConnection::readable() {
    if (closed_) return;
    if (draining_) {
        drain();
        return;
    }
    // At most one serve loop may run, as two would interleave reads and replies.
    if (!serving_ && !ending_) start(serve());
}

// Takes at most one chunk per call, so serve can answer complete lines before reading further.
ControlConnection::Received ControlConnection::receive() {
    for (;;) {
        const ssize_t n = ::recv(descriptor_, chunk_.data(), chunk_.size(), 0);
        if (n > 0) {
            moved();
            if (!framer_.append(std::string_view(chunk_.data(), static_cast<size_t>(n))))
                return Received::oversized;
            return Received::bytes;
        }
        if (n == 0) return Received::peerFinished;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Received::nothingYet;
        return Received::broken;
    }
}

QCoro::Task<> ControlConnection::serve() {
    namespace wire = control_wire;
    // The wait can outlast this object: the idle timer, the peer or the owner may end it
    // meanwhile. After the wait `self` is tested before any member is touched.
    QPointer<ControlConnection> self(this);
    serving_ = true;
    // Nothing more is taken from the socket while a line is being answered.
    readNotifier_->setEnabled(false);
    while (!ending_ && !closed_) {
        // A client that does not read its replies gets no more until it does (flush resumes).
        if (output_.size() > limits_.pauseBacklog) {
            waitingForClient_ = true;
            break;
        }
        std::optional<std::string> line = framer_.nextLine();
        if (!line) {
            if (peerFinished_) {
                end(); // an unfinished tail gets no reply
                break;
            }
            const Received received = receive();
            if (received == Received::bytes) continue;
            if (received == Received::peerFinished) {
                peerFinished_ = true;
                // Goes round once more; with no complete line left, the next pass ends the
                // connection.
                continue;
            }
            if (received == Received::oversized) {
                send(wire::serializeReply(
                    wire::errorReply(nullptr, wire::kParseError, wire::kParseErrorMessage)));
                end();
            } else if (received == Received::broken) {
                close();
            }
            break; // nothingYet: wait for the socket
        }
        // Blank lines are skipped without a reply.
        if (line->empty()) continue;
        // A browser's request must not reach a command, nor any line that follows it; the
        // replies already due for earlier lines still go out.
        if (wire::looksLikeHttp(*line)) {
            end();
            break;
        }
        answering_ = true;
        auto answering = api_.answerLine(std::move(*line));
        const std::string reply = co_await answering;
        if (!self) co_return;
        answering_ = false;
        moved(); // the idle time counts from the reply
        send(reply);
    }
    // Cleared only after the loop, so a flush called from send cannot start a second loop. The
    // read notifier stays off while the client is behind on its replies; flush starts serve again
    // instead.
    serving_ = false;
    if (!ending_ && !closed_ && !waitingForClient_) readNotifier_->setEnabled(true);
}

void ControlConnection::send(const std::string& reply) {
    if (closed_) return;
    output_.append(reply.data(), static_cast<qsizetype>(reply.size()));
    // The line feed marks the end of a reply, since answerLine returns it without one.
    output_.append('\n');
    flush();
}

void ControlConnection::flush() {
    while (!output_.isEmpty() && !closed_) {
        // MSG_NOSIGNAL turns a write to a departed peer into an error; otherwise SIGPIPE would by
        // default terminate the process.
        const ssize_t n = ::send(descriptor_, output_.constData(),
                                 static_cast<size_t>(output_.size()), MSG_NOSIGNAL);
        if (n > 0) {
            // A send may take only part of the queue: of 100 bytes with 60 accepted, 40 stay for
            // the next attempt.
            output_.remove(0, n);
            moved();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        close(); // the peer has gone: its replies go nowhere
        return;
    }
    if (closed_) return;
    writeNotifier_->setEnabled(!output_.isEmpty());
    // Measured after sending as much as the socket takes, so only bytes the client has left unread
    // count towards the limit.
    if (output_.size() > limits_.closeBacklog) {
        AppLogger::app.warn(
            QStringLiteral("control API closed a connection that left %1 bytes of replies unread")
                .arg(output_.size()));
        close();
        return;
    }
    if (output_.isEmpty() && ending_ && !draining_) {
        endWhenFlushed();
        return;
    }
    if (waitingForClient_ && !serving_ && output_.size() <= limits_.pauseBacklog) {
        waitingForClient_ = false;
        start(serve());
    }
}

void ControlConnection::end() {
    if (ending_) return;
    ending_ = true;
    readNotifier_->setEnabled(false);
    flush(); // ends the connection once the queue is empty
}

// Shuts down only the sending side, so the peer sees the end of the replies while its remaining
// input is still read. On TCP, closing with unread input can cause a reset that costs the peer
// replies it has not read yet.
void ControlConnection::endWhenFlushed() {
    if (peerFinished_) {
        close();
        return;
    }
    ::shutdown(descriptor_, SHUT_WR);
    draining_ = true;
    readNotifier_->setEnabled(true);
    // Bounds the draining, which a peer that never closes could otherwise prolong. The timer is
    // tied to this object and does nothing once it is deleted.
    QTimer::singleShot(kRefusalGrace, this, &ControlConnection::close);
    drain();
}

void ControlConnection::drain() {
    for (;;) {
        const ssize_t n = ::recv(descriptor_, chunk_.data(), chunk_.size(), 0);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        close(); // the peer closed, or the socket failed
        return;
    }
}

void ControlConnection::moved() {
    if (!closed_) idleTimer_->start();
}

void ControlConnection::idle() {
    // Draining has its own time limit, so the idle timeout does not apply to it.
    if (closed_ || draining_) return;
    if (answering_) { // a long command (a scan, a render) is not idleness
        idleTimer_->start();
        return;
    }
    AppLogger::app.info(QStringLiteral("control API closed a connection idle for %1 s")
                            .arg(limits_.idleTimeout.count() / 1000.0));
    close();
}

// May be reached from several paths, and only the first call acts. Deletion is deferred because
// callers such as flush and serve are still running and read members after it returns.
void ControlConnection::close() {
    if (closed_) return;
    closed_ = true;
    idleTimer_->stop();
    readNotifier_->setEnabled(false);
    writeNotifier_->setEnabled(false);
    ::close(descriptor_);
    descriptor_ = -1;
    emit finished();
    deleteLater();
}

} // namespace morrowdale
