// QBHost: Transition Studio renders.
#include "bridge/qb_host.h"

#include "files/file_url.h"
#include "studio/transition_renderer.h"

using namespace quillbarrow;

QBResult<QBRenderedTransition> QBHost::renderTransition(const QBTransitionSpec& spec,
                                                        const std::string& url, bool finer) const {
    // No lock: the render works on its own temporary audio and never reads the host's.
    // The user waits for the render: its stretch and resampling workers keep this thread's
    // priority instead of yielding to every busy program beside the application.
    const auto path = filePathFromURL(url);
    if (!path) {
        return hostFailure(kQBInvalidArgument, "The destination must be a file URL.");
    }
    return studio::renderTransition(spec, *path, studio::StretchScope::UsedWindows,
                                    finer ? studio::StretchEngine::Finer
                                          : studio::StretchEngine::Crisp);
}
