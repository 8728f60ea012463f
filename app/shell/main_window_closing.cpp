// Closing the window, or the desktop session ending, with edits not yet saved in a project.
#include "shell/main_window.h"

#include "core/app_environment.h"
#include "core/wave_edits.h"
#include "document/audio_document.h"
#include "shell/window_commands.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QMessageBox>

namespace morrowdale {

void MainWindow::closeEvent(QCloseEvent* event) {
    const bool confirmed = std::exchange(closeConfirmed_, false);
    if (!confirmed && env_.edits().hasUnsavedEdits()) {
        switch (closeQuestion_()) {
        case CloseAnswer::cancel:
            event->ignore();
            return;
        case CloseAnswer::save:
            event->ignore();
            saveThenClose();
            return;
        case CloseAnswer::discard:
            break;
        }
    }
    QMainWindow::closeEvent(event);
    // A Linux desktop has no window-less application: closing the main window quits.
    QApplication::quit();
}

bool MainWindow::answerSessionEnd(bool mayAsk) {
    if (!env_.edits().hasUnsavedEdits()) return true;
    // Without leave to ask, the session waits for nothing: ending it now would lose the edits.
    if (!mayAsk) return false;
    switch (closeQuestion_()) {
    case CloseAnswer::cancel:
        return false;
    case CloseAnswer::discard:
        return true;
    case CloseAnswer::save:
        break;
    }
    if (!commands_->saveProject()) return false; // the save panel was cancelled
    QEventLoop waiting;
    const auto settle = [&] {
        if (env_.document().audioBusy().isIdle()) waiting.quit();
    };
    const QMetaObject::Connection watch =
        connect(&env_.document(), &AudioDocument::audioBusyChanged, &waiting, settle);
    if (!env_.document().audioBusy().isIdle()) waiting.exec();
    disconnect(watch);
    return !env_.edits().hasUnsavedEdits();
}

MainWindow::CloseAnswer MainWindow::askAboutUnsavedEdits(QWidget* parent, const QString& name) {
    // The edits go into a project file: the audio file named here is never overwritten.
    QMessageBox box(QMessageBox::Warning, u"Morrowdale"_qs,
                    name.isEmpty()
                        ? u"Save your edits as a project before quitting?"_qs
                        : u"Save your edits to “%1” as a project before quitting?"_qs.arg(name),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent);
    box.setObjectName(u"quillbarrow.unsavedEdits"_qs);
    box.setInformativeText(u"Save writes a project file; the audio file itself is not changed. "
                           u"Edits that are not saved in a project are lost."_qs);
    box.setDefaultButton(QMessageBox::Save);
    switch (box.exec()) {
    case QMessageBox::Save:
        return CloseAnswer::save;
    case QMessageBox::Discard:
        return CloseAnswer::discard;
    default:
        return CloseAnswer::cancel;
    }
}

void MainWindow::saveThenClose() {
    if (pendingSave_) return;              // a save asked for by an earlier close is still running
    if (!commands_->saveProject()) return; // the save panel was cancelled: keep the window
    // The save runs in the background; the window closes once it has written every edit, and
    // stays when the save was refused or failed (the banner tells why).
    const auto settle = [this] {
        if (!env_.document().audioBusy().isIdle()) return;
        disconnect(pendingSave_);
        pendingSave_ = {};
        if (env_.edits().hasUnsavedEdits()) return;
        closeConfirmed_ = true;
        close();
    };
    pendingSave_ = connect(&env_.document(), &AudioDocument::audioBusyChanged, this, settle);
    settle();
}

} // namespace morrowdale
