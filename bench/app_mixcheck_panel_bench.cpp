// The mix-check panel's own work on the GUI thread, in a scrolling column as in the window:
// building the list after a scan that yields 500 flags (the synchronous update, then with the
// layout and a paint), and one published change that leaves the filtered list as it is (the panel
// only re-checks its rows). Runs offscreen.
//
// Usage: app_mixcheck_panel_bench [flags]   (default 500)
#include "agent/agent_state_publisher.h"
#include "app/support/state_access.h"
#include "bench_support.h"
#include "core/app_environment.h"
#include "document/audio_document.h"
#include "host/busy_gate.h"
#include "mixcheck/mix_check_session.h"
#include "mixcheck/ui/mix_scan_panel.h"
#include "shell/feature_models.h"

#include <QApplication>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace morrowdale;

namespace {

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QList<MixIssue> flags(int count) {
    QList<MixIssue> issues;
    for (int i = 0; i < count; ++i) {
        MixIssue issue;
        issue.kind = kAllMixIssueKinds[size_t(i) % kAllMixIssueKinds.size()];
        issue.start = 4.0 + i * 7.0;
        issue.end = issue.start + 1.5;
        issue.confidence = 0.7 + 0.3 * double(i % 10) / 10.0;
        issue.note = QString::asprintf("measured note number %d of the scan", i);
        issue.magnitude = 30.0;
        issues.append(issue);
    }
    return issues;
}

void row(const char* operation, int flagsCount, double millis) {
    std::printf("%-44s %6d %10.3f ms %9.1f MiB\n", operation, flagsCount, millis,
                bench::peakMemoryMiB());
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setlocale(LC_NUMERIC, "C");
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;

    AppEnvironment env;
    env.mixCheck().setMixFilterLikelyOnly(false);
    // As in the window: the panel in a scrolling column.
    QWidget host;
    auto* outer = new QVBoxLayout(&host);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scrolling = new QScrollArea(&host);
    scrolling->setWidgetResizable(true);
    outer->addWidget(scrolling);
    auto* inside = new QWidget;
    auto* column = new QVBoxLayout(inside);
    auto* panel = new mixcheckui::MixScanPanel(mixCheckModel(env), inside);
    column->addWidget(panel);
    column->addStretch(1);
    scrolling->setWidget(inside);
    host.resize(900, 700);
    host.show();
    QApplication::processEvents();

    std::printf("%-44s %6s %13s %13s\n", "operation", "flags", "time", "peak memory");
    const QList<MixIssue> issues = flags(count);
    std::vector<double> sync, settled;
    for (int run = 0; run < 5; ++run) {
        seedMixCheck(env).setMixIssues({});
        QApplication::processEvents();
        QList<MixIssue> fresh = issues;
        for (MixIssue& issue : fresh) issue.id = QUuid::createUuid(); // a new scan: new rows
        const auto start = Clock::now();
        seedMixCheck(env).setMixIssues(fresh);
        sync.push_back(millisSince(start));
        QApplication::sendPostedEvents(); // the layout requests
        panel->repaint();
        settled.push_back(millisSince(start));
    }
    row("scan result: panel update", count, median(sync));
    row("scan result: update, layout and paint", count, median(settled));

    struct Change {
        const char* name;
        std::function<void(int)> apply;
    };
    const QUuid some = env.mixCheck().mixIssues().value(count / 2).id;
    const Change changes[] = {
        {"panel work of a change: proposingCut",
         [&](int i) { seedMixCheck(env).setProposingCut(i % 2 == 0); }},
        {"panel work of a change: audioBusy",
         [&](int i) {
             env.document().busyGate().showAgentState(
                 i % 2 == 0 ? AudioBusyState::analyzingMetrics() : AudioBusyState::idle(), false);
         }},
        {"panel work of a change: scan progress",
         [&](int i) { seedMixCheck(env).setMixScanProgress(i / 100.0); }},
        {"panel work of a change: likely-only, same",
         [&](int) { env.mixCheck().setMixFilterLikelyOnly(false); }},
        {"panel work of a change: selection",
         [&](int i) {
             env.mixCheck().setSelectedIssueID(i % 2 ? std::optional<QUuid>(some) : std::nullopt);
         }},
    };
    const auto timeChange = [&](const Change& change) {
        std::vector<double> times;
        for (int i = 0; i < 41; ++i) {
            const auto start = Clock::now();
            change.apply(i);
            times.push_back(millisSince(start));
            QApplication::processEvents();
        }
        return median(times);
    };
    std::vector<double> withPanel;
    const int rebuildsBefore = panel->rebuildCount();
    for (const Change& change : changes) withPanel.push_back(timeChange(change));
    const int rebuilds = panel->rebuildCount() - rebuildsBefore;
    // The same changes with the panel deaf: what is left is the state's own work (the settings it
    // stores, its other subscribers), which the panel's share leaves out.
    env.disconnect(panel);
    env.publisher().disconnect(panel);
    for (size_t i = 0; i < std::size(changes); ++i) {
        const double alone = timeChange(changes[i]);
        row(changes[i].name, count, std::max(0.0, withPanel[i] - alone));
    }
    std::printf("list rebuilds during the changes: %d; rows made: %d of %d\n", rebuilds,
                panel->madeRowCount(), count);
    return 0;
}
