/*
 * Ties the listener, the client connections and the discovery file together into the running
 * control port. A start binds first and publishes the port only after that succeeds. From then on
 * each signal from the listener's thread leads to all waiting descriptors being taken and wrapped
 * in connections that share one ControlAPI. The connection count rises when one is made and falls
 * when it reports finished, and the cap is checked against it.
 */
#include "control/control_server.h"

#include "base/app_logger.h"
#include "base/app_settings.h"
#include "control/control_api.h"
#include "control/control_connection.h"
#include "control/control_discovery.h"
#include "control/control_listener.h"

#include <unistd.h>

namespace morrowdale {

ControlServer::ControlServer(std::unique_ptr<ControlAPI> api, QObject* parent)
    : QObject(parent), api_(std::move(api)), listener_(new ControlListener(this)) {
    // The signal is emitted on the listener's thread, so the default connection type queues the
    // slot to the thread this object lives on.
    connect(listener_, &ControlListener::accepted, this, &ControlServer::acceptWaiting);
}

ControlServer::~ControlServer() {
    delete listener_; // its thread stops before anything it signals goes
}

// "+8080" gives 8080; "++80", " 80", "0" and "65536" give none. Digits are checked by hand because
// toUInt alone would accept surrounding blanks. A number too long for uint clears ok.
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
    // A variable that is set but is not a valid port does not switch the port off; the stored
    // setting is tried next.
    if (const std::optional<QByteArray> text = variable("QUILLBARROW_CONTROL_PORT"))
        if (const std::optional<uint16_t> port = portFromText(*text)) return port;
    const std::optional<int> stored = AppSettings().intValue(u"controlAPIPort"_qs);
    if (stored && *stored >= 1 && *stored <= 65535) return static_cast<uint16_t>(*stored);
    return std::nullopt;
}

Outcome<> ControlServer::start(uint16_t port) {
    const Outcome<> listening = listener_->listen(port);
    if (!listening) {
        control_discovery::removeIfOurs();
        return listening;
    }
    // Read back from the listener because the port asked for may be 0.
    port_ = listener_->port();
    control_discovery::write(port_);
    AppLogger::app.info(u"control API listening on 127.0.0.1:"_qs + QString::number(port_));
    return Outcome<>::done();
}

// The listener has checked each peer: these run as this user.
void ControlServer::acceptWaiting() {
    for (const int descriptor : listener_->takeAccepted()) {
        // Goes on after closing instead of leaving the loop: the descriptors taken belong to this
        // function, and the rest would leak.
        if (connections_ >= kMaxConnections) {
            ::close(descriptor);
            continue;
        }
        auto* connection = new ControlConnection(descriptor, *api_, limits_, this);
        ++connections_;
        connect(connection, &ControlConnection::finished, this, [this] {
            --connections_;
            emit connectionCountChanged(connections_);
        });
        emit connectionCountChanged(connections_);
    }
}

} // namespace morrowdale
