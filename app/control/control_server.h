#pragma once

#include "base/outcome.h"
#include "control/control_connection.h"

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace morrowdale {

class ControlAPI;
class ControlListener;

// The control port: a TCP listener on 127.0.0.1 that serves the command catalogue of its
// `ControlAPI` as newline-delimited JSON-RPC 2.0 and advertises itself in the discovery file
// while it listens. Made and kept by the shell's `ControlPort` when the main window is shown;
// never stopped. Only peers running as this user are served: the listener refuses every other
// connection on its own thread, before it counts towards `kMaxConnections`; a connection of ours
// beyond the cap is closed at once. Each connection answers its requests strictly one after
// another; connections interleave wherever a command waits. GUI thread only.
class ControlServer : public QObject {
    Q_OBJECT

  public:
    static constexpr int kMaxConnections = 64;

    explicit ControlServer(std::unique_ptr<ControlAPI> api, QObject* parent = nullptr);
    ~ControlServer() override;

    // The port the environment variable QUILLBARROW_CONTROL_PORT names (a decimal text, an
    // optional "+", 1…65535, nothing else), else the user default "controlAPIPort" (1…65535),
    // else none: the control port stays off.
    static std::optional<uint16_t>
    configuredPort(const std::function<std::optional<QByteArray>(const char*)>& variable);
    // The environment's text as a port, none when it is not one.
    static std::optional<uint16_t> portFromText(const QByteArray& text);

    // Listens on 127.0.0.1:`port` (0: any free port). When ready it writes the discovery file
    // and logs "control API listening on 127.0.0.1:<port>". When the port cannot be bound it
    // removes a discovery file of this process and returns the system's reason; the caller
    // logs it and may try again with a new server.
    Outcome<> start(uint16_t port);
    // The bound port, 0 before a successful start.
    uint16_t port() const { return port_; }
    int connectionCount() const { return connections_; }
    ControlAPI& api() const { return *api_; }
    // Limits of the connections accepted from now on.
    void setConnectionLimits(ControlConnectionLimits limits) { limits_ = limits; }

  signals:
    void connectionCountChanged(int count);

  private:
    void acceptWaiting();

    std::unique_ptr<ControlAPI> api_;
    ControlListener* listener_; // child
    ControlConnectionLimits limits_;
    uint16_t port_ = 0;
    int connections_ = 0;
};

} // namespace morrowdale
