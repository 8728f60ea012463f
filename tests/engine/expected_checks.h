#pragma once

#include "model/expected.h"

#include <optional>
#include <string>
#include <utility>

// Reading an engine routine's Expected the way a check wants it: whether it succeeded, with the
// failure's message in *error (when given) for the check's output.

template <typename T>
bool succeeded(const quillbarrow::Expected<T>& result, std::string* error = nullptr) {
    if (!result && error) *error = result.error().message;
    return result.has_value();
}

// The same, with the value copied to *value on success.
template <typename T>
bool succeeded(const quillbarrow::Expected<T>& result, std::string* error, T* value) {
    if (result && value) *value = *result;
    return succeeded(result, error);
}

// The value, or a default-made one with the failure's message in *error (when given).
template <typename T> T valueOr(quillbarrow::Expected<T> result, std::string* error = nullptr) {
    if (result) return std::move(*result);
    if (error) *error = result.error().message;
    return T{};
}

// The value, or none with the failure's message in *error (when given).
template <typename T>
std::optional<T> maybe(quillbarrow::Expected<T> result, std::string* error = nullptr) {
    if (result) return std::move(*result);
    if (error) *error = result.error().message;
    return std::nullopt;
}
