// The shift search gives, bit for bit, the values of the plain loops it was first written as: the
// mix check's findings must not change with how the sums are scheduled. The log-frequency spectra
// match theirs to within rounding: their logarithms are taken four at a time by the vector math
// library and their local averages as one running sum.
#include "analysis/spectral_shift.h"

#include "support/same_bits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory_resource>
#include <random>
#include <span>

using namespace quillbarrow;
using testaudio::sameBits;

namespace {

// The plain forms, one value at a time.
std::vector<double> plainLogSpectrum(std::span<const double> magnitudes, uint32_t rate, int32_t n,
                                     double fMin, double fMax, double step) {
    const size_t steps = static_cast<size_t>(std::trunc(std::log2(fMax / fMin) * 1200.0 / step));
    const size_t lastBin = static_cast<size_t>(n / 2 - 1);
    auto entry = [&](size_t k) { return k < magnitudes.size() ? magnitudes[k] : 0.0; };
    std::vector<double> spectrum(steps);
    for (size_t j = 0; j < steps; ++j) {
        const double f = fMin * std::exp2(step * static_cast<double>(j) / 1200.0);
        const double p = f * n / rate;
        const size_t k = std::min(static_cast<size_t>(p), lastBin);
        const double frac = p - static_cast<double>(k);
        spectrum[j] = std::log10(entry(k) + (entry(k + 1) - entry(k)) * frac + 1e-12);
    }
    const size_t h = static_cast<size_t>(std::trunc(300.0 / step));
    std::vector<double> out(steps);
    for (size_t j = 0; j < steps; ++j) {
        const size_t first = j >= h ? j - h : 0;
        const size_t last = std::min(j + h, steps - 1);
        double sum = 0.0;
        for (size_t i = first; i <= last; ++i) sum += spectrum[i];
        out[j] = spectrum[j] - sum / static_cast<double>(last - first + 1);
    }
    return out;
}

double plainCorrelation(const double* a, const double* b, size_t n) {
    double sa = 0.0, sb = 0.0, saa = 0.0, sbb = 0.0, sab = 0.0;
    for (size_t i = 0; i < n; ++i) {
        sa += a[i];
        sb += b[i];
        saa += a[i] * a[i];
        sbb += b[i] * b[i];
        sab += a[i] * b[i];
    }
    const double nd = static_cast<double>(n);
    const double va = saa - sa * sa / nd;
    const double vb = sbb - sb * sb / nd;
    if (!(va > 1e-12) || !(vb > 1e-12)) return -1.0;
    return (sab - sa * sb / nd) / std::sqrt(va * vb);
}

// The best whole lag's correlation and the one at no shift, as the plain search finds them.
std::pair<double, double> plainShiftScores(const std::vector<double>& a,
                                           const std::vector<double>& b, size_t lags) {
    const size_t n = std::min(a.size(), b.size());
    const size_t count = n - 2 * lags;
    double best = -2.0;
    for (size_t lag = 0; lag <= 2 * lags; ++lag)
        best = std::max(best, plainCorrelation(a.data() + lags, b.data() + lag, count));
    return {best, plainCorrelation(a.data() + lags, b.data() + lags, count)};
}

std::vector<double> randomPowers(size_t bins, uint32_t seed) {
    std::mt19937 random(seed);
    std::exponential_distribution<double> power(1.0);
    std::vector<double> out(bins);
    for (double& v : out) v = power(random) * power(random);
    return out;
}

} // namespace

TEST(SpectralShiftExact, LogSpectraMatchThePlainLoops) {
    struct Case {
        uint32_t rate;
        int32_t fft;
        double fMin, fMax, step;
        size_t bins; // entries handed in (fewer than fft/2 + 1 reads zeros past the end)
    };
    const Case cases[] = {
        {11025, 1024, 150.0, 4500.0, 10.0, 513}, // the mix check's axis
        {44100, 4096, 50.0, 4000.0, 10.0, 2049},
        {22050, 2048, 100.0, 120.0, 10.0, 1025}, // fewer steps than one local average
        {11025, 1024, 150.0, 4500.0, 7.0, 300},  // steps past the last entry
        {48000, 512, 60.0, 20000.0, 25.0, 257},
    };
    for (const auto& c : cases) {
        const auto magnitudes = randomPowers(c.bins, c.rate + c.bins);
        const auto want = plainLogSpectrum(magnitudes, c.rate, c.fft, c.fMin, c.fMax, c.step);
        const auto got = logFrequencySpectrum(magnitudes, c.rate, c.fft, c.fMin, c.fMax, c.step);
        ASSERT_EQ(got.size(), want.size()) << c.rate;
        for (size_t j = 0; j < got.size(); ++j)
            ASSERT_NEAR(got[j], want[j], 1e-12) << c.rate << " step " << j;
        // The kept axis gives the same, call after call, with its buffers reused.
        const LogFrequencyAxis axis(c.rate, c.fft, c.fMin, c.fMax, c.step);
        std::vector<double> out, scratch;
        for (int repeat = 0; repeat < 2; ++repeat) {
            axis.map(magnitudes, out, scratch);
            ASSERT_EQ(out, got);
        }
        // Into a slot of a larger block: the same values, the rest untouched; a slot too small
        // for the axis is left as it was.
        std::vector<double> block(got.size() + 3, -7.0);
        axis.map(magnitudes, std::span<double>(block.data(), got.size() + 1), scratch);
        ASSERT_TRUE(std::equal(got.begin(), got.end(), block.begin())) << c.rate;
        ASSERT_EQ(block[got.size()], -7.0);
        if (!got.empty()) {
            std::vector<double> small(got.size() - 1, -7.0);
            axis.map(magnitudes, std::span<double>(small), scratch);
            ASSERT_TRUE(
                std::all_of(small.begin(), small.end(), [](double v) { return v == -7.0; }));
        }
    }
    EXPECT_EQ(LogFrequencyAxis(0, 1024, 150.0, 4500.0, 10.0).steps(), 0u);
}

TEST(SpectralShiftExact, ShiftScoresMatchThePlainSearchBitForBit) {
    const LogFrequencyAxis axis(11025, 1024, 150.0, 4500.0, 10.0);
    std::vector<double> a, b, scratch;
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        axis.map(randomPowers(513, seed), a, scratch);
        axis.map(randomPowers(513, seed + 100), b, scratch);
        if (seed % 4 == 0) b = a; // a perfect match at no shift
        if (seed % 5 == 0) std::fill(b.begin(), b.begin() + 200, 0.25); // partly flat
        // Shift ranges with every remainder of the lag blocks, and one too wide for the axis.
        for (double maxCents : {300.0, 290.0, 40.0, 0.0, 2000.0}) {
            const auto lags = static_cast<size_t>(maxCents / 10.0);
            const PitchOffset got = spectralShift(a, b, 10.0, maxCents);
            if (3 * lags >= a.size()) {
                EXPECT_FALSE(got.valid);
                EXPECT_EQ(got.confidence, 0.0);
                continue;
            }
            const auto [best, zero] = plainShiftScores(a, b, lags);
            EXPECT_TRUE(sameBits(got.confidence, best)) << seed << " " << maxCents;
            EXPECT_TRUE(sameBits(got.zeroLagCorrelation, zero)) << seed << " " << maxCents;
        }
    }
}

// A target kept for many comparisons gives exactly the one-off search, for the rectified spectra
// the mix check compares (half zeros) as for plain ones, and falls back where it cannot keep its
// sums (other sizes, shift ranges too wide, values that are not finite).
TEST(SpectralShiftExact, KeptTargetMatchesTheOneOffSearchBitForBit) {
    const LogFrequencyAxis axis(11025, 1024, 150.0, 4500.0, 10.0);
    auto same = [](const PitchOffset& x, const PitchOffset& y) {
        return sameBits(x.cents, y.cents) && sameBits(x.confidence, y.confidence) &&
               sameBits(x.zeroLagCorrelation, y.zeroLagCorrelation) && x.valid == y.valid;
    };
    std::vector<double> a, b, scratch;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        axis.map(randomPowers(513, seed), a, scratch);
        axis.map(randomPowers(513, seed + 50), b, scratch);
        if (seed % 2 == 0)
            for (auto* v : {&a, &b})
                for (double& x : *v) x = std::max(x, 0.0);
        if (seed % 3 == 0) a = b;
        if (seed == 5) b[17] = INFINITY;
        if (seed == 7) a[40] = NAN;
        const std::vector<double> shortA(a.begin(), a.end() - 9);
        for (double maxCents : {300.0, 290.0, 130.0, 0.0, 2000.0}) {
            // Its buffers from a shared pool, as the mix check keeps thousands.
            std::pmr::monotonic_buffer_resource pool;
            ShiftTarget target(&pool);
            target.prepare(b, 10.0, maxCents);
            for (int repeat = 0; repeat < 2; ++repeat)
                EXPECT_TRUE(same(target.against(a), spectralShift(a, b, 10.0, maxCents)))
                    << seed << " " << maxCents;
            EXPECT_TRUE(same(target.against(shortA), spectralShift(shortA, b, 10.0, maxCents)))
                << seed << " " << maxCents;
        }
    }
}
