#include "studio/deck_alignment.h"

#include "analysis/envelopes.h"

#include <cmath>
#include <vector>

namespace quillbarrow::studio {
namespace {

// The envelope hop is one millisecond: rate ÷ kHopsPerSecond frames (at least 1).
constexpr uint32_t kHopsPerSecond = 1000;
// Each window reaches this many seconds either side of its phrase point.
constexpr int64_t kHalfWindowSeconds = 2;
// Envelope smoothing and rise length, in hops.
constexpr int32_t kEnvelopeWindowHops = 10;
// Fewer envelope values than this cannot be aligned.
constexpr size_t kMinEnvelopeValues = 100;

// The low-band envelope of frames [from, from + length) of a deck whose window covers them.
std::vector<float> windowEnvelope(const DeckView& deck, uint32_t rate, int64_t from, int64_t length,
                                  int32_t hop) {
    const int64_t local = from - deck.firstFrame;
    return lowBandEnvelope(*deck.channels, rate, local, local + length, hop, kEnvelopeWindowHops,
                           true);
}

// The window start around a phrase point, or −1 when the window does not fit in the deck.
int64_t windowStart(const DeckView& deck, uint32_t rate, double seconds) {
    const double centre = std::trunc(seconds * rate);
    const double start = centre - double(kHalfWindowSeconds) * rate;
    const double end = start + 2.0 * double(kHalfWindowSeconds) * rate;
    if (!(start >= 0.0) || end > double(deck.totalFrames)) return -1;
    const auto first = static_cast<int64_t>(start);
    return deck.covers(first, first + 2 * kHalfWindowSeconds * rate) ? first : -1;
}

} // namespace

double alignDecks(const DeckView& a, const DeckView& b, uint32_t rate, double aOut, double bIn,
                  double maxShiftSeconds) {
    if (a.empty() || b.empty() || rate == 0) return 0.0;
    const int32_t hop = static_cast<int32_t>(std::max<uint32_t>(1, rate / kHopsPerSecond));
    const int64_t startA = windowStart(a, rate, aOut);
    const int64_t startB = windowStart(b, rate, bIn);
    if (startA < 0 || startB < 0) return 0.0;
    const int64_t length = 2 * kHalfWindowSeconds * rate;
    const auto envA = windowEnvelope(a, rate, startA, length, hop);
    const auto envB = windowEnvelope(b, rate, startB, length, hop);
    if (envA.size() < kMinEnvelopeValues || envA.size() != envB.size()) return 0.0;

    const auto lags = static_cast<int64_t>(std::trunc(maxShiftSeconds * rate / hop));
    const auto len = static_cast<int64_t>(envA.size());
    if (lags < 0 || 2 * lags >= len) return 0.0;
    double best = -2.0;
    int64_t bestLag = 0;
    for (int64_t k = -lags; k <= lags; ++k) {
        double cross = 0.0, energyA = 0.0, energyB = 0.0;
        for (int64_t j = 0; j < len - 2 * lags; ++j) {
            const double x = envA[size_t(j + lags)];
            const double y = envB[size_t(j + lags + k)];
            cross += x * y;
            energyA += x * x;
            energyB += y * y;
        }
        const double c =
            energyA > 0.0 && energyB > 0.0 ? cross / std::sqrt(energyA * energyB) : -1.0;
        if (c > best) {
            best = c;
            bestLag = k;
        }
    }
    // Without a single measurable lag there is nothing to align: a shift to the edge of the
    // search would only be noise.
    if (!(best > 0.0)) return 0.0;
    return double(bestLag) * hop / rate;
}

double alignDecks(const PlanarChannels& a, const PlanarChannels& b, uint32_t rate, double aOut,
                  double bIn, double maxShiftSeconds) {
    return alignDecks(DeckView::whole(a), DeckView::whole(b), rate, aOut, bIn, maxShiftSeconds);
}

} // namespace quillbarrow::studio
