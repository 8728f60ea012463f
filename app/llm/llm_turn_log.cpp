#include "llm/llm_turn_log.h"

#include "core/app_logger.h"

namespace morrowdale {

LLMTurnLog::LLMTurnLog(QString userMessage) : userMessage_(std::move(userMessage)) {
    clock_.start();
}

double LLMTurnLog::seconds() const {
    return static_cast<double>(clock_.nsecsElapsed()) / 1e9;
}

void LLMTurnLog::failure(const LLMFailure& failure) const {
    AppLogger::llmTurn(-1, userMessage_, QString(), std::nullopt, seconds(), failure.description());
}

void LLMTurnLog::success(const QString& response, std::optional<double> costUSD) const {
    AppLogger::llmTurn(-1, userMessage_, response, costUSD, seconds(), std::nullopt);
}

} // namespace morrowdale
