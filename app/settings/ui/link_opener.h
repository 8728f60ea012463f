#pragma once

#include <QString>
#include <QStringList>

namespace morrowdale {

// Opens `text` as a web address in the user's browser; in automated runs the capture hook takes
// it instead. Text that is no valid address is ignored. Failures are not reported.
void openExternalURL(const QString& text);

// Starts the desktop's terminal; with `command` (a program path and its arguments) the terminal
// runs it, so a sign-in flow starts at once. Under the capture hook "terminal://" is recorded
// instead. Failures are not reported.
void openTerminal(const QStringList& command = {});

} // namespace morrowdale
