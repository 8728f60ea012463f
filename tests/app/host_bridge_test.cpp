// The engine bridge as the application meets it: real engine, generated audio, results awaited on
// the GUI thread with QCoro.
#include "base/flow.h"
#include "host/host_bridge.h"
#include "support/app_test_support.h"
#include "support/await_future.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using namespace morrowdale;
using apptest::await;

namespace {

constexpr uint32_t kRate = 44100;

using apptest::toneWav;

} // namespace

// With no audio open, queries with a plain return type answer with an empty or neutral value,
// while takeCheckpoint, which returns a result, reports failure.
TEST(HostBridge, NothingLoadedGivesTheNeutralAnswers) {
    HostBridge bridge;
    EXPECT_EQ(await(bridge.totalFrames()), 0);
    EXPECT_EQ(await(bridge.detectBPM()), (TempoEstimate{0.0, 0.0}));
    EXPECT_EQ(await(bridge.detectKey()), (KeyEstimate{-1, false, 0.0}));
    EXPECT_FALSE(await(bridge.takeCheckpoint()).ok());
    EXPECT_TRUE(await(bridge.detectBPMSegments(30)).empty());
    EXPECT_TRUE(await(bridge.detectKeySegments(30)).empty());
}

TEST(HostBridge, EngineErrorsArriveUnchanged) {
    HostBridge bridge;
    struct Case {
        const char* what;
        QBError error;
        int code;
        std::string message;
    };
    // The calls run while the table is built, and each error is copied into its row, so it
    // outlives the temporary result it came from.
    const std::vector<Case> cases = {
        {"metrics without audio", await(bridge.baselineMetrics()).error(), 8, "no audio loaded"},
        {"peaks without audio", await(bridge.waveformPeaks(64)).error(), 8, "no audio loaded"},
        {"pcm without audio", await(bridge.currentPCM()).error(), 8, "no audio loaded"},
        {"unknown checkpoint", await(bridge.rollback(42)).error(), 6, "unknown checkpoint id: 42"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.error.domain, "com.quillbarrow.host");
        EXPECT_EQ(c.error.code, c.code);
        EXPECT_EQ(c.error.message, c.message);
    }
    const auto missing = await(bridge.open("/nonexistent/mix.wav"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, 2);
    EXPECT_EQ(missing.error().message.rfind("failed to decode audio: ", 0), 0u)
        << missing.error().message;
}

TEST(HostBridge, NullDestinationIsRefusedWithoutCallingTheEngine) {
    HostBridge bridge;
    const auto result = await(bridge.copyPCMChannel(0, nullptr, 10));
    ASSERT_FALSE(result.ok());
    // The domain differs from com.quillbarrow.host, which the engine's own errors carry, and so
    // shows that the bridge itself answered.
    EXPECT_EQ(result.error().domain, "Quillbarrow.HostBridge");
    EXPECT_EQ(result.error().code, -1);
    EXPECT_EQ(result.error().message, "dstAddress is null");
}

TEST(HostBridge, OpensReadsEditsAndRestoresTheAudio) {
    HostBridge bridge;
    const auto path = toneWav("tone.wav", 2.0);
    const auto info = await(bridge.open(QString::fromStdString(path)));
    ASSERT_TRUE(info.ok()) << info.error().message;
    // Two seconds at 44100 Hz make 88200 frames, the count the later steps start from and return
    // to.
    EXPECT_EQ(*info, (AudioInfo{kRate, 2, 2.0}));
    EXPECT_EQ(await(bridge.totalFrames()), 2 * kRate);

    const auto peaks = await(bridge.waveformPeaks(64));
    ASSERT_TRUE(peaks.ok());
    // 64 points give two floats each, 128 in all; below, 10 points give five band values each, 50
    // in all.
    EXPECT_EQ(peaks->samples.size(), 128);
    EXPECT_NEAR(peaks->samples[1], 0.5f, 0.01f);
    const auto bands = await(bridge.waveformBandPeaks(0, 0, 10));
    ASSERT_TRUE(bands.ok());
    EXPECT_EQ(bands->size(), 50);

    // The PCM block passes through whole; one channel copies into caller memory.
    const auto pcm = await(bridge.currentPCM());
    ASSERT_TRUE(pcm.ok());
    // Samples start after 16 bytes: 4 bytes per float, 2 channels and 88200 frames add 705600,
    // which makes 705616 in total.
    EXPECT_EQ(pcm.value()->size(), 16u + 4u * 2u * 2u * kRate);
    std::vector<float> left(2 * kRate);
    // The samples arrive through a raw pointer, so the vector must stay alive and unresized until
    // the call has ended; awaiting it here ensures that.
    ASSERT_TRUE(await(bridge.copyPCMChannel(0, left.data(), int64_t(left.size()))).ok());
    float interleavedFirst = 0;
    // Frame 100 of the first channel lies at byte 16 + 4 * 2 * 100 = 816, as the channels
    // alternate. memcpy reads the float from raw bytes whatever their alignment.
    std::memcpy(&interleavedFirst, pcm.value()->data() + 16 + 4 * 2 * 100, 4);
    EXPECT_EQ(left[100], interleavedFirst);

    // Taken before any edit, so rolling back undoes them all: 88200 frames become 44100 by the cut
    // and 45100 by the paste, then 88200 again.
    const int64_t checkpoint = await(bridge.takeCheckpoint()).value();
    EXPECT_GT(checkpoint, 0);
    const auto clip = await(bridge.copyFrames(0, 1000));
    ASSERT_TRUE(clip.ok());
    ASSERT_TRUE(await(bridge.cutFrames(0, kRate)).ok());
    EXPECT_EQ(await(bridge.totalFrames()), kRate);
    ASSERT_TRUE(await(bridge.pasteFrames(0, clip.value())).ok());
    EXPECT_EQ(await(bridge.totalFrames()), kRate + 1000);
    const auto outOfBounds = await(bridge.cutFrames(0, 10 * kRate));
    ASSERT_FALSE(outOfBounds.ok());
    EXPECT_EQ(outOfBounds.error().message, "cut range out of bounds");
    ASSERT_TRUE(await(bridge.rollback(checkpoint)).ok());
    EXPECT_EQ(await(bridge.totalFrames()), 2 * kRate);
}

TEST(HostBridge, ToolResultsCarryMetricsAndNoAdjustments) {
    HostBridge bridge;
    ASSERT_TRUE(await(bridge.open(QString::fromStdString(toneWav("tool.wav", 3.0)))).ok());
    QBToolCall call{"apply_high_pass", {{"freq", 80}}, std::nullopt};
    std::atomic<bool> progressOnGuiThread{false};
    QThread* gui = QThread::currentThread();
    const auto result = await(bridge.applyTool(call, 0, 0, [&](double) {
        if (QThread::currentThread() == gui) progressOnGuiThread = true;
    }));
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_GT(result->checkpointID, 0);
    EXPECT_TRUE(result->adjustments.empty());
    // The tone peaks at 0.5, and 20 * log10(0.5) is about -6.02 dBFS.
    EXPECT_NEAR(result->preMetrics.peakDbfs, -6.02, 0.1);
    EXPECT_FALSE(progressOnGuiThread) << "engine work ran on the GUI thread";

    // 30000 Hz lies above 22050 Hz, half the sample rate, and the refusal arrives as an error with
    // code 4.
    const auto refused = await(bridge.applyTool({"apply_high_pass", {{"freq", 30000}}, {}}, 0, 0));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, 4);
}

// A frame count asked while an export runs answers at once: the export is held inside its own
// progress callback until the count has arrived, so the test fails (by deadlock timeout) if the
// bridge serialised the two calls.
TEST(HostBridge, CallsOverlapAQuestionDuringAnExportAnswersAtOnce) {
    HostBridge bridge;
    ASSERT_TRUE(await(bridge.open(QString::fromStdString(toneWav("long.wav", 20.0)))).ok());
    testaudio::TempDir dir;
    std::promise<void> countArrived;
    // A shared future can be copied into the callback and waited on repeatedly: once the promise
    // is set, later progress calls pass straight through.
    std::shared_future<void> released = countArrived.get_future().share();
    std::atomic<bool> held{false};
    auto exporting = bridge.exportWAV(QString::fromStdString(dir.file("out.wav")), 1, 0, 0, 0, 0,
                                      std::nullopt, [released, &held](double) {
                                          held = true;
                                          // Bounded, so a count that never arrives cannot block a
                                          // progress call for good.
                                          released.wait_for(std::chrono::seconds(20));
                                      });
    // Only once the callback has reported in is the export known to be running; a count asked
    // earlier might simply go first.
    ASSERT_TRUE(apptest::waitUntil([&] { return held.load(); }));
    auto count = bridge.totalFrames();
    ASSERT_TRUE(apptest::waitUntil([&] { return count.isFinished(); }));
    EXPECT_FALSE(exporting.isFinished());
    EXPECT_EQ(count.result(), 20 * kRate);
    countArrived.set_value();
    // The callback sets held by reference and the file goes into dir, so the export must end
    // before either goes out of scope.
    EXPECT_TRUE(await(std::move(exporting)).ok());
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(dir.file("out.wav"))));
}

// A flow that no longer wants its result still lets the engine finish: the file is written.
TEST(HostBridge, AnAbandonedExportStillWritesItsFile) {
    testaudio::TempDir dir;
    const QString out = QString::fromStdString(dir.file("abandoned.wav"));
    RequestGeneration exports;
    bool resumed = false;
    // The captures live in the lambda object, not in the coroutine, so flow must be a named local
    // that outlives the run.
    auto flow = [&]() -> QCoro::Task<> {
        const uint64_t mine = exports.next();
        {
            // Belongs to the flow's inner scope, so the bridge is destroyed when the flow leaves
            // it, which is after the export has ended.
            HostBridge bridge;
            auto opening = bridge.open(QString::fromStdString(toneWav("short.wav", 1.0)));
            const auto opened = co_await opening;
            if (!opened) {
                ADD_FAILURE() << "open failed";
                co_return;
            }
            auto exporting = bridge.exportWAVDefault(out);
            // From here on isCurrent(mine) is false, though the export's future is still awaited
            // and its work goes on.
            exports.invalidate(); // the user moved on before the export ended
            auto done = co_await exporting;
            resumed = true;
            if (!exports.isCurrent(mine)) co_return; // dropped: nothing of it is used
            ADD_FAILURE() << "a stale result was used";
            (void)done;
        }
    };
    start(flow());
    ASSERT_TRUE(apptest::waitUntil([&] { return resumed; }));
    EXPECT_TRUE(QFileInfo::exists(out));
}

TEST(HostBridge, FlowsResumeOnTheGuiThread) {
    HostBridge bridge;
    QThread* resumedOn = nullptr;
    bool done = false;
    auto flow = [&]() -> QCoro::Task<> {
        auto counting = bridge.totalFrames();
        co_await counting;
        resumedOn = QThread::currentThread();
        done = true;
    };
    start(flow());
    ASSERT_TRUE(apptest::waitUntil([&] { return done; }));
    EXPECT_EQ(resumedOn, QCoreApplication::instance()->thread());
}

TEST(HostBridgeValues, PeakBlocksIgnoreATrailingRemainder) {
    struct Case {
        size_t bytes;
        qsizetype floats;
    };
    // Whole floats of 4 bytes count and the rest is dropped: 6 bytes hold one, 10 hold two.
    for (const Case c : {Case{0, 0}, Case{6, 1}, Case{10, 2}, Case{16, 4}}) {
        QBData data(c.bytes, 0);
        EXPECT_EQ(packedFloats(data).size(), c.floats) << c.bytes << " bytes";
    }
}

TEST(HostBridgeValues, MetricsAndToolResultsReadOneToOne) {
    QBMetrics m;
    m.lufsIntegrated = -14.2;
    m.peakDbfs = -1.0;
    m.rmsDbfs = -18.0;
    m.crestFactor = 4.5;
    m.stereoCorrelation = 0.9;
    m.clippingCount = 3;
    setBandLevels(m, {-1, -2, -3, -4, -5, -6});
    m.truePeakDbtp = -0.7;
    const Metrics& converted = m;
    EXPECT_EQ(converted, (Metrics{-14.2, -1.0, -18.0, 4.5, 0.9, 3, -1, -2, -3, -4, -5, -6, -0.7}));
    const auto tool = toToolExecutionResult({m, QBMetrics{}, 77});
    EXPECT_EQ(tool.preMetrics, converted);
    EXPECT_EQ(tool.checkpointID, 77);
    EXPECT_TRUE(tool.adjustments.empty());
}

namespace {

// A bridge whose background lane the test fills with calls that wait for it.
class HeldBridge : public HostBridge {
  public:
    // Occupies one background thread until release is set, counting itself in started first so the
    // caller can tell running from queued. Both captures are copies, which keeps the shared state
    // alive for as long as the call needs it.
    QFuture<int> hold(std::shared_future<void> release, std::shared_ptr<std::atomic<int>> started) {
        return run(Lane::background, [release, started](QBHost&) {
            ++*started;
            release.wait();
            return 1;
        });
    }
    QFuture<Result<int>> queued(std::shared_ptr<std::atomic<bool>> ran) {
        return run(Lane::background, [ran](QBHost&) {
            ran->store(true);
            return Result<int>(7);
        });
    }
    int lanes() { return pool(Lane::background).maxThreadCount(); }
    bool ending() const { return ending_->load(); }
};

} // namespace

// A call still queued when the application ends its work answers with an error and never runs:
// a call dropped unanswered left its future without a value, and the flow awaiting it read one
// that was not there (a crash when the next window opened in the same process).
TEST(HostBridge, ACallQueuedWhenTheWorkEndsAnswersWithAnErrorWithoutRunning) {
    HeldBridge bridge;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    const auto started = std::make_shared<std::atomic<int>>(0);
    std::vector<QFuture<int>> held;
    // One held call per thread, all confirmed running by the loop below; with a thread free, the
    // queued call could start at once.
    for (int i = 0; i < bridge.lanes(); ++i) held.push_back(bridge.hold(released, started));
    while (started->load() < bridge.lanes()) std::this_thread::yield();
    const auto ran = std::make_shared<std::atomic<bool>>(false);
    QFuture<Result<int>> waiting = bridge.queued(ran);
    // On a thread of its own because the held calls need this one to release them; ending the work
    // here could wait for them forever.
    std::thread ender([&] { bridge.finishWork(); });
    while (!bridge.ending()) std::this_thread::yield();
    // Released only after the ending flag is up. Earlier, a freed thread could have taken the
    // queued call and run it.
    release.set_value();
    ender.join();
    ASSERT_TRUE(waiting.isFinished());
    ASSERT_EQ(waiting.resultCount(), 1);
    EXPECT_FALSE(waiting.result().ok());
    EXPECT_FALSE(ran->load());
    // Calls already running when the work ends still finish with their own value.
    for (QFuture<int>& call : held) EXPECT_EQ(call.result(), 1);
}
