#include "studio/studio_results.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace morrowdale {

namespace {

using json = nlohmann::json;

// Beats searched for kicks at most: a tempo so high that a track holds more beats than this is
// no tempo the analysis gives, and searching it would take unbounded time.
constexpr double kMaxKickBeats = 1'000'000.0;
// The steepest low-band rise that still counts as no kick.
constexpr float kKickRiseFloor = 0.008f;
// Half the width of the window searched around each beat, in beats.
constexpr double kKickWindowBeats = 0.3;
// How far back the rise of a bucket is measured, in buckets.
constexpr int kRiseLag = 3;

const std::array<const char*, 12> kKeyNames = {"C",  "C#", "D",  "D#", "E",  "F",
                                               "F#", "G",  "G#", "A",  "A#", "B"};

// Sample rates and channel counts as the views count them.
int intOf(uint32_t count) {
    return int(std::min<uint32_t>(count, std::numeric_limits<int>::max()));
}

} // namespace

StudioTrackInfo StudioTrackInfo::fromHost(const QString& url, const QBTrackAnalysis& analysis) {
    StudioTrackInfo info;
    info.url = url;
    info.bpm = analysis.bpm;
    info.keyRoot = analysis.keyRoot;
    info.keyMinor = analysis.keyMinor;
    info.keyConfidence = analysis.keyConfidence;
    info.duration = analysis.durationSeconds;
    info.sampleRate = intOf(analysis.sampleRate);
    info.channels = intOf(analysis.channels);
    info.phraseStarts = analysis.phraseStarts;
    info.peaks.samples = QList<float>(analysis.peaks.begin(), analysis.peaks.end());
    info.bandPeaks = analysis.bandPeaks;
    info.kickTimes = detectKickTimes(info.bandPeaks, info.duration, info.bpm,
                                     info.phraseStarts.empty() ? 0.0 : info.phraseStarts.front());
    return info;
}

QString StudioTrackInfo::keyName() const {
    if (keyRoot < 0) return u"—"_qs;
    if (keyRoot >= int(kKeyNames.size())) return u"?"_qs;
    return QString::fromLatin1(kKeyNames[size_t(keyRoot)]) + (keyMinor ? u"m"_qs : QString());
}

std::vector<double> StudioTrackInfo::detectKickTimes(const std::vector<float>& bands,
                                                     double duration, double bpm, double anchor) {
    std::vector<double> kicks;
    if (bands.size() < 45 || !(duration > 0.0) || !(bpm > 0.0) || !std::isfinite(duration) ||
        !std::isfinite(bpm) || !std::isfinite(anchor))
        return kicks;
    const int64_t buckets = int64_t(bands.size() / 5);
    const double beat = 60.0 / bpm;
    if (duration / beat > kMaxKickBeats) return kicks;
    const double bucketSeconds = duration / double(buckets);
    const auto low = [&](int64_t j) { return bands[size_t(5 * j + 2)]; };
    // The earliest beat at or after 0 on the grid through the anchor; a negative anchor stays.
    double t = anchor >= beat ? std::fmod(anchor, beat) : anchor;
    for (; t < duration; t += beat) {
        const int64_t first =
            std::max<int64_t>(int64_t((t - kKickWindowBeats * beat) / bucketSeconds), kRiseLag);
        const int64_t last =
            std::min<int64_t>(int64_t((t + kKickWindowBeats * beat) / bucketSeconds), buckets - 1);
        if (last < first) continue;
        float best = 0.0f;
        int64_t bestBucket = -1;
        for (int64_t i = first; i <= last; ++i) {
            const float rise = low(i) - low(i - kRiseLag);
            if (rise > best) {
                best = rise;
                bestBucket = i;
            }
        }
        if (bestBucket >= 0 && best > kKickRiseFloor)
            kicks.push_back(double(bestBucket) * bucketSeconds);
    }
    return kicks;
}

StudioRenderResult StudioRenderResult::fromHost(const QBRenderedTransition& rendered) {
    StudioRenderResult r;
    static_cast<QBRenderFigures&>(r) = rendered;
    r.url = QString::fromStdString(rendered.path);
    r.warning = QString::fromStdString(rendered.warning);
    return r;
}

json StudioRenderResult::dictionary() const {
    json d = {{"path", url.toStdString()},  {"bEnter", bEnter}, {"swap", swap},
              {"aOutStart", aOutStart},     {"aEnd", aEnd},     {"end", end},
              {"alignmentMs", alignmentMs}, {"peakDb", peakDb}, {"guardGainDb", guardGainDb},
              {"speedA", speedA},           {"speedB", speedB}, {"bpm", bpm}};
    if (!warning.isEmpty()) d["warning"] = warning.toStdString();
    return d;
}

} // namespace morrowdale
