/*
 * Checks three-band energy rows and the pitch shift measured between two log-frequency spectra.
 * The band tests compare the engine's rows with a plain reference computation, with rows from
 * copied ranges and with rows computed in stretches, on synthetic noise, tones and silence. The
 * shift tests build spectra from smooth peaks, resample them to a log axis and then correlate them
 * at known offsets. Both halves also cover arguments that must give empty or default results.
 */
#include "analysis/band_features.h"
#include "analysis/spectral_shift.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillbarrow;
using namespace testaudio;

namespace {

// Three-band features written out plainly, one channel at a time, as a reference.
std::vector<BandTriple> referenceFeatures(const PlanarChannels& ch, uint32_t rate) {
    // Rows last 1/25 s: 1764 frames at 44100. A rate of 10 rounds to 0, so the floor of 1 prevents
    // a division by zero below.
    const size_t hop = std::max<long>(1, std::lround(rate / 25.0));
    const size_t rows = ch[0].size() / hop;
    std::vector<BandTriple> out(rows, {0.0f, 0.0f, 0.0f});
    const double c1 = 1.0 - std::exp(-1130.9733552923256 / rate);
    const double c2 = 1.0 - std::exp(-13823.00767579509 / rate);
    for (const auto& c : ch) {
        // Filter state carries across rows and restarts from zero for each channel.
        double y1 = 0.0, y2 = 0.0;
        for (size_t r = 0; r < rows; ++r) {
            double s[3] = {};
            for (size_t i = r * hop; i < (r + 1) * hop; ++i) {
                y1 += c1 * (c[i] - y1);
                y2 += c2 * (c[i] - y2);
                // The three parts y1, y2 - y1 and c - y2 add up to the sample, so the bands split
                // the signal without gaps.
                s[0] += y1 * y1;
                s[1] += (y2 - y1) * (y2 - y1);
                s[2] += (c[i] - y2) * (c[i] - y2);
            }
            // Mean power per frame, summed over channels rather than averaged.
            for (int b = 0; b < 3; ++b) out[r][b] += static_cast<float>(s[b] / hop);
        }
    }
    // The floor keeps the logarithm of silence finite, at about -23.03.
    for (auto& row : out)
        for (float& v : row) v = std::log(std::max(v, 1e-10f));
    return out;
}

// A spectrum of N/2 + 1 bins with smooth peaks at the given bins.
std::vector<double> peakSpectrum(int n, std::initializer_list<double> bins) {
    std::vector<double> s(n / 2 + 1, 0.01);
    // Peak positions may be fractional, which lets a caller scale them by a pitch ratio.
    for (double b : bins)
        for (int k = 0; k <= n / 2; ++k) s[k] += std::exp(-(k - b) * (k - b) / 2.0);
    return s;
}

} // namespace

TEST(ThreeBandFeatures, RowCountsFollowFortyMillisecondHops) {
    struct Case {
        uint32_t rate;
        size_t frames;
        size_t rows;
    };
    // Only whole rows count: 1763 frames fall one short of a 1764-frame hop and give none, and
    // 1919 extra frames fall one short of a 1920-frame hop. At rate 10 the hop is one frame, so 5
    // frames give 5 rows.
    for (const Case c : {Case{44100, 44100, 25}, Case{44100, 1763, 0}, Case{11025, 11025, 25},
                         Case{48000, 48000 + 1919, 25}, Case{10, 5, 5}}) {
        EXPECT_EQ(threeBandFeatures(noise(0.1, c.frames, 2), c.rate).size(), c.rows) << c.rate;
    }
    EXPECT_TRUE(threeBandFeatures(noise(0.1, 100, 1), 0).empty());
    EXPECT_TRUE(threeBandFeatures({}, 44100).empty());
}

TEST(ThreeBandFeatures, SilenceReadsTheFloorAndTonesLandInTheirBand) {
    for (const auto& row : threeBandFeatures(silence(44100, 2), 44100))
        for (float v : row) EXPECT_NEAR(v, std::log(1e-10f), 1e-4);

    struct Case {
        double freq;
        int band;
    };
    for (const Case c : {Case{60.0, 0}, Case{800.0, 1}, Case{8000.0, 2}}) {
        const auto rows = threeBandFeatures(sine(c.freq, 0.5, 44100, 44100, 2), 44100);
        // The last row is read because the filters have settled by then. A margin of 1.0 in
        // natural log means about 2.7 times the power.
        const auto& r = rows.back();
        for (int b = 0; b < 3; ++b)
            if (b != c.band) EXPECT_GT(r[c.band], r[b] + 1.0f) << c.freq << " Hz, band " << b;
    }
}

TEST(ThreeBandFeatures, MatchesThePlainComputationAndRangesEqualCopies) {
    // The 77 extra frames do not fill a row and must be dropped by both computations.
    PlanarChannels ch = noise(0.3, 3 * 44100 + 77, 3, 5);
    ch[1] = sine(120.0, 0.4, 44100, ch[0].size(), 1)[0];
    const auto got = threeBandFeatures(ch, 44100);
    const auto want = referenceFeatures(ch, 44100);
    ASSERT_EQ(got.size(), want.size());
    for (size_t r = 0; r < got.size(); ++r)
        for (int b = 0; b < 3; ++b) ASSERT_NEAR(got[r][b], want[r][b], 1e-4) << r;

    PlanarChannels copy;
    // Frame 5000 is not a multiple of the 1764-frame hop, so rows must be counted from the start
    // of the range, with the filters starting there too. Equality is exact.
    for (const auto& c : ch) copy.emplace_back(c.begin() + 5000, c.begin() + 100000);
    EXPECT_EQ(threeBandFeaturesOfRange(ch, 44100, 5000, 100000), threeBandFeatures(copy, 44100));
}

// Shared out in stretches, the rows are those of the single pass: stretches of a few rows (far
// more than an hour has) each warmed up on the second before them, over a level step and a bass
// tone that a filter starting cold at a stretch would smear into its first rows.
TEST(ThreeBandFeatures, SharedOutInStretchesGivesTheSameRows) {
    // 160077 frames at a hop of 320 make 500 rows.
    PlanarChannels ch = noise(0.3, 20 * 8000 + 77, 2, 9);
    ch[1] = sine(60.0, 0.8, 8000, ch[0].size(), 1)[0];
    for (size_t i = 0; i < ch[0].size() / 2; ++i) ch[0][i] *= 0.01f;
    const auto want = threeBandFeatures(ch, 8000);
    // Covers one row per stretch, an uneven last stretch (7 and 499), an exact fit (500) and a
    // stretch longer than the audio.
    for (const int64_t stretch : {1, 7, 40, 499, 500, 100000}) {
        SCOPED_TRACE(stretch);
        EXPECT_EQ(threeBandFeaturesShared(ch, 8000, stretch), want);
    }
    EXPECT_TRUE(threeBandFeaturesShared(ch, 0).empty());
    EXPECT_TRUE(threeBandFeaturesShared({}, 8000).empty());
}

TEST(SpectralShift, FindsTheShiftBetweenLogSpectra) {
    const int n = 4096;
    const uint32_t rate = 44100;
    const double step = 10.0;
    const auto a =
        logFrequencySpectrum(peakSpectrum(n, {40, 57, 91, 130, 300}), rate, n, 50.0, 4000.0, step);
    // log2(80) is about 6.32 octaves, or 7586 cents, which at 10 cents a step truncates to 758
    // values.
    ASSERT_EQ(a.size(), static_cast<size_t>(std::log2(4000.0 / 50.0) * 1200 / step));

    const auto self = spectralShift(a, a, step, 200.0);
    EXPECT_NEAR(self.cents, 0.0, 0.01);
    EXPECT_NEAR(self.confidence, 1.0, 1e-12);
    EXPECT_NEAR(self.zeroLagCorrelation, 1.0, 1e-12);
    EXPECT_TRUE(self.valid);

    // b's content five steps higher.
    std::vector<double> b(a.size(), 0.0);
    // Five steps of 10 cents make the expected 50; the first five values stay zero.
    for (size_t j = 5; j < a.size(); ++j) b[j] = a[j - 5];
    const auto up = spectralShift(a, b, step, 200.0);
    EXPECT_NEAR(up.cents, 50.0, 0.5);
    EXPECT_TRUE(up.valid);
    EXPECT_LT(up.zeroLagCorrelation, up.confidence);

    // A real pitch change: every peak a semitone higher.
    const double semi = std::pow(2.0, 1.0 / 12.0);
    const auto c = logFrequencySpectrum(
        peakSpectrum(n, {40 * semi, 57 * semi, 91 * semi, 130 * semi, 300 * semi}), rate, n, 50.0,
        4000.0, step);
    // The tolerance is wide because the peaks move by a semitone but keep their width in bins, so
    // the log spectra are not exact shifted copies.
    EXPECT_NEAR(spectralShift(a, c, step, 200.0).cents, 100.0, 10.0);
}

TEST(SpectralShift, GivesNothingForUnusableArguments) {
    const auto s = peakSpectrum(1024, {20, 100});
    EXPECT_TRUE(logFrequencySpectrum(s, 44100, 1024, 100.0, 50.0, 10.0).empty());
    EXPECT_TRUE(logFrequencySpectrum(s, 44100, 1024, 50.0, 4000.0, 0.0).empty());
    EXPECT_TRUE(logFrequencySpectrum(s, 44100, 1024, NAN, 4000.0, 10.0).empty());
    EXPECT_TRUE(logFrequencySpectrum(s, 0, 1024, 50.0, 4000.0, 10.0).empty());
    // A step this small would ask for about 7.6e15 values, so the result must be empty rather than
    // a huge allocation.
    EXPECT_TRUE(logFrequencySpectrum(s, 44100, 1024, 50.0, 4000.0, 1e-12).empty());
    // A spectrum shorter than the FFT size says reads as zeros past its end.
    EXPECT_EQ(
        logFrequencySpectrum(std::vector<double>(3, 1.0), 44100, 1024, 50.0, 4000.0, 10.0).size(),
        758u);

    const std::vector<double> a(30, 1.0);
    const PitchOffset none;
    // Exact comparison of the fields also fails if any of them is NaN.
    auto same = [](const PitchOffset& x, const PitchOffset& y) {
        return x.cents == y.cents && x.confidence == y.confidence &&
               x.zeroLagCorrelation == y.zeroLagCorrelation && x.valid == y.valid;
    };
    EXPECT_TRUE(same(spectralShift(a, a, 10.0, 100.0), none)); // 3 × 10 lags ≥ 30 values
    EXPECT_TRUE(same(spectralShift(a, a, 0.0, 100.0), none));
    EXPECT_TRUE(same(spectralShift(a, a, 10.0, NAN), none));
    // Flat spectra correlate nowhere.
    const auto flat =
        spectralShift(std::vector<double>(100, 1.0), std::vector<double>(100, 2.0), 10.0, 50.0);
    // Five lags against 100 values pass the length limit met above, so this result comes from the
    // correlation itself: a constant spectrum has no variance to correlate.
    EXPECT_EQ(flat.confidence, -1.0);
    EXPECT_FALSE(flat.valid);
}

TEST(ThreeBandFeatures, DamagedSamplesGiveFiniteRows) {
    auto ch = noise(0.3, 44100, 3);
    ch[2][1000] = NAN;
    ch[0][20000] = -INFINITY;
    // This sample stays in the repaired copy as well, because only non-finite samples are expected
    // to read as zero.
    ch[1][30000] = 3e38f; // finite, but its square overflows a row
    auto repaired = ch;
    repaired[2][1000] = 0.0f;
    repaired[0][20000] = 0.0f;
    const auto rows = threeBandFeatures(ch, 44100);
    ASSERT_EQ(rows.size(), 25u);
    for (const auto& r : rows)
        for (float v : r) ASSERT_TRUE(std::isfinite(v));
    // A NaN that entered the recursive filters would spread to every later row of its channel, so
    // equality over all rows shows that the damage stays out of the filter state.
    EXPECT_EQ(rows, threeBandFeatures(repaired, 44100));
}
