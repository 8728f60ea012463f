#include "tools/tool_dispatcher.h"

#include "tools/kernels.h"
#include "tools/sample_guard.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillbarrow::tools {

namespace {

constexpr double kEdgeBlendMs = 5.0;

// Kernel of every tool id; analyze_state has none (it changes nothing).
struct ToolEntry {
    const char* id;
    Kernel kernel;
};

constexpr ToolEntry kTools[] = {
    {"apply_high_pass", applyHighPass},
    {"apply_eq_cut", applyEqCut},
    {"filter_curve_eq", applyCurveEq},
    {"apply_compressor", applyCompressor},
    {"apply_limiter", applyLimiter},
    {"apply_exciter", applyExciter},
    {"trim_gain", trimGain},
    {"apply_stereo_width", applyStereoWidth},
    {"apply_fade", applyFade},
    {"apply_loudness_normalize", applyLoudnessNormalize},
    {"apply_gain_envelope", applyGainEnvelope},
    {"trim_silence", trimSilence},
    {"analyze_state", nullptr},
};

const ToolEntry* findTool(const std::string& id) {
    for (const ToolEntry& t : kTools)
        if (id == t.id) return &t;
    return nullptr;
}

// The unprocessed frames at both ends of a partial range, kept for the edge blend: only the
// frames the blend reads, not the whole range.
struct RangeEdges {
    uint64_t frames = 0; // blend length n on each side
    PlanarChannels head, tail;
};

uint64_t blendFrames(uint32_t sampleRate, uint64_t rangeLength) {
    const double perSide = std::floor(sampleRate * kEdgeBlendMs / 1000.0);
    if (perSide < 1.0 || rangeLength < 2) return 0;
    return std::min<uint64_t>(rangeLength / 2, static_cast<uint64_t>(perSide));
}

RangeEdges saveEdges(const AudioGraph& audio, uint64_t from, uint64_t to) {
    RangeEdges edges;
    edges.frames = blendFrames(audio.sampleRate, to - from);
    if (edges.frames == 0) return edges;
    edges.head = audio.copyRange(from, from + edges.frames);
    edges.tail = audio.copyRange(to - edges.frames, to);
    return edges;
}

// Start and end frames of the range keep their unprocessed values; the processed sound takes
// over along a raised cosine within n frames on either side.
void blendEdges(AudioGraph& audio, uint64_t from, uint64_t to, const RangeEdges& edges) {
    ++audio.revision;
    const uint64_t n = edges.frames;
    if (n == 0) return;
    ++audio.revision;
    for (size_t c = 0; c < audio.channels.size(); ++c) {
        float* x = audio.channels[c].data();
        const float* head = edges.head[c].data();
        const float* tail = edges.tail[c].data(); // frames [to − n, to)
        for (uint64_t k = 0; k < n; ++k) {
            const float w =
                static_cast<float>((1.0 - std::cos(std::numbers::pi * static_cast<double>(k) /
                                                   static_cast<double>(n))) /
                                   2.0);
            x[from + k] = x[from + k] * w + head[k] * (1.0f - w);
            x[to - 1 - k] = x[to - 1 - k] * w + tail[n - 1 - k] * (1.0f - w);
        }
    }
}

} // namespace

bool isHostNative(const std::string& toolID) {
    return findTool(toolID) != nullptr;
}

Expected<void> applyTool(AudioGraph& audio, const std::string& toolID, const ToolParams& params,
                         ProcessRange range, const ProgressFn& progress) {
    if (audio.empty()) return fail("no audio loaded");
    const uint64_t n = audio.frameCount();
    const bool partial = range.startFrame != 0 || range.endFrame != 0;
    uint64_t from = 0, to = n;
    if (partial) {
        to = std::min(n, range.endFrame);
        from = range.startFrame;
        if (from >= to) return fail("invalid range");
    }
    if (progress) progress(0.0);
    const ToolEntry* tool = findTool(toolID);
    if (!tool) return fail("unknown toolID: " + toolID);
    if (!tool->kernel) {
        if (progress) progress(1.0);
        return {};
    }
    const bool trims = tool->kernel == trimSilence;
    RangeEdges edges;
    if (partial && !trims) edges = saveEdges(audio, from, to);
    if (auto applied = tool->kernel(audio, params, from, to, progress); !applied) return applied;
    if (trims) return {}; // reports its own 1.0; the range does not apply
    // Whatever a kernel's arithmetic let through (a boost stacked on boosts, a filter pushed to
    // its limits), no NaN or infinity stays in the audio.
    silenceNonFinite(audio, from, to);
    if (partial) blendEdges(audio, from, to, edges);
    if (progress) progress(1.0);
    return {};
}

} // namespace quillbarrow::tools
