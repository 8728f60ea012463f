#include "model/checkpoint_store.h"

#include <gtest/gtest.h>

using namespace quillbarrow;

TEST(CheckpointStore, KeepsTheEightNewestAndRestoresWithRate) {
    AudioGraph audio;
    audio.sampleRate = 44100;
    checkpoint::Store store;
    for (int i = 1; i <= 9; ++i) {
        audio.channels = {{static_cast<float>(i)}};
        EXPECT_EQ(store.checkpoint(audio), i);
    }
    EXPECT_EQ(store.ids(), (std::vector<int64_t>{2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_FALSE(store.has(1));

    AudioGraph target;
    EXPECT_FALSE(store.restore(target, 1));
    EXPECT_EQ(target.revision, 0);
    ASSERT_TRUE(store.restore(target, 3));
    EXPECT_EQ(target.channels, (PlanarChannels{{3.0f}}));
    EXPECT_EQ(target.sampleRate, 44100u);
    EXPECT_EQ(target.revision, 1);
    ASSERT_TRUE(store.restore(target, 3)); // the same id restores again
    EXPECT_EQ(target.revision, 2);

    store.drop(3);
    EXPECT_FALSE(store.has(3));
    store.clear();
    EXPECT_TRUE(store.ids().empty());
    EXPECT_EQ(store.checkpoint(audio), 1);
}

TEST(CheckpointStore, SnapshotIsIndependentOfTheAudio) {
    AudioGraph audio;
    audio.sampleRate = 48000;
    audio.channels = {{1, 2, 3}};
    checkpoint::Store store;
    const int64_t id = store.checkpoint(audio);
    audio.channels[0][0] = 9;
    audio.sampleRate = 0;
    ASSERT_TRUE(store.restore(audio, id));
    EXPECT_EQ(audio.channels, (PlanarChannels{{1, 2, 3}}));
    EXPECT_EQ(audio.sampleRate, 48000u);
}
