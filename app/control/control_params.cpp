/*
 * Reads single values from a command's JSON parameters and words the errors for unusable ones. The
 * readers give none both for a missing name and for a wrong type, so a command that must tell
 * these apart has to look the name up itself. A number read here may still be infinite or NaN; the
 * conversion to frames is where that is caught.
 */
#include "control/control_params.h"

#include "core/app_environment.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace morrowdale {

namespace {

// Text numbers read the same whatever locale the process runs in.
locale_t cLocale() {
    // Made on the first call and kept for the life of the process; initialising a local static is
    // thread-safe.
    static const locale_t locale = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
    return locale;
}

// "1e3" gives 1000 and "0x10" gives 16, while "12 " gives none because parsing stops before the
// blank. "1e999" overflows to infinity and is returned as such.
std::optional<double> parseWholeNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const unsigned char first = static_cast<unsigned char>(text.front());
    // strtod would skip leading white space (and stop at an embedded NUL).
    if (first == '\0' || first == ' ' || (first >= '\t' && first <= '\r')) return std::nullopt;
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, cLocale());
    if (end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

} // namespace

std::optional<double> doubleParam(const nlohmann::json& params, const char* name) {
    const auto it = params.find(name);
    // find also answers end() when params is not an object, so an array or null reads as having no
    // parameters.
    if (it == params.end()) return std::nullopt;
    // The JSON library does not count Booleans as numbers, hence a branch of their own.
    if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
    if (it->is_number()) return it->get<double>();
    if (it->is_string()) return parseWholeNumber(it->get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<bool> boolParam(const nlohmann::json& params, const char* name) {
    const auto it = params.find(name);
    if (it == params.end()) return std::nullopt;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    return std::nullopt;
}

std::optional<QString> stringParam(const nlohmann::json& params, const char* name) {
    const auto it = params.find(name);
    if (it == params.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get_ref<const std::string&>());
}

ControlError notANumber(const char* name) {
    return ControlError::badParams(u"'"_qs + QString::fromUtf8(name) + u"' must be a number"_qs);
}

ControlError notAString(const char* name) {
    return ControlError::badParams(u"'"_qs + QString::fromUtf8(name) + u"' must be a string"_qs);
}

// At 44100 frames a second, 1.5 seconds becomes frame 66150; -2 seconds passes the range check and
// is clamped to 0.
Result<int64_t, ControlError> framesFromSeconds(const AppEnvironment& env, double seconds,
                                                const char* name) {
    if (!env.document().audio()) return ControlError::notReady(kNoAudioMessage);
    const double frame =
        std::round(seconds * static_cast<double>(env.document().audio()->sampleRate));
    // 2^63 is the first double past the 64-bit range; a NaN fails both comparisons.
    constexpr double kLimit = 9223372036854775808.0;
    if (!(frame > -kLimit && frame < kLimit))
        return ControlError::badParams(u"'"_qs + QString::fromUtf8(name) +
                                       u"' must be a finite time within the audio"_qs);
    // A negative total is raised to 0 because clamp needs its lower bound not to exceed the upper.
    // The cast below relies on the check above: converting a double outside the 64-bit range is
    // undefined.
    const int64_t total = std::max<int64_t>(env.view().viewport().totalFrames, 0);
    return std::clamp<int64_t>(static_cast<int64_t>(frame), 0, total);
}

} // namespace morrowdale
