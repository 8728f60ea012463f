/*
 * Corrects the speed and mix position of a join by finding pieces of its recording window in the
 * mix. refineAnchorSpeed predicts where each piece should lie, measures how far off it is, fits a
 * line through these deviations and repeats with the corrected prediction for up to three rounds.
 * It leaves the join as it is and reports through SpeedFit; applySpeedFit then writes the fit into
 * the join.
 */
#include "repair/speed_refine.h"

#include "analysis/envelopes.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillbarrow::repair {

namespace {

// Recording windows shorter than this (seconds) are too short to fit a line through.
constexpr double kMinWindowSeconds = 4.0;
// Pieces: one per two seconds of window, 2 … 8.
constexpr int kMinPieces = 2;
constexpr int kMaxPieces = 8;
// Envelope hop of about 1 ms, smoothed and differenced over 10 hops.
constexpr uint32_t kHopsPerSecond = 1000;
constexpr int32_t kEnvelopeWindowHops = 10;
constexpr int kIterations = 3;
// A piece counts when it correlates at least this well.
constexpr double kPieceCorrelation = 0.3;
// The deviations lie on a line when no residual exceeds this (seconds).
constexpr double kStraightResidual = 0.012;
// Speeds this far from 1 are not believed.
constexpr double kMaxSpeedDeviation = 0.08;
constexpr double kValidConfidence = 0.4;
// Over a 16 s window this slope amounts to 0.16 ms, well below one envelope hop, so another round
// would gain nothing.
constexpr double kConvergedSlope = 1e-5;
constexpr double kSingularDeterminant = 1e-9;

int64_t frameAt(double seconds, uint32_t rate) {
    return static_cast<int64_t>(std::llround(seconds * rate));
}

// The envelope stretched to trunc(s × length) values by linear interpolation.
std::vector<float> stretched(const std::vector<float>& env, double s) {
    // An empty envelope gives n = 0, so size() − 1 below is never evaluated for it. Stretching {0,
    // 3, 6, 9} by 1.5 gives 6 values; the last would read position 3.33 and is held at 3.
    const size_t n = static_cast<size_t>(std::max(0.0, std::trunc(s * env.size())));
    std::vector<float> out(n);
    for (size_t k = 0; k < n; ++k) {
        const double pos = std::min(k / s, static_cast<double>(env.size() - 1));
        const size_t i = static_cast<size_t>(pos);
        const double frac = pos - i;
        const float a = env[i];
        const float b = env[std::min(i + 1, env.size() - 1)];
        out[k] = static_cast<float>(a + (b - a) * frac);
    }
    return out;
}

} // namespace

SpeedFit refineAnchorSpeed(const MatchEnd& end, const PlanarChannels& mix,
                           const PlanarChannels& recording, uint32_t sampleRate, double margin) {
    SpeedFit result;
    const double window = end.clipWindowEnd - end.clipWindowStart;
    // The negated comparisons also turn away NaN. The caller then gets the default fit, with valid
    // false.
    if (!(window >= kMinWindowSeconds) || !(end.speed > 0.0) || sampleRate == 0 || mix.empty() ||
        recording.empty())
        return result;
    const int pieces =
        std::clamp(static_cast<int>(std::trunc(window * 0.5)), kMinPieces, kMaxPieces);
    const double pieceLength = window / pieces;
    const int32_t hop = static_cast<int32_t>(std::max<uint32_t>(1, sampleRate / kHopsPerSecond));

    // The recording side does not depend on the speed, so its envelopes are computed once and only
    // stretched anew in each round.
    std::vector<std::vector<float>> pieceEnvelopes(pieces);
    for (int n = 0; n < pieces; ++n)
        pieceEnvelopes[n] = lowBandEnvelope(
            recording, sampleRate, frameAt(end.clipWindowStart + n * pieceLength, sampleRate),
            frameAt(end.clipWindowStart + (n + 1) * pieceLength, sampleRate), hop,
            kEnvelopeWindowHops, false);

    double s = end.speed;
    double u = end.mixTime;
    for (int iteration = 0; iteration < kIterations; ++iteration) {
        // Half the stretched piece plus the margin lets a piece lie up to `margin` seconds either
        // side of its predicted place.
        const double halfWidth = margin + pieceLength * s * 0.5;
        double sx = 0, sy = 0, sxx = 0, sxy = 0, correlationSum = 0;
        std::vector<std::pair<double, double>> points;
        for (int n = 0; n < pieces; ++n) {
            const double a = end.clipWindowStart + (n + 0.5) * pieceLength;
            const double b = u + (a - end.clipTime) * s;
            const int64_t first = frameAt(b - halfWidth, sampleRate);
            // The envelope's first value must stand for the first frame asked for.
            if (first < 0) continue;
            const std::vector<float> mixEnv =
                lowBandEnvelope(mix, sampleRate, first, frameAt(b + halfWidth, sampleRate), hop,
                                kEnvelopeWindowHops, false);
            if (pieceEnvelopes[n].empty()) continue;
            const std::vector<float> piece = stretched(pieceEnvelopes[n], s);
            if (piece.empty() || piece.size() >= mixEnv.size()) continue;
            const auto [lag, corr] = bestTemplateOffset(piece, mixEnv);
            if (!(corr >= kPieceCorrelation)) continue;
            const double x = a - end.clipTime;
            // The centre of the piece as found minus its predicted centre b, in seconds. With 1 ms
            // hops, a half width of 1.5 s, 2000 values and lag 510 this is −1.5 + 1.51 = +0.01.
            const double y = (b - halfWidth) +
                             (lag + piece.size() / 2.0) * hop / static_cast<double>(sampleRate) - b;
            points.emplace_back(x, y);
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
            correlationSum += corr;
        }
        const double count = static_cast<double>(points.size());
        // Leaving here keeps what the previous round stored, or the invalid default in the first
        // round.
        if (points.size() < 2) break;
        const double d = count * sxx - sx * sx;
        if (std::abs(d) < kSingularDeterminant) break;
        // Least squares. Points (−2, −0.01) and (2, 0.03) give slope 0.01 and intercept 0.01; as x
        // is measured from clipTime, the intercept is the correction at the join itself.
        const double slope = (count * sxy - sx * sy) / d;
        const double intercept = (sy - slope * sx) / count;
        double worst = 0.0;
        for (const auto& [x, y] : points)
            worst = std::max(worst, std::abs(y - (slope * x + intercept)));
        const bool straight = worst < kStraightResidual;

        u += intercept;
        s += slope;
        // Stored before the fit is judged, so speed and offset can hold a rejected fit; `valid`
        // has to be read with them.
        result.speed = s;
        result.offset = u - end.mixTime;
        result.confidence = correlationSum / count;
        if (straight && std::abs(s - 1.0) < kMaxSpeedDeviation) {
            result.valid = result.confidence >= kValidConfidence;
            if (result.confidence < kValidConfidence || std::abs(slope) < kConvergedSlope) break;
        } else {
            // This also withdraws the validity an earlier round may have granted, since the stored
            // values are now this round's.
            result.valid = false;
            break;
        }
    }
    return result;
}

// The offset is relative to the mixTime the fit was measured from, so a fit must be applied once
// only. `valid` is not consulted here.
void applySpeedFit(MatchEnd& end, const SpeedFit& fit) {
    end.mixTime += fit.offset;
    end.speed = fit.speed;
    end.speedConfidence = fit.confidence;
    // A 10 s recording window at speed 1.02 covers 10.2 s of mix, so it reaches 5.1 s either side
    // of mixTime.
    const double half = (end.clipWindowEnd - end.clipWindowStart) / 2.0 * fit.speed;
    end.mixWindowStart = end.mixTime - half;
    end.mixWindowEnd = end.mixTime + half;
}

} // namespace quillbarrow::repair
