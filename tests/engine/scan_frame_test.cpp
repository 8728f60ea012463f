// The frame of the mix check: kind names, note buffers, stage progress, the threads of a scan
// and the merge of the detectors' findings.
#include "scan/note_text.h"
#include "scan/scan_frame.h"
#include "scan/stage_progress.h"
#include "scan/worker_threads.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>

using namespace quillbarrow;
using namespace quillbarrow::scan;

namespace {

// Restores the ordinary thread launcher when a test ends, whatever happened.
struct LauncherGuard {
    explicit LauncherGuard(ThreadLauncher launcher) {
        setThreadLauncherForTesting(std::move(launcher));
    }
    ~LauncherGuard() { setThreadLauncherForTesting(nullptr); }
};

// A launcher that starts `allowed` threads and then refuses, as a system out of threads does.
ThreadLauncher refusingAfter(int allowed, std::shared_ptr<std::atomic<int>> started) {
    return [allowed, started](std::function<void()> body) {
        if (started->fetch_add(1) >= allowed)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "thread constructor failed");
        return std::thread(std::move(body));
    };
}

} // namespace

TEST(ScanKinds, NamesAndUnknownNumbers) {
    const std::pair<int32_t, const char*> cases[] = {
        {0, "silence"},     {1, "dropout"},    {2, "gap"},       {3, "loop"},
        {4, "timing jump"}, {5, "beat clash"}, {6, "pitch dip"}, {7, "tempo change"},
        {8, "false start"}, {9, "?"},          {-1, "?"},        {INT32_MIN, "?"}};
    for (const auto& [kind, name] : cases) EXPECT_STREQ(kindName(kind), name) << kind;
}

TEST(ScanNotes, StayInsideTheirBufferInWholeCharacters) {
    EXPECT_EQ(formatNote(96, "%.0f dBFS for %.1f s", -61.4, 2.25), "-61 dBFS for 2.2 s");
    // Cut at 8 bytes: "→" (3 bytes) would straddle the cut, so it goes entirely.
    EXPECT_EQ(formatNote(9, "%s", "124.0 → 126.0"), "124.0 ");
    EXPECT_EQ(formatNote(10, "%s", "124.0 → 126.0"), "124.0 →");
    std::string note = "level fell 20 dB";
    appendNote(note, 20, " — on the beat"); // 3 bytes left: "—" does not fit, " " does
    EXPECT_EQ(note, "level fell 20 dB ");
    appendNote(note, 20, "xyz");
    EXPECT_EQ(note, "level fell 20 dB xy");
    appendNote(note, 20, "more");
    EXPECT_EQ(note.size(), 19u);
    // Absurd numbers still give a note of bounded length.
    EXPECT_LE(formatNote(96, "level fell %.0f dB for %.0f ms", 1e300, 1e300).size(), 95u);
}

TEST(ScanProgress, WeightsStagesAndNamesTheLeastAdvanced) {
    std::vector<std::pair<double, std::string>> calls;
    const ScanCallback callback = [&](double f, const char* name) { calls.emplace_back(f, name); };
    StageProgress progress(callback);
    progress.report(kStageTempo, 0.5);
    EXPECT_NEAR(calls.back().first, 0.075, 1e-12);
    EXPECT_EQ(calls.back().second, "levels"); // the first stage still at 0
    progress.report(kStageLevels, 1.0);
    progress.report(kStageTouches, 2.0); // clamped to 1
    EXPECT_NEAR(calls.back().first, 0.075 + 0.10 + 0.35, 1e-12);
    EXPECT_EQ(calls.back().second, "loops");
    progress.report(kStageLoops, std::nan(""));
    EXPECT_EQ(calls.back().second, "loops");
    for (int stage = 0; stage < kStageCount; ++stage) progress.report(stage, 1.0);
    EXPECT_EQ(calls.back(), std::make_pair(0.999, std::string("done")));
}

TEST(ScanThreads, JoinEveryWorkerThenRaiseTheFirstFailureInOrder) {
    std::atomic<int> finished{0};
    try {
        runWorkers(4, [&](size_t w, const ThreadGroup&) {
            if (w == 2) throw std::runtime_error("worker 2 failed");
            if (w == 3) throw std::runtime_error("worker 3 failed");
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            ++finished;
        });
        FAIL() << "no failure raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "worker 2 failed");
    }
    EXPECT_EQ(finished.load(), 2); // workers 0 and 1 ran to the end before the failure left
}

TEST(ScanThreads, AThreadThatCannotStartFailsTheCallAfterTheOthersEnd) {
    auto started = std::make_shared<std::atomic<int>>(0);
    LauncherGuard guard(refusingAfter(1, started));
    std::atomic<int> finished{0};
    try {
        runWorkers(4, [&](size_t, const ThreadGroup&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            ++finished;
        });
        FAIL() << "no failure raised";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("thread constructor failed"), std::string::npos);
    }
    EXPECT_EQ(finished.load(), 2); // the caller and the one thread that started
}

TEST(ScanThreads, ASideTaskRunsBesideOrHereAndRaisesWhatItThrew) {
    // On a thread of its own; where none can be started, on the caller at finish(); not at all
    // when not wanted.
    for (const int allowed : {1, 0}) {
        auto started = std::make_shared<std::atomic<int>>(0);
        LauncherGuard guard(refusingAfter(allowed, started));
        std::atomic<int> ran{0};
        SideTask task([&] { ++ran; });
        SideTask unwanted([&] { ran += 10; }, false);
        task.finish();
        unwanted.finish();
        EXPECT_EQ(ran.load(), 1) << allowed;
    }
    SideTask failing([] { throw std::runtime_error("side task failed"); });
    EXPECT_THROW(failing.finish(), std::runtime_error);
}

TEST(ScanFrame, AThreadThatCannotStartFailsTheScanAfterAllThreadsJoined) {
    const auto mix = testaudio::noise(0.3, 40 * kAnalysisRate, 1, 3)[0];
    const std::vector<double> tempos = {120.0};
    // Two of the four detector threads start; the third cannot. The scan waits for the two,
    // then fails with the system's text.
    for (int allowed : {0, 2, 3}) {
        auto started = std::make_shared<std::atomic<int>>(0);
        LauncherGuard guard(refusingAfter(allowed, started));
        EXPECT_THROW(scanMix(mix, kAnalysisRate, tempos, Options{}, nullptr, 1), std::system_error)
            << allowed;
    }
}

TEST(ScanFrame, ShortAudioGivesNoFindings) {
    for (double seconds : {0.0, 0.5, 5.0}) {
        const auto mix = testaudio::noise(0.3, static_cast<size_t>(seconds * kAnalysisRate), 1)[0];
        EXPECT_TRUE(scanMix(mix, kAnalysisRate, {}, Options{}, nullptr).empty()) << seconds;
    }
}

TEST(ScanFrame, AGapOverlappingASilenceIsDropped) {
    // Steady noise, a quiet stretch and digital silence straight after it: the gap reaches
    // into the silence, so only the silence is reported.
    auto mix = testaudio::noise(0.3, 60 * kAnalysisRate, 1, 5)[0];
    for (size_t i = 20 * kAnalysisRate; i < 26 * kAnalysisRate; ++i) mix[i] *= 0.15f;
    for (size_t i = 26 * kAnalysisRate; i < 28 * kAnalysisRate; ++i) mix[i] = 0.0f;
    const auto findings = scanMix(mix, kAnalysisRate, {}, Options{}, nullptr);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].kind, kSilence);
    EXPECT_NEAR(findings[0].start, 26.0, 0.02);
}

TEST(ScanFrame, DamagedSamplesAndTemposAreNoCrash) {
    auto mix = testaudio::noise(0.3, 40 * kAnalysisRate, 1, 8)[0];
    for (size_t i = 0; i < mix.size(); i += 997)
        mix[i] = (i / 997) % 3 == 0   ? std::numeric_limits<float>::quiet_NaN()
                 : (i / 997) % 3 == 1 ? std::numeric_limits<float>::infinity()
                                      : -std::numeric_limits<float>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto findings = scanMix(mix, kAnalysisRate, {nan, 1e-300}, Options{}, nullptr, 2);
    for (const auto& f : findings) {
        EXPECT_TRUE(std::isfinite(f.start));
        EXPECT_TRUE(std::isfinite(f.confidence));
    }
}
