#include "studio/studio_results.h"

#include "base/json_read.h"

#include <array>
#include <cmath>
#include <cstring>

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

double number(const json& d, const char* key, double fallback) {
    if (!d.is_object()) return fallback;
    const auto it = d.find(key);
    if (it == d.end()) return fallback;
    if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
    if (it->is_number()) return it->get<double>();
    return fallback;
}

int integer(const json& d, const char* key, int fallback) {
    const auto v = jsonread::int64At(d, key);
    if (!v) return fallback;
    return int(
        std::clamp<int64_t>(*v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

std::vector<float> floatArrayFromData(const json& value) {
    if (!value.is_binary()) return {};
    const auto& bytes = value.get_binary();
    std::vector<float> out(bytes.size() / 4);
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

StudioTrackInfo StudioTrackInfo::fromHostDictionary(const QString& url, const json& d) {
    StudioTrackInfo info;
    info.url = url;
    info.bpm = number(d, "bpm", 0.0);
    info.keyRoot = integer(d, "keyRoot", -1);
    info.keyMinor = number(d, "keyMinor", 0.0) != 0.0;
    info.keyConfidence = number(d, "keyConfidence", 0.0);
    info.duration = number(d, "durationSeconds", 0.0);
    info.sampleRate = integer(d, "sampleRate", 0);
    info.channels = integer(d, "channels", 0);
    if (d.is_object()) {
        const auto starts = d.find("phraseStarts");
        if (starts != d.end() && starts->is_array() &&
            std::all_of(starts->begin(), starts->end(),
                        [](const json& v) { return v.is_number(); }))
            for (const json& v : *starts) info.phraseStarts.push_back(v.get<double>());
        if (const auto p = d.find("peaks"); p != d.end())
            for (float f : floatArrayFromData(*p)) info.peaks.samples.append(f);
        if (const auto b = d.find("bandPeaks"); b != d.end())
            info.bandPeaks = floatArrayFromData(*b);
    }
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

StudioRenderResult StudioRenderResult::fromHostDictionary(const json& d) {
    StudioRenderResult r;
    if (d.is_object())
        if (const auto p = d.find("path"); p != d.end() && p->is_string())
            r.url = QString::fromStdString(p->get<std::string>());
    r.bEnter = number(d, "bEnter", 0.0);
    r.swap = number(d, "swap", 0.0);
    r.aOutStart = number(d, "aOutStart", 0.0);
    r.aEnd = number(d, "aEnd", 0.0);
    r.end = number(d, "end", 0.0);
    r.alignmentMs = number(d, "alignmentMs", 0.0);
    r.peakDb = number(d, "peakDb", 0.0);
    r.guardGainDb = number(d, "guardGainDb", 0.0);
    r.speedA = number(d, "speedA", 0.0);
    r.speedB = number(d, "speedB", 0.0);
    r.bpm = number(d, "bpm", 0.0);
    if (d.is_object())
        if (const auto w = d.find("warning"); w != d.end() && w->is_string())
            r.warning = QString::fromStdString(w->get<std::string>());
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
