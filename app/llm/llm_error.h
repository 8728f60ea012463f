#pragma once

#include "base/result.h"

#include "llm/llm_provider_kind.h"

#include <QString>

#include <cassert>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace morrowdale {

// The errors of a model turn, each with its fixed user-facing text (`description`).
class LLMError {
  public:
    enum class Kind {
        processFailed,
        malformedEnvelope,
        apiError,
        missingAPIKey,
        invalidAPIKey,
        timeout,
        budgetExceeded,
        serviceFailed
    };

    // `tool` names the program in the text ("Claude CLI" when none is given).
    static LLMError processFailed(int32_t code, QString stderrText, QString tool = {}) {
        LLMError error(Kind::processFailed, std::move(stderrText), code);
        error.tool_ = std::move(tool);
        return error;
    }
    static LLMError malformedEnvelope(QString message) {
        return LLMError(Kind::malformedEnvelope, std::move(message));
    }
    static LLMError apiError(QString message) {
        return LLMError(Kind::apiError, std::move(message));
    }
    static LLMError missingAPIKey(LLMProviderKind provider) {
        return LLMError(Kind::missingAPIKey, {}, 0, provider);
    }
    static LLMError invalidAPIKey(LLMProviderKind provider) {
        return LLMError(Kind::invalidAPIKey, {}, 0, provider);
    }
    // `lastOutput`: what a stopped tool printed last, shown after the fixed text when not empty.
    static LLMError timeout(QString lastOutput = {}) {
        return LLMError(Kind::timeout, std::move(lastOutput));
    }
    static LLMError budgetExceeded() { return LLMError(Kind::budgetExceeded); }
    // A tool's model service failed for a known cause: `sentence` names the tool and the cause
    // and is shown as it stands.
    static LLMError serviceFailed(QString sentence) {
        return LLMError(Kind::serviceFailed, std::move(sentence));
    }

    Kind kind() const { return kind_; }
    // This error with `tool` named as the program that failed, where it names none yet (a tool
    // that could not be started or given its folder).
    LLMError namingTool(const QString& tool) const {
        LLMError named = *this;
        if (kind_ == Kind::processFailed && tool_.isEmpty()) named.tool_ = tool;
        return named;
    }
    // The message of malformedEnvelope and apiError, the standard error of processFailed, the
    // last output of a stopped tool for timeout.
    const QString& message() const { return message_; }
    int32_t code() const { return code_; }
    LLMProviderKind provider() const { return provider_; }
    // What the failed turn cost as the tool reported it (a turn stopped by its budget cap has
    // spent its budget), none when it reported nothing.
    std::optional<double> spentUSD() const { return spentUSD_; }
    LLMError spending(std::optional<double> costUSD) const {
        LLMError spent = *this;
        spent.spentUSD_ = costUSD;
        return spent;
    }

    // The user-facing text (the same for every caller and every log).
    QString description() const;

    bool operator==(const LLMError&) const = default;

  private:
    explicit LLMError(Kind kind, QString message = {}, int32_t code = 0,
                      LLMProviderKind provider = LLMProviderKind::anthropicAPI)
        : kind_(kind), message_(std::move(message)), code_(code), provider_(provider) {}

    Kind kind_;
    QString message_;
    int32_t code_;
    LLMProviderKind provider_;
    QString tool_; // processFailed only
    std::optional<double> spentUSD_;
};

// An error of another kind that a turn passes through unchanged (a schema text that is not JSON,
// an argument the process runner refuses); shown by its description like any error.
struct OtherLLMFailure {
    QString description;
    bool operator==(const OtherLLMFailure&) const = default;
};

// Why a turn failed: one of the model errors, or another error passed through.
class LLMFailure {
  public:
    // "no result": what a provider operation that never ended hands back.
    LLMFailure() : value_(OtherLLMFailure{QStringLiteral("no result")}) {}
    LLMFailure(LLMError error) : value_(std::move(error)) {}
    LLMFailure(OtherLLMFailure other) : value_(std::move(other)) {}

    // The model error, or null for an error of another kind.
    const LLMError* llmError() const { return std::get_if<LLMError>(&value_); }
    bool is(LLMError::Kind kind) const { return llmError() && llmError()->kind() == kind; }
    // What the failed turn cost, as its model error says; none when unknown.
    std::optional<double> spentUSD() const {
        return llmError() ? llmError()->spentUSD() : std::nullopt;
    }
    QString description() const;

    bool operator==(const LLMFailure&) const = default;

  private:
    std::variant<LLMError, OtherLLMFailure> value_;
};

// A value or the failure of a provider operation.
template <typename T> using LLMOutcome = Result<T, LLMFailure>;

// A turn whose work threw on its worker fails with the exception's text (see runOn).
inline LLMFailure errorFrom(std::type_identity<LLMFailure>, const QString& text) {
    return OtherLLMFailure{text};
}

struct LLMDone {
    bool operator==(const LLMDone&) const = default;
};

} // namespace morrowdale
