#pragma once

// For tests and benchmarks that check a bridge call's error after the call: the answer passed
// through, its error (on failure) kept in `error`.

#include "bridge/qb_error.h"

#include <optional>
#include <utility>

template <typename T> QBResult<T> keepError(QBResult<T> answer, QBError& error) {
    if (!answer) error = answer.error();
    return answer;
}

// The same for a place that may be absent (a table of calls, some run without one).
template <typename T> QBResult<T> keepError(QBResult<T> answer, QBError* error) {
    if (!answer && error) *error = answer.error();
    return answer;
}

// The answer's value, or none: for code that keeps an answer in a std::optional across a timed
// call.
template <typename T> std::optional<T> valueOf(QBResult<T> answer) {
    if (!answer) return std::nullopt;
    return std::move(*answer);
}
