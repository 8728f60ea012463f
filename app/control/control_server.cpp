#include "control/control_server.h"

#include "control/control_api.h"
#include "control/control_connection.h"
#include "control/control_discovery.h"
#include "control/peer_credentials.h"
#include "base/app_logger.h"
#include "base/app_settings.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <unistd.h>

namespace morrowdale {

ControlServer::ControlServer(std::unique_ptr<ControlAPI> api, QObject* parent)
    : QObject(parent), api_(std::move(api)), listener_(new QTcpServer(this)) {
    connect(listener_, &QTcpServer::newConnection, this, &ControlServer::accept);
}

ControlServer::~ControlServer() = default;

std::optional<uint16_t> ControlServer::portFromText(const QByteArray& text) {
    QByteArray digits = text;
    if (digits.startsWith('+')) digits.remove(0, 1);
    if (digits.isEmpty()) return std::nullopt;
    for (const char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    bool ok = false;
    const uint value = digits.toUInt(&ok);
    if (!ok || value == 0 || value > 65535) return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::optional<uint16_t> ControlServer::configuredPort(
    const std::function<std::optional<QByteArray>(const char*)>& variable) {
    if (const std::optional<QByteArray> text = variable("QUILLBARROW_CONTROL_PORT"))
        if (const std::optional<uint16_t> port = portFromText(*text)) return port;
    const std::optional<int> stored = AppSettings().intValue(u"controlAPIPort"_qs);
    if (stored && *stored >= 1 && *stored <= 65535) return static_cast<uint16_t>(*stored);
    return std::nullopt;
}

bool ControlServer::start(uint16_t port) {
    if (!listener_->listen(QHostAddress::LocalHost, port)) {
        AppLogger::app.error(u"control API failed: "_qs + listener_->errorString());
        control_discovery::removeIfOurs();
        return false;
    }
    port_ = listener_->serverPort();
    control_discovery::write(port_);
    AppLogger::app.info(u"control API listening on 127.0.0.1:"_qs + QString::number(port_));
    return true;
}

void ControlServer::accept() {
    while (QTcpSocket* socket = listener_->nextPendingConnection()) {
        const std::optional<uid_t> owner = loopbackPeerOwner(
            socket->peerAddress(), socket->peerPort(), socket->localAddress(), socket->localPort());
        if (connections_ >= kMaxConnections || owner != ::geteuid()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setReadBufferSize(ControlConnection::kReadChunk);
        auto* connection = new ControlConnection(socket, *api_, this);
        ++connections_;
        connect(connection, &ControlConnection::finished, this, [this] {
            --connections_;
            emit connectionCountChanged(connections_);
        });
        emit connectionCountChanged(connections_);
    }
}

} // namespace morrowdale
