// QBHost: tempo and key of the loaded audio, whole and per window. These read the audio under
// the shared lock and never fail: without audio they report no tempo, no key and no windows.
#include "bridge/qb_host.h"

#include "analysis/key_estimation.h"
#include "analysis/tempo_estimation.h"

using namespace quillbarrow;

double QBHost::detectBPM(double* confidence) const {
    SharedGuard guard(lock_);
    if (noAudio()) {
        if (confidence) *confidence = 0.0;
        return 0.0;
    }
    const tempo::TempoEstimate result = tempo::estimate(graph_.monoAnalysisBuffer());
    if (confidence) *confidence = result.confidence;
    return result.bpm;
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

void QBHost::detectKeyRoot(int32_t* root, bool* isMinor, double* confidence) const {
    SharedGuard guard(lock_);
    key::KeyEstimate result; // root −1, major, confidence 0 without audio
    if (!noAudio()) result = key::estimate(graph_.monoAnalysisBuffer());
    if (root) *root = result.root;
    if (isMinor) *isMinor = result.minor;
    if (confidence) *confidence = result.confidence;
}
