// QBHost: applying a processing tool: measure, process, measure again, checkpoint the result.
#include "bridge/qb_host.h"
#include "model/metrics.h"
#include "tools/tool_dispatcher.h"

#include <algorithm>
#include <future>

using namespace quillbarrow;

namespace {

// Progress shares of the bar: the tool fills up to 0.85, then the measuring after it, the
// checkpoint and the peak rebuild each finish a fixed step.
constexpr double kToolShare = 0.85;
constexpr double kMeasuredAfter = 0.95;
constexpr double kCheckpointed = 0.98;

// Numeric entries of the call's parameters; entries of any other kind are skipped.
tools::ToolParams toolParams(const QBToolCall& call, double preLufs) {
    tools::ToolParams p;
    if (call.params.is_object())
        for (const auto& [key, value] : call.params.items())
            if (value.is_number()) p.values[key] = value.get<double>();
    p.values["__pre_lufs"] = preLufs;
    if (call.points && call.points->is_array()) {
        for (const auto& point : *call.points) {
            if (!point.is_object()) continue;
            const auto freq = point.find("freq");
            const auto gain = point.find("gain");
            if (freq == point.end() || gain == point.end() || !freq->is_number() ||
                !gain->is_number())
                continue;
            p.points.emplace_back(freq->get<double>(), gain->get<double>());
        }
        std::stable_sort(p.points.begin(), p.points.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    return p;
}

} // namespace

QBResult<QBToolResult> QBHost::applyTool(const QBToolCall* call) {
    return applyTool(call, 0, 0, Progress{});
}

QBResult<QBToolResult> QBHost::applyTool(const QBToolCall* call, int64_t startFrame,
                                         int64_t endFrame) {
    return applyTool(call, startFrame, endFrame, Progress{});
}

QBResult<QBToolResult> QBHost::applyTool(const QBToolCall* call, int64_t startFrame,
                                         int64_t endFrame, const Progress& progress) {
    ChangeGuard guard(*this);
    if (noAudio()) {
        return hostFailure(kQBInvalidArgument, "no audio loaded");
    }
    if (!call) {
        return hostFailure(kQBInvalidArgument, "tool call is nil");
    }
    auto report = [&](double f) {
        if (progress) progress(f);
    };

    // The "before" reading: the last measurement while the audio has not changed since.
    QBToolResult result;
    if (auto cached = currentMetrics())
        result.preMetrics = *cached;
    else
        result.preMetrics = metrics::compute(graph_);

    const tools::ToolParams params = toolParams(*call, result.preMetrics.lufsIntegrated);
    const tools::ProcessRange range{static_cast<uint64_t>(std::max<int64_t>(startFrame, 0)),
                                    static_cast<uint64_t>(std::max<int64_t>(endFrame, 0))};
    tools::ProgressFn toolProgress;
    if (progress)
        toolProgress = [&](double f) { report(std::clamp(kToolShare * f, 0.0, kToolShare)); };

    if (auto applied = tools::applyTool(graph_, call->toolID, params, range, toolProgress);
        !applied) {
        return hostFailure(kQBToolFailed, "applyTool failed: " + applied.error().message);
    }
    report(kToolShare);

    // Measuring, the checkpoint copy and the peak rebuild only read the processed audio, so
    // they run side by side (each takes seconds on an hour of audio); progress still reports
    // them in order, on this thread.
    auto measured = std::async(std::launch::async, [this] { return metrics::compute(graph_); });
    auto peaks = std::async(std::launch::async, [this] { peakCache_.rebuild(graph_); });
    result.newCheckpointID = checkpoints_.checkpoint(graph_);

    result.postMetrics = measured.get();
    rememberMetrics(result.postMetrics);
    report(kMeasuredAfter);
    report(kCheckpointed);
    peaks.get();
    keepPeaksFor(result.newCheckpointID);
    report(1.0);
    return result;
}
