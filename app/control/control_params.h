#pragma once

#include "base/result.h"
#include "control/control_error.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace morrowdale {

class AppEnvironment;

// The readers every command uses for its parameters. They never fail: an absent or unusable
// value reads as none, and each command decides what that means. What reads a parameter into a
// value the command can use answers `Result<T, ControlError>`: the value, or the error the
// command replies with.

// A JSON number (true and false count as 1 and 0), or a text that is wholly a number in the C
// locale (no leading blank, nothing left over; hexadecimal, inf and nan are numbers too).
std::optional<double> doubleParam(const nlohmann::json& params, const char* name);
// A JSON Boolean, or a number (non-zero is true); texts are not Booleans.
std::optional<bool> boolParam(const nlohmann::json& params, const char* name);
// A JSON string only.
std::optional<QString> stringParam(const nlohmann::json& params, const char* name);

// "Bad parameters: '<name>' must be a number" and its kin, for a parameter that is present but
// unusable.
ControlError notANumber(const char* name);
ControlError notAString(const char* name);

// Seconds of the open audio as a frame: seconds × sample rate rounded half away from zero, then
// clamped to 0…totalFrames. notReady "No audio loaded. Call open_audio first." without audio;
// badParams naming `name` for a value that is not finite or whose frame no 64-bit count holds,
// so no client number reaches the audio unchecked.
Result<int64_t, ControlError> framesFromSeconds(const AppEnvironment& env, double seconds,
                                                const char* name);

// The text clients see when a command needs audio and none is open.
inline const QString kNoAudioMessage = u"No audio loaded. Call open_audio first."_qs;

} // namespace morrowdale
