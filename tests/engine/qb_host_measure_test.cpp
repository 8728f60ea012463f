#include "qb_host.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

using namespace quillbarrow;

TEST(QBHostMeasure, EveryMethodNeedsAudio) {
    QBHost host;
    QBError error;
    EXPECT_FALSE(host.baselineMetrics(&error));
    EXPECT_EQ(error.code, 8);
    EXPECT_EQ(error.message, "no audio loaded");
    error = {};
    EXPECT_FALSE(host.measure(&error));
    EXPECT_EQ(error.message, "no audio loaded");
    // The audio test comes before the bucket test.
    error = {};
    EXPECT_FALSE(host.waveformPeaks(0, &error));
    EXPECT_EQ(error.message, "no audio loaded");
    error = {};
    EXPECT_FALSE(host.waveformPeaksFrom(0, 100, 10, &error));
    EXPECT_EQ(error.message, "no audio loaded");
    error = {};
    EXPECT_FALSE(host.waveformBandPeaksFrom(0, 100, 10, &error));
    EXPECT_EQ(error.code, 8);
    EXPECT_EQ(error.message, "no audio loaded");
    EXPECT_FALSE(host.waveformPeaks(10)); // no place for the error: still refused
}
