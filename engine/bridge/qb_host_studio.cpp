// QBHost: Transition Studio renders.
#include "bridge/qb_host.h"

#include "files/file_url.h"
#include "studio/transition_renderer.h"

using namespace quillbarrow;

namespace {

// The renderer's result dictionary as the bridge's record.
QBRenderedTransition renderedRecord(const nlohmann::json& d) {
    QBRenderedTransition r;
    const auto read = [&d](const char* key, auto& field) {
        field = d.at(key).get<std::remove_reference_t<decltype(field)>>();
    };
    read("bEnter", r.bEnter);
    read("swap", r.swap);
    read("aOutStart", r.aOutStart);
    read("aEnd", r.aEnd);
    read("end", r.end);
    read("alignmentMs", r.alignmentMs);
    read("peakDb", r.peakDb);
    read("guardGainDb", r.guardGainDb);
    read("speedA", r.speedA);
    read("speedB", r.speedB);
    read("bpm", r.bpm);
    read("sampleRate", r.sampleRate);
    read("path", r.path);
    if (d.contains("warning")) read("warning", r.warning);
    return r;
}

} // namespace

QBResult<QBRenderedTransition> QBHost::renderTransition(const nlohmann::json& spec,
                                                        const std::string& url, bool finer) const {
    // No lock: the render works on its own temporary audio and never reads the host's.
    const auto path = filePathFromURL(url);
    if (!path) {
        return hostFailure(kQBInvalidArgument, "The destination must be a file URL.");
    }
    Expected<nlohmann::json> result = studio::renderTransition(
        spec, *path, studio::StretchScope::UsedWindows,
        finer ? studio::StretchEngine::Finer : studio::StretchEngine::Crisp);
    if (!result) {
        return hostFailure(result.error());
    }
    return renderedRecord(*result);
}
