#include "effects/effects_panel_values.h"

#include <algorithm>
#include <cmath>

namespace morrowdale::effects {

namespace {

constexpr int64_t kNoAudioSampleRate = 48000;
constexpr double kEnvelopeGainLimitDb = 24.0;
// How much of an EQ band's gain shows in the broadband peaks of the preview.
constexpr double kBandShareOfPeaks = 0.35;

double dbToGain(double db) {
    return std::pow(10.0, db / 20.0);
}

double value(const QMap<QString, double>& values, const char* key, double fallback) {
    return values.value(QString::fromLatin1(key), fallback);
}

// The gain the tool is expected to give a sample of peak level `peak` at position t (0…1 across
// the range).
double modelGain(const QString& tool, const QMap<QString, double>& v,
                 const QList<FilterCurvePoint>& points, double peak, double t,
                 double rangeSeconds) {
    if (tool == u"trim_gain"_qs) return dbToGain(value(v, "db", 0));
    if (tool == u"apply_eq_cut"_qs) return dbToGain(value(v, "gain", 0) * kBandShareOfPeaks);
    if (tool == u"filter_curve_eq"_qs) {
        if (points.isEmpty()) return 1.0;
        double sum = 0;
        for (const auto& p : points) sum += p.gainDb;
        return dbToGain(sum / double(points.size()) * kBandShareOfPeaks);
    }
    if (tool == u"apply_gain_envelope"_qs) {
        const double start = value(v, "start_db", 0), end = value(v, "end_db", 0);
        return dbToGain(start + (end - start) * t);
    }
    if (tool == u"apply_limiter"_qs) {
        const double driven = peak * dbToGain(value(v, "input_gain_db", 0));
        const double ceiling = dbToGain(value(v, "ceiling", -0.3));
        return peak > 0 ? std::min(driven, ceiling) / peak : 1.0;
    }
    if (tool == u"apply_compressor"_qs) {
        const double level = 20.0 * std::log10(std::max(peak, 1e-9));
        const double threshold = value(v, "threshold", -18), ratio = value(v, "ratio", 3);
        if (level <= threshold || ratio <= 0) return 1.0;
        return dbToGain((threshold + (level - threshold) / ratio) - level);
    }
    if (tool == u"apply_fade"_qs) {
        const double share = std::clamp(
            value(v, "duration_ms", 5000) / 1000.0 / std::max(rangeSeconds, 1e-9), 1e-9, 1.0);
        const bool out = value(v, "direction", 0) >= 0.5;
        const double along = out ? (1.0 - t) / share : t / share;
        return std::clamp(along, 0.0, 1.0);
    }
    return 1.0;
}

} // namespace

const QList<ToolDefinition>& panelTools() {
    static const QList<ToolDefinition> tools = [] {
        QList<ToolDefinition> kept;
        for (const ToolDefinition& tool : ToolDefinition::catalogue())
            if (!tool.params.isEmpty() || tool.id == QLatin1String(kFilterCurveToolID) ||
                tool.id == QLatin1String(kGainEnvelopeToolID))
                kept.append(tool);
        return kept;
    }();
    return tools;
}

std::optional<FrameSpan> selectionRange(const std::optional<WaveformSelection>& selection) {
    if (!selection || selection->startFrame == selection->endFrame) return std::nullopt;
    return FrameSpan{std::min(selection->startFrame, selection->endFrame),
                     std::max(selection->startFrame, selection->endFrame)};
}

QString formatTime(int64_t frame, int64_t sampleRate) {
    const double rate = static_cast<double>(sampleRate > 0 ? sampleRate : kNoAudioSampleRate);
    const auto whole = static_cast<int64_t>(std::trunc(static_cast<double>(frame) / rate));
    return QString::asprintf("%lld:%02lld", static_cast<long long>(whole / 60),
                             static_cast<long long>(whole % 60));
}

QString scopeText(bool audioLoaded, const std::optional<FrameSpan>& range, int64_t sampleRate) {
    if (!audioLoaded) return u"Open an audio file first"_qs;
    if (range)
        return u"Will apply to selection "_qs + formatTime(range->first, sampleRate) +
               QChar(0x2013) + formatTime(range->second, sampleRate);
    return u"Will apply to the whole track"_qs;
}

QString applyLabel(const std::optional<FrameSpan>& range) {
    return range ? u"Apply to Selection"_qs : u"Apply to Whole Track"_qs;
}

const QList<ToolParam>& gainEnvelopeParams() {
    static const QList<ToolParam> params = {
        {u"start_db"_qs, u"Start Gain"_qs, u"dB"_qs, -kEnvelopeGainLimitDb, kEnvelopeGainLimitDb, 0,
         ToolParam::Scale::linear},
        {u"end_db"_qs, u"End Gain"_qs, u"dB"_qs, -kEnvelopeGainLimitDb, kEnvelopeGainLimitDb, 0,
         ToolParam::Scale::linear},
    };
    return params;
}

QList<FilterCurvePoint> gainEnvelopePoints(const QMap<QString, double>& values,
                                           const std::optional<FrameSpan>& range,
                                           int64_t totalFrames) {
    const int64_t first = range ? range->first : 0;
    // The last frame inside the range: the envelope's points must lie on frames of the audio.
    const int64_t last = std::max(first, (range ? range->second : totalFrames) - 1);
    return {{static_cast<double>(first), value(values, "start_db", 0)},
            {static_cast<double>(last), value(values, "end_db", 0)}};
}

std::optional<PreviewPeaks> previewPeaks(const std::optional<WaveformPeaks>& waveform,
                                         int64_t totalFrames, const QString& toolID,
                                         const QMap<QString, double>& values,
                                         const QList<FilterCurvePoint>& points,
                                         const std::optional<FrameSpan>& range, int64_t sampleRate,
                                         int buckets) {
    if (!waveform || totalFrames <= 0 || buckets <= 0 || waveform->bucketCount() <= 0)
        return std::nullopt;
    const int64_t sourceBuckets = waveform->bucketCount();
    const int64_t from = range ? std::clamp<int64_t>(range->first, 0, totalFrames) : 0;
    const int64_t to = range ? std::clamp<int64_t>(range->second, from, totalFrames) : totalFrames;
    const double rangeSeconds =
        static_cast<double>(to - from) /
        static_cast<double>(sampleRate > 0 ? sampleRate : kNoAudioSampleRate);
    PreviewPeaks out;
    for (int b = 0; b < buckets; ++b) {
        // The source buckets under this one's frames (at least one).
        const double f0 = from + (to - from) * double(b) / buckets;
        const double f1 = from + (to - from) * double(b + 1) / buckets;
        auto first = static_cast<int64_t>(f0 / double(totalFrames) * double(sourceBuckets));
        auto last =
            static_cast<int64_t>(std::ceil(f1 / double(totalFrames) * double(sourceBuckets)));
        first = std::clamp<int64_t>(first, 0, sourceBuckets - 1);
        last = std::clamp<int64_t>(last, first + 1, sourceBuckets);
        float lo = 0, hi = 0;
        for (int64_t s = first; s < last; ++s) {
            lo = std::min(lo, waveform->samples[2 * s]);
            hi = std::max(hi, waveform->samples[2 * s + 1]);
        }
        const double t = buckets > 1 ? double(b) / double(buckets - 1) : 0.0;
        const double peak = std::max(std::abs(lo), std::abs(hi));
        const double gain = modelGain(toolID, values, points, peak, t, rangeSeconds);
        out.before << lo << hi;
        out.after << static_cast<float>(lo * gain) << static_cast<float>(hi * gain);
    }
    return out;
}

} // namespace morrowdale::effects
