// The AI mastering column's work on the GUI thread: one published change of the agent (a step
// waiting ↔ the agent working on it, the column rebuilt, laid out and painted), and the proposal
// card's 64-bucket before/after preview of one step (cut, resampled and predicted from the whole
// overview) on an hour's mix, for every tool the prediction models. Runs offscreen.
//
// Usage: app_agent_panel_bench [minutes]   (default 60)
#include "agent/agent_state_publisher.h"
#include "agent/tool_catalogue.h"
#include "agent/ui/action_panel.h"
#include "app/support/state_access.h"
#include "bench_support.h"
#include "core/app_environment.h"
#include "core/mastering_agent.h"
#include "document/view_navigation.h"
#include "shell/feature_models.h"

#include <QApplication>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace morrowdale;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kRate = 44100;
constexpr int kOverviewBuckets = 65536; // what the application keeps of any audio
constexpr int kPreviewBins = 64;
// An odd count gives the median a single middle value and makes the alternating loops below, which
// start and end on an even run, do 51 even runs and 50 odd ones.
constexpr int kRuns = 101;

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Spread {
    double median;
    double worst;
};

// Takes the values by copy, so sorting leaves the caller's order alone. The list must not be
// empty. With 101 runs the median is element 50; an even count would give the upper of the two
// middle values.
Spread spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.back()};
}

AgentPlan plan() {
    AgentPlan p;
    p.reasoning = u"Peaks sit near 0 dBFS; trim, compress, limit."_qs;
    p.confidence = 0.8;
    for (const char* tool :
         {"trim_gain", "apply_compressor", "apply_limiter", "finalize_session"}) {
        AgentPlanStep step;
        step.toolID = QString::fromLatin1(tool);
        // The lookup result is dereferenced unchecked, so every id in the list above must exist in
        // the catalogue.
        for (const ToolParam& param : ToolDefinition::lookup(step.toolID)->params)
            step.params.insert(param.id, param.defaultValue);
        step.userFacingExplanation = u"A step of the plan with a sentence of explanation."_qs;
        step.valueScore = 50;
        if (step.toolID == u"finalize_session"_qs) step.kind = AgentPlanStep::Kind::finalize;
        p.steps.append(step);
    }
    return p;
}

// Bucket i fills samples 2i and 2i + 1 with a symmetric low and high value. The level swings
// between 0.2 and 0.9 and repeats about every 242 buckets; bucket 0 holds -0.2 and 0.2.
WaveformPeaks overview() {
    WaveformPeaks peaks;
    peaks.samples.reserve(2 * kOverviewBuckets);
    for (int i = 0; i < kOverviewBuckets; ++i) {
        const float level = float(0.2 + 0.7 * std::fabs(std::sin(i * 0.013)));
        peaks.samples << -level << level;
    }
    return peaks;
}

} // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication, which picks its platform plugin while it is constructed.
    // A platform already set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // QApplication adopts the user's locale on Unix, so this has to follow it to keep a decimal
    // point in the printed numbers.
    setlocale(LC_NUMERIC, "C");
    // Text that is not a number reads as 0 and is raised to one minute.
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    // The default 60 minutes give 158,760,000 frames, about 2,422 per overview bucket. The 64-bit
    // arithmetic matters from 812 minutes up, where the count passes the 32-bit limit.
    const int64_t totalFrames = int64_t(minutes) * 60 * kRate;

    AppEnvironment env;
    env.agent().setIsProviderConfigured(true);
    // The audio's properties and overview are put straight into the state, so no file has to be
    // generated or decoded first.
    seed(env).setAudio(AudioInfo{kRate, 2, double(totalFrames) / kRate});
    seed(env).setWaveform(overview());
    WaveformViewport view = env.view().viewport();
    view.totalFrames = totalFrames;
    env.view().setViewport(view);

    // Declared after the environment, so the host and the panel it owns are destroyed while the
    // model behind them still exists.
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    auto* panel = new agentui::ActionPanel(
        agentModel(env), [] {}, [] {}, &host);
    column->addWidget(panel);
    column->addStretch(1);
    host.resize(380, 1000);
    host.show();
    // The first layout and paint happen here, outside the timings.
    QApplication::processEvents();

    std::printf("%-52s %10s %10s %13s\n", "operation", "median", "worst", "peak memory");
    AgentStatePublisher& publisher = env.publisher();
    const AgentPlan steps = plan();
    publisher.setCurrentPlan(steps);
    // Starting from the waiting state makes run 0, which switches to applying, a real change like
    // every later run.
    publisher.setState(agent_state::WaitingUserApproval{1, steps});
    QApplication::processEvents();
    std::vector<double> changes;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        if (run % 2)
            publisher.setState(agent_state::WaitingUserApproval{1, steps});
        else
            publisher.setState(agent_state::ApplyingTool{1, u"trim_gain"_qs});
        // The layout and the paint of what changed, as the event loop does them.
        QApplication::processEvents();
        changes.push_back(millisSince(start));
    }
    const Spread change = spread(changes);
    std::printf("%-52s %7.3f ms %7.3f ms %9.1f MiB\n",
                "publisher change waiting ↔ applying (column reflows)", change.median, change.worst,
                bench::peakMemoryMiB());
    // A change that only relabels the state chip (a new model turn while the plan stays).
    std::vector<double> relabels;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        // The number differs on each run, from 2 to 102, so no run publishes the value already
        // set. Run 0 also leaves the applying state of the previous loop, which can show in the
        // worst figure but hardly in the median.
        publisher.setState(agent_state::RequestingPlan{2 + run});
        QApplication::processEvents();
        relabels.push_back(millisSince(start));
    }
    const Spread relabel = spread(relabels);
    std::printf("%-52s %7.3f ms %7.3f ms\n", "publisher change → state chip relabelled",
                relabel.median, relabel.worst);
    // The two halves: the column's update without a paint, and a paint of an unchanged column.
    std::vector<double> updates, paints;
    for (int run = 0; run < kRuns; ++run) {
        auto start = Clock::now();
        if (run % 2)
            publisher.setState(agent_state::WaitingUserApproval{1, steps});
        else
            publisher.setState(agent_state::ApplyingTool{1, u"trim_gain"_qs});
        // Delivers only the posted layout requests, to all receivers; paint requests stay queued
        // and out of this figure.
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        updates.push_back(millisSince(start));
        // Drains what is still queued, so that it counts neither in the paint below nor in the
        // next update.
        QApplication::processEvents();
        start = Clock::now();
        // Unlike update(), repaint() paints before it returns, so the clock covers the whole
        // paint.
        host.repaint();
        paints.push_back(millisSince(start));
    }
    const Spread update = spread(updates);
    const Spread paint = spread(paints);
    std::printf("%-52s %7.3f ms %7.3f ms\n", "  of which the update (no paint)", update.median,
                update.worst);
    std::printf("%-52s %7.3f ms %7.3f ms\n", "  a paint of the whole column", paint.median,
                paint.worst);

    // Setting the variable to any value, even an empty one, skips the previews.
    if (qEnvironmentVariableIsSet("BENCH_COLUMN_ONLY")) return 0;
    std::printf("\nstep preview, %d bins, on %d min (%d-bucket overview):\n", kPreviewBins, minutes,
                kOverviewBuckets);
    for (const ToolDefinition& tool : ToolDefinition::catalogue()) {
        AgentPlanStep step;
        step.toolID = tool.id;
        for (const ToolParam& param : tool.params) step.params.insert(param.id, param.defaultValue);
        // Every tool gets the same two points, spanning the mix from frame 0 to its end.
        step.points = {{0.0, -6.0}, {double(totalFrames), 0.0}};
        // The whole mix has to come first: the range is set on the shared step and not cleared
        // again.
        for (const bool ranged : {false, true}) {
            // For 60 minutes the range is frames 52,920,000 to 79,380,000, minute 20 to minute 30.
            if (ranged)
                step.targetRange = std::pair<int64_t, int64_t>{totalFrames / 3, totalFrames / 2};
            std::vector<double> times;
            size_t bins = 0;
            for (int run = 0; run < kRuns; ++run) {
                const auto start = Clock::now();
                const auto peaks = env.agent().planStepPreviewPeaks(step, kPreviewBins);
                times.push_back(millisSince(start));
                // Two values make one bin, so 128 values count as 64. A row with 0 bins timed a
                // call that returned no preview.
                bins = peaks ? size_t(peaks->first.size() / 2) : 0;
            }
            const Spread s = spread(times);
            std::printf("  %-28s %-8s %4zu bins %7.3f ms %7.3f ms\n", qPrintable(tool.id),
                        ranged ? "range" : "whole", bins, s.median, s.worst);
        }
    }
    return 0;
}
