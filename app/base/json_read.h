#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morrowdale::jsonread {

// Reading one entry of an engine dictionary. An entry counts only when `dictionary` is an object,
// the key is present and its value is a number; JSON booleans count as the numbers 1 and 0, a
// string such as "12" does not. NaN and infinities count as absent, so they never reach a stored
// value. Callers supply the default with `value_or`.

// The integer value, truncated toward zero from a fraction and held to the 64-bit range.
std::optional<int64_t> int64At(const nlohmann::json& dictionary, std::string_view key);
std::optional<double> doubleAt(const nlohmann::json& dictionary, std::string_view key);
// True when the number is not zero.
std::optional<bool> boolAt(const nlohmann::json& dictionary, std::string_view key);
// The entry when it is a string.
std::optional<std::string> stringAt(const nlohmann::json& dictionary, std::string_view key);

} // namespace morrowdale::jsonread
