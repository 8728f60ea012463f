#pragma once

#include "base/result.h"

#include <QFile>
#include <QString>

namespace morrowdale {

// Opens `file` for reading the file at `path` only when it is a regular file, judged by what was
// opened and never by the name: a pipe is opened without waiting for a writer (a reader that
// waited could hold a worker thread for good) and refused like a device, a socket or a folder,
// and a path holding a NUL character is refused. The failure is a sentence the user reads.
// `file` keeps no name: callers that need the path keep it themselves.
Result<void, Failure> openRegularFile(QFile& file, const QString& path);

} // namespace morrowdale
