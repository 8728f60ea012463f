// Starting the control port: the catalogue, the server, the port it listens on.
#include "core/app_environment.h"

#include "control/control_api.h"
#include "control/control_server.h"

#include <memory>

namespace morrowdale {

void AppEnvironment::startControlAPI(ControlWindowHost* window) {
    if (controlServer_) return;
    const std::optional<uint16_t> port = ControlServer::configuredPort(environment_.variable);
    if (!port) return;
    auto api = std::make_unique<ControlAPI>(*this, window);
    api->registerCommands();
    // A port that cannot be bound is logged by the server, which stays: no retry on later
    // calls, as with a listener that fails after it started.
    controlServer_ = new ControlServer(std::move(api), this);
    controlServer_->start(*port);
}

} // namespace morrowdale
