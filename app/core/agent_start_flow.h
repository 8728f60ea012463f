#pragma once

#include "base/app_logger.h"
#include "base/flow.h"

#include <QElapsedTimer>

#include <memory>
#include <utility>

namespace morrowdale {

// The agent's start for newly opened audio (its measuring, its first model turn), run beside the
// user's work and counted among the running flows by `counted` until it returns: an open answers
// once its audio is shown, never after a model turn, whatever the model does. Launched with
// `start(agentStartFlow(…))`.
inline QCoro::Task<> agentStartFlow(std::shared_ptr<void> counted, QCoro::Task<> starting) {
    const std::shared_ptr<void> running = std::move(counted);
    QElapsedTimer timer;
    timer.start();
    co_await starting;
    AppLogger::app.info(
        QString::asprintf("[quillbarrow] runtime.loadAudioAfterDecode returned after %.2fs",
                          static_cast<double>(timer.nsecsElapsed()) / 1e9));
}

} // namespace morrowdale
