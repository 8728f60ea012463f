#pragma once

#include "base/track_metadata.h"

#include <QString>

namespace morrowdale {

// The track metadata of a freshly opened file: the tags the file carries (so an export keeps the
// artist, album and the rest), its title tag or else the file's name without extension, and its
// cover picture when that is a PNG or a JPEG, kept as it stands (re-encoding it would change the
// bytes an export writes back). Reads the header of the file at `path` (the working copy, within
// the tag reader's budget: call it off the window thread); a file without tags, or one that
// cannot be read, gives `fallbackTitle` (the chosen file's name without extension) and nothing
// else.
TrackMetadata sourceTrackMetadata(const QString& path, const QString& fallbackTitle);

} // namespace morrowdale
