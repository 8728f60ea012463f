#pragma once

#include "model/audio_graph.h"
#include "tools/tool_params.h"

#include <cstdint>
#include <string>

namespace quillbarrow::tools {

// Every kernel works in place on frames [from, to) of every channel (trim_silence excepted: it
// works on the whole audio and may shorten it). A kernel first checks its parameters and
// points; when it refuses, it fails (toolFailed) with the message without touching a sample.
// Otherwise it advances the audio's revision before changing samples.
using Kernel = Expected<void> (*)(AudioGraph& audio, const ToolParams& params, uint64_t from,
                                  uint64_t to, const ProgressFn& progress);

Expected<void> applyHighPass(AudioGraph&, const ToolParams&, uint64_t, uint64_t, const ProgressFn&);
Expected<void> applyEqCut(AudioGraph&, const ToolParams&, uint64_t, uint64_t, const ProgressFn&);
Expected<void> applyCurveEq(AudioGraph&, const ToolParams&, uint64_t, uint64_t, const ProgressFn&);
Expected<void> applyCompressor(AudioGraph&, const ToolParams&, uint64_t, uint64_t,
                               const ProgressFn&);
Expected<void> applyLimiter(AudioGraph&, const ToolParams&, uint64_t, uint64_t, const ProgressFn&);
Expected<void> applyExciter(AudioGraph&, const ToolParams&, uint64_t, uint64_t, const ProgressFn&);
Expected<void> trimGain(AudioGraph&, const ToolParams&, uint64_t, uint64_t, const ProgressFn&);
Expected<void> applyStereoWidth(AudioGraph&, const ToolParams&, uint64_t, uint64_t,
                                const ProgressFn&);
Expected<void> applyFade(AudioGraph&, const ToolParams&, uint64_t, uint64_t, const ProgressFn&);
Expected<void> applyLoudnessNormalize(AudioGraph&, const ToolParams&, uint64_t, uint64_t,
                                      const ProgressFn&);
Expected<void> applyGainEnvelope(AudioGraph&, const ToolParams&, uint64_t, uint64_t,
                                 const ProgressFn&);
Expected<void> trimSilence(AudioGraph&, const ToolParams&, uint64_t, uint64_t, const ProgressFn&);

} // namespace quillbarrow::tools
