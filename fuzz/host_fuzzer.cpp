// libFuzzer target one level above the decoders: the bytes are opened through QBHost as a user's
// file would be, then measured, drawn and given a tempo. Whatever the bytes, the open either
// fails with code 2 and a message or gives audio of a sane rate with only finite samples, and
// every reading after it succeeds with finite numbers.
#include "bridge/qb_host.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char* const kExtensions[] = {".wav", ".mp3", ".flac", ".bin"};

// Longer audio is opened and checked but not analysed: the readings' cost grows with the length
// and a slow input only slows the search down.
constexpr int64_t kMaxAnalysedFrames = int64_t{1} << 21;

void require(bool condition) {
    if (!condition) __builtin_trap();
}

std::string scratchPath(const char* ext) {
    return "/tmp/morrowdale-host-fuzz-" + std::to_string(getpid()) + ext;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const char* ext = kExtensions[data[0] % 4];
    const int64_t buckets = 1 + data[1];
    const std::string path = scratchPath(ext);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data + 2, 1, size - 2, f);
    std::fclose(f);

    QBHost host;
    const auto info = host.openURL(path);
    std::remove(path.c_str());
    if (!info) {
        require(info.error().code == quillbarrow::kQBDecodeFailed && !info.error().message.empty());
        require(host.totalFrames() == 0);
        return 0;
    }
    require(info->sampleRate >= 1000 && info->sampleRate <= 768000 && info->channels > 0);
    const int64_t frames = host.totalFrames();
    require(frames > 0);
    std::vector<float> channel(static_cast<size_t>(frames));
    for (int64_t c = 0; c < info->channels; ++c) {
        require(host.copyPCMChannel(c, channel.data(), frames).has_value());
        for (float x : channel) require(std::isfinite(x));
    }
    if (frames > kMaxAnalysedFrames) return 0;

    const auto metrics = host.measure();
    require(metrics && std::isfinite(metrics->lufsIntegrated) && std::isfinite(metrics->peakDbfs));
    const auto peaks = host.waveformPeaks(buckets);
    require(peaks && !peaks->empty() && peaks->size() % 8 == 0 &&
            peaks->size() <= static_cast<size_t>(buckets) * 8);
    for (size_t i = 0; i + 4 <= peaks->size(); i += 4) {
        float v;
        std::memcpy(&v, peaks->data() + i, 4);
        require(std::isfinite(v));
    }
    const QBTempoReading tempo = host.detectBPM();
    require(std::isfinite(tempo.bpm) && tempo.bpm >= 0.0 && std::isfinite(tempo.confidence));
    return 0;
}
