/*
 * Holds the table of control commands and turns a request line into a reply line. answerLine
 * parses the line and answers malformed requests itself; a well-formed one goes to run, which
 * finds the command, checks its parameters and awaits its handler. The handler's result or error
 * then travels back through run and is wrapped with the request's id. The table has to be filled
 * through registerCommands or add first, since an unregistered name is answered as an unknown
 * command.
 */
#include "control/control_api.h"

#include "control/control_wire.h"
#include "control/param_schema.h"
#include "core/app_environment.h"

#include <utility>

namespace morrowdale {

ControlAPI::ControlAPI(AppEnvironment& env, ControlWindowHost* window)
    : env_(&env), window_(window) {}

void ControlAPI::add(ControlCommand command) {
    commands_.push_back(std::move(command));
}

// A second call would append the whole catalogue again: describe would list duplicates, while run
// would still use the first match.
void ControlAPI::registerCommands() {
    registerSessionCommands(*this);
    registerTransportCommands(*this);
    registerMixCheckCommands(*this);
    registerProposalCommands(*this);
    registerStudioCommands(*this);
    registerCutCommands(*this);
    registerRepairCommands(*this);
    registerWindowCommands(*this);
}

nlohmann::json ControlAPI::toolSpec(const ControlCommand& command) {
    return {{"name", command.name},
            {"description", command.description},
            {"inputSchema",
             {{"type", "object"},
              {"properties", command.params},
              {"required", command.required},
              {"additionalProperties", false}}}};
}

nlohmann::json ControlAPI::describe() const {
    nlohmann::json tools = nlohmann::json::array();
    for (const ControlCommand& command : commands_) tools.push_back(toolSpec(command));
    return tools;
}

// The entry found points into the vector and is read only before the handler suspends, so nothing
// here depends on it after the wait.
QCoro::Task<CommandResult> ControlAPI::run(std::string method, nlohmann::json params) {
    const ControlCommand* found = nullptr;
    for (const ControlCommand& command : commands_) {
        if (command.name == method) {
            found = &command;
            break;
        }
    }
    if (!found)
        co_return CommandResult::fail(ControlError::unknownCommand(QString::fromStdString(method)));
    // The given parameters first, so a misspelt key is named rather than reported missing.
    if (auto bad = checkParams(found->params, found->required, params, found->refusals))
        co_return CommandResult::fail(std::move(*bad));
    // Tests presence only, in the listed order, so the first missing name is the one reported.
    for (const std::string& name : found->required) {
        if (!params.contains(name))
            co_return CommandResult::fail(ControlError::badParams(
                u"'"_qs + QString::fromStdString(name) + u"' is required"_qs));
    }
    auto handling = found->handler(*this, std::move(params));
    CommandResult result = co_await handling;
    co_return result;
}

QCoro::Task<std::string> ControlAPI::answerLine(std::string line) {
    namespace wire = control_wire;
    std::optional<nlohmann::json> request = wire::parseRequestObject(line);
    if (!request)
        co_return wire::serializeReply(
            wire::errorReply(nullptr, wire::kParseError, wire::kParseErrorMessage));
    const auto idEntry = request->find("id");
    // A request without an id is still answered, with a null id.
    const nlohmann::json id = idEntry != request->end() ? *idEntry : nlohmann::json();
    const auto method = request->find("method");
    if (method == request->end() || !method->is_string())
        co_return wire::serializeReply(
            wire::errorReply(id, wire::kInvalidRequest, wire::kInvalidRequestMessage));
    const auto paramsEntry = request->find("params");
    // Parameters that are absent or not an object become an empty object, so a command with
    // required parameters then reports the first one missing.
    nlohmann::json params = paramsEntry != request->end() && paramsEntry->is_object()
                                ? std::move(*paramsEntry)
                                : nlohmann::json::object();
    auto running = run(method->get<std::string>(), std::move(params));
    CommandResult result = co_await running;
    if (!result)
        co_return wire::serializeReply(wire::errorReply(
            id, result.error().code(), result.error().description().toStdString()));
    co_return wire::serializeReply(wire::successReply(id, std::move(result).value()));
}

} // namespace morrowdale
