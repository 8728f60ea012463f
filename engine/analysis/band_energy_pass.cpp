#include "analysis/band_energy_pass.h"

#include "model/memory_advice.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillbarrow {

namespace {

// One-pole low-passes: 2π × 150 Hz (envelope low band), 2π × 180 Hz and 2π × 2200 Hz (feature
// band splits), in radians per second.
constexpr double kEnvelopeLowOmega = 942.4777960769379;
constexpr double kLowMidOmega = 1130.9733552923256;
constexpr double kMidHighOmega = 13823.00767579509;
// Added to every mean energy before the logarithm of the envelopes, so silence stays finite.
constexpr double kEnvelopeEnergyFloor = 1e-9;
// Floor of the feature energies: silence reads ln(1e-10) ≈ −23.03.
constexpr float kFeatureEnergyFloor = 1e-10f;

// Two channels side by side: every lane does exactly the scalar arithmetic of its channel, so
// the sums are bit for bit those of one channel at a time, while the processor works on both
// recursions at once.
typedef double Lanes __attribute__((vector_size(16)));

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

// Each one-pole low-pass y ← y + c·(x − y) runs as y ← (1 − c)·y + c·x: the same filter (equal
// up to the last bit of a double), with one operation fewer on the recursion's critical path.
struct Coefficients {
    Lanes envelope, envelopeKeep; // c and 1 − c of the 150 Hz low-pass
    Lanes lowMid, lowMidKeep;
    Lanes midHigh, midHighKeep;
};

// Where a pass puts its hop sums. With one pair of channels the sums are final and go to the
// envelope in blocks (so the sample loop stays tight); with more, every pair adds to per-hop
// totals in channel order and the envelope is made from those afterwards.
class HopSink {
  public:
    static constexpr size_t kBlock = 4096;

    // Streaming into `builder`.
    explicit HopSink(EnvelopeBuilder* builder)
        : builder_(builder), full_(kBlock, 0.0), low_(kBlock, 0.0) {}
    // Totals over all pairs for `hops` hops.
    explicit HopSink(int64_t hops)
        : full_(static_cast<size_t>(hops), 0.0), low_(static_cast<size_t>(hops), 0.0) {}

    void put(double e0, double l0, const double* e1, const double* l1) {
        double& full = full_[index_];
        double& low = low_[index_];
        if (builder_) {
            full = 0.0;
            low = 0.0;
        }
        full += e0;
        low += l0;
        if (e1) {
            full += *e1;
            low += *l1;
        }
        if (++index_ == full_.size()) flush();
    }
    // Hands on what is pending (streaming) or starts the next pair at hop 0 (totals).
    void flush() {
        if (builder_) builder_->add(full_.data(), low_.data(), index_);
        index_ = 0;
    }
    void finish(EnvelopeBuilder* builder) {
        if (!builder_) builder->add(full_.data(), low_.data(), full_.size());
    }

  private:
    EnvelopeBuilder* builder_ = nullptr;
    std::vector<double> full_, low_;
    size_t index_ = 0;
};

// Reads a sample; a damaged one (NaN or infinite) reads as silence when kSanitize is set.
template <bool kSanitize> double sampleAt(const float* p, int64_t i) {
    const double x = p[i];
    if constexpr (kSanitize) return std::isfinite(x) ? x : 0.0;
    return x;
}

// Runs the filters over one pair of channels (the second may be absent: its lane then reads
// silence and is not added) and adds the lanes' sums in channel order. Returns false when a
// damaged sample went through the filters (their state is then no number
// and stays so to the end); the sums of such a run are of no use.
template <bool kEnvelope, bool kFeatures, bool kSanitize>
bool passPair(const float* a, const float* b, int64_t frames, const Coefficients& k,
              const BandEnergyRequest& rq, HopSink& sink, std::vector<BandTriple>& bands) {
    Lanes y = {0.0, 0.0}, y1 = {0.0, 0.0}, y2 = {0.0, 0.0};
    Lanes e = {0.0, 0.0}, l = {0.0, 0.0};
    Lanes bl = {0.0, 0.0}, bm = {0.0, 0.0}, bh = {0.0, 0.0};
    int64_t hop = 0;
    int64_t row = 0;
    int64_t nextHop = kEnvelope && rq.envelopeHops > 0 ? rq.envelopeHop : kNever;
    int64_t nextRow = kFeatures && rq.featureRows > 0 ? rq.featureHop : kNever;
    const double featureHop = static_cast<double>(rq.featureHop);
    int64_t i = 0;
    while (i < frames) {
        const int64_t stop = std::min({nextHop, nextRow, frames});
        for (; i < stop; ++i) {
            const Lanes x = {sampleAt<kSanitize>(a, i), b ? sampleAt<kSanitize>(b, i) : 0.0};
            if constexpr (kEnvelope) {
                y = k.envelopeKeep * y + k.envelope * x;
                e += x * x;
                l += y * y;
            }
            if constexpr (kFeatures) {
                y1 = k.lowMidKeep * y1 + k.lowMid * x;
                y2 = k.midHighKeep * y2 + k.midHigh * x;
                bl += y1 * y1;
                const Lanes mid = y2 - y1;
                bm += mid * mid;
                const Lanes high = x - y2;
                bh += high * high;
            }
        }
        if (i == nextHop) {
            if (b) {
                const double e1 = e[1];
                const double l1 = l[1];
                sink.put(e[0], l[0], &e1, &l1);
            } else {
                sink.put(e[0], l[0], nullptr, nullptr);
            }
            e = Lanes{0.0, 0.0};
            l = Lanes{0.0, 0.0};
            ++hop;
            nextHop = hop < rq.envelopeHops ? (hop + 1) * rq.envelopeHop : kNever;
        }
        if (i == nextRow) {
            BandTriple& r = bands[static_cast<size_t>(row)];
            for (int lane = 0; lane < (b ? 2 : 1); ++lane) {
                r[0] += static_cast<float>(bl[lane] / featureHop);
                r[1] += static_cast<float>(bm[lane] / featureHop);
                r[2] += static_cast<float>(bh[lane] / featureHop);
            }
            bl = Lanes{0.0, 0.0};
            bm = Lanes{0.0, 0.0};
            bh = Lanes{0.0, 0.0};
            ++row;
            nextRow = row < rq.featureRows ? (row + 1) * rq.featureHop : kNever;
        }
    }
    const Lanes state = kEnvelope ? y : y1;
    return std::isfinite(state[0]) && std::isfinite(state[1]);
}

// Reserves room for an output that may be long (an hour of hops is 14 MB), written once from
// front to back: large pages spare the thousands of small page faults of its first writes.
void reserveLarge(std::vector<float>& v, size_t count) {
    v.reserve(count);
    adviseHugePages(v.data(), v.capacity() * sizeof(float));
}

} // namespace

int64_t featureHopFrames(uint32_t sampleRate) {
    return std::max<int64_t>(1, std::llround(sampleRate / 25.0));
}

EnvelopeBuilder::EnvelopeBuilder(int64_t hops, int32_t windowHops, bool wantLow, bool wantFull)
    : window_(static_cast<size_t>(std::max(windowHops, 1))), wantLow_(wantLow),
      wantFull_(wantFull) {
    const size_t count = static_cast<size_t>(std::max<int64_t>(hops, 0));
    if (wantLow_) reserveLarge(out_.low, count);
    if (wantFull_) reserveLarge(out_.full, count);
}

// ln of the mean of the last `window` sums (fewer at the start) for each of `count` new sums,
// each mean summed afresh in hop order so that a loud stretch leaves no rounding residue in the
// quiet one after it. `raw` holds the sums of up to window − 1 earlier hops; the new logs are
// appended to `logs`, behind the logs of up to `window` earlier hops.
void EnvelopeBuilder::smooth(std::vector<double>& raw, std::vector<double>& logs,
                             const double* values, size_t count) {
    const size_t held = raw.size();
    raw.insert(raw.end(), values, values + count);
    sums_.assign(count, 0.0);
    size_t i = 0;
    // The first hops of the stretch average over fewer sums.
    for (; i < count && next_ + i + 1 < window_; ++i) {
        for (size_t k = 0; k <= held + i; ++k) sums_[i] += raw[k];
        sums_[i] /= static_cast<double>(held + i + 1);
    }
    // Then every mean covers `window` sums; the loop over hops is innermost so that several
    // means are summed side by side, each still from its oldest sum to its newest.
    const size_t first = i;
    const size_t back = window_ - 1;
    for (size_t k = 0; k < window_; ++k)
        for (size_t j = first; j < count; ++j) sums_[j] += raw[held + j - back + k];
    const double w = static_cast<double>(window_);
    for (size_t j = first; j < count; ++j) sums_[j] /= w;
    for (size_t j = 0; j < count; ++j) logs.push_back(std::log(sums_[j] + kEnvelopeEnergyFloor));
    raw.erase(raw.begin(), raw.end() - static_cast<ptrdiff_t>(std::min(raw.size(), back)));
}

void EnvelopeBuilder::restart() {
    next_ = 0;
    rawFull_.clear();
    rawLow_.clear();
    logFull_.clear();
    logLow_.clear();
    out_.low.clear();
    out_.full.clear();
}

void EnvelopeBuilder::add(const double* full, const double* low, size_t count) {
    const size_t heldLogs = logLow_.size();
    smooth(rawLow_, logLow_, low, count);
    if (wantFull_) smooth(rawFull_, logFull_, full, count);
    for (size_t i = 0; i < count; ++i) {
        const size_t at = heldLogs + i;
        float outLow = 0.0f;
        float outFull = 0.0f;
        if (next_ + i >= window_) {
            const double riseLow = std::max(logLow_[at] - logLow_[at - window_], 0.0);
            outLow = static_cast<float>(riseLow);
            if (wantFull_)
                outFull = static_cast<float>(riseLow +
                                             std::max(logFull_[at] - logFull_[at - window_], 0.0));
        }
        if (wantLow_) out_.low.push_back(outLow);
        if (wantFull_) out_.full.push_back(outFull);
    }
    next_ += count;
    // Keep the logs of the last `window` hops for the rises of the next block.
    for (auto* logs : {&logLow_, &logFull_})
        logs->erase(logs->begin(),
                    logs->end() - static_cast<ptrdiff_t>(std::min(logs->size(), window_)));
}

std::vector<BandTriple> bandEnergyPass(const PlanarChannels& channels, uint32_t sampleRate,
                                       const BandEnergyRequest& rq, EnvelopeBuilder* envelope) {
    const bool wantEnvelope = envelope && rq.envelopeHops > 0 && rq.envelopeHop > 0;
    const bool features = rq.featureRows > 0 && rq.featureHop > 0;
    std::vector<BandTriple> bands;
    if (features) bands.assign(static_cast<size_t>(rq.featureRows), {0.0f, 0.0f, 0.0f});
    if ((!wantEnvelope && !features) || sampleRate == 0 || rq.firstFrame < 0 || channels.empty())
        return bands;

    const double rate = static_cast<double>(sampleRate);
    const double cEnvelope = 1.0 - std::exp(-kEnvelopeLowOmega / rate);
    const double cLowMid = 1.0 - std::exp(-kLowMidOmega / rate);
    const double cMidHigh = 1.0 - std::exp(-kMidHighOmega / rate);
    const Coefficients k{{cEnvelope, cEnvelope}, {1.0 - cEnvelope, 1.0 - cEnvelope},
                         {cLowMid, cLowMid},     {1.0 - cLowMid, 1.0 - cLowMid},
                         {cMidHigh, cMidHigh},   {1.0 - cMidHigh, 1.0 - cMidHigh}};
    const int64_t frames = std::max(wantEnvelope ? rq.envelopeHops * rq.envelopeHop : 0,
                                    features ? rq.featureRows * rq.featureHop : 0);

    // A channel shorter than the stretch reads as silence past its end; it is padded once here
    // so the pass itself never checks.
    std::vector<std::vector<float>> padded(channels.size());
    std::vector<const float*> data(channels.size());
    for (size_t c = 0; c < channels.size(); ++c) {
        const auto& ch = channels[c];
        const int64_t have = static_cast<int64_t>(ch.size()) - rq.firstFrame;
        if (have >= frames) {
            data[c] = ch.data() + rq.firstFrame;
            continue;
        }
        padded[c].assign(static_cast<size_t>(frames), 0.0f);
        if (have > 0) std::copy_n(ch.begin() + rq.firstFrame, have, padded[c].begin());
        data[c] = padded[c].data();
    }

    // With more than one pair, the hop totals are kept whole until every pair has added to them.
    // Damaged samples are rare: the pass runs without looking for them, and only when one shows
    // in the filters' state is it run again with such samples read as silence.
    const bool streaming = channels.size() <= 2;
    auto run = [&]<bool kSanitize>() {
        HopSink sink = streaming ? HopSink(envelope) : HopSink(wantEnvelope ? rq.envelopeHops : 0);
        bool clean = true;
        for (size_t c = 0; c < channels.size(); c += 2) {
            const float* a = data[c];
            const float* b = c + 1 < channels.size() ? data[c + 1] : nullptr;
            if (wantEnvelope && features)
                clean &= passPair<true, true, kSanitize>(a, b, frames, k, rq, sink, bands);
            else if (wantEnvelope)
                clean &= passPair<true, false, kSanitize>(a, b, frames, k, rq, sink, bands);
            else
                clean &= passPair<false, true, kSanitize>(a, b, frames, k, rq, sink, bands);
            if (wantEnvelope) sink.flush();
        }
        if (wantEnvelope) sink.finish(envelope);
        return clean;
    };
    if (!run.template operator()<false>()) {
        if (wantEnvelope) envelope->restart();
        if (features) bands.assign(bands.size(), {0.0f, 0.0f, 0.0f});
        run.template operator()<true>();
    }
    return bands;
}

std::vector<BandTriple> featuresFromSums(std::vector<BandTriple> bands) {
    // Absurd but finite levels overflow a row to infinity: it reads as the loudest a float holds.
    for (auto& row : bands)
        for (float& v : row)
            v = std::log(std::clamp(v, kFeatureEnergyFloor, std::numeric_limits<float>::max()));
    return bands;
}

} // namespace quillbarrow
