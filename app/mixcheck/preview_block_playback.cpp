/*
 * Prepares a rendered block, loads it into the playback engine and starts it at frame 0, with each
 * failure handed back as text.
 */
#include "mixcheck/preview_block_playback.h"

#include "mixcheck/mix_check_host.h"
#include "playback/playback_engine.h"
#include "playback/prepared_playback.h"

namespace morrowdale {

std::optional<QString> playRenderedPreview(const Result<ByteBlock>& rendered,
                                           PlaybackEngine& playback, MixCheckHost& host,
                                           std::function<int64_t(int64_t)> map) {
    // Both failure returns come before load, so a failure leaves the engine and the host
    // untouched.
    if (!rendered) return QString::fromStdString(rendered.error().message);
    auto prepared = PreparedPlayback::fromPCMBlock(rendered.value());
    if (!prepared) return prepared.error().message();
    playback.load(std::move(prepared).value());
    // An empty std::function tests false, which is how a caller passes no map.
    if (map) host.trackTransitionPreviewCursor(std::move(map));
    playback.play(0);
    return std::nullopt;
}

} // namespace morrowdale
