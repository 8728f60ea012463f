/*
 * Brings up the control server on demand: start() looks up the port, builds the API with its
 * commands, gives it to a new server and keeps that server only if it started.
 */
#include "shell/control_port.h"

#include "base/app_logger.h"
#include "control/control_api.h"
#include "control/control_server.h"

#include <memory>

namespace morrowdale {

ControlPort::ControlPort(AppEnvironment& env, ControlWindowHost* window, Variable variable,
                         QObject* parent)
    : QObject(parent), env_(env), window_(window), variable_(std::move(variable)) {}

void ControlPort::start() {
    if (server_) return;
    const std::optional<uint16_t> port = ControlServer::configuredPort(variable_);
    if (!port) return;
    auto api = std::make_unique<ControlAPI>(env_, window_);
    // Done before the move below, after which `api` is null.
    api->registerCommands();
    auto server = std::make_unique<ControlServer>(std::move(api));
    const Outcome<> started = server->start(*port);
    if (!started) {
        AppLogger::app.error(
            u"control API could not start on port %1: %2"_qs.arg(*port).arg(started.text()));
        return;
    }
    // Ownership passes from the unique_ptr to the Qt parent. On the failure path above, the
    // unique_ptr destroys the server and server_ stays null.
    server_ = server.release();
    server_->setParent(this);
}

} // namespace morrowdale
