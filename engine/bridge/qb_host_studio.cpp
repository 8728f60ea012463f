// QBHost: Transition Studio renders.
#include "bridge/qb_host.h"

#include "files/file_url.h"
#include "studio/transition_renderer.h"

using namespace quillbarrow;

std::optional<nlohmann::json> QBHost::renderTransition(const nlohmann::json& spec,
                                                       const std::string& url, QBError* error,
                                                       bool finer) const {
    // No lock: the render works on its own temporary audio and never reads the host's.
    const auto path = filePathFromURL(url);
    if (!path) {
        failWith(error, kQBInvalidArgument, "The destination must be a file URL.");
        return std::nullopt;
    }
    Expected<nlohmann::json> result = studio::renderTransition(
        spec, *path, studio::StretchScope::UsedWindows,
        finer ? studio::StretchEngine::Finer : studio::StretchEngine::Crisp);
    if (!result) {
        failWith(error, result.error());
        return std::nullopt;
    }
    return std::move(*result);
}
