/*
 * Walks the chunks of a WAV header up to the data chunk and compares the size it declares with the
 * bytes the block really has there. The gap is told in seconds when a byte rate was found on the
 * way, else in bytes.
 */
#include "core/project_audio_block.h"

#include <QtEndian>

#include <optional>

namespace morrowdale::ProjectAudioBlock {

namespace {

constexpr int64_t kRiffHeaderBytes = 12;   // "RIFF", its size, "WAVE"
constexpr int64_t kChunkHeaderBytes = 8;   // id and size
constexpr uint32_t kOpenSize = 0xFFFFFFFF; // a streaming writer's "until the end"
constexpr int64_t kByteRateOffset = 8;     // in the fmt chunk's body

uint32_t read32(QByteArrayView bytes, int64_t at) {
    return qFromLittleEndian<quint32>(bytes.data() + at);
}

QString seconds(double value) {
    return QString::number(value, 'f', 1) + u" s"_qs;
}

} // namespace

QString shortfall(QByteArrayView head, int64_t blockBytes) {
    if (head.size() < kRiffHeaderBytes || head.first(4) != "RIFF" || head.sliced(8, 4) != "WAVE")
        return {};
    std::optional<uint32_t> byteRate;
    int64_t at = kRiffHeaderBytes;
    while (at + kChunkHeaderBytes <= head.size()) {
        const QByteArrayView id = head.sliced(at, 4);
        const uint32_t size = read32(head, at + 4);
        const int64_t body = at + kChunkHeaderBytes;
        // Both the declared size and the bytes at hand must cover the field, or the read would run
        // past the head.
        if (id == "fmt " && size >= kByteRateOffset + 4 &&
            body + kByteRateOffset + 4 <= head.size())
            byteRate = read32(head, body + kByteRateOffset);
        if (id == "data") {
            if (size == kOpenSize || size == 0) return {};
            // A block of 1000 bytes whose data starts at 44 holds 956; one ending before the data
            // holds 0, not a negative count.
            const int64_t held = std::max<int64_t>(0, blockBytes - body);
            if (held >= int64_t(size)) return {};
            if (byteRate && *byteRate > 0) {
                // At 176400 bytes a second, 5292000 held of 10584000 declared reads as 30.0 s of
                // 60.0 s.
                const double rate = *byteRate;
                return u"the project's audio is cut short: the file holds %1 of the %2 it "
                       u"declares; the last %3 are missing"_qs.arg(
                           seconds(double(held) / rate), seconds(double(size) / rate),
                           seconds(double(int64_t(size) - held) / rate));
            }
            return u"the project's audio is cut short: the file holds %1 of the %2 bytes of "
                   u"audio it declares"_qs.arg(held)
                       .arg(size);
        }
        // A 5-byte chunk with its body at 20 puts the next at 26. The 64-bit sum cannot wrap for a
        // huge declared size.
        at = body + int64_t(size) + (size & 1); // chunks are padded to an even length
    }
    return {};
}

} // namespace morrowdale::ProjectAudioBlock
