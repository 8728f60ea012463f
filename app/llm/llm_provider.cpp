#include "llm/llm_provider.h"

#include "base/off_thread.h"
#include "llm/cli_process_runner.h"
#include "llm/http_client.h"

#include <QThreadPool>
#include <QUuid>

namespace morrowdale {

namespace {

// Turns block a worker each while they wait; a pool of their own keeps them off Qt's global pool
// (file work of the application state) and off the engine's pools.
QThreadPool& turnPool() {
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool; // lives for the process
        made->setMaxThreadCount(16);
        return made;
    }();
    return *pool;
}

} // namespace

std::optional<LLMSessionID> LLMSessionID::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto found = json.find("rawValue");
    if (found == json.end() || !found->is_string()) return std::nullopt;
    return LLMSessionID{QString::fromStdString(found->get<std::string>())};
}

LLMSessionID LLMSessionID::fresh() {
    return LLMSessionID{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()};
}

QFuture<LLMTurnOutcome> BlockingLLMProvider::runTurn(LLMTurnRequest request) {
    // The provider stays alive for the turn when a shared_ptr owns it; otherwise its owner must
    // outlive the turn.
    std::shared_ptr<LLMProvider> keep = weak_from_this().lock();
    return runOn(turnPool(),
                 [this, keep, request = std::move(request)] { return runTurnNow(request); });
}

void cancelRunningTurns() {
    HttpClient::cancelAll();
    CLIProcessRunner::endAllRunning();
}

} // namespace morrowdale
