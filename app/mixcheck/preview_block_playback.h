#pragma once

#include "base/engine_values.h"
#include "base/result.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace morrowdale {

class MixCheckHost;
class PlaybackEngine;

// Plays a rendered preview block from its start and has the waveform's preview cursor follow it
// through `map` (mix frame of a block frame; none leaves the cursor as it is). Returns the text of
// the failure when the block did not render or does not load; nothing plays then.
std::optional<QString> playRenderedPreview(const Result<ByteBlock>& rendered,
                                           PlaybackEngine& playback, MixCheckHost& host,
                                           std::function<int64_t(int64_t)> map);

} // namespace morrowdale
