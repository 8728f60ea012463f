#pragma once

#include "base/result.h"

#include <QString>

#include <cassert>
#include <utility>
#include <variant>

namespace morrowdale {

// Why a playback buffer could not be made.
struct PlaybackError {
    enum class Kind { malformedBuffer, unsupportedFormat, allocationFailed };
    Kind kind;

    // The sentence shown to the user ("PCM header missing or truncated.", …).
    QString message() const;
    bool operator==(const PlaybackError&) const = default;
};

// A value or the PlaybackError that prevented it. Nothing here throws.
template <typename T> using PlaybackResult = Result<T, PlaybackError>;

} // namespace morrowdale
