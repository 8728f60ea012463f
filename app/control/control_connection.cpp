#include "control/control_connection.h"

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

ControlConnection::ControlConnection(int descriptor, ControlAPI& api, QObject* parent)
    : QObject(parent), descriptor_(descriptor),
      readNotifier_(new QSocketNotifier(descriptor, QSocketNotifier::Read, this)),
      writeNotifier_(new QSocketNotifier(descriptor, QSocketNotifier::Write, this)), api_(api),
      chunk_(std::min<size_t>(kReadBuffer, static_cast<size_t>(kReadChunk))) {
    ::fcntl(descriptor_, F_SETFL, ::fcntl(descriptor_, F_GETFL) | O_NONBLOCK);
    writeNotifier_->setEnabled(false);
    connect(readNotifier_, &QSocketNotifier::activated, this, &ControlConnection::readable);
    connect(writeNotifier_, &QSocketNotifier::activated, this, &ControlConnection::flush);
}

ControlConnection::~ControlConnection() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

void ControlConnection::readable() {
    if (closed_) return;
    if (draining_) {
        drain();
        return;
    }
    if (!serving_ && !ending_) start(serve());
}

ControlConnection::Received ControlConnection::receive() {
    for (;;) {
        const ssize_t n = ::recv(descriptor_, chunk_.data(), chunk_.size(), 0);
        if (n > 0) {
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
    QPointer<ControlConnection> self(this);
    serving_ = true;
    // Nothing more is taken from the socket while a line is being answered.
    readNotifier_->setEnabled(false);
    while (!ending_ && !closed_) {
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
        if (line->empty()) continue;
        // A browser's request must not reach a command, nor any line that follows it; the
        // replies already due for earlier lines still go out.
        if (wire::looksLikeHttp(*line)) {
            end();
            break;
        }
        auto answering = api_.answerLine(std::move(*line));
        const std::string reply = co_await answering;
        if (!self) co_return;
        send(reply);
    }
    serving_ = false;
    if (!ending_ && !closed_) readNotifier_->setEnabled(true);
}

void ControlConnection::send(const std::string& reply) {
    if (closed_) return;
    output_.append(reply.data(), static_cast<qsizetype>(reply.size()));
    output_.append('\n');
    flush();
}

void ControlConnection::flush() {
    while (!output_.isEmpty() && !closed_) {
        const ssize_t n = ::send(descriptor_, output_.constData(),
                                 static_cast<size_t>(output_.size()), MSG_NOSIGNAL);
        if (n > 0) {
            output_.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            writeNotifier_->setEnabled(true);
            return;
        }
        close(); // the peer has gone: its replies go nowhere
        return;
    }
    writeNotifier_->setEnabled(false);
    if (ending_ && !draining_ && !closed_) endWhenFlushed();
}

void ControlConnection::end() {
    if (ending_) return;
    ending_ = true;
    readNotifier_->setEnabled(false);
    flush(); // ends the connection once the queue is empty
}

void ControlConnection::endWhenFlushed() {
    if (peerFinished_) {
        close();
        return;
    }
    ::shutdown(descriptor_, SHUT_WR);
    draining_ = true;
    readNotifier_->setEnabled(true);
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

void ControlConnection::close() {
    if (closed_) return;
    closed_ = true;
    readNotifier_->setEnabled(false);
    writeNotifier_->setEnabled(false);
    ::close(descriptor_);
    descriptor_ = -1;
    emit finished();
    deleteLater();
}

} // namespace morrowdale
