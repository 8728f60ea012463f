#include "control/control_connection.h"

#include "control/control_api.h"
#include "control/control_wire.h"
#include "core/app_environment.h"
#include "base/flow.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

#include <string_view>

namespace morrowdale {

ControlConnection::ControlConnection(QTcpSocket* socket, ControlAPI& api, QObject* parent)
    : QObject(parent), socket_(socket), api_(api) {
    socket_->setParent(this);
    connect(socket_, &QTcpSocket::readyRead, this, &ControlConnection::socketReadable);
    connect(socket_, &QTcpSocket::disconnected, this, &ControlConnection::socketGone);
    // Bytes that came with the connection, or a peer already gone, are handled once the owner
    // has connected to `finished`.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (socket_->state() != QAbstractSocket::ConnectedState)
                socketGone();
            else if (socket_->bytesAvailable() > 0)
                socketReadable();
        },
        Qt::QueuedConnection);
}

void ControlConnection::socketReadable() {
    if (!serving_ && !closed_ && !refused_) start(serve());
}

void ControlConnection::socketGone() {
    // A running command finishes first; its reply goes nowhere.
    if (!serving_) close();
}

QCoro::Task<> ControlConnection::serve() {
    namespace wire = control_wire;
    QPointer<ControlConnection> self(this);
    serving_ = true;
    while (!closed_) {
        std::optional<std::string> line = framer_.nextLine();
        if (!line) {
            const QByteArray bytes = socket_->read(kReadChunk);
            if (bytes.isEmpty() || refused_) break;
            if (!framer_.append(std::string_view(bytes.constData(), bytes.size())))
                refuseOversizedLine();
            continue;
        }
        if (line->empty()) continue;
        // A browser's request must not reach a command, nor any line that follows it.
        if (wire::looksLikeHttp(*line)) {
            socket_->abort();
            close();
            continue;
        }
        auto answering = api_.answerLine(std::move(*line));
        const std::string reply = co_await answering;
        if (!self) co_return;
        send(reply);
    }
    serving_ = false;
    if (!closed_ && socket_->state() != QAbstractSocket::ConnectedState) close();
}

void ControlConnection::refuseOversizedLine() {
    namespace wire = control_wire;
    refused_ = true;
    send(wire::serializeReply(
        wire::errorReply(nullptr, wire::kParseError, wire::kParseErrorMessage)));
    socket_->flush();
    // Closing with the peer's bytes unread would reset the connection and could destroy the
    // reply before the peer reads it: end our side, drop what still comes, and close when the
    // peer has gone or after a grace period.
    ::shutdown(static_cast<int>(socket_->socketDescriptor()), SHUT_WR);
    connect(socket_, &QTcpSocket::readyRead, this, [this] { socket_->readAll(); });
    socket_->readAll();
    QTimer::singleShot(kRefusalGrace, this, &ControlConnection::close);
}

void ControlConnection::send(const std::string& reply) {
    if (socket_->state() != QAbstractSocket::ConnectedState) return; // the peer left
    QByteArray bytes(reply.data(), static_cast<qsizetype>(reply.size()));
    bytes.append('\n');
    socket_->write(bytes);
}

void ControlConnection::close() {
    if (closed_) return;
    closed_ = true;
    // Replies already written are still delivered.
    socket_->disconnectFromHost();
    emit finished();
    deleteLater();
}

} // namespace morrowdale
