/*
 * Prepares typed tag texts for saving and recognises PNG data, leaving its inputs unchanged.
 */
#include "trackinfo/track_info_values.h"

namespace morrowdale::trackinfo {

namespace {
// The explicit length makes the comparison cover exactly these 8 bytes.
const QByteArray kPNGSignature("\x89PNG\r\n\x1a\n", 8);
} // namespace

TrackMetadata trimmedForSave(const TrackMetadata& typed) {
    TrackMetadata out = typed;
    for (QString* text : {&out.title, &out.artist, &out.album, &out.genre, &out.comment, &out.year,
                          &out.trackNumber})
        *text = text->trimmed();
    return out;
}

bool hasPNGSignature(const QByteArray& bytes) {
    return bytes.startsWith(kPNGSignature);
}

} // namespace morrowdale::trackinfo
