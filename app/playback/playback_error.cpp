/*
 * Turns each failure kind into a fixed sentence for the user; a value outside the enumeration
 * falls through to an empty string.
 */
#include "playback/playback_error.h"

namespace morrowdale {

QString PlaybackError::message() const {
    switch (kind) {
    case Kind::malformedBuffer:
        return QStringLiteral("PCM header missing or truncated.");
    case Kind::unsupportedFormat:
        return QStringLiteral("Unsupported audio format.");
    case Kind::allocationFailed:
        return QStringLiteral("Could not allocate playback buffer.");
    }
    return {};
}

} // namespace morrowdale
