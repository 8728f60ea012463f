#pragma once

#include "bridge/qb_error.h"

#include <cassert>
#include <utility>
#include <variant>

namespace morrowdale {

// The outcome of one engine call: the value, or the engine's error passed on unchanged. Async
// flows `co_await` a QFuture<Result<T>> and test it before use; nothing here throws.
template <typename T> class Result {
  public:
    // Empty: a failure without a reason. Exists because coroutine and future plumbing needs a
    // default; the bridge never hands one out.
    Result() : state_(std::in_place_index<1>) {}
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(QBError error) : state_(std::in_place_index<1>, std::move(error)) {}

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
    const T* operator->() const { return &value(); }
    const T& operator*() const& { return value(); }

    const QBError& error() const {
        assert(!ok());
        return std::get<1>(state_);
    }

  private:
    std::variant<T, QBError> state_;
};

// The outcome of an engine call that returns nothing.
template <> class Result<void> {
  public:
    Result() = default;
    Result(QBError error) : error_(std::move(error)), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const QBError& error() const {
        assert(!ok_);
        return error_;
    }

  private:
    QBError error_;
    bool ok_ = true;
};

} // namespace morrowdale
