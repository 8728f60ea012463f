#include "core/notices.h"

#include "agent/agent_state_publisher.h"
#include "base/bidi_controls.h"

#include <cmath>

namespace morrowdale {

Notices::Notices(AgentStatePublisher& publisher, QObject* parent)
    : QObject(parent), publisher_(publisher) {
    toastTimer_.setSingleShot(true);
    connect(&toastTimer_, &QTimer::timeout, this, [this] {
        // Only a toast still showing its own text goes.
        if (publisher_.toast() == toastPending_) publisher_.setToast(std::nullopt);
    });
}

void Notices::notify(const Notice& notice) {
    switch (notice.kind) {
    case Notice::Kind::toast:
        showToast(notice.text, notice.success, notice.seconds);
        return;
    case Notice::Kind::error:
        showError(notice.prefix, notice.text);
        return;
    case Notice::Kind::clearError:
        clearError();
        return;
    case Notice::Kind::withdrawUndoOffer:
        withdrawUndoOffer();
        return;
    }
}

void Notices::showToast(const QString& message, bool success, double seconds) {
    // Toasts name files; a name's bidirectional controls must not turn the text around.
    const QString shown = withBidiControlsNeutralised(message);
    publisher_.setToastIsSuccess(success);
    publisher_.setToast(shown);
    toastPending_ = shown;
    // A newer toast restarts the one timer, cancelling the pending dismissal of the older one.
    toastTimer_.start(static_cast<int>(std::lround(seconds * 1000.0)));
}

void Notices::showError(const QString& prefix, const QString& message) {
    publisher_.setLastError(prefix + message);
}

void Notices::clearError() {
    publisher_.setLastError(std::nullopt);
}

void Notices::withdrawUndoOffer() {
    if (const auto& toast = publisher_.toast(); toast && toast->contains(u"Ctrl+Z undoes it"_qs))
        publisher_.setToast(std::nullopt);
}

} // namespace morrowdale
