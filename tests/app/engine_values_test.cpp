/*
 * Checks how raw engine results become the app's own types: a byte block into a list of floats,
 * and a tool result into an execution result with the same measurements and checkpoint.
 */
#include "base/engine_values.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace morrowdale;

TEST(EngineValues, PackedFloatsIgnoreATrailingRemainder) {
    const float values[] = {-0.5f, 0.75f, 1.0f};
    // The sizes cover an empty block, less than one float, exact multiples and remainders: 11
    // bytes hold two floats, and the last three bytes are dropped.
    for (size_t bytes : {0u, 3u, 4u, 6u, 8u, 11u, 12u}) {
        QBData block(bytes);
        std::memcpy(block.data(), values, bytes);
        const QList<float> floats = packedFloats(block);
        ASSERT_EQ(size_t(floats.size()), bytes / 4) << bytes;
        for (qsizetype i = 0; i < floats.size(); ++i) EXPECT_EQ(floats[i], values[i]);
    }
}

TEST(EngineValues, ToolResultCarriesBothMeasurementsAndNoAdjustments) {
    QBToolResult result;
    result.preMetrics.lufsIntegrated = -18.5;
    result.preMetrics.clippingCount = 3;
    result.preMetrics.highDbfs = -40.0;
    result.postMetrics.peakDbfs = -1.0;
    result.postMetrics.stereoCorrelation = 0.8;
    result.postMetrics.subDbfs = -12.0;
    result.newCheckpointID = 42;

    const ToolExecutionResult converted = toToolExecutionResult(result);
    // Comparing the whole struct also covers the fields left at their defaults.
    EXPECT_EQ(converted.preMetrics, result.preMetrics);
    EXPECT_EQ(converted.preMetrics.lufsIntegrated, -18.5);
    EXPECT_EQ(converted.preMetrics.clippingCount, 3);
    EXPECT_EQ(converted.preMetrics.highDbfs, -40.0);
    EXPECT_EQ(converted.postMetrics.peakDbfs, -1.0);
    EXPECT_EQ(converted.postMetrics.stereoCorrelation, 0.8);
    EXPECT_EQ(converted.postMetrics.subDbfs, -12.0);
    EXPECT_EQ(converted.checkpointID, 42);
    EXPECT_TRUE(converted.adjustments.empty());
}
