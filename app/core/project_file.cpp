#include "core/project_file.h"

#include <QtEndian>

#include <cstring>
#include <limits>

namespace morrowdale::ProjectFile {

namespace {

constexpr char kMagic[8] = {'M', 'D', 'P', 'R', 'O', 'J', 0, 0};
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

std::optional<QByteArray> encodeHeader(const ProjectMetadata& metadata, QString* error) {
    auto json = encodeProjectMetadata(metadata, error);
    if (!json) return std::nullopt;
    if (json->size() > qsizetype(std::numeric_limits<uint32_t>::max())) {
        // The length field is 32 bits wide.
        if (error) *error = u"the project metadata is larger than 4 GiB"_qs;
        return std::nullopt;
    }
    QByteArray out;
    out.reserve(kHeaderSize + json->size());
    out.append(kMagic, 8);
    appendU32(out, kVersion);
    appendU32(out, uint32_t(json->size()));
    out.append(*json);
    return out;
}

std::optional<QByteArray> encode(const ProjectMetadata& metadata, const QByteArray& audio,
                                 QString* error) {
    auto header = encodeHeader(metadata, error);
    if (!header) return std::nullopt;
    QByteArray out;
    out.reserve(audio.size() + std::max<qsizetype>(kReserveBeyondAudio, header->size()));
    out.append(*header);
    out.append(audio);
    return out;
}

std::optional<uint32_t> metadataLength(QByteArrayView prefix) {
    if (prefix.size() < kHeaderSize) return std::nullopt;
    return readU32(prefix.data() + 12);
}

std::variant<Header, DecodeError> decodeHeader(QByteArrayView prefix, int64_t fileSize) {
    using Kind = DecodeError::Kind;
    if (fileSize < kHeaderSize || prefix.size() < kHeaderSize)
        return DecodeError{Kind::truncated, 0, {}};
    if (std::memcmp(prefix.data(), kMagic, 8) != 0 &&
        std::memcmp(prefix.data(), kLegacyMagic, 8) != 0)
        return DecodeError{Kind::badMagic, 0, {}};
    const uint32_t version = readU32(prefix.data() + 8);
    if (version != kVersion) return DecodeError{Kind::unsupportedVersion, version, {}};
    const int64_t length = readU32(prefix.data() + 12);
    const int64_t audioOffset = kHeaderSize + length;
    if (fileSize < audioOffset || prefix.size() < audioOffset)
        return DecodeError{Kind::truncated, 0, {}};
    QString error;
    auto metadata = decodeProjectMetadata(prefix.sliced(kHeaderSize, length), &error);
    if (!metadata) return DecodeError{Kind::badJSON, 0, error};
    return Header{std::move(*metadata), audioOffset};
}

std::variant<Contents, DecodeError> decode(const QByteArray& file) {
    auto header = decodeHeader(file, file.size());
    if (auto* error = std::get_if<DecodeError>(&header)) return *error;
    auto& decoded = std::get<Header>(header);
    return Contents{std::move(decoded.metadata), file.sliced(decoded.audioOffset)};
}

} // namespace morrowdale::ProjectFile
