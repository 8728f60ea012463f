/*
 * Reads typed values out of JSON objects, giving nullopt for a missing key or a wrong type. The
 * three numeric readers share one lookup, which settles what counts as a number and returns a
 * pointer into the dictionary or null; each then converts by the stored kind. Strings have their
 * own check.
 */
#include "base/json_read.h"

#include "base/int64_cast.h"

#include <cmath>
#include <limits>

namespace morrowdale::jsonread {
namespace {

// The entry when it is a usable number (boolean included), else null.
const nlohmann::json* numberAt(const nlohmann::json& dictionary, std::string_view key) {
    if (!dictionary.is_object()) return nullptr;
    auto it = dictionary.find(key);
    if (it == dictionary.end()) return nullptr;
    if (it->is_boolean() || it->is_number_integer()) return &*it;
    if (it->is_number_float() && std::isfinite(it->get<double>())) return &*it;
    return nullptr;
}

} // namespace

std::optional<int64_t> int64At(const nlohmann::json& dictionary, std::string_view key) {
    const nlohmann::json* n = numberAt(dictionary, key);
    if (!n) return std::nullopt;
    if (n->is_boolean()) return n->get<bool>() ? 1 : 0;
    // Must come before the signed test, because is_number_integer is true for unsigned values too,
    // and one above the int64_t maximum would come out negative there.
    if (n->is_number_unsigned()) {
        auto u = n->get<uint64_t>();
        return u > uint64_t(std::numeric_limits<int64_t>::max())
                   ? std::numeric_limits<int64_t>::max()
                   : int64_t(u);
    }
    if (n->is_number_integer()) return n->get<int64_t>();
    // The fraction is cut off, not rounded: -2.7 gives -2, and 1e30 gives the int64_t maximum.
    return saturatingInt64(n->get<double>());
}

std::optional<double> doubleAt(const nlohmann::json& dictionary, std::string_view key) {
    const nlohmann::json* n = numberAt(dictionary, key);
    if (!n) return std::nullopt;
    if (n->is_boolean()) return n->get<bool>() ? 1.0 : 0.0;
    return n->get<double>();
}

std::optional<bool> boolAt(const nlohmann::json& dictionary, std::string_view key) {
    const nlohmann::json* n = numberAt(dictionary, key);
    if (!n) return std::nullopt;
    if (n->is_boolean()) return n->get<bool>();
    if (n->is_number_unsigned()) return n->get<uint64_t>() != 0;
    if (n->is_number_integer()) return n->get<int64_t>() != 0;
    // Compared without truncating, so 0.5 reads as true here although int64At gives 0 for it.
    return n->get<double>() != 0.0;
}

std::optional<std::string> stringAt(const nlohmann::json& dictionary, std::string_view key) {
    if (!dictionary.is_object()) return std::nullopt;
    auto it = dictionary.find(key);
    if (it == dictionary.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

} // namespace morrowdale::jsonread
