#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quillbarrow {

// What kind of step failed. The numbers are the ones the bridge reports to the application.
enum class ErrorCode : int {
    exportFailed = 1,
    decodeFailed = 2,
    toolFailed = 4,
    unknownCheckpoint = 6,
    invalidArgument = 8,
};

// The domain of the engine's errors, as the application and its telemetry name them.
inline constexpr const char* kEngineErrorDomain = "com.quillbarrow.host";

// Why an engine routine failed: its kind (an ErrorCode) and the one-line message the user may see
// unchanged. The one error type that crosses the bridge; the application reuses it, under domains
// of its own, for failures of its own (code 0 and no message: a failure with no reason given).
struct Error {
    std::string domain = kEngineErrorDomain;
    int code = 0;
    std::string message;
};

// An Error on its way into an Expected: `return failure(ErrorCode::…, "…");`.
struct Unexpected {
    Error error;
};

inline Unexpected failure(ErrorCode code, std::string message) {
    return Unexpected{Error{kEngineErrorDomain, static_cast<int>(code), std::move(message)}};
}

inline Unexpected failure(Error error) {
    return Unexpected{std::move(error)};
}

// A value or the reason there is none: how every engine routine that can fail answers, so a
// failure carries its reason back instead of through an out-parameter. (The compilers we build
// with have no std::expected in C++20.)
template <typename T> class [[nodiscard]] Expected {
  public:
    Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Expected(Unexpected failed) : state_(std::in_place_index<1>, std::move(failed.error)) {}
    Expected(Error failed) : state_(std::in_place_index<1>, std::move(failed)) {}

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

    // The value, or `fallback` on failure.
    T value_or(T fallback) const& { return has_value() ? value() : std::move(fallback); }
    T value_or(T fallback) && {
        return has_value() ? std::get<0>(std::move(state_)) : std::move(fallback);
    }

    // Only on failure.
    const Error& error() const { return std::get<1>(state_); }
    // The message on failure, "" on success (for a log line that does not care which).
    std::string message() const { return has_value() ? std::string() : error().message; }

  private:
    std::variant<T, Error> state_;
};

// Success with no value, or the reason for a failure.
template <> class [[nodiscard]] Expected<void> {
  public:
    Expected() = default;
    Expected(Unexpected failed) : error_(std::move(failed.error)) {}
    Expected(Error failed) : error_(std::move(failed)) {}

    bool has_value() const { return !error_; }
    explicit operator bool() const { return has_value(); }

    // Only on failure.
    const Error& error() const { return *error_; }
    std::string message() const { return error_ ? error_->message : std::string(); }

  private:
    std::optional<Error> error_;
};

} // namespace quillbarrow
