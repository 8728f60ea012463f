// Transition repair through the application state on an hour of 44.1 kHz stereo: matching a
// 60-second re-recording (2 % faster, 20 cents sharper, quieter) until the item is ready, with
// the longest gap of a 10 ms GUI-thread heartbeat meanwhile; then the splice as one undoable
// edit and its undo, each until its outcome and until every flow it started has ended.
//
// Usage: app_repair_bench [minutes]   (default 60)
#include "bench_support.h"
#include "core/app_environment.h"
#include "core/audio_opening.h"
#include "core/undo_coordinator.h"
#include "gui_heartbeat.h"
#include "repair/repair_session.h"
#include "repair_hour_fixture.h"
#include "support/test_audio.h"
#include "support/transition_mix.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <qcoro/qcorotask.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace morrowdale;
using State = TransitionRepairItem::State;
using quillbarrow::PlanarChannels;

namespace {

using repairhour::kRate;
constexpr double kBlockSeconds = repairhour::kFillerSeconds;

// The target block's transition and the stretch of it recorded again (60 s of mix time at 2 %
// faster gives a 58.8 s take, so 61.2 s of mix time gives 60 s).
constexpr double kFadeStart = 50.0, kFadeEnd = 60.0;
constexpr double kRecordFrom = 25.0, kRecordTo = 86.2;
constexpr double kSpeed = 1.02, kCents = 20.0, kGain = 0.7;
// How far the second splice pulls the end of the take in, so the mix shrinks.
constexpr double kShorterBy = 0.02;

void row(const char* op, const char* size, double seconds) {
    std::printf("%-44s %-22s %10.3f %10.0f\n", op, size, seconds, bench::peakMemoryMiB());
}

} // namespace

int main(int argc, char** argv) {
    const int minutes = argc > 1 ? std::max(4, std::atoi(argv[1])) : 60;
    const int blocks = static_cast<int>(minutes * 60 / kBlockSeconds);
    testaudio::TempDir dir;
    const std::string mixPath = dir.file("mix.wav"), recPath = dir.file("take.wav");
    const repairfixture::Mix target =
        repairfixture::makeMix(kRate, kBlockSeconds, kFadeStart, kFadeEnd);
    const repairhour::Take take{kRecordFrom,      kRecordTo,      kSpeed,      kCents,
                                kFadeStart + 3.0, kFadeEnd - 3.0, float(kGain)};
    std::printf("built fixtures in %.1f s\n", bench::timeSeconds([&] {
                    repairhour::writeHour(blocks, target, take, mixPath, recPath);
                }));

    QCoreApplication app(argc, argv);
    setlocale(LC_NUMERIC, "C");
    AppEnvironment state(
        {[](const char*) { return std::optional<QByteArray>(); }, [] { return false; }});
    state.opening().open(QString::fromStdString(mixPath));
    bench::pumpUntil([&] { return state.runningFlows() == 0; });
    char size[64];
    std::snprintf(size, sizeof size, "60 s take, %d min mix", minutes);
    std::printf("%-44s %-22s %10s %10s\n", "operation", "input", "time s", "peak MiB");

    RepairSession& repair = state.repair();
    bench::GuiHeartbeat heartbeat(10);
    heartbeat.start();
    QElapsedTimer clock;
    clock.start();
    const QUuid id = repair.addRecording(QString::fromStdString(recPath)).value();
    bench::pumpUntil([&] { return repair.item(id)->state != State::matching; });
    row("add recording until ready (match)", size, clock.nsecsElapsed() / 1e9);
    bench::pumpUntil([&] { return state.runningFlows() == 0; });
    row("  … and its tempo readings", size, clock.nsecsElapsed() / 1e9);
    std::printf("  longest GUI heartbeat gap while matching: %.1f ms\n", heartbeat.longestMs());
    const TransitionRepairItem item = *repair.item(id);
    if (item.state != State::ready || !item.match) {
        std::printf("  match failed: %s\n", qPrintable(item.failure));
        return 1;
    }
    const TransitionMatch& m = *item.match;
    const double origin = (blocks / 2) * kBlockSeconds + kRecordFrom;
    const double scale = kSpeed / m.appliedSpeed;
    std::printf("  joins off by %.1f ms and %.1f ms; tempo %.4f (true %.4f); pitch %+.1f / %+.1f "
                "cents (true %+.1f)\n",
                (m.mixStart - (origin + m.clipStart * scale)) * 1000.0,
                (m.mixEnd - (origin + m.clipEnd * scale)) * 1000.0, m.measuredSpeed, kSpeed,
                m.measuredPitchStart, m.measuredPitchEnd, kCents);

    // The splice as matched, then again with the end of the take pulled in by 20 ms: a take
    // stretch longer than the mix's makes the mix grow, a shorter one shrink it. Both are edited
    // in place, the growth within the room the engine's and the player's arrays keep.
    for (const bool shorter : {false, true}) {
        if (shorter) {
            repair.matchRepair(id);
            bench::pumpUntil([&] { return state.runningFlows() == 0; });
            const TransitionMatch again = *repair.item(id)->match;
            repair.setSplicePoint(id, true, true, again.clipEnd - kShorterBy);
        }
        repair.setReviewed(id, true);
        const TransitionMatch at = *repair.item(id)->match;
        const double grows = (at.clipEnd - at.clipStart) - (at.mixEnd - at.mixStart);
        std::printf("-- splice %s: the mix %s by %.1f ms\n", shorter ? "nudged" : "as matched",
                    grows > 0 ? "grows" : "shrinks", std::abs(grows) * 1000.0);
        heartbeat.start();
        clock.restart();
        auto splicing = repair.replaceTransition(id);
        const Outcome<> spliced = QCoro::waitFor(splicing);
        const double spliceOutcome = clock.nsecsElapsed() / 1e9;
        bench::pumpUntil([&] { return state.runningFlows() == 0; });
        row("apply (splice) until its outcome", size, spliceOutcome);
        row("  … and every flow it started", size, clock.nsecsElapsed() / 1e9);
        std::printf("  %s; longest GUI heartbeat gap %.1f ms\n",
                    spliced ? "spliced" : qPrintable(spliced.text()), heartbeat.longestMs());

        heartbeat.start();
        clock.restart();
        auto undoing = state.undo().undoEdit();
        const Outcome<> undone = QCoro::waitFor(undoing);
        const double undoOutcome = clock.nsecsElapsed() / 1e9;
        bench::pumpUntil([&] { return state.runningFlows() == 0; });
        row("undo of the splice until its outcome", size, undoOutcome);
        row("  … and every flow it started", size, clock.nsecsElapsed() / 1e9);
        std::printf("  %s; longest GUI heartbeat gap %.1f ms\n",
                    undone ? "undone" : qPrintable(undone.text()), heartbeat.longestMs());
    }
    return 0;
}
