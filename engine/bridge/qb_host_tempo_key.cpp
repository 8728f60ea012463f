// QBHost: tempo and key of the loaded audio, whole and per window. These read the audio under
// the shared lock and never fail: without audio they report no tempo, no key and no windows.
#include "bridge/qb_host.h"

#include "analysis/key_estimation.h"
#include "analysis/tempo_estimation.h"

using namespace quillbarrow;

QBTempoReading QBHost::detectBPM() const {
    SharedGuard guard(lock_);
    if (noAudio()) return QBTempoReading{};
    // Shown as soon as a file opens: its workers keep the caller's priority.
    return tempo::estimate(graph_.monoAnalysisBuffer());
}

std::vector<double> QBHost::detectBPMSegments(double windowSeconds) const {
    std::vector<double> tempos;
    SharedGuard guard(lock_);
    if (noAudio()) return tempos;
    for (const auto& segment : tempo::estimateSegments(graph_.monoAnalysisBuffer(), windowSeconds))
        tempos.push_back(segment.bpm);
    return tempos;
}

std::vector<std::array<int32_t, 2>> QBHost::detectKeySegments(double windowSeconds) const {
    std::vector<std::array<int32_t, 2>> keys;
    SharedGuard guard(lock_);
    if (noAudio()) return keys;
    for (const auto& segment : key::estimateSegments(graph_.monoAnalysisBuffer(), windowSeconds))
        keys.push_back({segment.root, segment.minor ? 1 : 0});
    return keys;
}

QBKeyReading QBHost::detectKey() const {
    SharedGuard guard(lock_);
    if (noAudio()) return QBKeyReading{}; // root −1, major, confidence 0
    return key::estimate(graph_.monoAnalysisBuffer());
}
