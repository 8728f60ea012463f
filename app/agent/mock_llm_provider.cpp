/*
 * Plays back a fixed list of decisions in place of a language model. The script is parsed in full
 * before the provider is handed out, so a bad entry shows up at once and not in the middle of a
 * run. Each turn then looks for a preset failure, next for the set-overview prompt, and last takes
 * the front of the queue. One mutex guards the queue and the recorded messages; the failure and
 * overview texts are set during construction and only read afterwards, so they are used without
 * it.
 */
#include "agent/mock_llm_provider.h"

#include <QFutureInterface>

namespace morrowdale {

namespace {

const QString kSessionID = QStringLiteral("mock-session");
// The set-overview turn is told apart by this phrase alone, so it must occur word for word in that
// system prompt; otherwise the turn would use up a scripted decision.
const QString kSetOverviewMarker =
    QStringLiteral("mastering engineer assistant for music and audio recordings");
constexpr double kCostUSD = 0.001;

// Wraps an outcome in a future that has already finished, so a caller waiting on it never blocks.
QFuture<LLMTurnOutcome> ready(LLMTurnOutcome outcome) {
    QFutureInterface<LLMTurnOutcome> interface;
    interface.reportStarted();
    interface.reportResult(std::move(outcome));
    interface.reportFinished();
    return interface.future();
}

} // namespace

Result<std::shared_ptr<MockLLMProvider>, Failure>
MockLLMProvider::make(const QByteArray& script, const std::optional<QByteArray>& overview) {
    // The last argument turns exceptions off: malformed text gives a discarded value, which is no
    // array, so the check below covers it too.
    const auto replies = nlohmann::json::parse(script.begin(), script.end(), nullptr, false);
    if (!replies.is_array()) return Failure{u"the script is not a JSON list"_qs};
    auto provider = std::shared_ptr<MockLLMProvider>(new MockLLMProvider());
    for (size_t i = 0; i < replies.size(); ++i) {
        auto reply = responseFromJSON(replies[i]);
        if (!reply) return Failure{u"reply %1: "_qs.arg(i) + reply.error().description()};
        provider->queue_.push_back(std::move(reply).value());
    }
    if (overview) provider->setOverviewJSON_ = QString::fromUtf8(*overview);
    return provider;
}

std::shared_ptr<MockLLMProvider> MockLLMProvider::failing(QString reason) {
    auto provider = std::shared_ptr<MockLLMProvider>(new MockLLMProvider());
    provider->failure_ = std::move(reason);
    return provider;
}

QFuture<LLMTurnOutcome> MockLLMProvider::runTurn(LLMTurnRequest request) {
    if (failure_) return ready(OtherLLMFailure{*failure_});
    LLMTurnResult result{LLMSessionID{kSessionID}, std::nullopt, QString(), kCostUSD,
                         QStringLiteral("mock"),   std::nullopt};
    if (setOverviewJSON_ && request.systemPrompt &&
        request.systemPrompt->contains(kSetOverviewMarker)) {
        result.freeformResult = *setOverviewJSON_;
        return ready(std::move(result));
    }
    // Failing and set-overview turns have returned by now, so they are neither recorded nor taken
    // from the queue.
    std::lock_guard lock(mutex_);
    // Recorded before the queue is checked, so a turn asked after the script ran out still appears
    // in decisionMessages.
    decisionMessages_.push_back(request.userMessage);
    if (queue_.empty())
        return ready(OtherLLMFailure{QStringLiteral("The scripted replies are used up.")});
    result.structuredOutput = QByteArray::fromStdString(toJSON(queue_.front()).dump());
    queue_.pop_front();
    return ready(std::move(result));
}

size_t MockLLMProvider::remaining() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::vector<QString> MockLLMProvider::decisionMessages() const {
    std::lock_guard lock(mutex_);
    return decisionMessages_;
}

} // namespace morrowdale
