#pragma once

#include "llm/conversation_store.h"
#include "llm/http_provider_support.h"
#include "llm/llm_turn_log.h"
#include "llm/pricing_table.h"

namespace morrowdale::httpprovider {

// What sets one vendor's turn apart from another's: the secrets account, the kind named in key
// errors, the settings key of the chosen model and the model used without a choice.
struct TurnSettings {
    LLMProviderKind kind;
    QString account;
    const char* modelSetting;
    QString defaultModel;
};

// One turn of an HTTP API provider, the same for every vendor: the stored key (none: missing key,
// nothing sent or logged), the model, the conversation begun or continued with the user message,
// the request built by `build` (a failure there is returned unlogged and leaves the user message
// in the conversation), the exchange (ended by HttpClient::cancelAll from the turn's start on) and
// its reply read by `parse` (failures logged), the reply stored as `replyMessage` makes it, the
// cost from the price list, the log entry and the result. `parse` returns an envelope with
// `structuredOutput`, `freeformText`, `usage` and `rawText`.
template <typename Message, typename Build, typename Parse, typename ReplyMessage>
LLMTurnOutcome runTurn(const TurnSettings& settings, const KeychainStore& keychain,
                       ConversationStore<Message>& store, const LLMTurnRequest& request,
                       Message userMessage, Build build, Parse parse, ReplyMessage replyMessage) {
    // A cancel from now on ends the turn's request, even one not yet sent.
    const uint64_t cancelsBefore = HttpClient::cancellations();
    const std::optional<QString> key = storedKey(keychain, settings.account);
    if (!key) return LLMError::missingAPIKey(settings.kind);
    const LLMTurnLog log(request.userMessage);
    const QString model = chooseModel(settings.modelSetting, request.model, settings.defaultModel);

    auto beginning =
        store.beginTurn(request.sessionID, request.systemPrompt, std::move(userMessage));
    const auto turn = beginning.result();
    LLMOutcome<HttpRequest> httpRequest = build(model, *key, turn);
    if (!httpRequest) return httpRequest.error();
    httpRequest.value().cancellableFrom = cancelsBefore;

    auto sent = sendConverted(std::move(httpRequest).value());
    if (!sent) {
        log.failure(sent.error());
        return sent.error();
    }
    auto envelope = parse(*sent->status, sent->body);
    if (!envelope) {
        log.failure(envelope.error());
        return envelope.error();
    }
    store.recordReply(turn.sessionID, replyMessage(*envelope)).waitForFinished();
    const std::optional<double> cost = PricingTable::cost(model, envelope->usage);
    log.success(envelope->rawText, cost);
    return LLMTurnResult{
        turn.sessionID, envelope->structuredOutput, envelope->freeformText, cost, model,
        std::nullopt};
}

} // namespace morrowdale::httpprovider
