// Small pieces of the bridge that need no audio: file URLs, the lock, value records.
#include "bridge/qb_host.h"
#include "files/file_url.h"
#include "model/rw_lock.h"
#include "support/host_error.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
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

// Two readers hold the lock together (each waits inside for the other); a change asked for
// meanwhile runs only once both have let go. Every wait is for the other thread's step, with a
// deadline only against a hang.
TEST(RwLock, ReadsShareAndChangesWaitForReads) {
    constexpr auto kHang = 60s;
    RwLock lock;
    std::mutex mutex;
    std::condition_variable moved;
    int entered = 0; // only grows, so a late waker still sees both came in
    int left = 0;
    bool bothInside = false;
    bool writerAsked = false;
    bool writerRan = false;
    bool writerSawReader = false;
    auto reader = [&] {
        SharedGuard g(lock);
        std::unique_lock held(mutex);
        ++entered;
        moved.notify_all();
        // Only a shared lock lets the second reader in while the first still holds it.
        if (moved.wait_for(held, kHang, [&] { return entered == 2; })) bothInside = true;
        // Both stay until the writer has asked for the lock, so it must wait for them.
        moved.wait_for(held, kHang, [&] { return writerAsked; });
        EXPECT_FALSE(writerRan) << "a change ran while reads held the lock";
        ++left;
    };
    std::thread r1(reader), r2(reader);
    {
        std::unique_lock held(mutex);
        ASSERT_TRUE(moved.wait_for(held, kHang, [&] { return entered == 2; }))
            << "the second reader never got in beside the first";
    }
    std::thread w([&] {
        {
            std::lock_guard held(mutex);
            writerAsked = true;
        }
        moved.notify_all();
        ExclusiveGuard g(lock);
        std::lock_guard held(mutex);
        writerSawReader = left != entered;
        writerRan = true;
    });
    r1.join();
    r2.join();
    w.join();
    EXPECT_TRUE(bothInside);
    EXPECT_TRUE(writerRan);
    EXPECT_FALSE(writerSawReader);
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
    EXPECT_FALSE(host.takeCheckpoint());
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
