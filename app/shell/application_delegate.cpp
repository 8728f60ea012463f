#include "shell/application_delegate.h"

#include "shell/main_window.h"
#include "shell/window_rules.h"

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
    if (variableIsSet_("QUILLBARROW_RESET_LLM_MODELS")) {
        for (const char* key : {"quillbarrow.llm.anthropic.model", "quillbarrow.llm.openai.model",
                                "quillbarrow.llm.google.model"}) {
            QSettings().remove(QString::fromLatin1(key));
            emit llmSettingsDidChange();
        }
    }
    ensureMainWindow(QDeadlineTimer(kFallbackMilliseconds));
}

void ApplicationDelegate::ensureMainWindow(QDeadlineTimer deadline) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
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
    QTimer::singleShot(kRetryMilliseconds, this, [this, deadline] { ensureMainWindow(deadline); });
}

void ApplicationDelegate::makeManualWindow() {
    if (manualWindow_) return;
    auto* window = new MainWindow(env_);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(window_layout::kDefaultWindowWidth, window->height() -
                                                           window->centralWidget()->height() +
                                                           window_layout::kDefaultWindowHeight);
    if (const QScreen* screen = QApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    window->show();
    window->raise();
    window->activateWindow();
    manualWindow_ = window;
    emit manualWindowCreated(window);
}

} // namespace morrowdale
