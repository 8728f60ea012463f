// The entry of Morrowdale: the Qt application with the dark style, numbers in the C locale, the
// one application state, the main window with its key routing, and the launch steps.
#include "base/app_logger.h"
#include "base/atomic_bulk_write.h"
#include "base/off_thread.h"
#include "base/settings_folder.h"
#include "base/telemetry.h"
#include "core/app_environment.h"
#include "core/notices.h"
#include "export/export_options.h"
#include "llm/llm_provider_kind.h"
#include "llm/secrets_store.h"
#include "shell/application_delegate.h"
#include "shell/main_window.h"
#include "shell/quit_signals.h"
#include "shell/window_key_routing.h"
#include "theme/app_style.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThreadPool>

#include <clocale>

int main(int argc, char** argv) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);
    morrowdale::installQuitOnSignals();
    QCoreApplication::setOrganizationName(u"Morrowdale"_qs);
    QCoreApplication::setApplicationName(u"Morrowdale"_qs);
    QCoreApplication::setApplicationVersion(morrowdale::AppLogger::buildVersion());
    // Before any setting is read: no other user can steer where the settings are written.
    if (const auto secured = morrowdale::secureSettingsFolder(); !secured)
        morrowdale::AppLogger::app.error(u"[settings] "_qs + secured.error().text);
    // A save or an export killed midway left its hidden temporary file beside its destination;
    // the folders the application writes to are cleared of those whose writer is gone.
    QThreadPool::globalInstance()->start(
        [folders = QStringList{morrowdale::ExportOptions::savedFolder().value_or(QString()),
                               QFileInfo(morrowdale::Telemetry::outboxPath()).absolutePath(),
                               morrowdale::FileSecretBackend::folderPath()}] {
            for (const QString& folder : folders)
                if (!folder.isEmpty()) morrowdale::sweepLeftoverTemporaries(folder);
        });
    // Qt adopts the user's locale; every number the application formats or parses is C.
    setlocale(LC_NUMERIC, "C");
    morrowdale::applyAppStyle(app);

    morrowdale::AppEnvironment env;
    // Work that failed on a worker with nothing to carry the failure back reaches the banner.
    morrowdale::setOffThreadFailureReporter([notices = &env.notices()](const QString& text) {
        QMetaObject::invokeMethod(
            notices, [notices, text] { notices->showError(u"background work: "_qs, text); },
            Qt::QueuedConnection);
    });
    morrowdale::MainWindow window(env);
    morrowdale::installKeyRouting(app, env, window.commands());
    QObject::connect(&window, &morrowdale::MainWindow::shown, &window, [&sinceStart] {
        static bool first = true;
        if (!first) return;
        first = false;
        morrowdale::AppLogger::ui.info(
            QString::asprintf("main window shown %.3f s after start",
                              static_cast<double>(sinceStart.nsecsElapsed()) / 1e9));
    });
    window.show();

    morrowdale::ApplicationDelegate delegate(env);
    delegate.applicationDidFinishLaunching();
    const int exitCode = app.exec();
    morrowdale::setOffThreadFailureReporter({});
    return exitCode;
}
