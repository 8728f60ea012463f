#pragma once

#include <QByteArray>
#include <QObject>

#include <functional>
#include <optional>

namespace morrowdale {

class AppEnvironment;
class ControlServer;
class ControlWindowHost;

// The control port of the process: started when a main window is shown and a port is
// configured (QUILLBARROW_CONTROL_PORT, else the setting "controlAPIPort"), then kept for the
// rest of the process. A start that fails (the port is taken or not permitted) logs "control API
// could not start on port <port>: <reason>" and keeps nothing, so the next showing of the window
// tries again. GUI thread only.
class ControlPort : public QObject {
    Q_OBJECT

  public:
    using Variable = std::function<std::optional<QByteArray>(const char* name)>;

    // `window` serves the port's screenshots (may be null); `variable` reads the environment.
    ControlPort(AppEnvironment& env, ControlWindowHost* window, Variable variable,
                QObject* parent = nullptr);

    // Starts the server unless one runs or no port is configured.
    void start();
    // The running server, null until a start succeeded.
    ControlServer* server() const { return server_; }

  private:
    AppEnvironment& env_;
    ControlWindowHost* window_;
    Variable variable_;
    ControlServer* server_ = nullptr; // child
};

} // namespace morrowdale
