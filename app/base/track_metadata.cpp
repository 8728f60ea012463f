/*
 * Tests track tags for emptiness, converts them to and from JSON, and builds the engine's tag
 * object for export. One table pairs each JSON key with its member, and the emptiness test, the
 * writer and the reader all loop over it; the engine conversion copies the fields one by one, so a
 * new text has to be added there as well. Artwork is handled apart from the table because it is
 * optional and travels as Base64.
 */
#include "base/track_metadata.h"

#include "base/tag_caps.h"

#include <array>
#include <string>
#include <utility>

namespace morrowdale {
namespace {

using TextField = QString TrackMetadata::*;

// The seven texts with their JSON keys, in the order they are written.
constexpr std::array<std::pair<const char*, TextField>, 7> kTextFields = {{
    {"title", &TrackMetadata::title},
    {"artist", &TrackMetadata::artist},
    {"album", &TrackMetadata::album},
    {"genre", &TrackMetadata::genre},
    {"comment", &TrackMetadata::comment},
    {"year", &TrackMetadata::year},
    {"trackNumber", &TrackMetadata::trackNumber},
}};

constexpr const char* kArtworkKey = "artworkPNG";

// The message names the key and the type found: a number under "year" gives "must be a string, not
// number". As this never returns, callers go on knowing that the value is a string.
template <typename Json> [[noreturn]] void wrongType(const char* key, const Json& value) {
    throw nlohmann::json::type_error::create(
        302, std::string("track tags: \"") + key + "\" must be a string, not " + value.type_name(),
        nullptr);
}

} // namespace

// Built on the first call and kept until the program ends, so the reference may be held.
const TrackMetadata& TrackMetadata::empty() {
    static const TrackMetadata value;
    return value;
}

// Artwork of zero bytes counts as none here, although `==` still tells it from absent artwork.
bool TrackMetadata::isEmpty() const {
    for (const auto& [key, field] : kTextFields) {
        if (!(this->*field).isEmpty()) return false;
    }
    return !artworkPNG || artworkPNG->isEmpty();
}

template <typename Json> void to_json(Json& json, const TrackMetadata& metadata) {
    // Drops whatever `json` held before. The table's order survives in an ordered_json; a plain
    // json sorts its keys.
    json = Json::object();
    for (const auto& [key, field] : kTextFields) json[key] = (metadata.*field).toStdString();
    if (metadata.artworkPNG) json[kArtworkKey] = metadata.artworkPNG->toBase64().toStdString();
}

template <typename Json> void from_json(const Json& json, TrackMetadata& metadata) {
    if (!json.is_object()) {
        throw nlohmann::json::type_error::create(
            302, std::string("track tags must be an object, not ") + json.type_name(), nullptr);
    }
    // Decoded into a fresh value and moved over at the end: a throw leaves `metadata` untouched,
    // and a missing key clears the old text instead of keeping it.
    TrackMetadata decoded;
    for (const auto& [key, field] : kTextFields) {
        auto it = json.find(key);
        if (it == json.end() || it->is_null()) continue;
        if (!it->is_string()) wrongType(key, *it);
        decoded.*field = QString::fromStdString(it->template get<std::string>());
    }
    if (auto it = json.find(kArtworkKey); it != json.end() && !it->is_null()) {
        if (!it->is_string()) wrongType(kArtworkKey, *it);
        const std::string& text = it->template get_ref<const std::string&>();
        // Without the abort option, characters outside the Base64 alphabet would be skipped and
        // damaged artwork accepted.
        auto bytes = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                    QByteArray::AbortOnBase64DecodingErrors);
        if (!bytes) {
            throw nlohmann::json::type_error::create(
                302, "track tags: \"artworkPNG\" is not Base64 text", nullptr);
        }
        decoded.artworkPNG = std::move(*bytes);
    }
    metadata = std::move(decoded);
}

// The template bodies are in this source file, so just the types instantiated here link elsewhere;
// another JSON type needs its own pair of lines.
template void to_json(nlohmann::json&, const TrackMetadata&);
template void to_json(nlohmann::ordered_json&, const TrackMetadata&);
template void from_json(const nlohmann::json&, TrackMetadata&);
template void from_json(const nlohmann::ordered_json&, TrackMetadata&);

std::optional<QBTrackMetadata> makeEngineTrackMetadata(const std::optional<TrackMetadata>& given) {
    if (!given || given->isEmpty()) return std::nullopt;
    // The places that set tags cap them with a message; this keeps any path that did not from
    // writing an oversized tag into the file.
    const TrackMetadata metadata = capTrackMetadata(*given).tags;
    QBTrackMetadata engine;
    engine.title = metadata.title.toStdString();
    engine.artist = metadata.artist.toStdString();
    engine.album = metadata.album.toStdString();
    engine.genre = metadata.genre.toStdString();
    engine.comment = metadata.comment.toStdString();
    engine.year = metadata.year.toStdString();
    engine.trackNumber = metadata.trackNumber.toStdString();
    // The cap may have removed the cover, so this looks at the capped copy, not at `given`.
    if (metadata.artworkPNG) {
        engine.artworkData.emplace(metadata.artworkPNG->begin(), metadata.artworkPNG->end());
    }
    return engine;
}

} // namespace morrowdale
