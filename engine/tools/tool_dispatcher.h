#pragma once

#include "model/audio_graph.h"
#include "tools/tool_params.h"

#include <string>

namespace quillbarrow::tools {

// The single entry of the engine's processing tools. Checks that there is audio and that the
// range is valid, runs the kernel named by `toolID` in place over the range, blends the edges of
// a partial range into the untouched audio over 5 ms, and reports progress 0.0 … 1.0.
//
// Fails (toolFailed) with the message; the audio is then unchanged,
// because every check happens before the first sample is touched. A gain that would overflow
// the samples is refused, and any NaN or infinite sample a kernel still leaves is set to 0, so
// the audio stays finite. Runs on the calling thread
// (kernels may spread channels over worker threads and join them before returning); the caller
// holds the audio exclusively for the whole call.
Expected<void> applyTool(AudioGraph& audio, const std::string& toolID, const ToolParams& params,
                         ProcessRange range, const ProgressFn& progress);

// True exactly for the ids of the thirteen tools the engine implements.
bool isHostNative(const std::string& toolID);

} // namespace quillbarrow::tools
