#pragma once

#include <QString>

#include <optional>

namespace morrowdale {

// The application's temporary files (the two logs, the working copies, the engine's spill files)
// live in a folder of the user's own, never loose in a shared /tmp where another local user could
// plant a link under a known name or read what we write: "morrowdale" in the per-user runtime
// folder (`XDG_RUNTIME_DIR`) when there is one of ours, else `QDir::tempPath()/morrowdale-<uid>`.
// The folder is made with mode 0700 and checked every time it is handed out: it must be a real
// directory (not a symbolic link) owned by this user; group or other permissions on a folder of
// ours are taken away. The name is predictable, so another user may have taken it first: then a
// fresh folder of an unpredictable name ("morrowdale-<uid>-XXXXXX" in the temporary directory)
// stands in for it for the life of the process. Only when that cannot be made either is the
// folder refused, with a message that says why, and callers then write no files there. The engine
// is handed the folder each time it is checked. Safe on any thread.

// Where the usual folder is (or would be); makes and checks nothing.
QString privateTempDirPath();

// The checked folder (the usual one, or the one standing in for it), made if missing; none with
// `error` set (when given) if no private folder can be had.
std::optional<QString> ensurePrivateTempDir(QString* error = nullptr);

// The working folder "Quillbarrow" inside the private folder, made on demand with mode 0700 and
// checked the same way; none with `error` set (when given) if it, or the private folder, is
// refused.
std::optional<QString> ensureWorkingDir(QString* error = nullptr);

// The folder `name` inside a checked folder `parent`, made and checked the same way.
std::optional<QString> ensurePrivateSubfolder(const QString& parent, const QString& name,
                                              QString* error = nullptr);

} // namespace morrowdale
