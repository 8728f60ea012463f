#pragma once

#include "base/result.h"
#include "core/project_metadata.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace morrowdale {

// The project file container: a 16-byte header (the magic "MDPROJ\0\0", the format version 1 and
// the metadata length N, little-endian 32-bit), N bytes of metadata JSON, then the audio block (a
// whole WAV file) up to the end. The legacy magic "QBPROJ\0\0" is read, never written. The
// container does not look inside the audio block.
//
// `encode` and `decode` are pure functions over whole files in memory. The application streams
// the audio instead (an hour of float audio is over a gigabyte): it writes `encodeHeader` and then
// the audio, and reads with `decodeHeader` over the first bytes and copies the rest. Both ways
// run the same checks in the same order. Safe on any thread.
namespace ProjectFile {

inline constexpr uint32_t kVersion = 1;
inline constexpr int64_t kHeaderSize = 16;

struct DecodeError {
    enum class Kind { unsupportedVersion, badJSON, truncated, badMagic };
    Kind kind = Kind::truncated;
    uint32_t version = 0; // of unsupportedVersion
    QString underlying;   // the parser's text, of badJSON

    // "unsupported project version: 2", "project metadata could not be parsed: …",
    // "project file is truncated", "file is not a Morrowdale project".
    QString description() const;
    bool operator==(const DecodeError&) const = default;
};

struct Contents {
    ProjectMetadata metadata;
    QByteArray audio;
};

// The header and the metadata block; a failure when the metadata cannot be encoded.
Result<QByteArray, Failure> encodeHeader(const ProjectMetadata& metadata);
// The whole file.
Result<QByteArray, Failure> encode(const ProjectMetadata& metadata, const QByteArray& audio);

struct Header {
    ProjectMetadata metadata;
    int64_t audioOffset = 0; // where the audio block starts: 16 + N
};

// Decodes the header and the metadata from the first bytes of a file of `fileSize` bytes.
// `prefix` must hold the first min(fileSize, 16 + N) bytes; `metadataLength` tells how many
// that is once the first 16 bytes are known.
Result<Header, DecodeError> decodeHeader(QByteArrayView prefix, int64_t fileSize);
// N from a valid 16-byte header, none when `prefix` is shorter.
std::optional<uint32_t> metadataLength(QByteArrayView prefix);
Result<Contents, DecodeError> decode(const QByteArray& file);

} // namespace ProjectFile

} // namespace morrowdale
