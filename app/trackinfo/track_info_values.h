#pragma once

#include "base/track_metadata.h"

#include <QByteArray>

namespace morrowdale::trackinfo {

// The value Save writes: each text with white space and line breaks (Unicode's, no-break spaces
// included) removed from both ends, inner characters untouched; the artwork as given.
TrackMetadata trimmedForSave(const TrackMetadata& typed);

// Whether `bytes` start with the 8-byte PNG signature.
bool hasPNGSignature(const QByteArray& bytes);

} // namespace morrowdale::trackinfo
