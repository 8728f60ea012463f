/*
 * Answers turns from memory: make() checks the script and queues its replies, and runTurn()
 * settles each turn on the calling thread, so the future it returns is already finished. A turn is
 * first tested for being an overview request; the others take from the queue, which the mutex
 * guards.
 */
#include "llm/mock_llm_provider.h"

#include "llm/json_text.h"

#include <QFutureInterface>

namespace morrowdale {

namespace {

const QString kSessionID = QStringLiteral("mock-session");
// Matched case-sensitively inside the system prompt. If the prompt's wording drifts from this
// text, overview turns use up replies meant for decisions.
const QString kSetOverviewMarker =
    QStringLiteral("mastering engineer assistant for music and audio recordings");
constexpr double kCostUSD = 0.001;

QFuture<LLMTurnOutcome> ready(LLMTurnOutcome outcome) {
    QFutureInterface<LLMTurnOutcome> interface;
    interface.reportStarted();
    interface.reportResult(std::move(outcome));
    interface.reportFinished();
    return interface.future();
}

} // namespace

std::shared_ptr<MockLLMProvider> MockLLMProvider::make(const QByteArray& script,
                                                       const std::optional<QByteArray>& overview) {
    // With exceptions turned off, broken text parses to a discarded value, which is no array, so
    // the next check refuses it too.
    auto replies = nlohmann::json::parse(script.begin(), script.end(), nullptr, false);
    if (!replies.is_array()) return nullptr;
    for (const auto& reply : replies)
        if (!reply.is_object()) return nullptr;
    auto provider = std::shared_ptr<MockLLMProvider>(new MockLLMProvider());
    for (auto& reply : replies) provider->queue_.push_back(std::move(reply));
    if (overview) provider->setOverviewJSON_ = QString::fromUtf8(*overview);
    return provider;
}

QFuture<LLMTurnOutcome> MockLLMProvider::runTurn(LLMTurnRequest request) {
    LLMTurnResult result{LLMSessionID{kSessionID}, std::nullopt, QString(), kCostUSD,
                         QStringLiteral("mock"),   std::nullopt};
    // Read without the lock because only make() sets it. With no overview text given, such a turn
    // takes the next scripted reply.
    if (setOverviewJSON_ && request.systemPrompt &&
        request.systemPrompt->contains(kSetOverviewMarker)) {
        result.freeformResult = *setOverviewJSON_;
        return ready(std::move(result));
    }
    std::lock_guard lock(mutex_);
    if (queue_.empty())
        return ready(OtherLLMFailure{QStringLiteral("The scripted replies are used up.")});
    result.structuredOutput = QByteArray::fromStdString(queue_.front().dump());
    queue_.pop_front();
    return ready(std::move(result));
}

size_t MockLLMProvider::remaining() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

} // namespace morrowdale
