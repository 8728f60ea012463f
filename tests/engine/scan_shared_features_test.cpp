// The whole mix's band features, shared by the loops and the false starts: whichever detector
// asks first works them out, and every caller gets those rows, the same as its own would be.
#include "scan/shared_band_features.h"

#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <thread>

using namespace quillbarrow;
using namespace testaudio;

TEST(SharedBandFeatures, CallersAtOnceGetOneSetOfTheWholeMixRows) {
    const PlanarChannels mix = noise(0.3, 30 * 8000, 1, 4);
    const auto want = threeBandFeatures(mix, 8000);
    scan::SharedBandFeatures shared(mix, 8000);
    std::vector<const std::vector<BandTriple>*> got(4, nullptr);
    std::vector<std::thread> callers;
    for (size_t k = 0; k < got.size(); ++k)
        callers.emplace_back([&, k] { got[k] = &shared.get(); });
    for (auto& t : callers) t.join();
    for (const auto* rows : got) EXPECT_EQ(rows, got[0]);
    EXPECT_EQ(*got[0], want);
    // Nothing to read: no rows, and no failure.
    const PlanarChannels empty;
    scan::SharedBandFeatures none(empty, 8000);
    EXPECT_TRUE(none.get().empty());
}
