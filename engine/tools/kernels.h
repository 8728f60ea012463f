#pragma once

#include "model/audio_graph.h"
#include "tools/tool_params.h"

#include <cstdint>
#include <string>

namespace quillbarrow::tools {

// Every kernel works in place on frames [from, to) of every channel (trim_silence excepted: it
// works on the whole audio and may shorten it). A kernel first checks its parameters and
// points; when it refuses, it writes the message and returns false without touching a sample.
// Otherwise it advances the audio's revision before changing samples and returns true.
using Kernel = bool (*)(AudioGraph& audio, const ToolParams& params, uint64_t from, uint64_t to,
                        std::string* error, const ProgressFn& progress);

bool applyHighPass(AudioGraph&, const ToolParams&, uint64_t, uint64_t, std::string*,
                   const ProgressFn&);
bool applyEqCut(AudioGraph&, const ToolParams&, uint64_t, uint64_t, std::string*,
                const ProgressFn&);
bool applyCurveEq(AudioGraph&, const ToolParams&, uint64_t, uint64_t, std::string*,
                  const ProgressFn&);
bool applyCompressor(AudioGraph&, const ToolParams&, uint64_t, uint64_t, std::string*,
                     const ProgressFn&);
bool applyLimiter(AudioGraph&, const ToolParams&, uint64_t, uint64_t, std::string*,
                  const ProgressFn&);
bool applyExciter(AudioGraph&, const ToolParams&, uint64_t, uint64_t, std::string*,
                  const ProgressFn&);
bool trimGain(AudioGraph&, const ToolParams&, uint64_t, uint64_t, std::string*, const ProgressFn&);
bool applyStereoWidth(AudioGraph&, const ToolParams&, uint64_t, uint64_t, std::string*,
                      const ProgressFn&);
bool applyFade(AudioGraph&, const ToolParams&, uint64_t, uint64_t, std::string*, const ProgressFn&);
bool applyLoudnessNormalize(AudioGraph&, const ToolParams&, uint64_t, uint64_t, std::string*,
                            const ProgressFn&);
bool applyGainEnvelope(AudioGraph&, const ToolParams&, uint64_t, uint64_t, std::string*,
                       const ProgressFn&);
bool trimSilence(AudioGraph&, const ToolParams&, uint64_t, uint64_t, std::string*,
                 const ProgressFn&);

} // namespace quillbarrow::tools
