// Small pieces of the bridge that need no audio: file URLs, the lock, value records.
#include "bridge/qb_host.h"
#include "files/file_url.h"
#include "model/rw_lock.h"
#include "support/host_error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace quillbarrow;
using namespace std::chrono_literals;

TEST(FileUrl, AcceptsFileUrlsAndPathsOnly) {
    struct Case {
        std::string url;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"/tmp/mix.wav", "/tmp/mix.wav"},
        {"file:///tmp/my%20mix.wav", "/tmp/my mix.wav"},
        {"file://localhost/tmp/a.wav", "/tmp/a.wav"},
        {"FILE:///x.flac", "/x.flac"},
        {"relative/name.mp3", "relative/name.mp3"},
        {"https://example.invalid/a.mp3", std::nullopt},
        {"file://otherhost/a.wav", std::nullopt},
        {"", std::nullopt},
        {"file:///bad%zzescape", "/bad%zzescape"},
    };
    for (const auto& c : cases) EXPECT_EQ(filePathFromURL(c.url), c.path) << c.url;
}

TEST(RwLock, ReadsShareAndChangesWaitForReads) {
    RwLock lock;
    std::atomic<int> readers{0};
    std::atomic<int> maxReaders{0};
    std::atomic<bool> writerRan{false};
    std::atomic<bool> writerSawReader{false};
    auto reader = [&] {
        SharedGuard g(lock);
        const int now = ++readers;
        int seen = maxReaders.load();
        while (now > seen && !maxReaders.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(50ms);
        --readers;
    };
    std::thread r1(reader), r2(reader);
    std::this_thread::sleep_for(10ms);
    std::thread w([&] {
        ExclusiveGuard g(lock);
        writerSawReader = readers.load() != 0;
        writerRan = true;
    });
    r1.join();
    r2.join();
    w.join();
    EXPECT_EQ(maxReaders.load(), 2);
    EXPECT_TRUE(writerRan.load());
    EXPECT_FALSE(writerSawReader.load());
}

TEST(BridgeValues, ToolCallCopiesItsParametersAndTokenCrossesThreads) {
    nlohmann::json params = {{"gain_db", 3.0}};
    QBToolCall call{"apply_gain", params, std::nullopt};
    params["gain_db"] = 9.0;
    EXPECT_EQ(call.params["gain_db"], 3.0);

    QBTrackMetadata meta;
    EXPECT_FALSE(meta.title || meta.artist || meta.album || meta.comment || meta.genre ||
                 meta.year || meta.trackNumber || meta.artworkData);

    QBHost host;
    auto token = host.newCancellationToken();
    EXPECT_FALSE(token->isCancelled());
    std::thread([token] { token->cancel(); }).join();
    EXPECT_TRUE(token->isCancelled());
}

TEST(BridgeValues, FreshHostHasNoAudio) {
    QBHost host;
    EXPECT_EQ(host.totalFrames(), 0);
    EXPECT_EQ(host.takeCheckpoint(), 0);
    QBError error;
    EXPECT_FALSE(keepError(host.rollbackTo(0), error));
    EXPECT_EQ(error.code, 6);
    EXPECT_EQ(error.message, "unknown checkpoint id: 0");
    EXPECT_EQ(error.domain, "com.quillbarrow.host");
    EXPECT_FALSE(keepError(host.cutFramesFrom(0, 1), error));
    EXPECT_EQ(error.code, 8);
    EXPECT_EQ(error.message, "no audio loaded");
    EXPECT_FALSE(keepError(host.openURL("https://example.invalid/a.wav"), error));
    EXPECT_EQ(error.code, 8);
    EXPECT_EQ(error.message, "URL must be a file URL");
}
