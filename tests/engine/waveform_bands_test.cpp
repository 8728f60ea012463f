// The band levels of a long range run in stretches on several threads; they must equal one
// serial pass of the two filters over the range, bit for bit.
#include "model/waveform_peaks.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillbarrow;

namespace {

// One serial pass, written out plainly: the two low-passes (200 Hz and 2 kHz at the analysis
// rate, transposed direct form II in double) settled on 551 samples before the range.
std::vector<waveform::BandLevels> serialBands(const std::vector<float>& mono, uint64_t mFrom,
                                              uint64_t mEnd, uint32_t buckets) {
    struct Biquad {
        double b0, b1, b2, a1, a2, s1 = 0, s2 = 0;
        double process(double x) {
            const double y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            return y;
        }
    };
    Biquad low{0.0030028522210564478, 0.0060057044421128955, 0.0030028522210564478,
               -1.8390961215506103, 0.8511075304348361};
    Biquad band{0.17723455501837293, 0.35446911003674586, 0.17723455501837293, -0.5086874762684963,
                0.21762569634198803};
    for (uint64_t p = mFrom > 551 ? mFrom - 551 : 0; p < mFrom; ++p) {
        low.process(mono[p]);
        band.process(mono[p]);
    }
    const uint64_t total = mEnd - mFrom;
    const double span = static_cast<double>(total) / buckets;
    std::vector<waveform::BandLevels> out(buckets);
    uint64_t k = 0;
    for (uint32_t b = 0; b < buckets; ++b) {
        uint64_t next = total;
        if (b + 1 < buckets) {
            next = static_cast<uint64_t>(std::ceil((b + 1) * span));
            while (next > 0 && static_cast<uint64_t>(static_cast<double>(next - 1) / span) >= b + 1)
                --next;
            while (static_cast<uint64_t>(static_cast<double>(next) / span) < b + 1) ++next;
            next = std::min(total, next);
        }
        if (next <= k) {
            out[b] = b > 0 ? out[b - 1] : waveform::BandLevels{};
            continue;
        }
        const uint64_t first = k;
        double l = 0, m = 0, h = 0;
        for (; k < next; ++k) {
            const float x = mono[mFrom + k];
            const float y200 = static_cast<float>(low.process(x));
            const float y2000 = static_cast<float>(band.process(x));
            l += double(y200) * y200;
            m += double(y2000 - y200) * (y2000 - y200);
            h += double(x - y2000) * (x - y2000);
        }
        const double n = static_cast<double>(next - first);
        out[b] = {float(l / n), float(m / n * 1.8), float(h / n * 8.0)};
    }
    return out;
}

} // namespace

TEST(WaveformBands, LongRangesEqualOneSerialPass) {
    // Six minutes at the analysis rate: several stretches, noise with loud bursts.
    constexpr uint32_t kRate = kAnalysisRate;
    PlanarChannels channels = testaudio::noise(0.2, size_t{kRate} * 360, 1, 5);
    for (size_t i = 0; i < channels[0].size(); i += kRate * 7)
        for (size_t j = i; j < std::min(channels[0].size(), i + kRate / 10); ++j)
            channels[0][j] *= 4.0f;
    const AudioGraph audio = testaudio::makeGraph(channels, kRate);
    const auto& mono = audio.monoAnalysisBuffer();

    struct Case {
        uint64_t from, to;
        uint32_t buckets;
    };
    const Case cases[] = {
        {0, mono.size(), 15000},         // about 256 frames per bucket, as the peak cache asks
        {12345, mono.size() - 999, 777}, // a range inside, with uneven buckets
        {5000, 3000000, 4000000},        // more buckets than samples: empty buckets repeat
    };
    for (const auto& c : cases) {
        const auto bands = waveform::bandEnergies(audio, c.from, c.to, c.buckets);
        const auto expected =
            serialBands(mono, c.from, std::min<uint64_t>(c.to, mono.size()), c.buckets);
        ASSERT_EQ(bands.size(), expected.size());
        size_t differing = 0;
        for (size_t b = 0; b < bands.size(); ++b)
            differing += bands[b].low != expected[b].low || bands[b].mid != expected[b].mid ||
                         bands[b].high != expected[b].high;
        EXPECT_EQ(differing, 0u) << c.from << " … " << c.to << " in " << c.buckets;
    }
}
