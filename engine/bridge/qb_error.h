#pragma once

#include "model/expected.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quillbarrow {

inline constexpr const char* kHostErrorDomain = "com.quillbarrow.host";

// Error codes of the bridge: the engine's (expected.h). 3, 5 and 7 are not used.
enum QBErrorCode : int {
    kQBExportFailed = static_cast<int>(ErrorCode::exportFailed),
    kQBDecodeFailed = static_cast<int>(ErrorCode::decodeFailed),
    kQBToolFailed = static_cast<int>(ErrorCode::toolFailed),
    kQBUnknownCheckpoint = static_cast<int>(ErrorCode::unknownCheckpoint),
    kQBInvalidArgument = static_cast<int>(ErrorCode::invalidArgument),
};

} // namespace quillbarrow

// A bridge failure: domain, code and the one-line message the user sees unchanged.
struct QBError {
    std::string domain = quillbarrow::kHostErrorDomain;
    int code = 0;
    std::string message;
};

// What a bridge method that can fail answers: its value, or the error that prevented it. Read
// like std::optional (test it, then take the value); `error()` only after a failure.
template <typename T> class [[nodiscard]] QBResult {
  public:
    QBResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    QBResult(QBError error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& operator*() & { return std::get<0>(state_); }
    const T& operator*() const& { return std::get<0>(state_); }
    T&& operator*() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &std::get<0>(state_); }
    const T* operator->() const { return &std::get<0>(state_); }
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T value_or(T fallback) const& { return has_value() ? value() : std::move(fallback); }
    T value_or(T fallback) && {
        return has_value() ? std::get<0>(std::move(state_)) : std::move(fallback);
    }

    const QBError& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, QBError> state_;
};

// Success, or the error of a failed step.
template <> class [[nodiscard]] QBResult<void> {
  public:
    QBResult() = default;
    QBResult(QBError error) : error_(std::move(error)) {}

    bool has_value() const { return !error_; }
    explicit operator bool() const { return has_value(); }

    const QBError& error() const { return *error_; }

  private:
    std::optional<QBError> error_;
};

namespace quillbarrow {

// A failure of the bridge with its code and the message the user sees.
inline QBError hostFailure(int code, std::string message) {
    return QBError{kHostErrorDomain, code, std::move(message)};
}

// The engine's error as the bridge reports it: its code and message unchanged.
inline QBError hostFailure(const Error& failed) {
    return hostFailure(static_cast<int>(failed.code), failed.message);
}

} // namespace quillbarrow
