/*
 * Builds the 58 bytes that stand in front of the samples, field by field in little-endian order.
 * The sizes are settled first, because the header states the lengths before any sample follows. A
 * format or length that is refused ends in a Failure before a byte is written.
 */
#include "base/float_wav.h"

#include <QtEndian>

#include <limits>

namespace morrowdale {

namespace {

constexpr uint16_t kFormatIEEEFloat = 3;
constexpr uint32_t kBytesPerSample = 4;
constexpr uint32_t kFmtChunkBytes = 18; // the float format with an empty extension
constexpr uint32_t kFactChunkBytes = 4;
// "WAVE", the fmt chunk with its header, the fact chunk with its header, the data chunk header.
constexpr uint64_t kRiffOverhead = 4 + (8 + kFmtChunkBytes) + (8 + kFactChunkBytes) + 8;

void put16(QByteArray& out, uint16_t v) {
    char b[2];
    qToLittleEndian<quint16>(v, b);
    out.append(b, 2);
}

void put32(QByteArray& out, uint32_t v) {
    char b[4];
    qToLittleEndian<quint32>(v, b);
    out.append(b, 4);
}

} // namespace

Result<QByteArray, Failure> floatWavHeader(uint32_t channels, uint32_t sampleRate,
                                           uint64_t frames) {
    if (channels == 0 || sampleRate == 0 || channels > 0xFFFF)
        return Failure{u"the audio has no WAV format"_qs};
    const uint64_t blockAlign = uint64_t(channels) * kBytesPerSample;
    const uint64_t dataBytes = frames * blockAlign;
    // Comparing by division also catches a product that wrapped around in 64 bits above; in stereo
    // the limit is 4294967295 / 8 = 536870911 frames. The second test then adds the header's
    // share.
    if (frames > std::numeric_limits<uint32_t>::max() / blockAlign ||
        dataBytes + kRiffOverhead > std::numeric_limits<uint32_t>::max())
        return Failure{u"the audio is too long for a WAV file (4 GiB)"_qs};
    QByteArray out;
    out.reserve(int(kRiffOverhead + 8));
    out.append("RIFF", 4);
    // The RIFF size leaves out its own tag and size field, 8 bytes: one stereo frame gives 50 + 8
    // = 58.
    put32(out, uint32_t(kRiffOverhead + dataBytes));
    out.append("WAVE", 4);
    out.append("fmt ", 4);
    put32(out, kFmtChunkBytes);
    put16(out, kFormatIEEEFloat);
    put16(out, uint16_t(channels));
    put32(out, sampleRate);
    // Bytes per second: 48000 Hz in stereo gives 48000 * 8 = 384000.
    put32(out, uint32_t(uint64_t(sampleRate) * blockAlign));
    put16(out, uint16_t(blockAlign));
    put16(out, uint16_t(kBytesPerSample * 8));
    put16(out, 0); // no extension
    out.append("fact", 4);
    put32(out, kFactChunkBytes);
    put32(out, uint32_t(frames));
    out.append("data", 4);
    put32(out, uint32_t(dataBytes));
    return out;
}

} // namespace morrowdale
