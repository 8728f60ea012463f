#pragma once

#include "base/result.h"

#include <QString>

namespace morrowdale {

// The application's small temporary files (the two logs, the command-line tools' conversations)
// live in a folder of the user's own, never loose in a shared /tmp where another local user could
// plant a link under a known name or read what we write: "morrowdale" in the per-user runtime
// folder (`XDG_RUNTIME_DIR`) when there is one of ours, else `QDir::tempPath()/morrowdale-<uid>`.
// The folder is made with mode 0700 and checked every time it is handed out: it must be a real
// directory (not a symbolic link) owned by this user; group or other permissions on a folder of
// ours are taken away. The name is predictable, so another user may have taken it first: then a
// fresh folder of an unpredictable name ("morrowdale-<uid>-XXXXXX" in the temporary directory)
// stands in for it for the life of the process. Only when that cannot be made either is the
// folder refused, with a message that says why, and callers then write no files there. Safe on any
// thread.

// Where the usual folder is (or would be); makes and checks nothing.
QString privateTempDirPath();

// The checked folder (the usual one, or the one standing in for it), made if missing; the
// failure says why when no private folder can be had.
Result<QString, Failure> ensurePrivateTempDir();

// Files as large as the audio (the working copies, the engine's spill files) never go to the
// private folder above, which is usually in RAM (the runtime folder is a tmpfs of a tenth of
// memory on most desktops): they go to "morrowdale" in the user's cache folder
// (`QStandardPaths::GenericCacheLocation`, ~/.cache), on disk, made and checked like the private
// folder (with a stand-in of an unpredictable name when it is refused). Where it is.
QString privateCacheDirPath();
// The checked cache folder, made if missing; the engine is handed it for its spill files. A
// failure when no private folder can be had.
Result<QString, Failure> ensurePrivateCacheDir();

// The working folder "Quillbarrow" inside the private cache folder, made on demand with mode 0700
// and checked the same way; a failure when it, or the cache folder, is refused.
Result<QString, Failure> ensureWorkingDir();

// The folder `name` inside a checked folder `parent`, made and checked the same way.
Result<QString, Failure> ensurePrivateSubfolder(const QString& parent, const QString& name);

} // namespace morrowdale
