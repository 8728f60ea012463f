#pragma once

#include "base/track_metadata.h"

#include <QString>
#include <QStringList>

namespace morrowdale {

// What a tag holds sensibly. A text of 1,024 characters holds any real title, artist or liner
// comment many times over (tagging programs show a line or two), and keeps the tag a few
// kilobytes; a cover of 5 MB holds a 3000 × 3000 picture, the largest stores ask for, with room
// to spare. Anything longer came from a damaged or hostile file and would otherwise be copied
// into every export.
constexpr qsizetype kMaxTagTextCharacters = 1024;  // Unicode characters per text
constexpr qsizetype kMaxCoverArtBytes = 5'000'000; // bytes of the encoded picture
// How long the message that tags were cut stays shown.
constexpr double kTagCapToastSeconds = 6.0;

struct CappedTags {
    TrackMetadata tags;
    // One entry per change in the user's words: "title cut to 1,024 characters",
    // "cover art left out (16.8 MB; at most 5 MB)". Empty when nothing was over.
    QStringList changes;
};

// The tags with each text cut to kMaxTagTextCharacters (never inside a character) and a cover
// over kMaxCoverArtBytes left out.
CappedTags capTrackMetadata(TrackMetadata tags);

// "Track info too long for a tag: title cut to 1,024 characters." — the message shown where
// capped tags were set, from `changes` (not empty).
QString tagCapMessage(const QStringList& changes);

// The message for a cover refused by its size: "Artwork of 16.8 MB is too large for a tag (at
// most 5 MB)."
QString coverTooLargeMessage(qsizetype bytes);

} // namespace morrowdale
