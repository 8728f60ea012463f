#pragma once

#include "base/result.h"

#include <QString>

namespace morrowdale {

// The working copies of opened files (a copy of each opened file or project audio, which the
// engine reads instead of the user's file) live in a folder of this process's own inside the
// working folder: "<pid>-<start time>", so that the folders of processes that died (a crash, a
// kill) are known as theirs and removed when a later process first makes its own. A copy is
// named by a short unique prefix and the chosen file's name, shortened (its extension kept) so
// that any name the file system takes fits. Safe on any thread.

// This process's working folder, made on demand (mode 0700, checked like the private folder);
// the first call removes what dead processes left. A failure when it is refused.
Result<QString, Failure> ensureProcessWorkingDir();

// "<8 hex digits>-<fileName, shortened to fit one name of the file system>".
QString workingCopyName(const QString& fileName);

// Copies `source` to a new file `destination` (never replacing one); on failure nothing is left
// and the failure's text is the system's ("No space left on device").
Result<void, Failure> copyToNewFile(const QString& source, const QString& destination);

// Removes the working folders of processes that are no longer running in `workingDir`; returns
// how many went. Folders of running processes, and anything not named like a process's folder,
// stay.
int removeDeadProcessFolders(const QString& workingDir);

} // namespace morrowdale
