/*
 * Packs a project into one byte sequence and takes it apart again: 8 bytes of magic, a 32-bit
 * version and a 32-bit metadata length, both little-endian, then the metadata and the audio up to
 * the end. Decoding checks the header in that order and hands out the audio's offset, so the
 * header can be read without loading the audio.
 */
#include "core/project_file.h"

#include <QtEndian>

#include <cstring>
#include <limits>

namespace morrowdale::ProjectFile {

namespace {

constexpr char kMagic[8] = {'M', 'D', 'P', 'R', 'O', 'J', 0, 0};
// Accepted when reading but not written: an encoded project carries the magic above.
constexpr char kLegacyMagic[8] = {'Q', 'B', 'P', 'R', 'O', 'J', 0, 0};
constexpr qsizetype kReserveBeyondAudio = 1040; // header plus an ordinary metadata block

uint32_t readU32(const char* bytes) {
    return qFromLittleEndian<quint32>(bytes);
}

void appendU32(QByteArray& out, uint32_t value) {
    char bytes[4];
    qToLittleEndian<quint32>(value, bytes);
    out.append(bytes, 4);
}

} // namespace

QString DecodeError::description() const {
    switch (kind) {
    case Kind::unsupportedVersion:
        return u"unsupported project version: "_qs + QString::number(version);
    case Kind::badJSON:
        return u"project metadata could not be parsed: "_qs + underlying;
    case Kind::truncated:
        return u"project file is truncated"_qs;
    case Kind::badMagic:
        return u"file is not a Morrowdale project"_qs;
    }
    return {};
}

Result<QByteArray, Failure> encodeHeader(const ProjectMetadata& metadata) {
    auto json = encodeProjectMetadata(metadata);
    if (!json) return json;
    // The length field is 32 bits wide.
    if (json->size() > qsizetype(std::numeric_limits<uint32_t>::max()))
        return Failure{u"the project metadata is larger than 4 GiB"_qs};
    QByteArray out;
    out.reserve(kHeaderSize + json->size());
    out.append(kMagic, 8);
    appendU32(out, kVersion);
    appendU32(out, uint32_t(json->size()));
    out.append(*json);
    return out;
}

Result<QByteArray, Failure> encode(const ProjectMetadata& metadata, const QByteArray& audio) {
    auto header = encodeHeader(metadata);
    if (!header) return header;
    QByteArray out;
    // Reserving the larger of the two means that long metadata does not force a second allocation
    // when the audio is appended.
    out.reserve(audio.size() + std::max<qsizetype>(kReserveBeyondAudio, header->size()));
    out.append(*header);
    out.append(audio);
    return out;
}

// Checks only that the header is there, not its magic or version; `decodeHeader` judges those.
std::optional<uint32_t> metadataLength(QByteArrayView prefix) {
    if (prefix.size() < kHeaderSize) return std::nullopt;
    return readU32(prefix.data() + 12);
}

// `prefix` must hold the header and all the metadata, while `fileSize` is the length of the whole
// file. The magic is tested before the version, so a foreign file is not reported as a project of
// an unknown version.
Result<Header, DecodeError> decodeHeader(QByteArrayView prefix, int64_t fileSize) {
    using Kind = DecodeError::Kind;
    if (fileSize < kHeaderSize || prefix.size() < kHeaderSize)
        return DecodeError{Kind::truncated, 0, {}};
    if (std::memcmp(prefix.data(), kMagic, 8) != 0 &&
        std::memcmp(prefix.data(), kLegacyMagic, 8) != 0)
        return DecodeError{Kind::badMagic, 0, {}};
    const uint32_t version = readU32(prefix.data() + 8);
    if (version != kVersion) return DecodeError{Kind::unsupportedVersion, version, {}};
    const int64_t length = readU32(prefix.data() + 12);
    // Metadata of 500 bytes after the 16-byte header puts the audio at 516. A file that ends
    // exactly there passes, with empty audio.
    const int64_t audioOffset = kHeaderSize + length;
    if (fileSize < audioOffset || prefix.size() < audioOffset)
        return DecodeError{Kind::truncated, 0, {}};
    auto metadata = decodeProjectMetadata(prefix.sliced(kHeaderSize, length));
    if (!metadata) return DecodeError{Kind::badJSON, 0, metadata.error().text};
    return Header{std::move(metadata).value(), audioOffset};
}

Result<Contents, DecodeError> decode(const QByteArray& file) {
    auto header = decodeHeader(file, file.size());
    if (!header) return header.error();
    Header& decoded = header.value();
    // The slice stays in range because `decodeHeader` has checked the offset against the file's
    // size.
    return Contents{std::move(decoded.metadata), file.sliced(decoded.audioOffset)};
}

} // namespace morrowdale::ProjectFile
