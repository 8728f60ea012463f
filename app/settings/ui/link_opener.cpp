/*
 * Passes web addresses and terminal starts to the desktop, unless captureInsteadOfOpening()
 * returns true.
 */
#include "settings/ui/link_opener.h"

#include "settings/external_links.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

namespace morrowdale {

void openExternalURL(const QString& text) {
    if (captureInsteadOfOpening(text)) return;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return;
    QDesktopServices::openUrl(url);
}

void openTerminal(const QStringList& command) {
    if (captureInsteadOfOpening(u"terminal://"_qs)) return;
    QStringList arguments;
    // The command's words follow "-e" as separate arguments, with no quoting; an empty command
    // adds nothing.
    if (!command.isEmpty()) arguments << u"-e"_qs << command;
    QProcess::startDetached(terminalProgram(), arguments);
}

} // namespace morrowdale
