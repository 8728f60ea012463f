#pragma once

#include "bridge/qb_error.h"

#include <QString>

#include <cassert>
#include <concepts>
#include <type_traits>
#include <utility>
#include <variant>

namespace morrowdale {

// Why the application could not have a value it needed (a private folder, a file's encoding,
// a stored secret), in the words the user is shown: "No space left on device", "the project
// metadata is larger than 4 GiB". Values of the application that can fail are
// `Result<T, Failure>`; operations the user started end as an `Outcome<T>` instead.
struct Failure {
    QString text;
    bool operator==(const Failure&) const = default;
};

// A value, or the error `E` that prevented it: the engine's error passed on unchanged (the
// default), a provider's failure, a player's error. Async flows `co_await` a QFuture<Result<T>>
// and test it before use; nothing here throws.
template <typename T, typename E = QBError> class Result {
  public:
    // A failure with the error's default: exists because coroutine and future plumbing needs a
    // default; nothing hands one out.
    Result() : state_(std::in_place_index<1>) {}
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}
    // Any one of the kinds an error is made of (a provider's model error, say).
    template <typename U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, E> &&
             !std::is_same_v<std::remove_cvref_t<U>, T> && std::is_constructible_v<E, U> &&
             !std::is_constructible_v<T, U>) Result(U&& error)
        : state_(std::in_place_index<1>, E(std::forward<U>(error))) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    const T& value() const& {
        assert(ok());
        return std::get<0>(state_);
    }
    T& value() & {
        assert(ok());
        return std::get<0>(state_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(state_));
    }
    // The value, or `fallback` when there is none (as std::optional reads).
    T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }
    const T* operator->() const { return &value(); }
    const T& operator*() const& { return value(); }

    const E& error() const {
        assert(!ok());
        return std::get<1>(state_);
    }

    bool operator==(const Result&) const = default;

  private:
    std::variant<T, E> state_;
};

// The outcome of a call that returns nothing.
template <typename E> class Result<void, E> {
  public:
    Result() = default;
    Result(E error) : error_(std::move(error)), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const E& error() const {
        assert(!ok_);
        return error_;
    }

  private:
    E error_{};
    bool ok_ = true;
};

} // namespace morrowdale
