/*
 * Measures the true peak of a written file by decoding it whole into memory and metering the
 * samples; a failed decode, no channels or a zero sample rate gives no value.
 */
#include "files/mp3_decoded_peak.h"

#include "files/decode.h"
#include "model/available_cores.h"
#include "model/true_peak.h"

#include <algorithm>

namespace quillbarrow::mp3 {

namespace {
constexpr unsigned kMaxThreads = 8; // threads of the true-peak reading
} // namespace

std::optional<float> decodedTruePeak(const std::string& path) {
    decode::DecodedAudio decoded;
    if (!decode::loadAudioFileAVF(path, decoded) || decoded.channels.empty() ||
        decoded.sampleRate == 0)
        return std::nullopt;
    // The thread count follows the available cores, up to the limit above.
    return float(metrics::truePeak(decoded.channels, decoded.sampleRate,
                                   std::min(availableCores(), kMaxThreads)));
}

} // namespace quillbarrow::mp3
