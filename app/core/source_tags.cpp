#include "core/source_tags.h"

#include "bridge/qb_files.h"

#include <QFile>

namespace morrowdale {

namespace {
const QByteArray kPNGSignature("\x89PNG\r\n\x1a\n", 8);
const QByteArray kJPEGSignature("\xff\xd8\xff", 3);
} // namespace

TrackMetadata sourceTrackMetadata(const QString& path, const QString& fallbackTitle) {
    const QBFileTags found = qbReadFileTags(QFile::encodeName(path).toStdString());
    TrackMetadata tags;
    tags.title = QString::fromStdString(found.title);
    if (tags.title.trimmed().isEmpty()) tags.title = fallbackTitle;
    tags.artist = QString::fromStdString(found.artist);
    tags.album = QString::fromStdString(found.album);
    tags.genre = QString::fromStdString(found.genre);
    tags.comment = QString::fromStdString(found.comment);
    tags.year = QString::fromStdString(found.year);
    tags.trackNumber = QString::fromStdString(found.trackNumber);
    const QByteArray artwork(reinterpret_cast<const char*>(found.artwork.data()),
                             static_cast<qsizetype>(found.artwork.size()));
    // Kept byte for byte: the MP3 writer tells PNG from JPEG by the bytes themselves, and the
    // track-info editor shows either.
    if (artwork.startsWith(kPNGSignature) || artwork.startsWith(kJPEGSignature))
        tags.artworkPNG = artwork;
    return tags;
}

} // namespace morrowdale
