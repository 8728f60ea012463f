#pragma once

// Small helpers shared by the tool tests: an audio model from generated channels, one call of
// the dispatcher, and level readings in dB.

#include "expected_checks.h"
#include "model/audio_graph.h"
#include "support/test_audio.h"
#include "tools/tool_dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace tooltest {

using quillbarrow::AudioGraph;
using quillbarrow::PlanarChannels;
using quillbarrow::tools::ProcessRange;
using quillbarrow::tools::ToolParams;
using testaudio::makeGraph;

// Runs one tool; returns the error text ("" on success).
inline std::string run(AudioGraph& audio, const std::string& id, ToolParams params = {},
                       ProcessRange range = {},
                       const quillbarrow::tools::ProgressFn& progress = {}) {
    std::string error;
    const bool ok =
        succeeded(quillbarrow::tools::applyTool(audio, id, params, range, progress), &error);
    EXPECT_EQ(ok, error.empty()) << id << ": " << error;
    return ok ? std::string() : error;
}

inline ToolParams params(std::initializer_list<std::pair<const std::string, double>> values,
                         std::vector<std::pair<double, double>> points = {}) {
    ToolParams p;
    p.values = values;
    p.points = std::move(points);
    return p;
}

// RMS of samples [from, to) in dB.
inline double rmsDb(const std::vector<float>& x, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
    return 10.0 * std::log10(sum / static_cast<double>(to - from));
}

inline float maxAbs(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX) {
    float m = 0.0f;
    for (size_t i = from; i < std::min(to, x.size()); ++i) m = std::max(m, std::fabs(x[i]));
    return m;
}

inline double dbToGain(double db) {
    return std::pow(10.0, db / 20.0);
}

} // namespace tooltest
