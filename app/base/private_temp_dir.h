#pragma once

#include <QString>

#include <optional>

namespace morrowdale {

// The application's temporary files (the two logs, the engine's working copies) live in a folder
// of the user's own, `QDir::tempPath()/morrowdale-<uid>`, never loose in a shared /tmp where
// another local user could plant a link under a known name or read what we write. The folder is
// made with mode 0700 and checked every time it is handed out: it must be a real directory (not a
// symbolic link) owned by this user; group or other permissions on a folder of ours are taken
// away. A folder that fails the check is refused with a message that says why, and callers then
// write no files there. Safe on any thread.

// Where the folder is (or would be); makes and checks nothing.
QString privateTempDirPath();

// The checked folder, made if missing; none with `error` set (when given) if it is refused.
std::optional<QString> ensurePrivateTempDir(QString* error = nullptr);

// The working folder "Quillbarrow" inside the private folder, made on demand with mode 0700 and
// checked the same way; none with `error` set (when given) if it, or the private folder, is
// refused.
std::optional<QString> ensureWorkingDir(QString* error = nullptr);

} // namespace morrowdale
