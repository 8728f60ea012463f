// The window while the mastering agent applies a step to a long mix, as a user meets it: the main
// window shown (offscreen) with its AI column, a second client polling `status` over the control
// port on its own thread, and one approved loudness normalisation (Club: −8 LUFS under −0.3 dBTP,
// which needs the true-peak limiter) followed by its decision turn from the scripted provider.
//
// Rows: the engine's own time for the same tool on the same audio (applied through the bridge
// and rolled back first), the approval's wall time from the press until the column waits for the
// next step with nothing left running, the longest `status` round trip and the longest gap of a
// 2 ms GUI-thread heartbeat during the approval.
//
// Usage: app_step_commit_bench [minutes]   (default 60; an hour needs about 5 GB)
#include "agent/agent_runtime.h"
#include "agent/agent_state_publisher.h"
#include "bench_support.h"
#include "core/app_environment.h"
#include "core/audio_opening.h"
#include "core/mastering_agent.h"
#include "document/audio_document.h"
#include "gui_heartbeat.h"
#include "host/host_bridge.h"
#include "shell/main_window.h"
#include "support/loud_master.h"
#include "support/test_audio.h"
#include "theme/app_style.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <variant>
#include <vector>

using namespace morrowdale;

namespace {

constexpr uint32_t kRate = 44100;

const QByteArray kOverview = R"({"narrative": "Loud club set.", "recommendations": [
 {"toolID": "apply_loudness_normalize", "params": {"target_lufs": -8, "true_peak_db": -0.3},
  "rationale": "Club level."},
 {"toolID": "finalize_session", "params": {}, "rationale": "Export."}]})";

void row(const char* what, double ms) {
    std::printf("%-58s %10.1f ms\n", what, ms);
    std::fflush(stdout);
}

// A port nothing listens on right now.
uint16_t freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Polls `status` one request after another until `stop`, keeping the longest round trip and
// the number of replies.
struct StatusPoller {
    std::atomic<bool> stop = false;
    std::atomic<bool> measuring = false;
    std::atomic<int64_t> longestNs = 0;
    std::atomic<int> replies = 0;
    std::atomic<bool> failed = false;

    void run(uint16_t port) {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!socket.waitForConnected(5000)) {
            failed = true;
            return;
        }
        const QByteArray request = "{\"id\":1,\"method\":\"status\"}\n";
        while (!stop) {
            const auto start = std::chrono::steady_clock::now();
            socket.write(request);
            socket.flush();
            while (!socket.canReadLine())
                if (!socket.waitForReadyRead(30000)) {
                    failed = true;
                    return;
                }
            socket.readLine();
            const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count();
            if (measuring) {
                longestNs = std::max<int64_t>(longestNs, ns);
                ++replies;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

// Every GUI-thread gap over 50 ms during the approval (when it began, from the press, and how
// long it was): the window answers within 50 ms only when there is none. Each gap also tells what
// the thread did meanwhile: the CPU time it ran, the time it was runnable but queued for a core
// (the scheduler's run delay), its voluntary switches (it slept: the event loop's idle wait, or
// a lock, a disk, a future) and its involuntary ones (another thread took the core). A gap that
// is mostly run delay is the machine's load; one that is neither run nor queued is a wait.
struct LongGaps {
    static constexpr qint64 kOverNs = 50'000'000;
    struct Gap {
        double startMs = 0;
        double lengthMs = 0;
        double cpuMs = 0;
        double queuedMs = 0;
        long waits = 0;
        long preemptions = 0;
    };
    struct Sample {
        qint64 at = 0;
        double cpuMs = 0;
        double queuedMs = 0;
        long waits = 0;
        long preemptions = 0;
    };
    QTimer timer;
    QElapsedTimer clock;
    Sample last;
    std::vector<Gap> gaps;

    static Sample sample(qint64 at) {
        Sample out;
        out.at = at;
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        out.cpuMs = double(cpu.tv_sec) * 1e3 + double(cpu.tv_nsec) / 1e6;
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        out.waits = usage.ru_nvcsw;
        out.preemptions = usage.ru_nivcsw;
        // "<on-cpu ns> <run-queue ns> <timeslices>".
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", int(gettid()));
        if (FILE* f = std::fopen(path, "r")) {
            unsigned long long onCpu = 0, queued = 0;
            if (std::fscanf(f, "%llu %llu", &onCpu, &queued) == 2)
                out.queuedMs = double(queued) / 1e6;
            std::fclose(f);
        }
        return out;
    }

    LongGaps() {
        timer.setInterval(2);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const Sample now = sample(clock.nsecsElapsed());
            if (now.at - last.at > kOverNs)
                gaps.push_back({double(last.at) / 1e6, double(now.at - last.at) / 1e6,
                                now.cpuMs - last.cpuMs, now.queuedMs - last.queuedMs,
                                now.waits - last.waits, now.preemptions - last.preemptions});
            last = now;
        });
    }
    void start() {
        clock.start();
        last = sample(0);
        gaps.clear();
        timer.start();
    }
};

// Runs the GUI thread's event loop until `done` holds, sleeping between events as a window's
// thread does: a loop that spins on processEvents keeps the thread on a core all the time, and
// the scheduler then preempts it for every other runnable thread, which no window meets.
void sleepUntil(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer check;
    check.setInterval(2);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done()) loop.quit();
    });
    check.start();
    if (!done()) loop.exec();
}

double loadAverage() {
    double one = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &one) != 1) one = 0;
        std::fclose(f);
    }
    return one;
}

double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

bool waitingForNextStep(const AppEnvironment& env) {
    const auto* w = std::get_if<agent_state::WaitingUserApproval>(&env.publisher().state());
    return w && env.document().audioBusy().isIdle() && env.runningFlows() == 0;
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("MORROWDALE_AUDIO_OUTPUT", "silent", 1);
    const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
    const auto frames = static_cast<size_t>(minutes * 60.0 * kRate);

    testaudio::TempDir dir;
    const std::string wav = dir.file("mix.wav");
    {
        // Loud club music: one minute of it, over and over.
        const auto minute = testaudio::loudMusic(60.0, kRate);
        quillbarrow::PlanarChannels mix(2, quillbarrow::Channel(frames));
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < frames; i += minute[c].size())
                std::copy_n(minute[c].begin(), std::min(minute[c].size(), frames - i),
                            mix[c].begin() + static_cast<std::ptrdiff_t>(i));
        testaudio::writeWav(wav, mix, kRate, testaudio::WavFormat::Pcm24);
    }

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(u"Morrowdale-bench"_qs);
    setlocale(LC_NUMERIC, "C");
    applyAppStyle(app);
    const QByteArray port = QByteArray::number(freePort());
    AppEnvironment env({[port](const char* name) -> std::optional<QByteArray> {
                            const QByteArray key(name);
                            if (key == "QUILLBARROW_MOCK_LLM")
                                return QByteArray(R"([{"decision": {"kind": "continue_plan"}}])");
                            if (key == "QUILLBARROW_MOCK_SET_OVERVIEW") return kOverview;
                            if (key == "QUILLBARROW_CONTROL_PORT") return port;
                            return std::nullopt;
                        },
                        [] { return true; }});
    MainWindow window(env);
    bool shown = false;
    QObject::connect(&window, &MainWindow::shown, [&] { shown = true; });
    window.resize(1440, 900);
    window.show();
    bench::pumpUntil([&] { return shown; });

    env.opening().open(QString::fromStdString(wav));
    bench::pumpUntil([&] { return waitingForNextStep(env) && env.publisher().currentMetrics(); });
    std::printf("%.0f min of 44.1 kHz stereo loud club music, Club target\n", minutes);

    // The engine's own time for the tool: applied through the bridge, then rolled back.
    HostBridge& bridge = env.hostBridge();
    {
        auto taking = bridge.takeCheckpoint();
        taking.waitForFinished();
        const int64_t checkpoint = taking.result().value();
        QBToolCall call;
        call.toolID = "apply_loudness_normalize";
        call.params = {{"target_lufs", -8.0}, {"true_peak_db", -0.3}};
        QElapsedTimer clock;
        clock.start();
        auto applying = bridge.applyTool(call, 0, 0, {});
        applying.waitForFinished();
        row("engine: apply_loudness_normalize (bridge call)", double(clock.nsecsElapsed()) / 1e6);
        if (!applying.result())
            std::printf("  failed: %s\n", applying.result().error().message.c_str());
        auto restoring = bridge.rollback(checkpoint);
        restoring.waitForFinished();
    }

    StatusPoller poller;
    std::thread client([&] { poller.run(static_cast<uint16_t>(port.toInt())); });
    bench::GuiHeartbeat heartbeat;
    LongGaps longGaps;
    // Let the client connect and settle before the press.
    QElapsedTimer settle;
    settle.start();
    sleepUntil([&] { return settle.elapsed() > 300; });
    poller.measuring = true;
    const double monotonicStart = monotonicSeconds();
    heartbeat.start();
    longGaps.start();
    const double loadBefore = loadAverage();
    QElapsedTimer clock;
    clock.start();
    // Finer marks: the engine's call ending (its last progress report, on the engine's thread),
    // each agent state as it is first entered, and the overview's new peaks.
    std::atomic<int64_t> engineEndNs = -1;
    const AgentRuntime::ApplyProgressHandler forwarded = env.runtime().applyProgressHandler;
    env.runtime().applyProgressHandler = [&, forwarded](double progress) {
        if (progress >= 1.0) engineEndNs = clock.nsecsElapsed();
        if (forwarded) forwarded(progress);
    };
    std::vector<std::pair<size_t, double>> stateMarks;
    const QMetaObject::Connection stateWatch =
        QObject::connect(&env.publisher(), &AgentStatePublisher::stateChanged, [&] {
            const size_t kind = env.publisher().state().index();
            if (stateMarks.empty() || stateMarks.back().first != kind)
                stateMarks.emplace_back(kind, double(clock.nsecsElapsed()) / 1e6);
        });
    double peaksMs = -1;
    const QMetaObject::Connection peaksWatch =
        QObject::connect(&env.document(), &AudioDocument::waveformChanged,
                         [&] { peaksMs = double(clock.nsecsElapsed()) / 1e6; });
    env.agent().approveStep();
    // Where the time goes: the tool until the step is in the history, then the card of the next
    // step, then the rest (the view's refresh, the player's reload, the record).
    double committedMs = -1;
    double cardMs = -1;
    sleepUntil([&] {
        const double now = double(clock.nsecsElapsed()) / 1e6;
        if (committedMs < 0 && !env.runtime().history().isEmpty()) committedMs = now;
        if (committedMs >= 0 && cardMs < 0 &&
            std::holds_alternative<agent_state::WaitingUserApproval>(env.publisher().state()))
            cardMs = now;
        return !env.runtime().history().isEmpty() && waitingForNextStep(env);
    });
    const double approveMs = double(clock.nsecsElapsed()) / 1e6;
    poller.measuring = false;
    poller.stop = true;
    client.join();

    QObject::disconnect(stateWatch);
    QObject::disconnect(peaksWatch);
    row("approve to the engine call's end, wall", double(engineEndNs) / 1e6);
    row("approve to the step in the history (the tool), wall", committedMs);
    row("approve to the next step's card, wall", cardMs);
    row("approve to the next step waiting, wall", approveMs);
    static const char* const kStateNames[] = {
        "loading audio", "requesting plan",   "waiting for approval",
        "applying tool", "step committed",    "rolling back",
        "finalized",     "model error",       "host error",
        "idle",          "analyzing baseline"};
    for (const auto& [kind, ms] : stateMarks) {
        const std::string what =
            std::string("  state: ") + (kind < std::size(kStateNames) ? kStateNames[kind] : "?");
        row(what.c_str(), ms);
    }
    row("  the overview's new peaks shown", peaksMs);
    row("next step's card after the engine call's end", cardMs - double(engineEndNs) / 1e6);
    // For a profiler's time filter (perf record -k CLOCK_MONOTONIC).
    std::printf("approval on the monotonic clock: %.3f to %.3f s\n", monotonicStart,
                monotonicStart + approveMs / 1000.0);
    row("longest status round trip meanwhile", double(poller.longestNs) / 1e6);
    std::printf("%-58s %10d\n", "status replies meanwhile", poller.replies.load());
    row("longest GUI-thread heartbeat gap meanwhile", heartbeat.longestMs());
    std::printf("%-58s %10zu\n", "GUI-thread gaps over 50 ms meanwhile", longGaps.gaps.size());
    for (const LongGaps::Gap& gap : longGaps.gaps)
        std::printf("  gap of %.1f ms at %.1f ms after the press: ran %.1f ms, queued %.1f ms, "
                    "slept %ld times, preempted %ld times\n",
                    gap.lengthMs, gap.startMs, gap.cpuMs, gap.queuedMs, gap.waits, gap.preemptions);
    std::printf("load average (1 min) at the press and at the end: %.1f, %.1f\n", loadBefore,
                loadAverage());
    if (poller.failed) std::printf("the status client failed\n");
    if (env.publisher().lastError())
        std::printf("error: %s\n", qPrintable(*env.publisher().lastError()));
    if (const auto& m = env.publisher().currentMetrics())
        std::printf("master as the app measured it: %.2f LUFS, %.2f dBTP\n", m->lufsIntegrated,
                    m->truePeakDbtp);
    // The same master read by libebur128 from the engine's audio, not the app's own report.
    auto reading = bridge.currentPCM();
    reading.waitForFinished();
    if (const auto& block = reading.result()) {
        const auto& bytes = *block.value();
        int32_t channels = 0;
        int64_t pcmFrames = 0;
        std::memcpy(&channels, bytes.data(), 4);
        std::memcpy(&pcmFrames, bytes.data() + 8, 8);
        const auto measured =
            testaudio::ebur128Read(reinterpret_cast<const float*>(bytes.data() + 16),
                                   size_t(pcmFrames), unsigned(channels), kRate);
        std::printf("master by libebur128: %.2f LUFS, %.2f dBTP (target -8.0 LUFS, -0.3 dBTP)\n",
                    measured.lufs, measured.truePeakDb);
    }
    return 0;
}
