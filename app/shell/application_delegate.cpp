/*
 * Carries out the steps due after launch and then waits for a window to appear. The launch step
 * passes a deadline to ensureMainWindow(), which either raises a visible window, schedules itself
 * again, or, once the deadline is over, has makeManualWindow() build one. Telemetry is configured
 * before the first event is logged.
 */
#include "shell/application_delegate.h"

#include "base/telemetry.h"
#include "llm/llm_settings_notifier.h"
#include "llm/secrets_store.h"
#include "shell/main_window.h"

#include <QApplication>
#include <QScreen>
#include <QSettings>
#include <QTimer>

namespace morrowdale {

ApplicationDelegate::ApplicationDelegate(AppEnvironment& env,
                                         std::function<bool(const char*)> variableIsSet,
                                         QObject* parent)
    : QObject(parent), env_(env), variableIsSet_(std::move(variableIsSet)) {}

void ApplicationDelegate::applicationDidFinishLaunching() {
    Telemetry::configure();
    Telemetry::logEvent(Telemetry::Event::appLaunched);
    FileSecretBackend::narrowStoredSecrets();
    // Only the presence of the variable counts, so an empty value also clears the keys.
    if (variableIsSet_("QUILLBARROW_RESET_LLM_MODELS")) {
        for (const char* key : {"quillbarrow.llm.anthropic.model", "quillbarrow.llm.openai.model",
                                "quillbarrow.llm.google.model"}) {
            QSettings().remove(QString::fromLatin1(key));
            LLMSettingsNotifier::shared().postDidChange();
        }
    }
    ensureMainWindow(QDeadlineTimer(kFallbackMilliseconds));
}

// The same deadline travels through each retry, so rescheduling does not extend the wait. Windows
// are checked before the deadline, so one that shows up just in time still prevents the fallback.
void ApplicationDelegate::ensureMainWindow(QDeadlineTimer deadline) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Tooltips and popups are visible top-level widgets too; counting one would end the wait
        // without a main window.
        if (!widget->isVisible() || !widget->isWindow() || widget->windowType() == Qt::ToolTip ||
            widget->windowType() == Qt::Popup)
            continue;
        widget->raise();
        widget->activateWindow();
        return;
    }
    if (deadline.hasExpired()) {
        makeManualWindow();
        return;
    }
    // With this object as context, a pending retry is dropped if the delegate is destroyed.
    QTimer::singleShot(kRetryMilliseconds, this, [this, deadline] { ensureMainWindow(deadline); });
}

void ApplicationDelegate::makeManualWindow() {
    if (manualWindow_) return;
    auto* window = new MainWindow(env_);
    // Closing the window deletes it, and the QPointer then reads null instead of dangling.
    window->setAttribute(Qt::WA_DeleteOnClose);
    // The window comes at 1100 × 720 of content (MainWindow's own default size).
    if (const QScreen* screen = QApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    window->show();
    window->raise();
    window->activateWindow();
    manualWindow_ = window;
    emit manualWindowCreated(window);
}

} // namespace morrowdale
