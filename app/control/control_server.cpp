#include "control/control_server.h"

#include "base/app_logger.h"
#include "base/app_settings.h"
#include "control/control_api.h"
#include "control/control_connection.h"
#include "control/control_discovery.h"
#include "control/peer_credentials.h"

#include <QHostAddress>
#include <QTcpServer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace morrowdale {

namespace {

// A listener that hands each accepted descriptor on as it is: the connections drive their
// sockets themselves, since a half-closed peer must still get its replies.
class DescriptorListener : public QTcpServer {
  public:
    DescriptorListener(std::function<void(int)> accepted, QObject* parent)
        : QTcpServer(parent), accepted_(std::move(accepted)) {}

  protected:
    void incomingConnection(qintptr descriptor) override {
        accepted_(static_cast<int>(descriptor));
    }

  private:
    std::function<void(int)> accepted_;
};

struct Endpoint {
    QHostAddress address;
    quint16 port = 0;
};

std::optional<Endpoint> endpointOf(int descriptor, bool peer) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    const int status =
        peer ? ::getpeername(descriptor, raw, &length) : ::getsockname(descriptor, raw, &length);
    if (status != 0 || address.sin_family != AF_INET) return std::nullopt;
    return Endpoint{QHostAddress(ntohl(address.sin_addr.s_addr)), ntohs(address.sin_port)};
}

} // namespace

ControlServer::ControlServer(std::unique_ptr<ControlAPI> api, QObject* parent)
    : QObject(parent), api_(std::move(api)),
      listener_(new DescriptorListener([this](int descriptor) { accept(descriptor); }, this)) {}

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

Outcome<> ControlServer::start(uint16_t port) {
    if (!listener_->listen(QHostAddress::LocalHost, port)) {
        control_discovery::removeIfOurs();
        return Outcome<>::failed(listener_->errorString());
    }
    port_ = listener_->serverPort();
    control_discovery::write(port_);
    AppLogger::app.info(u"control API listening on 127.0.0.1:"_qs + QString::number(port_));
    return Outcome<>::done();
}

void ControlServer::accept(int descriptor) {
    const std::optional<Endpoint> peer = endpointOf(descriptor, true);
    const std::optional<Endpoint> local = endpointOf(descriptor, false);
    const std::optional<uid_t> owner =
        peer && local ? loopbackPeerOwner(peer->address, peer->port, local->address, local->port)
                      : std::nullopt;
    if (connections_ >= kMaxConnections || owner != ::geteuid()) {
        ::close(descriptor);
        return;
    }
    auto* connection = new ControlConnection(descriptor, *api_, this);
    ++connections_;
    connect(connection, &ControlConnection::finished, this, [this] {
        --connections_;
        emit connectionCountChanged(connections_);
    });
    emit connectionCountChanged(connections_);
}

} // namespace morrowdale
