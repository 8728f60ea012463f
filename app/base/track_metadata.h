#pragma once

#include "bridge/qb_values.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace morrowdale {

// The tags the user gives the track: seven free texts (an empty text is an unset tag; year and
// track number are kept as typed) and the cover art as PNG bytes. Export writes them into WAV and
// MP3 files, the project file keeps them and the track-info editor edits them. A plain value.
struct TrackMetadata {
    QString title;
    QString artist;
    QString album;
    QString genre;
    QString comment;
    QString year;
    QString trackNumber;
    std::optional<QByteArray> artworkPNG;

    // All texts empty and no artwork: the application's initial tags.
    static const TrackMetadata& empty();

    // All seven texts empty and the artwork absent or of zero bytes: export writes no tags.
    bool isEmpty() const;

    bool operator==(const TrackMetadata&) const = default;
};

// JSON form: "title", "artist", "album", "genre", "comment", "year", "trackNumber" always written
// (also when empty) in this order, then "artworkPNG" as Base64 text only when artwork is present.
// Works with nlohmann::json and nlohmann::ordered_json.
template <typename Json> void to_json(Json& json, const TrackMetadata& metadata);

// Each key is optional; a missing key or null reads as the empty text or no artwork. A value of the
// wrong type (a number for a text, artwork that is not Base64 text) or a document that is not an
// object throws nlohmann::json::type_error, which fails the decoding of the enclosing document.
template <typename Json> void from_json(const Json& json, TrackMetadata& metadata);

// The engine's tag object for export: none when `metadata` is absent or empty, so the export
// writes no tags; otherwise the seven texts (empty ones as empty strings) and the artwork bytes
// (none without artwork).
std::optional<QBTrackMetadata>
makeEngineTrackMetadata(const std::optional<TrackMetadata>& metadata);

} // namespace morrowdale
